#include "run/DataThread.h"

#include "run/LogMessages.h"

#include "board/BoardRegisters.h"
#include "board/DmaControl.h"
#include "board/Voxtrel.h"
#include "platform/sysutils.h"
#include "platform/winuser.h"

#include <new>
#include <stdexcept>

namespace {

// Buffers the pool makes before the run starts beyond those of the
// transfers, for the backlog a run at an ordinary rate keeps; and the most
// it keeps: every buffer a run can hold at once (in flight, queued, being
// written) and a few more.
constexpr std::size_t SpareBuffers = 16;
constexpr std::size_t PoolCapacity = LogQueueBound + 2 * TDataThread::TransfersInFlight + 8;
// How often a wait for a transfer looks whether a stop has been asked.
constexpr DWORD StopLookMs = 100;
// How long the thread waits for the transfer after the oldest, to hand both
// on at one wake-up (two buffers of the default run take 15 ms).
constexpr DWORD PairWaitMs = 20;

// Records whose transfer the board never ended: kept for the life of the
// process, never released and never reused, since the board may still write
// into them. A list that only grows, without a lock.
struct TLeftRecord {
    std::unique_ptr<TDMAItem> Item;
    TLeftRecord* Next;
};
std::atomic<TLeftRecord*> LeftToTheBoard{nullptr};

void LeaveToTheBoard(std::unique_ptr<TDMAItem> item) {
    auto* left = new TLeftRecord{std::move(item), LeftToTheBoard.load()};
    while (!LeftToTheBoard.compare_exchange_weak(left->Next, left)) {
    }
}

} // namespace

// What a run needs, made before its thread: a failure to make any of it
// ends Go, before the board has been started.
struct TDataThread::TParts {
    HANDLE DoneEvent = nullptr;
    TRunCounters Counters;
    std::unique_ptr<TBufferPool> Pool;
    std::array<std::unique_ptr<TDMAItem>, TransfersInFlight> Items;
    TThreadPtr<TLogThread> Writer;

    TParts() = default;
    TParts(const TParts&) = delete;
    TParts& operator=(const TParts&) = delete;
    ~TParts() {
        Writer.reset(); // it uses the pool and the counters
        if (DoneEvent != nullptr) {
            CloseHandle(DoneEvent);
        }
    }
};

TDMAItem::TDMAItem() {
    Overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (Overlapped.hEvent == nullptr) {
        throw std::runtime_error("no event for a DMA transfer: " +
                                 rtl::SysErrorMessage(GetLastError()));
    }
}

TDMAItem::~TDMAItem() {
    if (Overlapped.hEvent != nullptr) {
        CloseHandle(Overlapped.hEvent);
    }
}

DWORD ErrorFromBool(BOOL result) {
    if (result) {
        return 0;
    }
    const DWORD code = GetLastError();
    return code != 0 ? code : ERROR_GEN_FAILURE;
}

std::unique_ptr<TDataThread::TParts> TDataThread::MakeParts(const TLogSettings& log,
                                                            const TLogThreadFactory& makeWriter) {
    auto parts = std::make_unique<TParts>();
    parts->DoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (parts->DoneEvent == nullptr) {
        throw std::runtime_error("no event for the worker thread's end: " +
                                 rtl::SysErrorMessage(GetLastError()));
    }
    parts->Pool = std::make_unique<TBufferPool>(log.BufferSize, TransfersInFlight + SpareBuffers,
                                                PoolCapacity);
    for (auto& item : parts->Items) {
        item = std::make_unique<TDMAItem>();
        item->Buffer = parts->Pool->Take();
        if (item->Buffer == nullptr) {
            throw std::bad_alloc();
        }
    }
    parts->Writer.reset(makeWriter ? makeWriter(log, &parts->Counters, parts->Pool.get())
                                   : new TLogThread(log, &parts->Counters, parts->Pool.get()));
    return parts;
}

// The parts are made first (the arguments of the constructor it delegates
// to), so that a failure leaves no suspended thread behind.
TDataThread::TDataThread(std::int64_t device, const TLogSettings& log, TLogThreadFactory makeWriter)
    : TDataThread(device, log, MakeParts(log, makeWriter)) {}

TDataThread::TDataThread(std::int64_t device, const TLogSettings& log,
                         std::unique_ptr<TParts> parts)
    : hDoneEvent(parts->DoneEvent), LogThread(std::move(parts->Writer)), FDeviceIndex(device),
      FLog(log), FParts(std::move(parts)) {}

TDataThread::~TDataThread() {
    LogThread.reset(); // a writer never started; it uses the parts
}

const TRunCounters& TDataThread::Counters() const {
    return FParts->Counters;
}

std::int64_t TDataThread::TakeBacklogPeak() {
    return FParts->Counters.TakeBacklogPeak();
}

bool TDataThread::bDone() const {
    return WaitDone(0);
}

bool TDataThread::WaitDone(DWORD milliseconds) const {
    const DWORD result = WaitForSingleObject(hDoneEvent, milliseconds);
    // A wait that fails cannot be trusted to end: the thread's own end
    // answers instead.
    return result == WAIT_OBJECT_0 || (result == WAIT_FAILED && Finished());
}

DWORD TDataThread::StopDMA(std::int64_t device) {
    return SendDMAControl(device, DMA_STOP);
}

DWORD TDataThread::RequestStop() {
    // Said first: a resubmission that the board refuses once DMA has
    // stopped is then the stop, not a failure.
    FStopAsked.store(true);
    const DWORD error = StopDMA(FDeviceIndex);
    if (error != 0) {
        FStopAsked.store(false);
        return error;
    }
    FDmaStopped.store(true);
    Terminate();
    return 0;
}

void TDataThread::BeforeDestruction() {
    // A thread still streaming may be waiting for a transfer: stopping DMA on
    // its own board ends every transfer in flight, so it notices the end.
    if (Started() && !bDone()) {
        RequestStop();
    }
    TThread::BeforeDestruction();
}

void TDataThread::PostStatus(const std::string& text) const {
    PostLogText(hDataWnd, text.c_str());
}

void TDataThread::Execute() {
    SetThreadDescription(GetCurrentThread(), L"Acquisition");
    try {
        Stream();
    } catch (const std::exception& error) {
        // Whatever ended the body, the user hears of it, and the owner's
        // wait still ends.
        FEnd = {TRunEndKind::Failure, ERROR_GEN_FAILURE};
        PostStatus(std::string("Worker thread failed: ") + error.what());
    }
    PostRunMessage(hDataWnd, WM_RUNENDED, RunNumber, 0);
    SetEvent(hDoneEvent); // the last act of the thread's work
}

void TDataThread::Stream() {
    HANDLE device = nullptr;
    ReturnValue = PIO_GetDeviceHandle(FDeviceIndex, &device);
    if (ReturnValue != 0) {
        FEnd = {TRunEndKind::BoardFailure, ReturnValue};
        PostStatus("Error " + rtl::IntToStr(static_cast<std::int32_t>(ReturnValue)) +
                   " getting device handle.");
        return;
    }

    LogThread->hDepthWnd = hDataWnd;
    LogThread->hStatusWnd = hStatusWnd;
    LogThread->RunNumber = RunNumber;
    LogThread->Folder = LogFolder;
    try {
        LogThread->OpenFN(FNSuffix);
        LogThread->Start();
    } catch (const rtl::EStreamError& error) {
        // No log file, no run: say why, and end without a transfer.
        FEnd = {TRunEndKind::FileFailure, error.Code()};
        PostStatus(error.what());
        LogThread.reset();
        return;
    }
    FLogFileName = LogThread->FileName();
    FLogNamed.store(true, std::memory_order_release);

    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        PostStatus(NoRaisedPriorityText + rtl::SysErrorMessage(GetLastError()));
    }
    TLoopEnd end;
    std::string failure;
    try {
        end = Transfer(device);
    } catch (const std::bad_alloc&) {
        failure = "Worker thread failed: not enough memory.";
        end.Code = ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& error) {
        failure = std::string("Worker thread failed: ") + error.what();
        end.Code = ERROR_GEN_FAILURE;
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);

    // No buffer may be released while the board can still write into it.
    const std::size_t unfinished = EndTransfers(device, end.GaveUp);
    for (std::size_t n = 0; n < FInFlight; ++n) {
        std::unique_ptr<TDMAItem>& item = FParts->Items[(FOldest + n) % TransfersInFlight];
        DWORD bytes = 0;
        if (!GetOverlappedResult(device, &item->Overlapped, &bytes, FALSE) &&
            GetLastError() == ERROR_IO_INCOMPLETE) {
            // The board never ended it: the record, its event and its buffer
            // are left to the board, since releasing them would let it write
            // into freed memory.
            LeaveToTheBoard(std::move(item));
        }
    }
    FInFlight = 0;
    // Stop stops DMA before it tells the thread to end, so a resubmission
    // can be refused in between; only a stop that was asked for makes that
    // refusal the stop.
    if (end.Refused && StopAsked()) {
        end.Code = ERROR_OPERATION_ABORTED;
    }

    LogThread.reset(); // writes every queued buffer, then closes the file
    const DWORD writerFailure = FParts->Counters.WriterFailure.load();

    DWORD code = end.Code;
    if (unfinished > 0) {
        PostStatus("The board did not end " + std::to_string(unfinished) +
                   " transfers after DMA was stopped; their buffers are left to it.");
        if (code == ERROR_OPERATION_ABORTED) {
            code = ERROR_TIMEOUT;
        }
    }
    ReturnValue = code;
    if (!failure.empty()) {
        PostStatus(failure);
    } else if (code == ERROR_OPERATION_ABORTED) {
        PostStatus("Worker thread was stopped.");
    } else {
        PostStatus("Worker thread exiting with " + rtl::IntToStr(static_cast<std::int32_t>(code)) +
                   ".");
    }

    if (writerFailure != 0) {
        FEnd = {TRunEndKind::FileFailure, writerFailure};
    } else if (!failure.empty()) {
        FEnd = {TRunEndKind::Failure, code};
    } else if (code == ERROR_OPERATION_ABORTED && end.QueueFull) {
        FEnd = {TRunEndKind::BacklogHalt, code};
    } else if (code == ERROR_OPERATION_ABORTED && (end.LimitReached || StopAsked())) {
        FEnd = {TRunEndKind::Stopped, code};
    } else {
        // A transfer aborted without a stop asked for (the board reset, or
        // removed) is shown as stopped, but it is the board's failure.
        FEnd = {TRunEndKind::BoardFailure, code};
    }
}

TDataThread::TLoopEnd TDataThread::Transfer(HANDLE device) {
    TLoopEnd end;
    std::uint64_t handedOn = 0;
    for (;;) {
        if (FInFlight == TransfersInFlight) {
            TDMAItem& item = *FParts->Items[FOldest];
            // The board ends its transfers in the order they were submitted.
            // While the oldest has not ended, waiting a short while for the
            // one after it lets one wake-up of this thread hand on two
            // buffers when they come fast: half the wake-ups, with two
            // transfers still queued meanwhile. When they come slowly the
            // wait runs out and the oldest is waited for as ever.
            if (WaitForTransfer(device, item.Overlapped, 0) == ERROR_IO_INCOMPLETE) {
                WaitForTransfer(device,
                                FParts->Items[(FOldest + 1) % TransfersInFlight]->Overlapped,
                                GetTickCount64() + PairWaitMs);
            }
            DWORD code = WaitForOldest(device, item);
            if (code == ERROR_IO_INCOMPLETE) {
                end.GaveUp = true;
                end.Code = ERROR_OPERATION_ABORTED;
                return end;
            }
            FOldest = (FOldest + 1) % TransfersInFlight;
            --FInFlight;
            if (board::IsGoodTransfer(code)) {
                code = 0;
            }
            if (code != 0) {
                end.Code = code;
                return end;
            }
            // The whole buffer goes on, however many bytes the board reported.
            if (!LogThread->PutItem(item.Buffer)) {
                end.QueueFull = true;
                end.Code = ERROR_OPERATION_ABORTED;
                return end;
            }
            item.Buffer = FParts->Pool->Take();
            if (item.Buffer == nullptr) {
                end.Code = ERROR_NOT_ENOUGH_MEMORY;
                return end;
            }
            if (++handedOn == BufferLimit) {
                end.LimitReached = true;
                end.Code = ERROR_OPERATION_ABORTED;
                return end;
            }
        } else {
            TDMAItem& item = *FParts->Items[(FOldest + FInFlight) % TransfersInFlight];
            const DWORD result =
                PIO_DMAPiongIn(FDeviceIndex, item.Buffer.get(), FLog.BufferSize, &item.Overlapped);
            if (result != 0 && result != ERROR_IO_PENDING) {
                end.Code = result;
                end.Refused = true;
                return end;
            }
            ++FInFlight;
        }
        if (Terminated()) {
            end.Code = ERROR_OPERATION_ABORTED;
            return end;
        }
    }
}

DWORD WaitForTransfer(HANDLE device, OVERLAPPED& overlapped, std::uint64_t deadline) {
    for (;;) {
        // The status first, then the event: an earlier wait may have taken
        // the event of a transfer that has ended.
        DWORD bytes = 0;
        if (GetOverlappedResult(device, &overlapped, &bytes, FALSE)) {
            return 0;
        }
        const DWORD code = GetLastError();
        if (code != ERROR_IO_INCOMPLETE) {
            return code != 0 ? code : ERROR_GEN_FAILURE;
        }
        const std::uint64_t now = GetTickCount64();
        if (now >= deadline) {
            return ERROR_IO_INCOMPLETE;
        }
        const std::uint64_t left = deadline - now;
        if (WaitForSingleObject(overlapped.hEvent, left < INFINITE ? static_cast<DWORD>(left)
                                                                   : INFINITE - 1) == WAIT_FAILED) {
            return ErrorFromBool(FALSE);
        }
    }
}

DWORD TDataThread::WaitForOldest(HANDLE device, TDMAItem& item) {
    std::uint64_t stopDeadline = 0;
    for (;;) {
        const std::uint64_t now = GetTickCount64();
        if (stopDeadline == 0 && StopAsked()) {
            stopDeadline = now + TransferEndWaitMs;
        }
        std::uint64_t until = now + StopLookMs;
        if (stopDeadline != 0 && stopDeadline < until) {
            until = stopDeadline;
        }
        const DWORD code = WaitForTransfer(device, item.Overlapped, until);
        if (code != ERROR_IO_INCOMPLETE || (stopDeadline != 0 && until == stopDeadline)) {
            return code;
        }
    }
}

std::size_t TDataThread::WaitForInFlight(HANDLE device, std::uint64_t deadline) {
    std::size_t left = 0;
    for (std::size_t n = 0; n < FInFlight; ++n) {
        TDMAItem& item = *FParts->Items[(FOldest + n) % TransfersInFlight];
        if (WaitForTransfer(device, item.Overlapped, deadline) == ERROR_IO_INCOMPLETE) {
            ++left;
        }
    }
    return left;
}

std::size_t TDataThread::EndTransfers(HANDLE device, bool gaveUp) {
    if (FInFlight == 0) {
        return 0;
    }
    std::size_t left = FInFlight;
    if (!gaveUp) {
        // Told to stop, DMA has been stopped and they end at once. After a
        // failure DMA runs on and fills them.
        left = WaitForInFlight(device, GetTickCount64() + TransferEndWaitMs);
    }
    // Only when they do not finish in time is DMA stopped here (a DMA stop
    // of its own would leave the user's Stop to find DMA already stopped);
    // not again when the owner's stop has already stopped it.
    if (left > 0 && !(gaveUp && FDmaStopped.load())) {
        StopDMA(FDeviceIndex);
        left = WaitForInFlight(device, GetTickCount64() + TransferEndWaitMs);
    }
    return left;
}
