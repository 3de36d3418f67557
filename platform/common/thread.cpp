#include "platform/thread.h"

#include <cassert>

TThread::TThread() {
    FHandle = CreateThread(nullptr, 0, &TThread::ThreadProc, this, CREATE_SUSPENDED, &FThreadID);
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
    FStarted = true;
    ResumeThread(FHandle);
}

void TThread::Terminate() { FTerminated.store(true, std::memory_order_release); }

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
        FSkipBody = true; // started only so that it can end
        Start();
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

DWORD TThread::ThreadProc(void* self) {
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
