// A thread the system refuses to start. The test program stands in for the
// system's thread creation, so that the refusal can be made to happen.
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>
#include <stdexcept>

namespace {

// Thread creations still to refuse.
std::atomic<int> RefusedStarts{0};

class TCountingThread : public TThread {
public:
    explicit TCountingThread(std::atomic<int>* runs) : FRuns(runs) {}

protected:
    void Execute() override { FRuns->fetch_add(1); }

private:
    std::atomic<int>* FRuns;
};

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    if (RefusedStarts.load() > 0) {
        RefusedStarts.fetch_sub(1);
        return EAGAIN;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, routine, argument);
}

namespace {

TEST(TThreadStart, RefusedStartIsReportedAndNothingWaitsForIt) {
    const struct {
        const char* what;
        int refusals; // 1: refused once, then the end may start it; 2: never
    } cases[] = {{"refused once", 1}, {"refused always", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::atomic<int> runs{0};
        auto* thread = new TCountingThread(&runs);
        RefusedStarts = c.refusals;
        EXPECT_THROW(thread->Start(), std::runtime_error);
        EXPECT_FALSE(thread->Started());
        EXPECT_EQ(thread->WaitFor(), 0u); // returns at once
        TThread::Free(thread);            // does not hang
        RefusedStarts = 0;
        EXPECT_EQ(runs.load(), 0);
    }
}

TEST(TThreadStart, StartAfterARefusalRunsTheBody) {
    std::atomic<int> runs{0};
    TThreadPtr<TCountingThread> thread(new TCountingThread(&runs));
    RefusedStarts = 1;
    EXPECT_THROW(thread->Start(), std::runtime_error);
    thread->Start();
    thread->WaitFor();
    EXPECT_EQ(runs.load(), 1);
}

} // namespace
