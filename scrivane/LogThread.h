// The log writer: a thread with a first-in, first-out queue of filled DMA
// buffers. The acquisition thread puts buffers; the writer takes them in
// order, turns each into the bytes of the run's log format, releases the
// buffer and appends the bytes to the log file. The queue's depth goes to a
// window after every put and take.
#pragma once

#include "platform/filestream.h"
#include "platform/thread.h"

#include <deque>
#include <memory>
#include <string>

// Releases a block of the local heap.
struct TLocalFree {
    void operator()(void* block) const { LocalFree(block); }
};
// A DMA buffer: a zero-filled block of the local heap, owned by whoever holds
// this pointer (the acquisition thread, then the queue, then the writer).
using TDMABuffer = std::unique_ptr<void, TLocalFree>;
// A zero-filled DMA buffer of the given size; null when memory runs out.
TDMABuffer NewDMABuffer(std::size_t bytes);

// What a run's log writer needs to know, fixed for the whole run.
struct TLogSettings {
    std::uint8_t Format = 0;      // lfNone, lfRaw, ... (LogFormats.h)
    std::uint32_t BufferSize = 0; // bytes of every DMA buffer
    std::uint32_t RangeCode = 0;  // for the volts of the text formats
};

// The backlog at which a run is halted: the queue itself has no bound, so
// the receiver of the depths stops the run when they reach this many
// buffers, before memory runs out.
constexpr LPARAM LogBacklogLimit = 256;
// What the user is told when a run is halted for its backlog.
inline const char* const BacklogHaltLines[] = {
    "Logging too backed up, risk of memory overflow. Halting.",
    "May need to use a smaller log format(raw is smallest), or log to a faster drive."};

class TLogThread : public TThread {
public:
    // Created suspended, with an empty queue and no file.
    explicit TLogThread(const TLogSettings& settings);

    // The window that receives WM_LOGDEPTH. Set before the first PutItem.
    HWND hDepthWnd = 0;
    // The window that receives the writer's status lines (WM_LOGTEXT).
    HWND hStatusWnd = 0;

    // Creates the log file, named from the local time, the suffix and the
    // run's format, in the current folder, and writes the format's header.
    // An existing file of that name is replaced. Raises the file stream's
    // error (naming the file and the reason) when the file cannot be made.
    // No file for lfNone. Called once, before the thread is started.
    virtual void OpenFN(const std::string& Suffix);
    // Appends a buffer (BufferSize bytes, never null) to the queue, which owns
    // it from here. Never waits for the disk.
    virtual void PutItem(TDMABuffer NewItem);
    // Takes the oldest buffer, waiting for one. Null means the end: the writer
    // was woken with an empty queue, which happens only once every buffer put
    // before its destruction has been taken.
    virtual TDMABuffer GetItem();

    // The name of the log file; empty before OpenFN and for lfNone.
    const std::string& FileName() const { return FFileName; }

protected:
    // Writes every buffer put so far, then ends: one more count on the
    // semaphore, with no buffer behind it, wakes the writer on an empty queue.
    void BeforeDestruction() override;
    // Closes the handles and the file; buffers a writer that ended early left
    // on the queue go with it.
    ~TLogThread() override;
    void Execute() override;
    // Appends one block of output to the log file (tests slow it down).
    virtual void WriteBlock(const void* data, std::size_t size);

private:
    void WriteLoop();
    // WriteBlock, and on a failed write the file cut back to where the block
    // began.
    void AppendBlock(const void* data, std::size_t size);

    const TLogSettings FSettings;
    HANDLE hItemMutex;
    HANDLE hItemSem;
    std::deque<TDMABuffer> Items;
    std::unique_ptr<rtl::TFileStream> LogFil;
    std::string FFileName;
};

// The log file's name for a run started at the given time.
std::string LogFileName(const SYSTEMTIME& time, const std::string& suffix, std::uint8_t format);
