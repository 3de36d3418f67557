#include "platform/parallel.h"

#include "platform/thread.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string_view>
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

namespace {

// A whole number of the text, alone but for white space; none for anything
// else.
std::optional<std::int64_t> WholeNumber(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\n");
    if (first == std::string_view::npos) {
        return std::nullopt;
    }
    text.remove_prefix(first);
    text = text.substr(0, text.find_last_not_of(" \t\n") + 1);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

unsigned ProcessorsOfQuota(std::int64_t quota, std::int64_t period) {
    if (quota <= 0 || period <= 0) {
        return 0;
    }
    const std::int64_t processors = quota / period + (quota % period != 0 ? 1 : 0);
    return static_cast<unsigned>(std::min<std::int64_t>(processors, 1 << 20));
}

} // namespace

unsigned ProcessorsOfCpuMax(const std::string& text) {
    const auto space = text.find(' ');
    if (space == std::string::npos) {
        return 0;
    }
    const auto quota = WholeNumber(std::string_view(text).substr(0, space));
    const auto period = WholeNumber(std::string_view(text).substr(space + 1));
    return quota && period ? ProcessorsOfQuota(*quota, *period) : 0;
}

unsigned ProcessorsOfCfsQuota(const std::string& quota, const std::string& period) {
    const auto microseconds = WholeNumber(quota);
    const auto of = WholeNumber(period);
    return microseconds && of ? ProcessorsOfQuota(*microseconds, *of) : 0;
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
