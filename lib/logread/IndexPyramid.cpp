#include "logread/IndexPyramid.h"

#include <algorithm>
#include <cstring>

namespace logread {

using store::ECorruptCache;
using store::THold;
using store::TRecordView;

namespace pyramid {

std::uint64_t BucketScansAt(std::size_t level) {
    std::uint64_t scans = BucketScans;
    for (std::size_t l = 0; l < level; ++l) {
        scans *= LevelFanout;
    }
    return scans;
}

void Merge(TMinMax* into, const TMinMax* from, std::size_t lanes) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        into[lane].Add(from[lane]);
    }
}

std::vector<std::size_t> UpperSizes(std::uint64_t buckets) {
    std::vector<std::size_t> sizes;
    do {
        buckets = (buckets + LevelFanout - 1) / LevelFanout;
        sizes.push_back(static_cast<std::size_t>(buckets));
    } while (buckets >= 2);
    return sizes;
}

} // namespace pyramid

using pyramid::Merge;

TIndexData::TIndexData(const TScanShape& shape, std::size_t maxListedMarks)
    : Lanes(shape.Lanes.size()), RecordBytes(store::RecordBytes(shape.Lanes.size())),
      BucketWords(shape.BucketWords()), BlockWords(shape.BlockWords()),
      MaxListedMarks(maxListedMarks), Level0(RecordBytes), Open(RecordBytes) {
    ClearOpen();
    Upper.resize(1);
}

void TIndexData::FlushOpen() {
    Finished.insert(Finished.end(), Open.begin(), Open.end());
    ++FinishedCount;
    ClearOpen();
}

void TIndexData::WriteFinished() {
    Level0.Append(Finished.data(), FinishedCount);
    Finished.clear();
    FinishedCount = 0;
}

void TIndexData::Propagate(std::uint64_t first, const std::uint8_t* marks, const TMinMax* envelopes,
                           std::size_t count) {
    std::vector<std::uint8_t>& childMarks = FScratchMarks[0];
    std::vector<TMinMax>& childEnvelopes = FScratchEnvelopes[0];
    childMarks.assign(marks, marks + count);
    childEnvelopes.assign(envelopes, envelopes + count * Lanes);
    for (std::size_t level = 0; count != 0; ++level) {
        if (level == Upper.size()) {
            // A new top level once the one below holds two buckets, made
            // from all of it; then the levels above it, the same way.
            const TUpper& below = Upper.back();
            if (below.Marks.size() < 2) {
                return;
            }
            TUpper top;
            const std::size_t size = (below.Marks.size() + LevelFanout - 1) / LevelFanout;
            top.Marks.assign(size, 0);
            top.Envelopes.assign(size * Lanes, TMinMax{});
            for (std::size_t b = 0; b < below.Marks.size(); ++b) {
                top.Marks[b / LevelFanout] |= below.Marks[b];
                Merge(&top.Envelopes[b / LevelFanout * Lanes], &below.Envelopes[b * Lanes], Lanes);
            }
            Upper.push_back(std::move(top));
            continue;
        }
        const std::uint64_t parentFirst = first / LevelFanout;
        const auto parents =
            static_cast<std::size_t>((first + count - 1) / LevelFanout - parentFirst + 1);
        std::vector<std::uint8_t>& parentMarks = FScratchMarks[1];
        std::vector<TMinMax>& parentEnvelopes = FScratchEnvelopes[1];
        parentMarks.assign(parents, 0);
        parentEnvelopes.assign(parents * Lanes, TMinMax{});
        for (std::size_t i = 0; i < count; ++i) {
            const auto parent = static_cast<std::size_t>((first + i) / LevelFanout - parentFirst);
            parentMarks[parent] |= childMarks[i];
            Merge(&parentEnvelopes[parent * Lanes], &childEnvelopes[i * Lanes], Lanes);
        }
        TUpper& upper = Upper[level];
        const auto end = static_cast<std::size_t>(parentFirst) + parents;
        if (upper.Marks.size() < end) {
            upper.Marks.resize(end, 0);
            upper.Envelopes.resize(end * Lanes, TMinMax{});
        }
        for (std::size_t p = 0; p < parents; ++p) {
            const std::size_t index = static_cast<std::size_t>(parentFirst) + p;
            upper.Marks[index] |= parentMarks[p];
            Merge(&upper.Envelopes[index * Lanes], &parentEnvelopes[p * Lanes], Lanes);
        }
        std::swap(FScratchMarks[0], FScratchMarks[1]);
        std::swap(FScratchEnvelopes[0], FScratchEnvelopes[1]);
        first = parentFirst;
        count = parents;
    }
}

void TIndexData::AddMarks(const TChunkResult& chunk) {
    if (MarksCut) {
        return;
    }
    for (const TMarkRun& mark : chunk.Marks) {
        if (!Marks.empty() && mark.Kind != MarkBreak && mark.Kind != MarkPartialTail) {
            TMarkRun& last = Marks.back();
            if (last.Kind == mark.Kind && last.Word + last.Words == mark.Word &&
                std::uint64_t{last.Words} + mark.Words <= 0xFFFFFFFFu) {
                last.Words += mark.Words;
                continue;
            }
        }
        if (Marks.size() >= MaxListedMarks) {
            MarksCut = true;
            MarksCutAt = mark.Word;
            return;
        }
        Marks.push_back(mark);
    }
    if (chunk.MarksCut) {
        MarksCut = true;
        MarksCutAt = chunk.Marks.empty() ? chunk.FirstWord : chunk.Marks.back().Word + 1;
    }
}

void TIndexData::AddTotals(const TScanTotals& chunk, bool continues) {
    Totals.Add(chunk, continues);
}

void TIndexData::Apply(const TChunkResult& chunk) {
    THold hold(Lock);
    if (Corrupt) {
        throw ECorruptCache("the index was found damaged");
    }
    std::vector<std::uint8_t> stored(RecordBytes);
    for (std::size_t i = 0; i < chunk.BucketMarks.size(); ++i) {
        const std::uint64_t bucket = chunk.FirstBucket + i;
        const TMinMax* envelopes = &chunk.BucketEnvelopes[i * Lanes];
        const std::uint8_t marks = chunk.BucketMarks[i];
        if (bucket < Level0Count()) {
            WriteFinished();
            // A mark on a finished bucket (the partial tail's).
            Level0.Read(bucket, 1, stored.data());
            TRecordView record{stored.data()};
            record.SetMarks(static_cast<std::uint8_t>(record.Marks() | marks));
            Level0.Update(bucket, stored.data());
            continue;
        }
        while (bucket > Level0Count()) {
            FlushOpen();
        }
        TRecordView record = OpenView();
        record.SetMarks(static_cast<std::uint8_t>(record.Marks() | marks));
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            TMinMax value = record.Lane(lane);
            value.Add(envelopes[lane]);
            record.SetLane(lane, value);
        }
        if (!chunk.BucketPlaces.empty() && chunk.BucketPlaces[i].Offset != ~std::uint64_t{0} &&
            !record.PlaceSet()) {
            record.SetPlace(chunk.BucketPlaces[i]);
        }
    }
    if (!chunk.BucketMarks.empty()) {
        Propagate(chunk.FirstBucket, chunk.BucketMarks.data(), chunk.BucketEnvelopes.data(),
                  chunk.BucketMarks.size());
    }
    Words = std::max(Words, chunk.EndWord);
    Realignments.insert(Realignments.end(), chunk.Realignments.begin(), chunk.Realignments.end());
    if (Words >= (Level0Count() + 1) * BucketWords) {
        FlushOpen();
    }
    WriteFinished();
    for (std::size_t i = 0; i * Lanes < chunk.BlockSums.size(); ++i) {
        const std::size_t block = static_cast<std::size_t>(chunk.FirstBlock) + i;
        if (Sums.size() < (block + 1) * Lanes) {
            Sums.resize((block + 1) * Lanes);
        }
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            Sums[block * Lanes + lane].Add(chunk.BlockSums[i * Lanes + lane]);
        }
    }
    AddTotals(chunk.Totals, chunk.ContinuesFill);
    AddMarks(chunk);
    Saved = false;
}

void TIndexData::Reset(const TScanPosition& start) {
    Level0.Truncate(0);
    ClearOpen();
    Upper.assign(1, TUpper{});
    Sums.clear();
    Totals = TScanTotals{};
    Marks.clear();
    MarksCut = false;
    MarksCutAt = 0;
    Words = 0;
    Realignments.clear();
    Position = Committed = start;
    Tail = TTail{};
    Provisional = false;
    Snapshot.reset();
    Fingerprint = 0;
    LogBytes = 0;
    LogModified = 0;
    Complete = false;
    Corrupt = false;
    Saved = false;
}

TIndexData::TSnapshot TIndexData::Take(std::uint64_t fromBucket) {
    TSnapshot snapshot;
    snapshot.Level0Count = Level0.Count();
    snapshot.StoredFrom = std::min(fromBucket, snapshot.Level0Count);
    snapshot.Stored.resize(static_cast<std::size_t>(snapshot.Level0Count - snapshot.StoredFrom) *
                           RecordBytes);
    Level0.Read(snapshot.StoredFrom,
                static_cast<std::size_t>(snapshot.Level0Count - snapshot.StoredFrom),
                snapshot.Stored.data());
    snapshot.Open = Open;
    for (const TUpper& upper : Upper) {
        snapshot.UpperSizes.push_back(upper.Marks.size());
        if (!upper.Marks.empty()) {
            snapshot.UpperLastMarks.push_back(upper.Marks.back());
            snapshot.UpperLastEnvelopes.insert(
                snapshot.UpperLastEnvelopes.end(),
                upper.Envelopes.end() - static_cast<std::ptrdiff_t>(Lanes), upper.Envelopes.end());
        } else {
            snapshot.UpperLastMarks.push_back(0);
            snapshot.UpperLastEnvelopes.insert(snapshot.UpperLastEnvelopes.end(), Lanes, TMinMax{});
        }
    }
    snapshot.SumsSize = Sums.size();
    if (!Sums.empty()) {
        snapshot.SumsLast.assign(Sums.end() - static_cast<std::ptrdiff_t>(Lanes), Sums.end());
    }
    snapshot.Totals = Totals;
    snapshot.MarksSize = Marks.size();
    if (!Marks.empty()) {
        snapshot.MarksLast = Marks.back();
    }
    snapshot.MarksCut = MarksCut;
    snapshot.MarksCutAt = MarksCutAt;
    snapshot.Words = Words;
    snapshot.RealignmentsSize = Realignments.size();
    return snapshot;
}

void TIndexData::Restore(const TSnapshot& snapshot) {
    Level0.Truncate(snapshot.Level0Count);
    for (std::uint64_t b = snapshot.StoredFrom; b < snapshot.Level0Count; ++b) {
        Level0.Update(b, snapshot.Stored.data() + (b - snapshot.StoredFrom) * RecordBytes);
    }
    Open = snapshot.Open;
    Upper.resize(snapshot.UpperSizes.size());
    for (std::size_t level = 0; level < Upper.size(); ++level) {
        TUpper& upper = Upper[level];
        const std::size_t size = snapshot.UpperSizes[level];
        upper.Marks.resize(size);
        upper.Envelopes.resize(size * Lanes);
        if (size != 0) {
            upper.Marks.back() = snapshot.UpperLastMarks[level];
            std::copy_n(snapshot.UpperLastEnvelopes.begin() +
                            static_cast<std::ptrdiff_t>(level * Lanes),
                        Lanes, upper.Envelopes.end() - static_cast<std::ptrdiff_t>(Lanes));
        }
    }
    Sums.resize(snapshot.SumsSize);
    if (!snapshot.SumsLast.empty()) {
        std::copy(snapshot.SumsLast.begin(), snapshot.SumsLast.end(),
                  Sums.end() - static_cast<std::ptrdiff_t>(Lanes));
    }
    Totals = snapshot.Totals;
    Marks.resize(snapshot.MarksSize);
    if (!Marks.empty()) {
        Marks.back() = snapshot.MarksLast;
    }
    MarksCut = snapshot.MarksCut;
    MarksCutAt = snapshot.MarksCutAt;
    Words = snapshot.Words;
    Realignments.resize(snapshot.RealignmentsSize);
}

void TIndexData::ReadLevel0(std::uint64_t first, std::size_t count,
                            std::vector<std::uint8_t>& out) {
    out.resize(count * RecordBytes);
    const std::uint64_t stored = Level0.Count();
    const auto fromStore = static_cast<std::size_t>(
        first >= stored ? 0 : std::min<std::uint64_t>(count, stored - first));
    Level0.Read(first, fromStore, out.data());
    for (std::size_t i = fromStore; i < count; ++i) {
        std::memcpy(out.data() + i * RecordBytes, Open.data(), RecordBytes);
    }
}

} // namespace logread
