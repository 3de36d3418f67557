#include "DataThread.h"

#include "LogMessages.h"
#include "RunControl.h"

#include "board/BoardRegisters.h"
#include "board/Voxtrel.h"
#include "platform/sysutils.h"
#include "platform/winuser.h"

#include <deque>

namespace {

// How long the clean-up waits for the transfers still in flight after a
// failure, first while DMA runs on, then again once DMA has been stopped.
constexpr DWORD OutstandingTransferWaitMs = 2000;

// How a submitted transfer stands after waiting for it until the deadline
// (GetTickCount64) at most: 0 when it succeeded, its error code when it
// failed, ERROR_IO_INCOMPLETE while the board may still write into it.
DWORD TransferResult(HANDLE device, TDMAItem& item, std::uint64_t deadline) {
    const std::uint64_t now = GetTickCount64();
    WaitForSingleObject(item.Overlapped.hEvent,
                        now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    DWORD bytes = 0;
    return GetOverlappedResult(device, &item.Overlapped, &bytes, FALSE) ? 0 : GetLastError();
}

struct TTransfersEnd {
    bool Finished = true; // every transfer has finished
    bool Aborted = false; // one of them was ended by a DMA stop
};

// Waits, up to a bound in all, until every transfer has finished.
TTransfersEnd WaitForTransfers(HANDLE device, const std::deque<TDMAItemPtr>& items) {
    const std::uint64_t deadline = GetTickCount64() + OutstandingTransferWaitMs;
    TTransfersEnd end;
    for (const TDMAItemPtr& item : items) {
        const DWORD result = TransferResult(device, *item, deadline);
        end.Finished = end.Finished && result != ERROR_IO_INCOMPLETE;
        end.Aborted = end.Aborted || result == ERROR_OPERATION_ABORTED;
    }
    return end;
}

} // namespace

TDMAItemPtr TDMAItem::New(std::size_t bufferSize) {
    TDMAItemPtr item(new (std::nothrow) TDMAItem());
    if (item == nullptr) {
        return nullptr;
    }
    item->Buffer = NewDMABuffer(bufferSize);
    item->Overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (item->Buffer == nullptr || item->Overlapped.hEvent == nullptr) {
        return nullptr;
    }
    return item;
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

TDataThread::TDataThread(std::int64_t device, const TLogSettings& log)
    : FDeviceIndex(device), FLog(log) {
    hDoneEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

TDataThread::~TDataThread() {
    CloseHandle(hDoneEvent);
}

bool TDataThread::bDone() const {
    return WaitDone(0);
}

bool TDataThread::WaitDone(DWORD milliseconds) const {
    return hDoneEvent != nullptr && WaitForSingleObject(hDoneEvent, milliseconds) == WAIT_OBJECT_0;
}

void TDataThread::BeforeDestruction() {
    // A thread still streaming may be waiting for a transfer: stopping DMA on
    // its own board ends every transfer in flight, so it notices the end.
    if (Started() && !bDone()) {
        Terminate();
        SendDMAControl(FDeviceIndex, DMA_STOP);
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
        // Whatever ended the body, the user hears of it, and Stop's wait
        // still ends.
        PostStatus(std::string("Worker thread failed: ") + error.what());
        SetEvent(hDoneEvent);
        throw;
    } catch (...) {
        SetEvent(hDoneEvent);
        throw;
    }
    SetEvent(hDoneEvent); // the last act of the thread's work
}

void TDataThread::Stream() {
    HANDLE device = nullptr;
    ReturnValue = PIO_GetDeviceHandle(FDeviceIndex, &device);
    if (ReturnValue != 0) {
        PostStatus("Error " + rtl::IntToStr(static_cast<std::int32_t>(ReturnValue)) +
                   " getting device handle.");
        return;
    }

    LogThread.reset(CreateLogThread(FLog));
    LogThread->hDepthWnd = hDataWnd;
    LogThread->hStatusWnd = hStatusWnd;
    try {
        LogThread->OpenFN(FNSuffix);
    } catch (const std::exception& error) {
        // No log file, no run: say why, and end without a transfer.
        PostStatus(error.what());
        LogThread.reset();
        return;
    }
    LogThread->Start();

    // The records this thread owns: submitted, oldest first; and finished,
    // each with a fresh buffer. At most four exist; they are reused.
    std::deque<TDMAItemPtr> inFlight;
    std::deque<TDMAItemPtr> freeList;
    TDMAItemPtr held;
    DWORD code = 0;
    bool submissionRefused = false;

    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        PostStatus(NoRaisedPriorityText + rtl::SysErrorMessage(GetLastError()));
    }
    for (;;) {
        if (inFlight.size() >= TransfersInFlight) {
            held = std::move(inFlight.front());
            inFlight.pop_front();
            DWORD bytes = 0;
            code = ErrorFromBool(GetOverlappedResult(device, &held->Overlapped, &bytes, TRUE));
            if (board::IsGoodTransfer(code)) {
                code = 0;
            }
            if (code != 0) {
                break;
            }
            // The whole buffer goes on, however many bytes the board reported.
            TDMABuffer fresh = NewDMABuffer(FLog.BufferSize);
            if (fresh == nullptr) {
                code = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            LogThread->PutItem(std::move(held->Buffer));
            held->Buffer = std::move(fresh);
            freeList.push_back(std::move(held));
        } else {
            if (!freeList.empty()) {
                held = std::move(freeList.front());
                freeList.pop_front();
            } else {
                held = TDMAItem::New(FLog.BufferSize);
                if (held == nullptr) {
                    code = ERROR_NOT_ENOUGH_MEMORY;
                    break;
                }
            }
            const DWORD result = PIO_DMAPiongIn(FDeviceIndex, held->Buffer.get(), FLog.BufferSize,
                                                &held->Overlapped);
            if (result != 0 && result != ERROR_IO_PENDING) {
                code = result;
                submissionRefused = true;
                break;
            }
            inFlight.push_back(std::move(held));
        }
        if (Terminated()) {
            code = ERROR_OPERATION_ABORTED;
            break;
        }
    }
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL);

    // No buffer may be released while the board can still write into it.
    // Told to end, DMA has been stopped and every transfer has ended. After a
    // failure DMA runs on and fills them; only when they do not finish in
    // time is DMA stopped here, since a DMA stop of its own would leave the
    // user's Stop to find DMA already stopped.
    held.reset();
    const TTransfersEnd end = WaitForTransfers(device, inFlight);
    if (!end.Finished) {
        SendDMAControl(FDeviceIndex, DMA_STOP);
        WaitForTransfers(device, inFlight);
    }
    // Stop stops DMA before it tells the thread to end, so a resubmission
    // can be refused in between: when Stop had said it was stopping DMA,
    // or the thread has been told to end, or the transfers in flight were
    // ended by that DMA stop, it is the stop.
    if (submissionRefused && (FDmaStopping.load() || Terminated() || end.Aborted)) {
        code = ERROR_OPERATION_ABORTED;
    }
    while (!inFlight.empty()) {
        TDMAItemPtr item = std::move(inFlight.back());
        inFlight.pop_back();
        if (TransferResult(device, *item, 0) == ERROR_IO_INCOMPLETE) {
            // The board never finished it: its memory is left to the board,
            // since releasing it would let the board write into freed memory.
            static_cast<void>(item.release());
        }
    }
    while (!freeList.empty()) {
        freeList.pop_back();
    }

    LogThread.reset(); // writes every queued buffer, then closes the file
    Sleep(1);
    PostLogDepth(hDataWnd, 0);
    ReturnValue = code;
    if (code == ERROR_OPERATION_ABORTED) {
        PostStatus("Worker thread was stopped.");
    } else {
        PostStatus("Worker thread exiting with " + rtl::IntToStr(static_cast<std::int32_t>(code)) +
                   ".");
    }
}
