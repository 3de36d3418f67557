// The queries of envelopes, samples and statistics, and the pyramid's
// levels as they are.
#include "logread/IndexEnvelope.h"

#include "logread/LogIndex.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace logread {

using pyramid::BucketScansAt;
using store::ECorruptCache;
using store::THold;

double TStatistics::Mean() const {
    return Samples == 0 ? 0.0 : static_cast<double>(Sum) / static_cast<double>(Samples);
}

double TStatistics::Rms() const {
    return Samples == 0 ? 0.0 : std::sqrt(SumSquares.ToDouble() / static_cast<double>(Samples));
}

std::vector<std::vector<TColumn>> TLogIndex::Envelopes(std::uint64_t firstScan,
                                                       std::uint64_t endScan, std::size_t columns,
                                                       TPrecision precision) const {
    TIndexData& data = *FData;
    const std::size_t lanes = data.Lanes;
    std::vector<std::vector<TColumn>> result(lanes, std::vector<TColumn>(columns));
    if (columns == 0 || endScan <= firstScan) {
        return result;
    }
    THold hold(data.Lock);
    if (data.Corrupt) {
        return result;
    }
    const std::uint32_t channels = FShape.Channels;
    const std::uint64_t span = endScan - firstScan;
    // Column k's first word.
    const auto edge = [&](std::size_t k) {
        return data.WordOfScan(firstScan + span * k / columns, channels);
    };
    std::vector<TMinMax> values(lanes);
    const auto store = [&](std::size_t k, std::uint8_t marks) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            result[lane][k] = TColumn{values[lane].Min, values[lane].Max, marks};
        }
    };
    try {
        // Pixel: the coarsest level with buckets at most half a column wide.
        std::size_t level = 0;
        bool pixel = false;
        if (precision == TPrecision::Pixel) {
            const double width = static_cast<double>(span) / static_cast<double>(columns);
            for (std::size_t l = 0; l <= data.Upper.size(); ++l) {
                if (2.0 * static_cast<double>(BucketScansAt(l)) <= width) {
                    level = l;
                    pixel = true;
                }
            }
        }
        TEnvelopeWork work(FFile, FShape, data);
        if (!pixel) {
            for (std::size_t k = 0; k < columns; ++k) {
                std::fill(values.begin(), values.end(), TMinMax{});
                std::uint8_t marks = 0;
                work.Range(edge(k), edge(k + 1), values.data(), marks);
                store(k, marks);
            }
            return result;
        }
        const std::uint64_t bucketWords = BucketScansAt(level) * channels;
        const std::uint64_t buckets =
            level == 0 ? data.Level0Buckets() : data.Upper[level - 1].Size();
        const auto snapped = [&](std::size_t k) {
            return std::min(buckets, (edge(k) + bucketWords / 2) / bucketWords);
        };
        for (std::size_t k = 0; k < columns; ++k) {
            std::fill(values.begin(), values.end(), TMinMax{});
            std::uint8_t marks = 0;
            work.Buckets(level, snapped(k), snapped(k + 1), values.data(), marks);
            store(k, marks);
        }
    } catch (const ECorruptCache&) {
        data.Corrupt = true;
        return std::vector<std::vector<TColumn>>(lanes, std::vector<TColumn>(columns));
    }
    return result;
}

std::size_t TLogIndex::Levels() const {
    THold hold(FData->Lock);
    return 1 + FData->Upper.size();
}

std::uint64_t TLogIndex::BucketScansOf(std::size_t level) {
    return BucketScansAt(level);
}

std::vector<TColumn> TLogIndex::LevelBuckets(std::size_t level, std::uint64_t first,
                                             std::size_t count) const {
    TIndexData& data = *FData;
    THold hold(data.Lock);
    std::vector<TColumn> result;
    if (level > data.Upper.size()) {
        return result;
    }
    const std::uint64_t buckets = level == 0 ? data.Level0Buckets() : data.Upper[level - 1].Size();
    if (first >= buckets) {
        return result;
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, buckets - first));
    result.resize(count * data.Lanes);
    try {
        TEnvelopeWork work(FFile, FShape, data);
        std::vector<TMinMax> values(data.Lanes);
        for (std::size_t i = 0; i < count; ++i) {
            std::fill(values.begin(), values.end(), TMinMax{});
            std::uint8_t marks = 0;
            work.Buckets(level, first + i, first + i + 1, values.data(), marks);
            for (std::size_t lane = 0; lane < data.Lanes; ++lane) {
                result[i * data.Lanes + lane] = TColumn{values[lane].Min, values[lane].Max, marks};
            }
        }
    } catch (const ECorruptCache&) {
        data.Corrupt = true;
        result.clear();
    }
    return result;
}

std::vector<TColumn> TLogIndex::Envelope(std::uint32_t channel, std::uint64_t firstScan,
                                         std::uint64_t endScan, std::size_t columns,
                                         TPrecision precision) const {
    if (channel >= 16 || FShape.LaneOf[channel] < 0) {
        throw std::invalid_argument("channel " + std::to_string(channel) +
                                    " is not one of the run");
    }
    return std::move(Envelopes(firstScan, endScan, columns,
                               precision)[static_cast<std::size_t>(FShape.LaneOf[channel])]);
}

std::vector<TStatistics> TLogIndex::Statistics(std::uint64_t firstScan,
                                               std::uint64_t endScan) const {
    TIndexData& data = *FData;
    const std::size_t lanes = data.Lanes;
    std::vector<TStatistics> result(lanes);
    THold hold(data.Lock);
    if (data.Corrupt) {
        return result;
    }
    const std::uint64_t from = data.WordOfScan(firstScan, FShape.Channels);
    const std::uint64_t to = std::min(data.WordOfScan(endScan, FShape.Channels), data.Words);
    if (from >= to) {
        return result;
    }
    try {
        TEnvelopeWork work(FFile, FShape, data);
        std::vector<TMinMax> extremes(lanes);
        std::uint8_t marks = 0;
        work.Range(from, to, extremes.data(), marks);
        // Sums: whole blocks from the index, the edges from the log.
        std::vector<TLaneSums> sums(lanes);
        std::vector<TMinMax> unused(lanes);
        const std::uint64_t blockWords = data.BlockWords;
        const std::uint64_t lo = (from + blockWords - 1) / blockWords;
        std::uint64_t hi = to / blockWords;
        if (lo >= hi) {
            work.Words(from, to, unused.data(), marks, sums.data());
        } else {
            work.Words(from, lo * blockWords, unused.data(), marks, sums.data());
            work.Words(hi * blockWords, to, unused.data(), marks, sums.data());
            // A piece of blocks at a time, as the sums are read.
            constexpr std::uint64_t Piece = 1024;
            std::vector<TLaneSums> blocks;
            for (std::uint64_t block = lo; block < hi; block += Piece) {
                const auto count = static_cast<std::size_t>(std::min(Piece, hi - block));
                blocks.resize(count * lanes);
                data.Sums.Read(block, count, blocks.data());
                for (std::size_t i = 0; i < count; ++i) {
                    for (std::size_t lane = 0; lane < lanes; ++lane) {
                        sums[lane].Add(blocks[i * lanes + lane]);
                    }
                }
            }
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            TStatistics& statistics = result[lane];
            statistics.Samples = sums[lane].Samples;
            statistics.Sum = sums[lane].Sum;
            statistics.SumSquares.Add(sums[lane].SumSquares);
            if (!extremes[lane].Empty()) {
                statistics.Minimum = extremes[lane].Min;
                statistics.Maximum = extremes[lane].Max;
            }
        }
    } catch (const ECorruptCache&) {
        data.Corrupt = true;
        return std::vector<TStatistics>(lanes);
    }
    return result;
}

TStatistics TLogIndex::Statistics(std::uint32_t channel, std::uint64_t firstScan,
                                  std::uint64_t endScan) const {
    if (channel >= 16 || FShape.LaneOf[channel] < 0) {
        throw std::invalid_argument("channel " + std::to_string(channel) +
                                    " is not one of the run");
    }
    return Statistics(firstScan, endScan)[static_cast<std::size_t>(FShape.LaneOf[channel])];
}

void TLogIndex::ReadWords(std::uint64_t from, std::uint64_t to,
                          std::vector<std::uint32_t>& words) const {
    TIndexData& data = *FData;
    THold hold(data.Lock);
    if (data.Corrupt) {
        words.clear();
        return;
    }
    TWordReader(FFile, FShape, data).Read(from, std::min(to, data.Words), words);
}

std::vector<TSampleWord> TLogIndex::Samples(std::uint64_t firstScan, std::uint64_t endScan) const {
    TIndexData& data = *FData;
    std::vector<TSampleWord> result;
    THold hold(data.Lock);
    endScan = std::min(endScan, firstScan + MaxSampleScans);
    const std::uint64_t from = data.WordOfScan(firstScan, FShape.Channels);
    const std::uint64_t to = std::min(data.WordOfScan(endScan, FShape.Channels), data.Words);
    if (data.Corrupt || from >= to) {
        return result;
    }
    TWordReader reader(FFile, FShape, data);
    const TIndexWords source(reader, data);
    TWordSpan span;
    std::vector<std::uint8_t> kinds;
    TakeWords(source, FShape, data.Realignments, from, to, span, kinds);
    result.reserve(kinds.size());
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        const std::uint64_t p = from + i;
        const TWordClass::TKind kind = KindOf(kinds[i]);
        const std::uint32_t value = span.Word(p);
        TSampleWord sample;
        sample.Word = p;
        sample.Scan = data.ScanOfWord(p, FShape.Channels);
        switch (kind) {
        case TWordClass::Invalid:
            sample.Kind = TSampleWord::Invalid;
            break;
        case TWordClass::Fill:
            sample.Kind = TSampleWord::Fill;
            break;
        case TWordClass::ZeroBuffer:
            sample.Kind = TSampleWord::ZeroBuffer;
            break;
        default:
            sample.Kind =
                kind == TWordClass::GainChange ? TSampleWord::GainChange : TSampleWord::Sample;
            sample.Channel = static_cast<std::uint8_t>(ChannelOf(kinds[i], value));
            sample.Counts = CountsOf(value);
            break;
        }
        result.push_back(sample);
    }
    return result;
}

} // namespace logread
