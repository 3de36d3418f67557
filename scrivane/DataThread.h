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

#include <string>

// One DMA transfer: its buffer and the overlapped record it completes through.
struct TDMAItem {
    void* Buffer;          // DMADataSize zero-filled bytes from LocalAlloc
    OVERLAPPED Overlapped; // hEvent: the record's own auto-reset event
};

class TDataThread : public TThread {
public:
    // Created suspended; the done event is created not signalled. The run's
    // board and buffer size are taken now, so a later Go that changes them
    // cannot redirect a thread that is still running.
    TDataThread();

    // The window that receives the status lines and depths; the all-ones
    // value (NoWindow) gets nothing.
    HWND hDataWnd = 0;
    // Suffix of the log file name.
    std::string FNSuffix;

    // True once the thread's work has ended. Never waits.
    virtual bool bDone() const;
    // Waits up to the given time for the thread's work to end; true when it
    // has.
    bool WaitDone(DWORD milliseconds) const;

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
    virtual TLogThread* CreateLogThread() { return new TLogThread(); }

    HANDLE hDoneEvent;
    TThreadPtr<TLogThread> LogThread;

private:
    TDMAItem* NewDMAItem() const;
    void Stream();

    const std::int64_t FDeviceIndex;
    const std::uint32_t FDMADataSize;
    void PostStatus(const std::string& text) const;
};

// The start of the status line that says the thread could not have the
// time-critical priority; the system's reason follows.
inline const std::string NoRaisedPriorityText = "Worker thread runs without raised priority: ";

// bDone of a thread object that may be missing (false then).
bool IsDone(const TDataThread* thread);

// 0 when a system call's result is true; otherwise the last error, or 31
// when the call left none.
DWORD ErrorFromBool(BOOL result);
