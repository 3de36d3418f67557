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

class TLogThread : public TThread {
public:
    // Created suspended, with an empty queue and no file. Takes the run's
    // format, buffer size and range now; they stay fixed for the run.
    TLogThread();

    // The window that receives WM_LOGDEPTH. Set before the first PutItem.
    HWND hDepthWnd = 0;

    // Creates the log file, named from the local time, the suffix and the
    // run's format, in the current folder, and writes the format's header.
    // An existing file of that name is replaced. Raises the file stream's
    // error (naming the file and the reason) when the file cannot be made.
    // No file for lfNone. Called once, before the thread is started.
    virtual void OpenFN(const std::string& Suffix);
    // Appends a buffer (from LocalAlloc, DMADataSize bytes, never null) to
    // the queue; the queue owns it from here. Never waits for the disk.
    virtual void PutItem(void* NewItem);
    // Takes the oldest buffer, waiting for one; null when woken with an
    // empty queue. The caller owns the buffer.
    virtual void* GetItem();

    // The name of the log file; empty before OpenFN and for lfNone.
    const std::string& FileName() const { return FFileName; }

protected:
    // Writes every buffer put so far, then ends: one more count on the
    // semaphore, with no buffer behind it, wakes the writer on an empty queue.
    void BeforeDestruction() override;
    // Frees what is left on the queue (a writer that ended early leaves its
    // buffers there), closes the handles and the file.
    ~TLogThread() override;
    void Execute() override;
    // Appends one block of output to the log file (tests slow it down).
    virtual void WriteBlock(const void* data, std::size_t size);

private:
    // WriteBlock, and on a failed write the file cut back to where the block
    // began.
    void AppendBlock(const void* data, std::size_t size);
    void WriteLoop();

    const std::uint8_t FFormat;
    const std::size_t FDataSize;
    const std::uint32_t FRangeCode;
    HANDLE hItemMutex;
    HANDLE hItemSem;
    std::deque<void*> Items;
    std::unique_ptr<rtl::TFileStream> LogFil;
    std::string FFileName;
};

// The log file's name for a run started at the given time.
std::string LogFileName(const SYSTEMTIME& time, const std::string& suffix, std::uint8_t format);
