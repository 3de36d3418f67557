// On Windows a console program's stop requests come as console control
// events (Ctrl+C, Ctrl+Break, the console window closed, log-off, shut-down),
// each on a thread the system starts for it. The handler only queues the
// request on the owner's event loop; no worker thread is ever interrupted.
#include "platform/stopsignals.h"

#include "platform/sysutils.h"

#include <QMetaObject>

#include <atomic>
#include <stdexcept>
#include <string>
#include <windows.h>

namespace {

// How long a close, log-off or shut-down event holds the system back so the
// program can end its run; the system ends the process about 5 s after a
// close in any case.
constexpr DWORD CloseGraceMs = 4000;

// The live object and its state, guarded by LiveLock: the handler's thread
// reads them while the owner may be releasing them.
SRWLOCK LiveLock = SRWLOCK_INIT;
TStopSignals* Live = nullptr;
std::function<void(TStopSignals::TRequest)>* LiveRequest = nullptr;
HANDLE LiveReleased = nullptr;
// The live object's first request: 0 before any, else 1 + the request.
std::atomic<int> FirstCaught{0};

BOOL WINAPI OnConsoleControl(DWORD event) {
    const bool interrupt = event == CTRL_C_EVENT;
    const auto request =
        interrupt ? TStopSignals::TRequest::Interrupt : TStopSignals::TRequest::Terminate;
    HANDLE released = nullptr;
    AcquireSRWLockShared(&LiveLock);
    if (Live == nullptr) {
        ReleaseSRWLockShared(&LiveLock);
        return FALSE; // the next handler's (the system's: end the process)
    }
    int none = 0;
    FirstCaught.compare_exchange_strong(none, 1 + static_cast<int>(request));
    // Queued with the object as context: dropped if it dies before its
    // event loop runs the request.
    auto* onRequest = LiveRequest;
    QMetaObject::invokeMethod(
        Live, [onRequest, request] { (*onRequest)(request); }, Qt::QueuedConnection);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) {
        ::DuplicateHandle(GetCurrentProcess(), LiveReleased, GetCurrentProcess(), &released, 0,
                          FALSE, DUPLICATE_SAME_ACCESS);
    }
    ReleaseSRWLockShared(&LiveLock);
    if (released != nullptr) {
        // The process ends when this returns: give the run time to end.
        ::WaitForSingleObject(released, CloseGraceMs);
        ::CloseHandle(released);
    }
    return TRUE;
}

[[noreturn]] void Fail(const char* what, DWORD error) {
    throw std::runtime_error(std::string("cannot catch Ctrl+C and Ctrl+Break: ") + what + ": " +
                             rtl::SysErrorMessage(error));
}

} // namespace

struct TStopSignals::TState {
    std::function<void(TRequest)> OnRequest;
    HANDLE Released = nullptr; // manual reset; set when the object lets go
};

TStopSignals::TStopSignals(std::function<void(TRequest)> onRequest)
    : FState(std::make_unique<TState>()) {
    FState->OnRequest = std::move(onRequest);
    FState->Released = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (FState->Released == nullptr) {
        Fail("CreateEvent", GetLastError());
    }
    AcquireSRWLockExclusive(&LiveLock);
    const bool taken = Live != nullptr;
    if (!taken) {
        FirstCaught.store(0);
        Live = this;
        LiveRequest = &FState->OnRequest;
        LiveReleased = FState->Released;
    }
    ReleaseSRWLockExclusive(&LiveLock);
    if (taken) {
        ::CloseHandle(FState->Released);
        throw std::runtime_error("cannot catch Ctrl+C and Ctrl+Break twice");
    }
    if (!::SetConsoleCtrlHandler(OnConsoleControl, TRUE)) {
        const DWORD error = GetLastError();
        Release();
        Fail("SetConsoleCtrlHandler", error);
    }
}

TStopSignals::~TStopSignals() {
    ::SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    Release();
}

std::optional<TStopSignals::TRequest> TStopSignals::FirstRequest() const {
    const int caught = FirstCaught.load();
    if (caught == 0) {
        return std::nullopt;
    }
    return static_cast<TRequest>(caught - 1);
}

void TStopSignals::WithSignalsBlocked(const std::function<void()>& work) {
    // Control events run on threads of their own: nothing to block.
    work();
}

void TStopSignals::Release() {
    AcquireSRWLockExclusive(&LiveLock);
    Live = nullptr;
    LiveRequest = nullptr;
    LiveReleased = nullptr;
    ReleaseSRWLockExclusive(&LiveLock);
    ::SetEvent(FState->Released);
    ::CloseHandle(FState->Released);
}
