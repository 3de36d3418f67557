#include "logread/IndexEnvelope.h"

#include <algorithm>

namespace logread {

using pyramid::Merge;
using store::TRecordView;

void TEnvelopeWork::Buckets(std::size_t level, std::uint64_t first, std::uint64_t end,
                            TMinMax* lanes, std::uint8_t& marks) {
    if (first >= end) {
        return;
    }
    if (level == 0) {
        FData.ReadLevel0(first, static_cast<std::size_t>(end - first), FRecords);
        for (std::size_t i = 0; i < end - first; ++i) {
            const TRecordView record{FRecords.data() + i * FData.RecordBytes};
            marks |= record.Marks();
            for (std::size_t lane = 0; lane < FLanes; ++lane) {
                lanes[lane].Add(record.Lane(lane));
            }
        }
        return;
    }
    const auto count = static_cast<std::size_t>(end - first);
    FMarks.resize(count);
    FEnvelopes.resize(count * FLanes);
    FData.Upper[level - 1].Read(first, count, FMarks.data(), FEnvelopes.data());
    for (std::size_t i = 0; i < count; ++i) {
        marks |= FMarks[i];
        Merge(lanes, &FEnvelopes[i * FLanes], FLanes);
    }
}

void TEnvelopeWork::Words(std::uint64_t from, std::uint64_t to, TMinMax* lanes, std::uint8_t& marks,
                          TLaneSums* sums) {
    if (from >= to) {
        return;
    }
    const TWordSpan* span = &FSpan;
    const std::vector<std::uint8_t>* kinds = &FKinds;
    std::uint64_t base = from;
    if (to - from <= FData.BucketWords) {
        // Take the whole bucket (or two) once for the columns that share it.
        if (from < FCachedFrom || to > FCachedTo) {
            FCachedFrom = from / FData.BucketWords * FData.BucketWords;
            FCachedTo = std::min(FData.Words, (to + FData.BucketWords - 1) / FData.BucketWords *
                                                  FData.BucketWords);
            FCachedTo = TakeWords(FSource, FShape, FData.Realignments, FCachedFrom, FCachedTo,
                                  FCachedSpan, FCached);
        }
        span = &FCachedSpan;
        kinds = &FCached;
        base = FCachedFrom;
    } else {
        TakeWords(FSource, FShape, FData.Realignments, from, to, FSpan, FKinds);
    }
    to = std::min(to, base + kinds->size());
    if (from < to && to > FTailFrom) {
        marks |= MarkPartialTail;
    }
    for (std::uint64_t p = from; p < to; ++p) {
        const std::uint8_t taken = (*kinds)[static_cast<std::size_t>(p - base)];
        if ((taken & ~KindHigh) != TWordClass::Sample) {
            marks |= MarksOf(taken);
            if (KindOf(taken) != TWordClass::Sample) {
                continue;
            }
        }
        const std::uint32_t value = span->Word(p);
        const auto lane = static_cast<std::size_t>(FShape.LaneOf[ChannelOf(taken, value)]);
        const std::int32_t counts = CountsOf(value);
        lanes[lane].Add(counts);
        if (sums != nullptr) {
            TLaneSums& laneSums = sums[lane];
            ++laneSums.Samples;
            laneSums.Sum += counts;
            laneSums.SumSquares += static_cast<std::uint64_t>(counts * counts);
        }
    }
}

void TEnvelopeWork::Range(std::uint64_t from, std::uint64_t to, TMinMax* lanes,
                          std::uint8_t& marks) {
    to = std::min(to, FData.Words);
    if (from >= to) {
        return;
    }
    const std::uint64_t bucketWords = FData.BucketWords;
    std::uint64_t lo = (from + bucketWords - 1) / bucketWords;
    std::uint64_t hi = to / bucketWords;
    if (to == FData.Words) {
        hi = FData.Level0Buckets(); // the open bucket, partial, is whole as far as it goes
    }
    if (lo >= hi) {
        Words(from, to, lanes, marks);
        return;
    }
    Words(from, lo * bucketWords, lanes, marks);
    if (hi * bucketWords < to) {
        Words(hi * bucketWords, to, lanes, marks);
    }
    // The whole buckets, from the coarsest level that covers them.
    const std::size_t top = FData.Upper.size();
    for (std::size_t level = 0; lo < hi; ++level) {
        if (level == top) {
            Buckets(level, lo, hi, lanes, marks);
            break;
        }
        const std::uint64_t nextLo =
            std::min(hi, (lo + LevelFanout - 1) / LevelFanout * LevelFanout);
        Buckets(level, lo, nextLo, lanes, marks);
        lo = nextLo;
        const std::uint64_t prevHi = std::max(lo, hi / LevelFanout * LevelFanout);
        Buckets(level, prevHi, hi, lanes, marks);
        hi = prevHi;
        lo /= LevelFanout;
        hi /= LevelFanout;
    }
}

} // namespace logread
