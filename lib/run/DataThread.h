// The acquisition thread of one logging run. It opens the board's device
// handle, starts the log writer, then keeps four DMA transfers in flight at
// time-critical priority: it waits for the oldest, hands its filled buffer to
// the writer and submits the transfer again with a fresh buffer from the
// run's pool. Told to stop, or when a transfer fails, it makes sure the board
// no longer writes into any of its buffers, destroys the writer (which writes
// every queued buffer first), reports the end and sets its done event.
#pragma once

#include "run/Buffers.h"
#include "run/LogThread.h"

#include "platform/thread.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <string>

// One DMA transfer: its buffer and the overlapped record it completes
// through, with the record's own auto-reset event.
struct TDMAItem {
    TDMABuffer Buffer;
    OVERLAPPED Overlapped{};

    // Creates the event; raises std::runtime_error with the system's reason
    // when it cannot.
    TDMAItem();
    ~TDMAItem();
    TDMAItem(const TDMAItem&) = delete;
    TDMAItem& operator=(const TDMAItem&) = delete;
};

// How a run ended.
enum class TRunEndKind {
    None,         // not ended (yet)
    Stopped,      // stopped as asked: a stop, or the buffer count reached
    BacklogHalt,  // halted: the log writer fell LogBacklogLimit buffers behind
    BoardFailure, // a board call or a transfer failed
    FileFailure,  // the log file could not be made or written
    Failure,      // anything else (memory, the system), with its code
};
struct TRunEnd {
    TRunEndKind Kind = TRunEndKind::None;
    // The system error code behind it (ERROR_OPERATION_ABORTED for a stop).
    DWORD Code = 0;
};

class TDataThread : public TThread {
public:
    // Makes the run's log writer (tests give it a slow disk).
    using TLogThreadFactory =
        std::function<TLogThread*(const TLogSettings&, TRunCounters*, TBufferPool*)>;

    // Created suspended, streaming from the given board into a writer with
    // the given settings. Everything the run needs is made here, before the
    // thread starts: the done event, the transfers and their events, the
    // first buffers and the writer. Raises std::bad_alloc or
    // std::runtime_error (with the reason) when any of it cannot be made.
    TDataThread(std::int64_t device, const TLogSettings& log, TLogThreadFactory makeWriter = {});

    // The receiver of the thread's status lines and of WM_LOGHALT and
    // WM_RUNENDED; NoStatusWindow gets nothing.
    HWND hDataWnd = 0;
    // The receiver of the writer's status lines and of WM_LOGFAILED.
    HWND hStatusWnd = 0;
    // Suffix of the log file name.
    std::string FNSuffix;
    // The folder of the log file (TLogThread::Folder); empty: the current
    // folder.
    std::string LogFolder;
    // The run's number, sent with the run's messages.
    WPARAM RunNumber = 0;
    // Buffers to hand to the writer before the thread ends by itself, as
    // stopped; 0 for no limit.
    std::uint64_t BufferLimit = 0;

    // True once the thread's work has ended. Never waits.
    virtual bool bDone() const;
    // Waits up to the given time for the thread's work to end; true when it
    // has.
    bool WaitDone(DWORD milliseconds) const;

    // The one way to stop a run: says that a stop is asked, then stops DMA
    // on the thread's board, which ends every transfer in flight. When DMA
    // stops, the thread is told to end and 0 is returned; otherwise the
    // board's code is returned and the thread is left running (the caller
    // decides what that code means).
    DWORD RequestStop();
    // Stops DMA on a board: the one place a DMA stop is sent.
    static DWORD StopDMA(std::int64_t device);

    // What the run has logged so far (live).
    const TRunCounters& Counters() const;
    // The writer's deepest backlog since the last call.
    std::int64_t TakeBacklogPeak();
    // Valid once the thread's work has ended: the log file's name (empty:
    // none), and how the run ended.
    const std::string& LogFileName() const { return FLogFileName; }
    // The log file's name from the moment the file is made (empty before,
    // and when none is): from any thread, while the run goes on.
    std::string LiveLogFileName() const {
        return FLogNamed.load(std::memory_order_acquire) ? FLogFileName : std::string();
    }
    TRunEnd End() const { return FEnd; }

    // Transfers kept in flight.
    static constexpr std::size_t TransfersInFlight = 4;
    // How long the board gets to end the transfers in flight: after a stop
    // was asked; after a failure, first with DMA running, then once more
    // after DMA has been stopped.
    static constexpr DWORD TransferEndWaitMs = 2000;

protected:
    // A thread still streaming is asked to stop (a DMA stop on its own
    // board), then ended and waited for.
    void BeforeDestruction() override;
    ~TDataThread() override;
    void Execute() override;

    HANDLE hDoneEvent;
    TThreadPtr<TLogThread> LogThread;

private:
    struct TParts;
    TDataThread(std::int64_t device, const TLogSettings& log, std::unique_ptr<TParts> parts);
    static std::unique_ptr<TParts> MakeParts(const TLogSettings& log,
                                             const TLogThreadFactory& makeWriter);

    // How the transfer loop ended: its code, and why.
    struct TLoopEnd {
        DWORD Code = 0;
        bool Refused = false;      // the board refused a submission
        bool GaveUp = false;       // a stop was asked, and the oldest transfer never ended
        bool QueueFull = false;    // the writer's queue was at its bound
        bool LimitReached = false; // BufferLimit buffers were handed on
    };

    void Stream();
    TLoopEnd Transfer(HANDLE device);
    // Waits for a transfer in flight: as WaitForTransfer, without a time-out
    // until a stop is asked, then for TransferEndWaitMs at most.
    DWORD WaitForOldest(HANDLE device, TDMAItem& item);
    // Waits until every transfer in flight has finished or the deadline
    // has passed; returns how many are still in flight.
    std::size_t WaitForInFlight(HANDLE device, std::uint64_t deadline);
    // Makes sure the board writes into none of the buffers: waits for the
    // transfers in flight (bounded), stopping DMA where needed; returns how
    // many never finished.
    std::size_t EndTransfers(HANDLE device, bool gaveUp);
    bool StopAsked() const { return FStopAsked.load() || Terminated(); }
    void PostStatus(const std::string& text) const;

    const std::int64_t FDeviceIndex;
    const TLogSettings FLog;
    std::unique_ptr<TParts> FParts;
    // The transfers in flight: FInFlight of them from FOldest on, in the
    // order they were submitted.
    std::size_t FOldest = 0;
    std::size_t FInFlight = 0;
    std::atomic<bool> FStopAsked{false};
    // Set once a DMA stop of the owner's has succeeded.
    std::atomic<bool> FDmaStopped{false};
    // Valid once the work has ended.
    std::string FLogFileName;
    // Set once FLogFileName holds the name, which then stays as it is.
    std::atomic<bool> FLogNamed{false};
    TRunEnd FEnd;
};

// The start of the status line that says the thread could not have the
// time-critical priority; the system's reason follows.
inline const std::string NoRaisedPriorityText = "Worker thread runs without raised priority: ";

// 0 when a system call's result is true; otherwise the last error, or 31
// when the call left none.
DWORD ErrorFromBool(BOOL result);

// How a submitted transfer stands after waiting for it until the deadline
// (GetTickCount64) at most: 0 when it succeeded, its error code when it
// failed (31 when it left none), ERROR_IO_INCOMPLETE while the board may
// still write into it. The status is looked at before every wait on the
// transfer's event, so a transfer whose event an earlier wait has taken is
// seen to have ended at once.
DWORD WaitForTransfer(HANDLE device, OVERLAPPED& overlapped, std::uint64_t deadline);
