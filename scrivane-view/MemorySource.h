// A log held in memory, with a small min/max pyramid so that every query
// costs about what it costs on a real log's envelope index. For tests,
// benchmarks and small logs; data appended or cut becomes visible at the next
// Refresh, as a growing log file does.
#pragma once

#include "ViewSource.h"

#include <array>
#include <vector>

namespace logview {

class TMemorySource : public TViewSource {
public:
    // channelNumbers: the logger's number of each lane's channel.
    TMemorySource(QString title, double rate, std::uint32_t rangeCode,
                  std::vector<int> channelNumbers);

    // Queues whole scans: samples holds Lanes() samples per scan, scan by
    // scan; scanMarks, when given, one TMarks per scan.
    void Append(std::span<const TSample> samples, std::span<const TMarks> scanMarks = {});
    // Queues valid samples.
    void AppendCounts(std::span<const std::int16_t> counts);
    // Takes marks off a held scan.
    void Unmark(TScan scan, TMarks marks);
    // Queues a cut back to `scans` scans (whatever was queued past it goes).
    void Truncate(TScan scans);
    // The next Refresh reports the log lost with this reason.
    void Lose(QString reason) { FLostReason = std::move(reason); }
    // Scans held, visible or queued.
    TScan HeldScans() const { return static_cast<TScan>(FScanMarks.size()); }

    QString Title() const override { return FTitle; }
    double Rate() const override { return FRate; }
    std::uint32_t RangeCode() const override { return FRangeCode; }
    int Lanes() const override { return static_cast<int>(FChannelNumbers.size()); }
    int ChannelNumber(int lane) const override {
        return FChannelNumbers.at(static_cast<std::size_t>(lane));
    }
    TScan Scans() const override { return FVisible; }
    void Envelope(int lane, std::span<const TScan> bounds,
                  std::span<TEnvelope> columns) const override;
    void MarkColumns(std::span<const TScan> bounds, std::span<TMarks> columns) const override;
    void Samples(int lane, TScan first, std::span<TSample> out) const override;
    TStats Stats(int lane, TScan first, TScan last) const override;
    std::optional<TMarkPlace> NextMark(TScan after) const override;
    std::optional<TMarkPlace> PreviousMark(TScan before) const override;
    // The job holds a copy of the lanes' samples of the selection (this
    // source holds its log in memory anyway) and measures it as a log's
    // rows are measured.
    TMeasureJob MeasureJob(std::span<const int> lanes, TScan first, TScan end,
                           const analysis::TMeasureOptions& options) const override;
    // The held samples, a column empty where a sample is not valid, the
    // scans' marks as the rows' flags.
    std::unique_ptr<TScanSource> Rows(const std::vector<int>& lanes, TScan first,
                                      TScan end) const override;
    TRefresh Refresh() override;
    QString LostReason() const override { return FLostReason; }
    TScan BucketScans() const override { return BottomBucket; }

    // Scans per bucket at the pyramid's bottom, buckets per bucket above.
    static constexpr TScan BottomBucket = 64;
    static constexpr TScan Fan = 16;

private:
    // The valid samples of a bucket (or of a query's range) and its marks.
    struct TBucket {
        std::int16_t Min = 0;
        std::int16_t Max = 0;
        TMarks Marks = 0;
        std::int64_t Count = 0;
        std::int64_t Sum = 0;
        std::uint64_t SumSquares = 0;
        void Add(const TBucket& other);
        void AddSample(std::int16_t counts);
    };
    using TLevels = std::vector<std::vector<TBucket>>;

    // Adds the samples and marks of scans first <= s < last; AddEnvelope
    // only their extremes and marks.
    void AddSamples(int lane, TScan first, TScan last, TBucket& bucket) const;
    void AddEnvelope(int lane, TScan first, TScan last, TBucket& bucket) const;
    // Everything of scans first <= s < last of one lane (without sums: the
    // extremes and marks of the samples at the edges only).
    TBucket Range(int lane, TScan first, TScan last, bool sums) const;
    // The buckets from the one holding scan `from` on, made anew.
    void Rebuild(TScan from);

    QString FTitle;
    double FRate;
    std::uint32_t FRangeCode;
    std::vector<int> FChannelNumbers;
    // Held samples, lane by lane (counts, and 1 for a valid one), and each
    // scan's marks.
    std::vector<std::vector<std::int16_t>> FCounts;
    std::vector<std::vector<std::uint8_t>> FValid;
    std::vector<TMarks> FScanMarks;
    // Per lane: level 0 of BottomBucket scans, each level above Fan times
    // wider; only whole buckets of the visible scans.
    std::vector<TLevels> FLevels;
    TScan FVisible = 0;
    QString FLostReason;
    bool FCutPending = false; // a cut since the last Refresh
};

} // namespace logview
