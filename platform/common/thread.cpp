#include "platform/thread.h"

#include <stdexcept>
#include <string>

namespace {
// What ResumeThread returns when the thread could not be let run.
constexpr DWORD ResumeFailed = static_cast<DWORD>(-1);
} // namespace

TThread::TThread() {
    FHandle = CreateThread(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, nullptr);
    if (FHandle == nullptr) {
        throw std::runtime_error("Thread creation error: " + std::to_string(GetLastError()));
    }
}

TThread::~TThread() {
    // BeforeDestruction has run (Free is the only way here): the body is over.
    if (FHandle != nullptr) {
        CloseHandle(FHandle);
    }
}

void TThread::Start() {
    if (FStarted) {
        return;
    }
    // Started only once the system has let it run: a thread that never ran
    // is never waited for.
    if (ResumeThread(FHandle) == ResumeFailed) {
        throw std::runtime_error("Thread start error: " + std::to_string(GetLastError()));
    }
    FStarted = true;
}

void TThread::Terminate() {
    FTerminated.store(true, std::memory_order_release);
}

DWORD TThread::WaitFor() {
    if (FStarted) {
        WaitForSingleObject(FHandle, INFINITE);
    }
    return ReturnValue;
}

bool TThread::Finished() const {
    return FStarted && WaitForSingleObject(FHandle, 0) == WAIT_OBJECT_0;
}

std::string TThread::FatalMessage() const {
    if (!FFatalException) {
        return {};
    }
    try {
        std::rethrow_exception(FFatalException);
    } catch (const std::exception& error) {
        return error.what();
    } catch (...) {
        return "unknown exception";
    }
}

void TThread::BeforeDestruction() {
    Terminate();
    if (!FStarted) {
        // Started only so that it can end; one that cannot be started has
        // nothing to wait for.
        FSkipBody = true;
        FStarted = ResumeThread(FHandle) != ResumeFailed;
    }
    WaitFor();
}

void TThread::Free(TThread* thread) {
    if (thread == nullptr) {
        return;
    }
    thread->BeforeDestruction();
    delete thread;
}

DWORD WINAPI TThread::ThreadProc(void* self) {
    auto* thread = static_cast<TThread*>(self);
    if (!thread->FSkipBody) {
        try {
            thread->Execute();
        } catch (...) {
            thread->FFatalException = std::current_exception();
        }
    }
    return thread->ReturnValue;
}
