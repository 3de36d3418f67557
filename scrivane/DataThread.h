// The acquisition thread of one logging run. It opens the board's device
// handle, creates and starts the log writer, then keeps four DMA transfers in
// flight at time-critical priority: it waits for the oldest, hands its filled
// buffer to the writer and submits the transfer again with a fresh buffer.
// Told to terminate, or when a transfer fails, it releases its transfers,
// destroys the writer (which writes every queued buffer first), reports the
// end to the window and sets its done event.
#pragma once

#include "LogThread.h"

#include "platform/thread.h"

#include <atomic>
#include <memory>
#include <string>

// One DMA transfer: its buffer and the overlapped record it completes
// through, with the record's own auto-reset event. Both are released with
// the record.
struct TDMAItem {
    TDMABuffer Buffer;
    OVERLAPPED Overlapped{};

    // A record with a zero-filled buffer of the given size and its event;
    // null when memory or the event cannot be had.
    static std::unique_ptr<TDMAItem> New(std::size_t bufferSize);
    ~TDMAItem();
};
using TDMAItemPtr = std::unique_ptr<TDMAItem>;

class TDataThread : public TThread {
public:
    // Created suspended, streaming from the given board into a writer with
    // the given settings; the done event is created not signalled.
    TDataThread(std::int64_t device, const TLogSettings& log);

    // The window that receives the depths and the thread's status lines;
    // NoStatusWindow gets nothing.
    HWND hDataWnd = 0;
    // The window that receives the writer's status lines.
    HWND hStatusWnd = 0;
    // Suffix of the log file name.
    std::string FNSuffix;

    // True once the thread's work has ended. Never waits.
    virtual bool bDone() const;
    // Waits up to the given time for the thread's work to end; true when it
    // has.
    bool WaitDone(DWORD milliseconds) const;
    // Stop says so before it stops DMA (and takes it back when DMA cannot be
    // stopped): a resubmission the board refuses in between is then the
    // stop, not a failure.
    void SetDmaStopping(bool stopping) { FDmaStopping.store(stopping); }

    // Transfers kept in flight.
    static constexpr std::size_t TransfersInFlight = 4;

protected:
    // A thread still streaming is woken by a DMA stop on its own board, then
    // ended and waited for.
    void BeforeDestruction() override;
    // Closes the done event once the thread has ended.
    ~TDataThread() override;
    void Execute() override;
    // Makes the run's log writer (tests give it a slow disk).
    virtual TLogThread* CreateLogThread(const TLogSettings& log) { return new TLogThread(log); }

    HANDLE hDoneEvent;
    TThreadPtr<TLogThread> LogThread;

private:
    void Stream();
    void PostStatus(const std::string& text) const;

    const std::int64_t FDeviceIndex;
    const TLogSettings FLog;
    std::atomic<bool> FDmaStopping{false};
};

// The start of the status line that says the thread could not have the
// time-critical priority; the system's reason follows.
inline const std::string NoRaisedPriorityText = "Worker thread runs without raised priority: ";

// 0 when a system call's result is true; otherwise the last error, or 31
// when the call left none.
DWORD ErrorFromBool(BOOL result);
