#include "DataThread.h"

#include "RunControl.h"
#include "RunValues.h"

#include "board/Voxtrel.h"
#include "platform/sysutils.h"
#include "platform/winuser.h"

#include <deque>
#include <memory>

namespace {

// How long the clean-up waits for each transfer that is still in flight
// after a failure, once DMA has been told to stop.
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

// Waits, up to a bound, until the board is done with a submitted transfer
// (its event is set when it completes). False when it never finished: its
// buffer may still be written to.
bool TransferFinished(HANDLE device, TDMAItem* item) {
    WaitForSingleObject(item->Overlapped.hEvent, OutstandingTransferWaitMs);
    DWORD bytes = 0;
    return GetOverlappedResult(device, &item->Overlapped, &bytes, FALSE) ||
           GetLastError() != ERROR_IO_INCOMPLETE;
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
    return hDoneEvent != nullptr && WaitForSingleObject(hDoneEvent, 0) == WAIT_OBJECT_0;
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
    try {
        Stream();
    } catch (...) {
        // Whatever ended the body, Stop's wait must still end.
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

    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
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
    // Told to end, DMA has already been stopped and every transfer ends at
    // once; after a failure DMA may still run, so stop it first.
    if (!Terminated() && !inFlight.empty()) {
        SendDMAControl(FDeviceIndex, DMA_STOP);
    }
    if (held != nullptr) {
        FreeDMAItem(held);
    }
    while (!inFlight.empty()) {
        TDMAItem* item = inFlight.back();
        inFlight.pop_back();
        if (TransferFinished(device, item)) {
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
    PostMessageW(hDataWnd, WM_LOGDEPTH, 0, 0);
    ReturnValue = code;
    if (code == ERROR_OPERATION_ABORTED) {
        PostStatus("Worker thread was stopped.");
    } else {
        PostStatus("Worker thread exiting with " + rtl::IntToStr(static_cast<std::int32_t>(code)) +
                   ".");
    }
}
