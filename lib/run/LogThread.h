// The log writer: a thread with a first-in, first-out queue of filled DMA
// buffers. The acquisition thread puts buffers; the writer takes them in
// order, turns each into the bytes of the run's log format and appends them
// to the log file, then gives the buffer back to the run's pool.
//
// The queue is a lock-free ring with a bound of its own: the acquisition
// thread, which runs at time-critical priority, never waits for the writer,
// for a lock or for the allocator, and a run can never hold more than
// LogQueueBound buffers in it, whatever its owner does.
#pragma once

#include "run/Buffers.h"

#include "platform/filestream.h"
#include "platform/handoff.h"
#include "platform/thread.h"

#include <atomic>
#include <memory>
#include <string>

// What a run's log writer needs to know, fixed for the whole run.
struct TLogSettings {
    std::uint8_t Format = 0;      // lfNone, lfRaw, ... (LogFormats.h)
    std::uint32_t BufferSize = 0; // bytes of every DMA buffer
    std::uint32_t RangeCode = 0;  // for the volts of the text formats
};

// The backlog at which a run is halted: when the queue reaches it the writer
// tells its receiver (WM_LOGHALT), which stops the run.
constexpr std::int64_t LogBacklogLimit = 256;
// The queue's own bound: a buffer beyond it is refused (PutItem), so the
// memory of a run stays bounded even when the halt comes late.
constexpr std::size_t LogQueueBound = 256;
// What the user is told when a run is halted for its backlog.
inline const char* const BacklogHaltLines[] = {
    "Logging too backed up, risk of memory overflow. Halting.",
    "May need to use a smaller log format(raw is smallest), or log to a faster drive."};

// The text of the log writer's status line when it stops on a failure.
inline const std::string LoggingStoppedText = "Logging stopped. ";

class TLogThread : public TThread {
public:
    // Created suspended, with an empty queue and no file. counters: where it
    // counts what it is given and what reaches the file (its own when null);
    // pool: where a buffer goes once used (released when null).
    explicit TLogThread(const TLogSettings& settings, TRunCounters* counters = nullptr,
                        TBufferPool* pool = nullptr);

    // The receiver of WM_LOGHALT. Set before the first PutItem.
    HWND hDepthWnd = 0;
    // The receiver of the writer's status lines (WM_LOGTEXT) and WM_LOGFAILED.
    HWND hStatusWnd = 0;
    // The run's number, sent with WM_LOGHALT and WM_LOGFAILED.
    WPARAM RunNumber = 0;
    // The folder OpenFN makes the file in (UTF-8, as the platform takes
    // paths); empty: the current folder, as the logger's window logs.
    std::string Folder;

    // Creates the log file, named from the local time, the suffix and the
    // run's format, in Folder, and writes the format's header.
    // A log is never replaced: when the name is taken (a run started in the
    // same second), the file gets the next free name, with a counter after
    // the time stamp ("20261216_030502-2 62500 Hz @ 1 Raw.bin"). Raises the
    // file stream's error (naming the file and the reason) when the file
    // cannot be made. No file for lfNone. Called once, before the thread is
    // started.
    virtual void OpenFN(const std::string& Suffix);
    // Appends a buffer (BufferSize bytes, never null) to the queue, which
    // owns it from here. Never waits. False, the buffer left with the caller,
    // when the queue holds LogQueueBound buffers already.
    virtual bool PutItem(TDMABuffer& NewItem);
    // Takes the oldest buffer, waiting for one. Null means the end: the
    // writer was told to end and the queue is empty, which happens only once
    // every buffer put before its destruction has been taken.
    virtual TDMABuffer GetItem();

    // The name of the log file, after Folder when it is given; empty before
    // OpenFN and for lfNone.
    const std::string& FileName() const { return FFileName; }
    // What the writer has been given and has written.
    const TRunCounters& Counters() const { return *FCounters; }
    // The system error code of the failure that stopped the writer, 0 when
    // none did. Valid once the thread has finished.
    DWORD FailureCode() const { return FFailureCode; }

    // How the writer waits for buffers. With its queue empty it sleeps on
    // the platform's wait word for NapMs at most, then looks again: at low
    // rates it takes several buffers per wake-up, and no buffer waits longer
    // than NapMs for it (a viewer following the log sees it soon). A put
    // that brings the backlog to WakeBacklog changes the word, which enters
    // the system only when the writer sleeps in it; below that the
    // acquisition thread makes no system call for the writer at all. The
    // end (destruction) changes the word too, so it never waits out a nap.
    static constexpr DWORD NapMs = 50;
    static constexpr std::int64_t WakeBacklog = 16;

protected:
    // Writes every buffer put so far, then ends.
    void BeforeDestruction() override;
    // Closes the file; buffers a writer that ended early left on the queue
    // are released.
    ~TLogThread() override;
    void Execute() override;
    // Appends one block of output to the log file (tests slow it down).
    virtual void WriteBlock(const void* data, std::size_t size);

private:
    void WriteLoop();
    // WriteBlock, and on a failed write the file cut back to where the block
    // began.
    void AppendBlock(const void* data, std::size_t size);
    // A used buffer goes back to the pool, or is released.
    void Recycle(TDMABuffer buffer);
    // Reports the failure that stops the writer: its line, then WM_LOGFAILED.
    void ReportFailure(const std::string& line, DWORD code);

    const TLogSettings FSettings;
    TRunCounters FOwnCounters;
    TRunCounters* const FCounters;
    TBufferPool* const FPool;
    TSpscRing<TDMABuffer> FItems;
    TWaitWord FWake;
    std::atomic<bool> FEnding{false};
    bool FHaltPosted = false; // the producer's own
    DWORD FFailureCode = 0;
    std::unique_ptr<rtl::TFileStream> LogFil;
    std::string FFileName;
    // The size of the log file: where the next block goes.
    std::int64_t FFileSize = 0;
};

// The log file's name for a run started at the given time; number 2 and up
// follows the time stamp as "-2", "-3", ... (the first has none).
std::string LogFileName(const SYSTEMTIME& time, const std::string& suffix, std::uint8_t format,
                        unsigned number = 1);
// How many names OpenFN tries before it gives up.
constexpr unsigned LogNameTries = 1000;
