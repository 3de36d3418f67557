#include "MemorySource.h"

#include "Units.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

namespace logview {

// Marks are merged before the count is looked at, since scans without a valid sample can still be
// marked. With Count 0 the extremes mean nothing: merging a default Min of 0 would turn a range of
// 5 to 9 into 0 to 9.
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
      FChannelNumbers(std::move(channelNumbers)), FCounts(FChannelNumbers.size()),
      FValid(FChannelNumbers.size()), FLevels(FChannelNumbers.size()) {
    // Written as !(rate > 0) so that a NaN is refused too. Append divides by the lane count and
    // MarkColumns reads lane 0, so both need at least one lane.
    if (FChannelNumbers.empty() || FChannelNumbers.size() > 16 || !(rate > 0)) {
        throw std::invalid_argument("TMemorySource: 1 to 16 channels and a rate above 0");
    }
}

// Splits the interleaved samples into one array per lane: with 2 lanes, samples[5] is lane 1 of
// scan 2. Samples after the last whole scan are dropped, so every lane stays as long as
// FScanMarks, from which HeldScans is taken.
void TMemorySource::Append(std::span<const TSample> samples, std::span<const TMarks> scanMarks) {
    const auto lanes = FCounts.size();
    const std::size_t scans = samples.size() / lanes;
    for (std::size_t scan = 0; scan < scans; ++scan) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const TSample& sample = samples[scan * lanes + lane];
            FCounts[lane].push_back(sample.Counts);
            FValid[lane].push_back(sample.Valid ? 1 : 0);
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

// at() throws for a scan that is not held. Bucket marks are ORed together, so a bit cannot simply
// be cleared there, as another scan may have set it too; the buckets are made again. For a queued
// scan Refresh does that later.
void TMemorySource::Unmark(TScan scan, TMarks marks) {
    FScanMarks.at(static_cast<std::size_t>(scan)) &= static_cast<TMarks>(~marks);
    if (scan < FVisible) {
        Rebuild(scan);
    }
}

// A length at or above the held one changes nothing, and a negative one empties the log. If only
// queued scans go, no cut is noted, since no query has seen them.
void TMemorySource::Truncate(TScan scans) {
    if (scans >= HeldScans()) {
        return;
    }
    scans = std::max<TScan>(scans, 0);
    const auto kept = static_cast<std::size_t>(scans);
    for (auto& lane : FCounts) {
        lane.resize(kept);
    }
    for (auto& lane : FValid) {
        lane.resize(kept);
    }
    FScanMarks.resize(kept);
    // A cut file is cut for every reader at once: nothing past it can be
    // read any more, though Refresh is what reports it.
    if (FVisible > scans) {
        // Lowered before Rebuild, which takes its bucket counts from FVisible. The buckets that
        // remain lie wholly before the cut, so they are kept as they are.
        FVisible = scans;
        Rebuild(scans);
        FCutPending = true;
    }
}

TMeasureJob TMemorySource::MeasureJob(std::span<const int> lanes, TScan first, TScan end,
                                      const analysis::TMeasureOptions& options) const {
    first = std::clamp<TScan>(first, 0, FVisible);
    end = std::clamp<TScan>(end, first, FVisible);
    const auto scans = static_cast<std::size_t>(end - first);
    const std::size_t columns = lanes.size();
    // The rows as a log's reader gives them: counts, a flag per missing
    // sample; and each column's extremes.
    std::vector<std::int16_t> counts(scans * columns);
    std::vector<std::uint32_t> flags(scans);
    std::vector<analysis::TChannelLevels> levels(columns, {32767, -32768});
    for (std::size_t column = 0; column < columns; ++column) {
        const auto lane = static_cast<std::size_t>(lanes[column]);
        const std::vector<std::int16_t>& held = FCounts.at(lane);
        const std::vector<std::uint8_t>& valid = FValid.at(lane);
        analysis::TChannelLevels& level = levels[column];
        for (std::size_t row = 0; row < scans; ++row) {
            const auto scan = static_cast<std::size_t>(first) + row;
            if (valid[scan] == 0) {
                flags[row] |= 1u << column;
                continue;
            }
            counts[row * columns + column] = held[scan];
            level.Minimum = std::min<std::int32_t>(level.Minimum, held[scan]);
            level.Maximum = std::max<std::int32_t>(level.Maximum, held[scan]);
        }
    }
    const double rate = FRate;
    const double unitsPerCount = VoltsPerCount(FRangeCode).value_or(1.0);
    return [counts = std::move(counts), flags = std::move(flags), levels = std::move(levels), scans,
            columns, rate, unitsPerCount, options](const analysis::TMeasureControl& control) {
        const analysis::TRowReader read = [&](std::uint64_t at, std::size_t rows,
                                              std::int16_t* rowCounts, std::uint32_t* rowFlags) {
            const auto from = static_cast<std::size_t>(at);
            std::copy_n(counts.begin() + static_cast<std::ptrdiff_t>(from * columns),
                        rows * columns, rowCounts);
            std::copy_n(flags.begin() + static_cast<std::ptrdiff_t>(from), rows, rowFlags);
        };
        return analysis::MeasureRows(read, scans, rate, unitsPerCount, levels, options, control);
    };
}

// Once a reason is set, queued scans are no longer taken in, but the visible ones can still be
// read. A cut outranks growth: 1000 visible scans cut to 500 and refilled to 1300 give Shrank,
// because scans already seen were replaced.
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

// Works upward, as each level is summed from the one below. Going from 1000 to 1100 scans gives
// 1100 / 64 = 17 bottom buckets, of which 15 and 16 are made; scans 1088 to 1099 fill no bucket
// and are read singly by Range.
void TMemorySource::Rebuild(TScan from) {
    for (std::size_t lane = 0; lane < FCounts.size(); ++lane) {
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
            // Rounding down takes in the bucket that holds `from`, which may have been incomplete
            // until now. The old size is read before the resize, so that no bucket the resize adds
            // stays empty.
            const auto first = std::min(static_cast<std::size_t>(from / width), buckets.size());
            buckets.resize(count);
            for (std::size_t b = first; b < count; ++b) {
                TBucket bucket;
                if (level == 0) {
                    const auto start = static_cast<TScan>(b) * width;
                    AddSamples(static_cast<int>(lane), start, start + width, bucket);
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

// The extremes start inverted, at 32767 and -32768, so the first valid sample replaces both. If
// there is none, Count stays 0 and Add takes over the marks alone.
void TMemorySource::AddSamples(int lane, TScan first, TScan last, TBucket& bucket) const {
    if (first >= last) {
        return;
    }
    const auto index = static_cast<std::size_t>(first);
    const std::int16_t* counts = FCounts[static_cast<std::size_t>(lane)].data() + index;
    const std::uint8_t* valid = FValid[static_cast<std::size_t>(lane)].data() + index;
    const TMarks* marks = FScanMarks.data() + index;
    TBucket part;
    std::int16_t low = INT16_MAX;
    std::int16_t high = INT16_MIN;
    TMarks kinds = 0;
    const auto n = static_cast<std::size_t>(last - first);
    for (std::size_t i = 0; i < n; ++i) {
        kinds |= marks[i];
        if (valid[i] != 0) {
            const std::int16_t value = counts[i];
            low = std::min(low, value);
            high = std::max(high, value);
            ++part.Count;
            part.Sum += value;
            part.SumSquares += static_cast<std::uint64_t>(std::int64_t{value} * value);
        }
    }
    part.Min = low;
    part.Max = high;
    part.Marks = kinds;
    bucket.Add(part);
}

void TMemorySource::AddEnvelope(int lane, TScan first, TScan last, TBucket& bucket) const {
    if (first >= last) {
        return;
    }
    // Extremes and marks only, without a branch per sample.
    const auto index = static_cast<std::size_t>(first);
    const std::int16_t* counts = FCounts[static_cast<std::size_t>(lane)].data() + index;
    const std::uint8_t* valid = FValid[static_cast<std::size_t>(lane)].data() + index;
    const TMarks* marks = FScanMarks.data() + index;
    std::int16_t low = INT16_MAX;
    std::int16_t high = INT16_MIN;
    std::uint8_t any = 0;
    std::uint8_t kinds = 0;
    const auto n = static_cast<std::size_t>(last - first);
    // A valid sample counts, an invalid one gives way to any other: with
    // the mask all ones or zero, a select without a branch, in blocks of a
    // fixed length that the compiler turns into vector code.
    const auto take = [&](std::size_t k, std::int16_t& blockLow, std::int16_t& blockHigh) {
        // Relies on FValid holding just 0 or 1: 1 becomes -1, all bits set, and lets the value
        // through, while 0 yields 32767 for the low and -32768 for the high, which change neither
        // extreme.
        const auto mask = static_cast<std::int16_t>(-static_cast<std::int16_t>(valid[k]));
        const auto value = counts[k];
        blockLow =
            std::min(blockLow, static_cast<std::int16_t>((value & mask) | (~mask & INT16_MAX)));
        blockHigh =
            std::max(blockHigh, static_cast<std::int16_t>((value & mask) | (~mask & INT16_MIN)));
    };
    std::size_t i = 0;
    constexpr std::size_t Block = 16;
    for (; i + Block <= n; i += Block) {
        std::int16_t blockLow = INT16_MAX;
        std::int16_t blockHigh = INT16_MIN;
        std::uint8_t blockAny = 0;
        std::uint8_t blockKinds = 0;
        for (std::size_t k = i; k < i + Block; ++k) {
            take(k, blockLow, blockHigh);
            blockAny = static_cast<std::uint8_t>(blockAny | valid[k]);
            blockKinds = static_cast<std::uint8_t>(blockKinds | marks[k]);
        }
        low = std::min(low, blockLow);
        high = std::max(high, blockHigh);
        any = static_cast<std::uint8_t>(any | blockAny);
        kinds = static_cast<std::uint8_t>(kinds | blockKinds);
    }
    for (; i < n; ++i) {
        take(i, low, high);
        any = static_cast<std::uint8_t>(any | valid[i]);
        kinds = static_cast<std::uint8_t>(kinds | marks[i]);
    }
    TBucket part;
    part.Marks = static_cast<TMarks>(kinds);
    // Without a valid sample low and high are still inverted, so only the marks are passed on.
    if (any != 0) {
        part.Min = low;
        part.Max = high;
        part.Count = 1; // (counted only as "has samples")
    }
    bucket.Add(part);
}

// With 5000 scans visible, a query for 100 to 5000 reads scans 100 to 127 and 4992 to 4999 singly,
// leaving bottom buckets 2 to 77. Level 0 adds 2 to 15 and 64 to 77, then level 1 adds its buckets
// 1 to 3, which are scans 1024 to 4095.
TMemorySource::TBucket TMemorySource::Range(int lane, TScan first, TScan last, bool sums) const {
    TBucket result;
    first = std::max<TScan>(first, 0);
    last = std::min(last, FVisible);
    // The edges sample by sample up to whole bottom buckets, then at each
    // level the buckets up to whole buckets of the level above.
    const TScan alignedFirst =
        std::min((first + BottomBucket - 1) / BottomBucket * BottomBucket, last);
    // Matters for a range inside one bucket: for 70 to 90, alignedFirst is 90 and alignedLast is
    // raised from 64 to 90, so the scans are read once, as the first edge.
    const TScan alignedLast = std::max(last / BottomBucket * BottomBucket, alignedFirst);
    if (sums) {
        AddSamples(lane, first, alignedFirst, result);
        AddSamples(lane, alignedLast, last, result);
    } else {
        AddEnvelope(lane, first, alignedFirst, result);
        AddEnvelope(lane, alignedLast, last, result);
    }
    first = alignedFirst;
    last = alignedLast;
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
        // Unless they have met, both are multiples of Fan here, so the division gives the same
        // boundaries in the next level's buckets, without gap or overlap.
        low /= Fan;
        high /= Fan;
    }
    return result;
}

// A column runs from bounds[i] up to but not including bounds[i + 1], so n columns take n + 1
// bounds; columns beyond that are left untouched. The last field tells a column without valid
// samples from one whose extremes really are 0.
void TMemorySource::Envelope(int lane, std::span<const TScan> bounds,
                             std::span<TEnvelope> columns) const {
    for (std::size_t i = 0; i < columns.size() && i + 1 < bounds.size(); ++i) {
        const TBucket bucket = Range(lane, bounds[i], bounds[i + 1], false);
        columns[i] = TEnvelope{bucket.Min, bucket.Max, bucket.Marks, bucket.Count > 0};
    }
}

void TMemorySource::MarkColumns(std::span<const TScan> bounds, std::span<TMarks> columns) const {
    // Every lane carries the marks of its scans.
    for (std::size_t i = 0; i < columns.size() && i + 1 < bounds.size(); ++i) {
        columns[i] = Range(0, bounds[i], bounds[i + 1], false).Marks;
    }
}

// Scans before the start or from FVisible on, queued ones included, come out as a default TSample,
// so a caller may ask past either end.
void TMemorySource::Samples(int lane, TScan first, std::span<TSample> out) const {
    const std::vector<std::int16_t>& counts = FCounts.at(static_cast<std::size_t>(lane));
    const std::vector<std::uint8_t>& valid = FValid[static_cast<std::size_t>(lane)];
    for (std::size_t i = 0; i < out.size(); ++i) {
        const TScan scan = first + static_cast<TScan>(i);
        if (scan >= 0 && scan < FVisible) {
            const auto index = static_cast<std::size_t>(scan);
            out[i] = TSample{counts[index], valid[index] != 0};
        } else {
            out[i] = TSample{};
        }
    }
}

// Has to ask for sums: AddEnvelope gives an edge a Count of 1 however many samples it has, and
// leaves its Sum at 0.
TStats TMemorySource::Stats(int lane, TScan first, TScan last) const {
    const TBucket bucket = Range(lane, first, last, true);
    return TStats{bucket.Count, bucket.Min, bucket.Max, bucket.Sum, bucket.SumSquares};
}

// Starts behind `after`, so passing the last find moves on, and -1 takes in scan 0. The scans are
// walked one by one, so the cost grows with the distance to the mark.
std::optional<TMarkPlace> TMemorySource::NextMark(TScan after) const {
    for (TScan scan = std::max<TScan>(after + 1, 0); scan < FVisible; ++scan) {
        if (FScanMarks[static_cast<std::size_t>(scan)] != 0) {
            return TMarkPlace{scan, FScanMarks[static_cast<std::size_t>(scan)]};
        }
    }
    return std::nullopt;
}

// `before` itself is left out, and a value past the end is cut to FVisible, so passing Scans()
// takes in the last visible scan.
std::optional<TMarkPlace> TMemorySource::PreviousMark(TScan before) const {
    for (TScan scan = std::min(before, FVisible) - 1; scan >= 0; --scan) {
        if (FScanMarks[static_cast<std::size_t>(scan)] != 0) {
            return TMarkPlace{scan, FScanMarks[static_cast<std::size_t>(scan)]};
        }
    }
    return std::nullopt;
}

namespace {

// The flag of each kind of mark.
std::uint32_t FlagsOf(TMarks marks) {
    constexpr struct {
        TMarks Mark;
        std::uint32_t Flag;
    } kinds[] = {{mkInvalid, RowInvalidWord},         {mkBreak, RowSequenceBreak},
                 {mkShortTransfer, RowShortTransfer}, {mkPartialTail, RowPartialTail},
                 {mkZeroBuffer, RowZeroBuffer},       {mkGainChange, RowGainChange}};
    std::uint32_t flags = 0;
    for (const auto& kind : kinds) {
        flags |= (marks & kind.Mark) != 0 ? kind.Flag : 0;
    }
    return flags;
}

// The held scans as rows, a block at a time.
class TMemoryRows final : public TScanSource {
public:
    TMemoryRows(const TMemorySource& source, std::vector<int> lanes, TScan first, TScan end)
        : FSource(source), FLanes(std::move(lanes)), FFirst(first), FEnd(end), FAt(first) {}
    bool Next(TScanBlock& block) override {
        constexpr TScan BlockScans = 16384;
        block.Clear();
        block.Columns = FLanes.size();
        if (FAt >= FEnd) {
            return false;
        }
        const auto n = static_cast<std::size_t>(std::min(BlockScans, FEnd - FAt));
        std::vector<TScan> bounds(n + 1);
        for (std::size_t i = 0; i <= n; ++i) {
            bounds[i] = FAt + static_cast<TScan>(i);
        }
        std::vector<TMarks> marks(n);
        FSource.MarkColumns(bounds, marks);
        block.Counts.assign(n * FLanes.size(), 0);
        block.Flags.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            block.Flags[i] = FlagsOf(marks[i]);
        }
        std::vector<TSample> samples(n);
        for (std::size_t column = 0; column < FLanes.size(); ++column) {
            FSource.Samples(FLanes[column], FAt, samples);
            for (std::size_t i = 0; i < n; ++i) {
                if (samples[i].Valid) {
                    block.Counts[i * FLanes.size() + column] = samples[i].Counts;
                } else {
                    block.Flags[i] |= 1u << column;
                }
            }
        }
        FAt += static_cast<TScan>(n);
        return true;
    }
    void Rewind() override { FAt = FFirst; }
    std::uint64_t Rows() override { return static_cast<std::uint64_t>(FEnd - FFirst); }

private:
    const TMemorySource& FSource;
    std::vector<int> FLanes;
    TScan FFirst;
    TScan FEnd;
    TScan FAt;
};

} // namespace

std::unique_ptr<TScanSource> TMemorySource::Rows(const std::vector<int>& lanes, TScan first,
                                                 TScan end) const {
    first = std::max<TScan>(first, 0);
    return std::make_unique<TMemoryRows>(*this, lanes, first, std::max(first, end));
}

} // namespace logview
