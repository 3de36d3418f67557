// A log shown through its envelope index (lib/logread): what the viewer
// draws, measures and follows, for a log of any size in any of the logger's
// formats, without holding its samples in memory.
//
// The index is built and kept up to date either on the caller's thread, at
// each Refresh (the image command), or by a follower on a worker thread
// (Follow: the window). With a follower, Refresh only takes what the worker
// has added since the last call, so the window thread never reads the log
// in bulk; queries see the log as it was at the last Refresh.
//
// Drawing asks for columns that split a range evenly (EvenColumns); the
// index answers them from its buckets, moving a column's edges by at most a
// quarter of a column to a bucket's edge when columns are at least 128 scans
// wide. Other bounds are answered exactly, column by column (slower: they
// read the log at every edge).
#pragma once

#include "ViewSource.h"

#include "logread/LogFollower.h"
#include "logread/LogIndex.h"

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace logview {

class TIndexSource : public TViewSource {
public:
    // index: opened, built or not. rate: scans per second; rangeCode: the
    // run's range (volts).
    TIndexSource(std::shared_ptr<logread::TLogIndex> index, double rate, std::uint32_t rangeCode);
    // Stops the follower first.
    ~TIndexSource() override;

    // Hands the index to a follower on a worker thread, which builds it (if
    // it is not complete) and then looks at the log every intervalMs.
    // changed is called on that thread after each change it makes (growth,
    // a rebuild) and after a failure: a window posts it on to its own thread
    // and calls Refresh there.
    void Follow(unsigned intervalMs, std::function<void()> changed);
    // While paused the follower does not look at the log.
    void PauseFollowing(bool paused);
    bool Followed() const { return FFollower != nullptr; }

    // While a pass over the log is under way on the follower: the part of
    // it read, 0 to 1.
    std::optional<double> Indexing() const;
    const logread::TLogIndex& Index() const { return *FIndex; }
    const QString& Path() const { return FIndex->Path(); }

    QString Title() const override { return FTitle; }
    double Rate() const override { return FRate; }
    std::uint32_t RangeCode() const override { return FRangeCode; }
    int Lanes() const override { return static_cast<int>(FIndex->ChannelIds().size()); }
    int ChannelNumber(int lane) const override;
    TScan Scans() const override { return FScans; }
    bool EvenColumns() const override { return true; }
    void Envelope(int lane, std::span<const TScan> bounds,
                  std::span<TEnvelope> columns) const override;
    void MarkColumns(std::span<const TScan> bounds, std::span<TMarks> columns) const override;
    void Samples(int lane, TScan first, std::span<TSample> out) const override;
    TStats Stats(int lane, TScan first, TScan last) const override;
    std::optional<TMarkPlace> NextMark(TScan after) const override;
    std::optional<TMarkPlace> PreviousMark(TScan before) const override;
    // Measures through the index (the log library's MeasureLog), which the
    // job holds, as the index is at the time it runs.
    TMeasureJob MeasureJob(std::span<const int> lanes, TScan first, TScan end,
                           const analysis::TMeasureOptions& options) const override;
    // The log library's scan reader over the index.
    std::unique_ptr<TScanSource> Rows(const std::vector<int>& lanes, TScan first,
                                      TScan end) const override;
    TRefresh Refresh() override;
    QString LostReason() const override { return FLostReason; }

private:
    // The columns of every lane for bounds, kept for the next lane's call.
    const std::vector<std::vector<logread::TColumn>>& Columns(std::span<const TScan> bounds) const;
    // The samples of every lane of scans [first, end), kept likewise.
    void LoadSamples(TScan first, TScan end) const;
    void Forget() const;
    TRefresh Lose(const QString& reason);

    std::shared_ptr<logread::TLogIndex> FIndex;
    QString FTitle;
    double FRate;
    std::uint32_t FRangeCode;
    std::array<int, 16> FLaneOf{}; // channel -> lane, -1: none
    TScan FScans = 0;
    bool FLost = false;
    QString FLostReason;

    // The follower and what it reports, from its thread: a change since the
    // last Refresh, and its first failure (written once, then published).
    TThreadPtr<logread::TLogFollower> FFollower;
    std::function<void()> FChanged;
    std::atomic<bool> FRebuilt{false};
    std::atomic<int> FFailureState{0}; // 0 none, 1 being written, 2 written
    std::string FFailure;
    std::atomic<std::uint64_t> FPassBytes{0};
    std::atomic<std::uint64_t> FPassTotal{0};

    // Kept between the lanes of one frame.
    mutable std::vector<TScan> FColumnBounds;
    mutable std::vector<std::vector<logread::TColumn>> FColumns;
    mutable TScan FSamplesFirst = 0;
    mutable TScan FSamplesEnd = 0;
    mutable std::vector<TSample> FSamples; // scan by scan, lane by lane
    mutable TScan FStatsFirst = -1;
    mutable TScan FStatsLast = -1;
    mutable std::vector<logread::TStatistics> FStats;
};

} // namespace logview
