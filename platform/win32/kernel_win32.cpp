// Kernel services on Windows: the system's own (kernel.h includes
// windows.h). Only the helpers that drivers of ours use to complete
// overlapped transfers are implemented here.
#include "platform/kernel.h"

#include <atomic>

namespace {

// A second handle to a waitable object, so that it stays alive while it is
// signalled even when its owner closes its own handle at the same moment;
// null for none.
HANDLE HoldObject(HANDLE object) {
    if (object == nullptr) {
        return nullptr;
    }
    HANDLE held = nullptr;
    const HANDLE process = GetCurrentProcess();
    if (!DuplicateHandle(process, object, process, &held, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
        return nullptr;
    }
    return held;
}

std::atomic_ref<ULONG_PTR> Word(ULONG_PTR& word) {
    return std::atomic_ref<ULONG_PTR>(word);
}

} // namespace

extern "C" {

void MarkOverlappedPending(OVERLAPPED* overlapped) {
    // A transfer that starts clears its event, so that a signal left from the
    // record's previous transfer cannot pass for this one's completion.
    if (overlapped->hEvent != nullptr) {
        ResetEvent(overlapped->hEvent);
    }
    Word(overlapped->InternalHigh).store(0, std::memory_order_relaxed);
    Word(overlapped->Internal).store(STATUS_PENDING, std::memory_order_release);
}

void CompleteOverlapped(OVERLAPPED* overlapped, ULONG_PTR status, DWORD bytes, HANDLE device) {
    // The waiter may free the record, and close its event, as soon as it
    // sees the final status: take the event first, touch the record no more
    // after the store, and signal through handles of our own. The system's
    // GetOverlappedResult reads the status as an NTSTATUS; a failure status
    // of the Win32 facility (StatusFromError) gives back the error code.
    HANDLE event = HoldObject(overlapped->hEvent);
    HANDLE heldDevice = HoldObject(device);
    Word(overlapped->InternalHigh).store(bytes, std::memory_order_relaxed);
    Word(overlapped->Internal).store(status, std::memory_order_release);
    for (HANDLE object : {event, heldDevice}) {
        if (object != nullptr) {
            SetEvent(object);
            CloseHandle(object);
        }
    }
}

} // extern "C"
