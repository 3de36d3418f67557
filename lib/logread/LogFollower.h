// A worker that keeps an index up to date: it builds the index, then looks
// at the log again and again for what the logger adds, until it is stopped.
#pragma once

#include "logread/LogIndex.h"

#include "platform/thread.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

namespace logread {

class TLogFollower : public TThread {
public:
    // What a refresh did (outcome), or the error line that ended it (the
    // follower tries again after the next interval). Called on the
    // follower's thread: a window posts it on to its own thread.
    using TReport = std::function<void(TRefreshOutcome outcome, const std::string& error)>;

    // Created suspended: Start() lets it run. intervalMs: the time between
    // looks at the log once it is indexed (100 ms keeps a followed run
    // within a quarter of a second of the disk).
    TLogFollower(std::shared_ptr<TLogIndex> index, DWORD intervalMs, TReport report,
                 TRefreshOptions options = {});
    ~TLogFollower() override;

    // Looks at the log now instead of at the end of the interval.
    void Wake();
    // While paused the follower does not look at the log (Wake still ends a
    // wait, and resuming looks at once).
    void SetPaused(bool paused);
    bool Paused() const { return FPaused.load(); }

protected:
    void Execute() override;
    // Ends a refresh under way and the wait, then waits for the thread.
    void BeforeDestruction() override;

private:
    std::shared_ptr<TLogIndex> FIndex;
    DWORD FInterval;
    TReport FReport;
    TRefreshOptions FOptions;
    HANDLE FWake = nullptr;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FPaused{false};
};

} // namespace logread
