#include "logread/IndexPyramid.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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
    std::size_t lane = 0;
#if defined(__SSE2__)
    // Four lanes at a time: the minimum of every 16-bit value and the
    // maximum, each lane's Min taken from the one, its Max from the other.
    static_assert(sizeof(TMinMax) == 4 && offsetof(TMinMax, Min) == 0);
    const __m128i mins = _mm_set1_epi32(0xFFFF);
    for (; lane + 4 <= lanes; lane += 4) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(into + lane));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + lane));
        const __m128i merged = _mm_or_si128(_mm_and_si128(mins, _mm_min_epi16(a, b)),
                                            _mm_andnot_si128(mins, _mm_max_epi16(a, b)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(into + lane), merged);
    }
#endif
    for (; lane < lanes; ++lane) {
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

void TIndexData::TLevel::Read(std::uint64_t first, std::size_t count, std::uint8_t* marks,
                              TMinMax* envelopes) {
    if (first > Size() || count > Size() - first) {
        throw std::out_of_range("a bucket past the level's end");
    }
    const auto stored = static_cast<std::size_t>(
        first >= FStored ? 0 : std::min<std::uint64_t>(count, FStored - first));
    if (stored != 0) {
        const std::size_t recordBytes = store::UpperRecordBytes(FLanes);
        FScratch.resize(stored * recordBytes);
        FRegion->Read(first, stored, FScratch.data());
        for (std::size_t i = 0; i < stored; ++i) {
            marks[i] =
                store::GetUpper(FScratch.data() + i * recordBytes, envelopes + i * FLanes, FLanes);
        }
    }
    for (std::size_t i = stored; i < count; ++i) {
        const auto at = static_cast<std::size_t>(first + i - FStored);
        marks[i] = FMarks[at];
        std::copy_n(&FEnvelopes[at * FLanes], FLanes, envelopes + i * FLanes);
    }
}

void TIndexData::TLevel::Load(std::uint64_t from) {
    if (from >= FStored) {
        return;
    }
    const auto count = static_cast<std::size_t>(FStored - from);
    std::vector<std::uint8_t> marks(count);
    std::vector<TMinMax> envelopes(count * FLanes);
    Read(from, count, marks.data(), envelopes.data());
    FMarks.insert(FMarks.begin(), marks.begin(), marks.end());
    FEnvelopes.insert(FEnvelopes.begin(), envelopes.begin(), envelopes.end());
    FStored = from;
    if (FStored == 0) {
        FRegion.reset();
    }
}

std::uint8_t& TIndexData::TLevel::Marks(std::uint64_t bucket) {
    Load(bucket);
    return FMarks[static_cast<std::size_t>(bucket - FStored)];
}

TMinMax* TIndexData::TLevel::Envelopes(std::uint64_t bucket) {
    Load(bucket);
    return &FEnvelopes[static_cast<std::size_t>(bucket - FStored) * FLanes];
}

void TIndexData::TLevel::Resize(std::uint64_t size) {
    if (size == 0) {
        *this = TLevel(FLanes);
        return;
    }
    if (size < FStored + 1) {
        Load(size - 1);
    }
    FMarks.resize(static_cast<std::size_t>(size - FStored), 0);
    FEnvelopes.resize(static_cast<std::size_t>(size - FStored) * FLanes, TMinMax{});
}

void TIndexData::TLevel::UseRegion(std::shared_ptr<store::TRegionReader> region,
                                   std::uint64_t loadAtOnceBytes) {
    FMarks.clear();
    FEnvelopes.clear();
    FStored = region->Count();
    FRegion = std::move(region);
    const bool small = FStored * store::UpperRecordBytes(FLanes) <= loadAtOnceBytes;
    Load(small || FStored == 0 ? 0 : FStored - 1);
}

void TIndexData::TSums::Check(const TLaneSums* block) const {
    std::uint64_t samples = 0;
    for (std::size_t lane = 0; lane < FLanes; ++lane) {
        samples += block[lane].Samples;
    }
    if (samples > FBlockWords) {
        throw ECorruptCache("sums of more samples than a block holds");
    }
}

void TIndexData::TSums::Read(std::uint64_t first, std::size_t count, TLaneSums* out) {
    if (first > Blocks() || count > Blocks() - first) {
        throw std::out_of_range("a block past the sums' end");
    }
    const auto stored = static_cast<std::size_t>(
        first >= FStored ? 0 : std::min<std::uint64_t>(count, FStored - first));
    if (stored != 0) {
        const std::size_t recordBytes = store::SumsRecordBytes(FLanes);
        FScratch.resize(stored * recordBytes);
        FRegion->Read(first, stored, FScratch.data());
        for (std::size_t i = 0; i < stored; ++i) {
            store::GetSums(FScratch.data() + i * recordBytes, out + i * FLanes, FLanes);
            Check(out + i * FLanes);
        }
    }
    for (std::size_t i = stored; i < count; ++i) {
        const auto at = static_cast<std::size_t>(first + i - FStored);
        std::copy_n(&FMemory[at * FLanes], FLanes, out + i * FLanes);
    }
}

void TIndexData::TSums::Load(std::uint64_t from) {
    if (from >= FStored) {
        return;
    }
    const auto count = static_cast<std::size_t>(FStored - from);
    std::vector<TLaneSums> sums(count * FLanes);
    Read(from, count, sums.data());
    FMemory.insert(FMemory.begin(), sums.begin(), sums.end());
    FStored = from;
    if (FStored == 0) {
        FRegion.reset();
    }
}

TLaneSums* TIndexData::TSums::At(std::uint64_t block) {
    Load(block);
    return &FMemory[static_cast<std::size_t>(block - FStored) * FLanes];
}

void TIndexData::TSums::Resize(std::uint64_t blocks) {
    if (blocks == 0) {
        *this = TSums(FLanes, FBlockWords);
        return;
    }
    if (blocks < FStored + 1) {
        Load(blocks - 1);
    }
    FMemory.resize(static_cast<std::size_t>(blocks - FStored) * FLanes);
}

void TIndexData::TSums::UseRegion(std::shared_ptr<store::TRegionReader> region,
                                  std::uint64_t loadAtOnceBytes) {
    FMemory.clear();
    FStored = region->Count();
    FRegion = std::move(region);
    const bool small = FStored * store::SumsRecordBytes(FLanes) <= loadAtOnceBytes;
    Load(small || FStored == 0 ? 0 : FStored - 1);
}

TIndexData::TIndexData(const TScanShape& shape, std::size_t maxListedMarks)
    : Lanes(shape.Lanes.size()), RecordBytes(store::RecordBytes(shape.Lanes.size())),
      BucketWords(shape.BucketWords()), BlockWords(shape.BlockWords()),
      MaxListedMarks(maxListedMarks), Level0(RecordBytes), Open(RecordBytes),
      Sums(Lanes, BlockWords) {
    ClearOpen();
    Upper.assign(1, TLevel(Lanes));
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

void TIndexData::WriteFinishedPiece() {
    // A piece at a time: a write costs the system per call as well as per
    // byte.
    if (Finished.size() >= FinishedPieceBytes) {
        WriteFinished();
    }
}

void TIndexData::Propagate(std::uint64_t first, const std::uint8_t* marks, const TMinMax* envelopes,
                           std::size_t count) {
    // The children of the level being added to: the chunk's buckets, then
    // the parents made from them (in FScratch, taking turns).
    const std::uint8_t* childMarks = marks;
    const TMinMax* childEnvelopes = envelopes;
    std::size_t turn = 0;
    for (std::size_t level = 0; count != 0; ++level) {
        if (level == Upper.size()) {
            // A new top level once the one below holds two buckets, made
            // from all of it; then the levels above it, the same way.
            TLevel& below = Upper.back();
            const auto buckets = static_cast<std::size_t>(below.Size());
            if (buckets < 2) {
                return;
            }
            std::vector<std::uint8_t> belowMarks(buckets);
            std::vector<TMinMax> belowEnvelopes(buckets * Lanes);
            below.Read(0, buckets, belowMarks.data(), belowEnvelopes.data());
            TLevel top(Lanes);
            top.Resize((buckets + LevelFanout - 1) / LevelFanout);
            for (std::size_t b = 0; b < buckets; ++b) {
                top.Marks(b / LevelFanout) |= belowMarks[b];
                Merge(top.Envelopes(b / LevelFanout), &belowEnvelopes[b * Lanes], Lanes);
            }
            Upper.push_back(std::move(top));
            continue;
        }
        const std::uint64_t parentFirst = first / LevelFanout;
        const auto parents =
            static_cast<std::size_t>((first + count - 1) / LevelFanout - parentFirst + 1);
        std::vector<std::uint8_t>& parentMarks = FScratchMarks[turn];
        std::vector<TMinMax>& parentEnvelopes = FScratchEnvelopes[turn];
        parentMarks.assign(parents, 0);
        parentEnvelopes.assign(parents * Lanes, TMinMax{});
        for (std::size_t i = 0; i < count; ++i) {
            const auto parent = static_cast<std::size_t>((first + i) / LevelFanout - parentFirst);
            parentMarks[parent] |= childMarks[i];
            Merge(&parentEnvelopes[parent * Lanes], &childEnvelopes[i * Lanes], Lanes);
        }
        TLevel& upper = Upper[level];
        const std::uint64_t end = parentFirst + parents;
        if (upper.Size() < end) {
            upper.Resize(end);
        }
        for (std::size_t p = 0; p < parents; ++p) {
            const std::uint64_t index = parentFirst + p;
            upper.Marks(index) |= parentMarks[p];
            Merge(upper.Envelopes(index), &parentEnvelopes[p * Lanes], Lanes);
        }
        childMarks = parentMarks.data();
        childEnvelopes = parentEnvelopes.data();
        turn ^= 1u;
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
        record.AddLanes(envelopes, Lanes);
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
    WriteFinishedPiece();
    for (std::size_t i = 0; i * Lanes < chunk.BlockSums.size(); ++i) {
        const std::uint64_t block = chunk.FirstBlock + i;
        if (Sums.Blocks() < block + 1) {
            Sums.Resize(block + 1);
        }
        TLaneSums* sums = Sums.At(block);
        for (std::size_t lane = 0; lane < Lanes; ++lane) {
            sums[lane].Add(chunk.BlockSums[i * Lanes + lane]);
        }
    }
    AddTotals(chunk.Totals, chunk.ContinuesFill);
    AddMarks(chunk);
    Saved = false;
}

void TIndexData::Reset(const TScanPosition& start) {
    Finished.clear();
    FinishedCount = 0;
    Level0.Truncate(0);
    ClearOpen();
    Upper.assign(1, TLevel(Lanes));
    Sums = TSums(Lanes, BlockWords);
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
    WriteFinished();
    TSnapshot snapshot;
    snapshot.Level0Count = Level0.Count();
    snapshot.StoredFrom = std::min(fromBucket, snapshot.Level0Count);
    snapshot.Stored.resize(static_cast<std::size_t>(snapshot.Level0Count - snapshot.StoredFrom) *
                           RecordBytes);
    Level0.Read(snapshot.StoredFrom,
                static_cast<std::size_t>(snapshot.Level0Count - snapshot.StoredFrom),
                snapshot.Stored.data());
    snapshot.Open = Open;
    for (TLevel& upper : Upper) {
        const std::uint64_t size = upper.Size();
        snapshot.UpperSizes.push_back(size);
        if (size != 0) {
            snapshot.UpperLastMarks.push_back(upper.Marks(size - 1));
            const TMinMax* last = upper.Envelopes(size - 1);
            snapshot.UpperLastEnvelopes.insert(snapshot.UpperLastEnvelopes.end(), last,
                                               last + Lanes);
        } else {
            snapshot.UpperLastMarks.push_back(0);
            snapshot.UpperLastEnvelopes.insert(snapshot.UpperLastEnvelopes.end(), Lanes, TMinMax{});
        }
    }
    snapshot.SumsBlocks = Sums.Blocks();
    if (snapshot.SumsBlocks != 0) {
        const TLaneSums* last = Sums.At(snapshot.SumsBlocks - 1);
        snapshot.SumsLast.assign(last, last + Lanes);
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
    // Finished records not yet written are after the snapshot's.
    Finished.clear();
    FinishedCount = 0;
    Level0.Truncate(snapshot.Level0Count);
    for (std::uint64_t b = snapshot.StoredFrom; b < snapshot.Level0Count; ++b) {
        Level0.Update(b, snapshot.Stored.data() + (b - snapshot.StoredFrom) * RecordBytes);
    }
    Open = snapshot.Open;
    Upper.resize(snapshot.UpperSizes.size(), TLevel(Lanes));
    for (std::size_t level = 0; level < Upper.size(); ++level) {
        TLevel& upper = Upper[level];
        const std::uint64_t size = snapshot.UpperSizes[level];
        upper.Resize(size);
        if (size != 0) {
            upper.Marks(size - 1) = snapshot.UpperLastMarks[level];
            std::copy_n(snapshot.UpperLastEnvelopes.begin() +
                            static_cast<std::ptrdiff_t>(level * Lanes),
                        Lanes, upper.Envelopes(size - 1));
        }
    }
    Sums.Resize(snapshot.SumsBlocks);
    if (!snapshot.SumsLast.empty()) {
        std::copy(snapshot.SumsLast.begin(), snapshot.SumsLast.end(),
                  Sums.At(snapshot.SumsBlocks - 1));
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
        // Finished but not yet written, or the open one.
        const std::uint64_t finished = first + i - stored;
        const std::uint8_t* record =
            finished < FinishedCount ? Finished.data() + finished * RecordBytes : Open.data();
        std::memcpy(out.data() + i * RecordBytes, record, RecordBytes);
    }
}

} // namespace logread
