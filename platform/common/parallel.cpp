/*
 * Runs a task for the indices 0 to count - 1 on the calling thread and its helpers. They share one
 * TLoop on the caller's stack and each takes the next free index, so quick threads take more.
 * After an exception no new pass begins once the failure is seen, and the caller rethrows the
 * first one when the helpers have ended.
 */
#include "platform/parallel.h"

#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace rtl {

namespace {

// What the threads of one ParallelFor share.
struct TLoop {
    std::size_t Count = 0;
    const std::function<void(std::size_t)>* Task = nullptr;
    std::atomic<std::size_t> Next{0};
    std::atomic<bool> Failed{false};
    CRITICAL_SECTION ErrorLock;
    std::exception_ptr Error; // the first exception, guarded by ErrorLock

    TLoop() { InitializeCriticalSection(&ErrorLock); }
    ~TLoop() { DeleteCriticalSection(&ErrorLock); }
    TLoop(const TLoop&) = delete;
    TLoop& operator=(const TLoop&) = delete;

    // Takes indices until none is left or a pass failed.
    void Work() {
        while (!Failed.load(std::memory_order_acquire)) {
            // The atomic step gives each index to one thread only. Next runs past Count: with 3
            // indices and 2 threads, the values 3 and 4 end the two loops.
            const std::size_t index = Next.fetch_add(1, std::memory_order_relaxed);
            if (index >= Count) {
                return;
            }
            try {
                (*Task)(index);
            } catch (...) {
                EnterCriticalSection(&ErrorLock);
                // Passes already running in other threads may fail too; their exceptions are
                // dropped.
                if (!Error) {
                    Error = std::current_exception();
                }
                LeaveCriticalSection(&ErrorLock);
                Failed.store(true, std::memory_order_release);
            }
        }
    }
};

class THelper : public TThread {
public:
    explicit THelper(TLoop& loop) : FLoop(loop) {}

protected:
    void Execute() override { FLoop.Work(); }

private:
    TLoop& FLoop;
};

} // namespace

unsigned ProcessorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    // The library returns 0 when it cannot tell the number.
    return count == 0 ? 1 : count;
}

void ParallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t index)>& task) {
    if (count == 0) {
        return;
    }
    if (threads == 0) {
        threads = ProcessorCount();
    }
    TLoop loop;
    loop.Count = count;
    loop.Task = &task;
    // The caller works as well, hence the minus one: 3 indices and 8 threads give 2 helpers. Both
    // values are at least 1 here, so it cannot wrap.
    const std::size_t helpers = std::min<std::size_t>(threads, count) - 1;
    {
        // Helpers that cannot be started leave their share to the others.
        std::vector<TThreadPtr<THelper>> started;
        for (std::size_t i = 0; i < helpers; ++i) {
            try {
                TThreadPtr<THelper> helper(new THelper(loop));
                helper->Start();
                started.push_back(std::move(helper));
            } catch (const std::exception&) {
                break;
            }
        }
        loop.Work();
        // Releasing a helper waits for it.
    }
    // Needs no lock, as the block above has waited for the helpers.
    if (loop.Error) {
        std::rethrow_exception(loop.Error);
    }
}

} // namespace rtl
