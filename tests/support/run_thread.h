// Runs a callable on a platform thread and joins it at scope end.
#pragma once

#include "platform/kernel.h"

#include <functional>
#include <memory>

class ScopedThread {
public:
    explicit ScopedThread(std::function<void()> body) : FBody(std::move(body)) {
        FHandle = CreateThread(nullptr, 0, &ScopedThread::Run, this, 0, nullptr);
    }
    ~ScopedThread() { Join(); }
    ScopedThread(const ScopedThread&) = delete;
    ScopedThread& operator=(const ScopedThread&) = delete;

    void Join() {
        if (FHandle != nullptr) {
            WaitForSingleObject(FHandle, INFINITE);
            CloseHandle(FHandle);
            FHandle = nullptr;
        }
    }
    // Waits up to the given time; true when the thread has ended.
    bool Ended(DWORD milliseconds) {
        return WaitForSingleObject(FHandle, milliseconds) == WAIT_OBJECT_0;
    }

private:
    static DWORD WINAPI Run(void* self) {
        static_cast<ScopedThread*>(self)->FBody();
        return 0;
    }
    std::function<void()> FBody;
    HANDLE FHandle = nullptr;
};
