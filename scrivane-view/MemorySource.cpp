#include "MemorySource.h"

#include <algorithm>
#include <stdexcept>

namespace logview {

void TMemorySource::TBucket::Add(const TBucket& other) {
    Marks |= other.Marks;
    if (other.Count == 0) {
        return;
    }
    if (Count == 0) {
        Min = other.Min;
        Max = other.Max;
    } else {
        Min = std::min(Min, other.Min);
        Max = std::max(Max, other.Max);
    }
    Count += other.Count;
    Sum += other.Sum;
    SumSquares += other.SumSquares;
}

void TMemorySource::TBucket::AddSample(std::int16_t counts) {
    if (Count == 0) {
        Min = Max = counts;
    } else {
        Min = std::min(Min, counts);
        Max = std::max(Max, counts);
    }
    ++Count;
    Sum += counts;
    const auto magnitude = static_cast<std::uint64_t>(counts < 0 ? -counts : counts);
    SumSquares += magnitude * magnitude;
}

TMemorySource::TMemorySource(QString title, double rate, std::uint32_t rangeCode,
                             std::vector<int> channelNumbers)
    : FTitle(std::move(title)), FRate(rate), FRangeCode(rangeCode),
      FChannelNumbers(std::move(channelNumbers)), FSamples(FChannelNumbers.size()),
      FLevels(FChannelNumbers.size()) {
    if (FChannelNumbers.empty() || FChannelNumbers.size() > 16 || !(rate > 0)) {
        throw std::invalid_argument("TMemorySource: 1 to 16 channels and a rate above 0");
    }
}

void TMemorySource::Append(std::span<const TSample> samples, std::span<const TMarks> scanMarks) {
    const auto lanes = FSamples.size();
    const std::size_t scans = samples.size() / lanes;
    for (std::size_t scan = 0; scan < scans; ++scan) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            FSamples[lane].push_back(samples[scan * lanes + lane]);
        }
        FScanMarks.push_back(scan < scanMarks.size() ? scanMarks[scan] : TMarks{0});
    }
}

void TMemorySource::AppendCounts(std::span<const std::int16_t> counts) {
    std::vector<TSample> samples;
    samples.reserve(counts.size());
    for (const std::int16_t value : counts) {
        samples.push_back({value, true});
    }
    Append(samples);
}

void TMemorySource::Unmark(TScan scan, TMarks marks) {
    FScanMarks.at(static_cast<std::size_t>(scan)) &= static_cast<TMarks>(~marks);
    if (scan < FVisible) {
        Rebuild(scan);
    }
}

void TMemorySource::Truncate(TScan scans) {
    if (scans >= HeldScans()) {
        return;
    }
    scans = std::max<TScan>(scans, 0);
    const auto kept = static_cast<std::size_t>(scans);
    for (auto& lane : FSamples) {
        lane.resize(kept);
    }
    FScanMarks.resize(kept);
    // A cut file is cut for every reader at once: nothing past it can be
    // read any more, though Refresh is what reports it.
    if (FVisible > scans) {
        FVisible = scans;
        Rebuild(scans);
        FCutPending = true;
    }
}

TRefresh TMemorySource::Refresh() {
    if (!FLostReason.isEmpty()) {
        return TRefresh::Lost;
    }
    const TScan held = HeldScans();
    const bool cut = FCutPending;
    FCutPending = false;
    if (held == FVisible) {
        return cut ? TRefresh::Shrank : TRefresh::Unchanged;
    }
    const TScan from = FVisible;
    FVisible = held;
    Rebuild(from);
    return cut ? TRefresh::Shrank : TRefresh::Grew;
}

void TMemorySource::Rebuild(TScan from) {
    for (std::size_t lane = 0; lane < FSamples.size(); ++lane) {
        TLevels& levels = FLevels[lane];
        TScan width = BottomBucket;
        for (std::size_t level = 0;; ++level, width *= Fan) {
            const auto count = static_cast<std::size_t>(FVisible / width);
            if (count == 0) {
                levels.resize(level);
                break;
            }
            if (levels.size() <= level) {
                levels.emplace_back();
            }
            std::vector<TBucket>& buckets = levels[level];
            const auto first = std::min(static_cast<std::size_t>(from / width), buckets.size());
            buckets.resize(count);
            for (std::size_t b = first; b < count; ++b) {
                TBucket bucket;
                if (level == 0) {
                    const auto start = static_cast<TScan>(b) * width;
                    for (TScan s = start; s < start + width; ++s) {
                        bucket.Add(Sample(static_cast<int>(lane), s));
                    }
                } else {
                    const std::vector<TBucket>& below = levels[level - 1];
                    for (std::size_t k = b * Fan; k < (b + 1) * Fan; ++k) {
                        bucket.Add(below[k]);
                    }
                }
                buckets[b] = bucket;
            }
        }
    }
}

TMemorySource::TBucket TMemorySource::Sample(int lane, TScan scan) const {
    TBucket bucket;
    const auto index = static_cast<std::size_t>(scan);
    bucket.Marks = FScanMarks[index];
    const TSample& sample = FSamples[static_cast<std::size_t>(lane)][index];
    if (sample.Valid) {
        bucket.AddSample(sample.Counts);
    }
    return bucket;
}

TMemorySource::TBucket TMemorySource::Range(int lane, TScan first, TScan last) const {
    TBucket result;
    first = std::max<TScan>(first, 0);
    last = std::min(last, FVisible);
    // The edges sample by sample up to whole bottom buckets, then at each
    // level the buckets up to whole buckets of the level above.
    while (first < last && first % BottomBucket != 0) {
        result.Add(Sample(lane, first++));
    }
    while (last > first && last % BottomBucket != 0) {
        result.Add(Sample(lane, --last));
    }
    if (first >= last) {
        return result;
    }
    const TLevels& levels = FLevels[static_cast<std::size_t>(lane)];
    auto low = static_cast<std::size_t>(first / BottomBucket);
    auto high = static_cast<std::size_t>(last / BottomBucket);
    for (std::size_t level = 0; level < levels.size() && low < high; ++level) {
        const std::vector<TBucket>& buckets = levels[level];
        if (level + 1 == levels.size()) {
            for (; low < high; ++low) {
                result.Add(buckets[low]);
            }
            break;
        }
        while (low < high && low % Fan != 0) {
            result.Add(buckets[low++]);
        }
        while (high > low && high % Fan != 0) {
            result.Add(buckets[--high]);
        }
        low /= Fan;
        high /= Fan;
    }
    return result;
}

void TMemorySource::Envelope(int lane, std::span<const TScan> bounds,
                             std::span<TEnvelope> columns) const {
    for (std::size_t i = 0; i < columns.size() && i + 1 < bounds.size(); ++i) {
        const TBucket bucket = Range(lane, bounds[i], bounds[i + 1]);
        columns[i] = TEnvelope{bucket.Min, bucket.Max, bucket.Marks, bucket.Count > 0};
    }
}

void TMemorySource::MarkColumns(std::span<const TScan> bounds, std::span<TMarks> columns) const {
    // Every lane carries the marks of its scans.
    for (std::size_t i = 0; i < columns.size() && i + 1 < bounds.size(); ++i) {
        columns[i] = Range(0, bounds[i], bounds[i + 1]).Marks;
    }
}

void TMemorySource::Samples(int lane, TScan first, std::span<TSample> out) const {
    const std::vector<TSample>& samples = FSamples.at(static_cast<std::size_t>(lane));
    for (std::size_t i = 0; i < out.size(); ++i) {
        const TScan scan = first + static_cast<TScan>(i);
        out[i] = scan >= 0 && scan < FVisible ? samples[static_cast<std::size_t>(scan)] : TSample{};
    }
}

TStats TMemorySource::Stats(int lane, TScan first, TScan last) const {
    const TBucket bucket = Range(lane, first, last);
    return TStats{bucket.Count, bucket.Min, bucket.Max, bucket.Sum, bucket.SumSquares};
}

std::optional<TMarkPlace> TMemorySource::NextMark(TScan after) const {
    for (TScan scan = std::max<TScan>(after + 1, 0); scan < FVisible; ++scan) {
        if (FScanMarks[static_cast<std::size_t>(scan)] != 0) {
            return TMarkPlace{scan, FScanMarks[static_cast<std::size_t>(scan)]};
        }
    }
    return std::nullopt;
}

std::optional<TMarkPlace> TMemorySource::PreviousMark(TScan before) const {
    for (TScan scan = std::min(before, FVisible) - 1; scan >= 0; --scan) {
        if (FScanMarks[static_cast<std::size_t>(scan)] != 0) {
            return TMarkPlace{scan, FScanMarks[static_cast<std::size_t>(scan)]};
        }
    }
    return std::nullopt;
}

} // namespace logview
