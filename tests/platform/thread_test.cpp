#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <vector>

namespace {

// A thread whose member is used by the body until it is told to end: if the
// member were destroyed before the body ended, the sanitizers would see it.
class TWaitingThread : public TThread {
public:
    explicit TWaitingThread(std::atomic<int>* passes) : FPasses(passes) {
        FWake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    void Wake() { SetEvent(FWake); }

protected:
    ~TWaitingThread() override { CloseHandle(FWake); }
    void Execute() override {
        while (!Terminated()) {
            WaitForSingleObject(FWake, INFINITE);
            FLog.push_back(1); // member still alive
            FPasses->fetch_add(1);
        }
        ReturnValue = 99;
    }
    // Wakes a body that waits for its event, then ends it the usual way.
    void BeforeDestruction() override {
        Terminate();
        Wake();
        TThread::BeforeDestruction();
    }

private:
    HANDLE FWake;
    std::vector<int> FLog;
    std::atomic<int>* FPasses;
};

class TThrowingThread : public TThread {
public:
    TThrowingThread() { Start(); }

protected:
    void Execute() override {
        ReturnValue = 3;
        throw std::runtime_error("body failed");
    }
};

class TCountingThread : public TThread {
public:
    explicit TCountingThread(std::atomic<int>* runs) : FRuns(runs) {}

protected:
    void Execute() override { FRuns->fetch_add(1); }

private:
    std::atomic<int>* FRuns;
};

TEST(TThreadLife, NeverStartedThreadIsDestroyedWithoutRunningItsBody) {
    std::atomic<int> runs{0};
    auto* thread = new TCountingThread(&runs);
    EXPECT_FALSE(thread->Started());
    TThread::Free(thread);
    EXPECT_EQ(runs.load(), 0);
}

TEST(TThreadLife, StartedThreadRunsOnceAndIsWaitedFor) {
    std::atomic<int> runs{0};
    TThreadPtr<TCountingThread> thread(new TCountingThread(&runs));
    thread->Start();
    thread->Start(); // a second start does nothing
    thread->WaitFor();
    EXPECT_TRUE(thread->Finished());
    EXPECT_EQ(runs.load(), 1);
}

TEST(TThreadLife, TerminatedWhileWaitingEndsThroughItsOwnWakeUp) {
    std::atomic<int> passes{0};
    TThreadPtr<TWaitingThread> thread(new TWaitingThread(&passes));
    thread->Start();
    thread->Wake();
    while (passes.load() == 0) {
        Sleep(1);
    }
    EXPECT_FALSE(thread->Finished());
    HANDLE handle = thread->Handle();
    EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_TIMEOUT);
    thread.reset(); // terminates, wakes, waits, then destroys the members
    EXPECT_GE(passes.load(), 2);
}

TEST(TThreadLife, ReturnValueIsTheExitCode) {
    std::atomic<int> passes{0};
    auto* thread = new TWaitingThread(&passes);
    thread->Start();
    thread->Terminate();
    thread->Wake();
    EXPECT_EQ(thread->WaitFor(), 99u);
    DWORD code = 0;
    GetExitCodeThread(thread->Handle(), &code);
    EXPECT_EQ(code, 99u);
    TThread::Free(thread);
}

TEST(TThreadLife, ExceptionFromBodyIsKeptNotFatal) {
    TThreadPtr<TThrowingThread> thread(new TThrowingThread());
    EXPECT_EQ(thread->WaitFor(), 3u);
    EXPECT_TRUE(thread->FatalException() != nullptr);
    EXPECT_EQ(thread->FatalMessage(), "body failed");
}

} // namespace
