#include "DataThread.h"

#include "RunControl.h"
#include "RunValues.h"

#include "board/Voxtrel.h"
#include "platform/sysutils.h"
#include "platform/winuser.h"

#include <deque>
#include <memory>

namespace {

// How long the clean-up waits for the transfers still in flight after a
// failure, first while DMA runs on, then again once DMA has been stopped.
constexpr DWORD OutstandingTransferWaitMs = 2000;

void FreeDMAItem(TDMAItem* item) {
    if (item->Buffer != nullptr) {
        LocalFree(item->Buffer);
        item->Buffer = nullptr;
    }
    if (item->Overlapped.hEvent != nullptr) {
        CloseHandle(item->Overlapped.hEvent);
        item->Overlapped.hEvent = nullptr;
    }
    LocalFree(item);
}

// How a submitted transfer stands after waiting for it until the deadline
// (GetTickCount64) at most: 0 when it succeeded, its error code when it
// failed, ERROR_IO_INCOMPLETE while the board may still write into it.
DWORD TransferResult(HANDLE device, TDMAItem* item, std::uint64_t deadline) {
    const std::uint64_t now = GetTickCount64();
    WaitForSingleObject(item->Overlapped.hEvent,
                        now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    DWORD bytes = 0;
    return GetOverlappedResult(device, &item->Overlapped, &bytes, FALSE) ? 0 : GetLastError();
}

struct TTransfersEnd {
    bool Finished = true; // every transfer has finished
    bool Aborted = false; // one of them was ended by a DMA stop
};

// Waits, up to a bound in all, until every transfer has finished.
TTransfersEnd WaitForTransfers(HANDLE device, const std::deque<TDMAItem*>& items) {
    const std::uint64_t deadline = GetTickCount64() + OutstandingTransferWaitMs;
    TTransfersEnd end;
    for (TDMAItem* item : items) {
        const DWORD result = TransferResult(device, item, deadline);
        end.Finished = end.Finished && result != ERROR_IO_INCOMPLETE;
        end.Aborted = end.Aborted || result == ERROR_OPERATION_ABORTED;
    }
    return end;
}

} // namespace

DWORD ErrorFromBool(BOOL result) {
    if (result) {
        return 0;
    }
    const DWORD code = GetLastError();
    return code != 0 ? code : ERROR_GEN_FAILURE;
}

bool IsDone(const TDataThread* thread) {
    return thread != nullptr && thread->bDone();
}

TDataThread::TDataThread() : FDeviceIndex(DeviceIndex), FDMADataSize(DMADataSize) {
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

// A zero-filled record with a zero-filled buffer and its own event; null
// when memory runs out.
TDMAItem* TDataThread::NewDMAItem() const {
    auto* item = static_cast<TDMAItem*>(LocalAlloc(LMEM_ZEROINIT, sizeof(TDMAItem)));
    if (item == nullptr) {
        return nullptr;
    }
    item->Buffer = LocalAlloc(LMEM_ZEROINIT, FDMADataSize);
    item->Overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (item->Buffer == nullptr || item->Overlapped.hEvent == nullptr) {
        FreeDMAItem(item);
        return nullptr;
    }
    return item;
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

    LogThread.reset(CreateLogThread());
    LogThread->hDepthWnd = hDataWnd;
    try {
        LogThread->OpenFN(FNSuffix);
    } catch (const std::exception& error) {
        // No log file, no run: say why, and end without a transfer.
        PostStatus(error.what());
        LogThread.reset();
        return;
    }
    LogThread->Start();

    std::deque<TDMAItem*> inFlight;
    std::deque<TDMAItem*> freeList;
    TDMAItem* held = nullptr;
    DWORD code = 0;
    bool submissionRefused = false;

    if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
        PostStatus(NoRaisedPriorityText + rtl::SysErrorMessage(GetLastError()));
    }
    for (;;) {
        if (inFlight.size() >= TransfersInFlight) {
            held = inFlight.front();
            inFlight.pop_front();
            DWORD bytes = 0;
            code = ErrorFromBool(GetOverlappedResult(device, &held->Overlapped, &bytes, TRUE));
            if (code == 18 || code == 757) {
                code = 0; // the board's way of reporting a good transfer
            }
            if (code != 0) {
                break;
            }
            // The whole buffer goes on, however many bytes the board reported.
            void* fresh = LocalAlloc(LMEM_ZEROINIT, FDMADataSize);
            if (fresh == nullptr) {
                code = ERROR_NOT_ENOUGH_MEMORY;
                break;
            }
            LogThread->PutItem(held->Buffer);
            held->Buffer = fresh;
            freeList.push_back(held);
            held = nullptr;
        } else {
            if (!freeList.empty()) {
                held = freeList.front();
                freeList.pop_front();
            } else {
                held = NewDMAItem();
                if (held == nullptr) {
                    code = ERROR_NOT_ENOUGH_MEMORY;
                    break;
                }
            }
            const DWORD result =
                PIO_DMAPiongIn(FDeviceIndex, held->Buffer, FDMADataSize, &held->Overlapped);
            if (result != 0 && result != ERROR_IO_PENDING) {
                code = result;
                submissionRefused = true;
                break;
            }
            inFlight.push_back(held);
            held = nullptr;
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
    if (held != nullptr) {
        FreeDMAItem(held);
    }
    const TTransfersEnd end = WaitForTransfers(device, inFlight);
    if (!end.Finished) {
        SendDMAControl(FDeviceIndex, DMA_STOP);
        WaitForTransfers(device, inFlight);
    }
    // Stop stops DMA before it tells the thread to end, so a resubmission
    // can be refused in between: when the thread has been told to end, or
    // the transfers in flight were ended by that DMA stop, it is the stop.
    if (submissionRefused && (Terminated() || end.Aborted)) {
        code = ERROR_OPERATION_ABORTED;
    }
    while (!inFlight.empty()) {
        TDMAItem* item = inFlight.back();
        inFlight.pop_back();
        if (TransferResult(device, item, 0) != ERROR_IO_INCOMPLETE) {
            FreeDMAItem(item);
        }
        // A transfer the board never finished keeps its memory: releasing
        // it would let the board write into freed memory.
    }
    while (!freeList.empty()) {
        FreeDMAItem(freeList.back());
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
