// The index's data: the pyramid of envelopes and marks over level 0, the
// sums, the totals and the listed marks, how each piece of a scan is added
// to them, and how the provisional tail is undone. Everything here is
// guarded by TIndexData::Lock, which its callers hold.
#pragma once

#include "logread/IndexStore.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logread {

// The first of each kind the totals list.
constexpr std::size_t ListedTotals = TScanTotals::ListLimit;

namespace pyramid {

// The scans of a bucket of a level (level 0: BucketScans).
std::uint64_t BucketScansAt(std::size_t level);

// Adds the extremes of `from` to those of `into`, lane by lane.
void Merge(TMinMax* into, const TMinMax* from, std::size_t lanes);

// The buckets of each level above level 0 (level 1 first) when level 0
// has `buckets`: a bucket per LevelFanout of the level below, up to the
// first level of one bucket (none: one level, empty).
std::vector<std::size_t> UpperSizes(std::uint64_t buckets);

} // namespace pyramid

// The index's data, under one lock.
class TIndexData {
public:
    // Marks beyond maxListedMarks are known per bucket only.
    TIndexData(const TScanShape& shape, std::size_t maxListedMarks);

    // A level above level 0 as a cache file holds it.
    struct TUpper {
        std::vector<std::uint8_t> Marks;
        std::vector<TMinMax> Envelopes; // bucket * lanes
    };

    // A level above level 0 as the index holds it. Taken from a cache file,
    // its buckets before Stored() stay in the file, read when a query needs
    // them; the others, the last one always among them, are in memory, where
    // the index adds to them.
    class TLevel {
    public:
        explicit TLevel(std::size_t lanes) : FLanes(lanes) {}
        std::uint64_t Size() const { return FStored + FMarks.size(); }
        std::uint64_t Stored() const { return FStored; }
        // Buckets [first, first + count): their marks and lanes' envelopes
        // (count * lanes). Raises store::ECorruptCache.
        void Read(std::uint64_t first, std::size_t count, std::uint8_t* marks, TMinMax* envelopes);
        // A bucket in memory, to change (one still in the file is brought in
        // with those after it).
        std::uint8_t& Marks(std::uint64_t bucket);
        TMinMax* Envelopes(std::uint64_t bucket);
        // Grows with empty buckets, or drops the last ones.
        void Resize(std::uint64_t size);
        // The buckets of a cache file's region of records
        // (store::UpperRecordBytes): the last one, or all of a region of up
        // to loadAtOnceBytes, read now.
        void UseRegion(std::shared_ptr<store::TRegionReader> region, std::uint64_t loadAtOnceBytes);
        // Every bucket's record, in order, to `add` (records, count) a piece
        // at a time; the ones in the file read without keeping them (safe
        // beside queries on another thread).
        template <class TAdd> void Records(TAdd&& add) const;

    private:
        void Load(std::uint64_t from);
        std::size_t FLanes;
        std::uint64_t FStored = 0;
        std::shared_ptr<store::TRegionReader> FRegion;
        std::vector<std::uint8_t> FMarks; // buckets from FStored on
        std::vector<TMinMax> FEnvelopes;  // the same, bucket * lanes
        std::vector<std::uint8_t> FScratch;
    };

    // The sums per block of the log, kept as the levels are.
    class TSums {
    public:
        TSums(std::size_t lanes, std::uint64_t blockWords)
            : FLanes(lanes), FBlockWords(blockWords) {}
        std::uint64_t Blocks() const { return FStored + FMemory.size() / FLanes; }
        // Blocks [first, first + count), count * lanes. Raises
        // store::ECorruptCache, also for a block of more samples than it
        // holds words.
        void Read(std::uint64_t first, std::size_t count, TLaneSums* out);
        // A block's lanes in memory, to change.
        TLaneSums* At(std::uint64_t block);
        void Resize(std::uint64_t blocks);
        void UseRegion(std::shared_ptr<store::TRegionReader> region, std::uint64_t loadAtOnceBytes);
        template <class TAdd> void Records(TAdd&& add) const;

    private:
        void Load(std::uint64_t from);
        void Check(const TLaneSums* block) const;
        std::size_t FLanes;
        std::uint64_t FBlockWords;
        std::uint64_t FStored = 0;
        std::shared_ptr<store::TRegionReader> FRegion;
        std::vector<TLaneSums> FMemory; // blocks from FStored on, block * lanes
        std::vector<std::uint8_t> FScratch;
    };

    // What the provisional tail may change, to undo it.
    struct TSnapshot {
        std::uint64_t Level0Count = 0;
        std::uint64_t StoredFrom = 0;
        std::vector<std::uint8_t> Stored;
        std::vector<std::uint8_t> Open;
        std::vector<std::uint64_t> UpperSizes;
        std::vector<std::uint8_t> UpperLastMarks;
        std::vector<TMinMax> UpperLastEnvelopes;
        std::uint64_t SumsBlocks = 0;
        std::vector<TLaneSums> SumsLast;
        TScanTotals Totals;
        std::size_t MarksSize = 0;
        TMarkRun MarksLast;
        bool MarksCut = false;
        std::uint64_t MarksCutAt = 0;
        std::uint64_t Words = 0;
        std::size_t RealignmentsSize = 0;
    };

    mutable store::TLock Lock; // guards everything below
    store::TLock RefreshLock;  // one Refresh (or save) at a time

    const std::size_t Lanes;
    const std::size_t RecordBytes;
    const std::uint64_t BucketWords;
    const std::uint64_t BlockWords;
    const std::size_t MaxListedMarks;

    store::TLevel0Store Level0;
    std::vector<std::uint8_t> Open; // the record of bucket Level0.Count()
    std::vector<TLevel> Upper;      // levels 1, 2, ...
    TSums Sums;
    TScanTotals Totals;
    std::vector<TMarkRun> Marks;
    bool MarksCut = false;
    std::uint64_t MarksCutAt = 0;
    std::uint64_t Words = 0;
    // Where the lanes were set right again: the words' places in the scans.
    // Buckets, blocks and marks are by position; scans are by place.
    TRealignments Realignments;

    TScanPosition Position;  // after the provisional tail
    TScanPosition Committed; // after the last whole buffer, word or line
    TTail Tail;
    bool Provisional = false;
    std::optional<TSnapshot> Snapshot;
    std::uint64_t Fingerprint = 0;

    std::uint64_t LogBytes = 0;
    std::int64_t LogModified = 0;
    bool Complete = false;
    bool Corrupt = false;
    bool Saved = false;
    std::uint64_t LastSeenBytes = ~std::uint64_t{0};
    std::int64_t LastSeenModified = 0;
    std::string Folder; // the cache folder, empty: none

    store::TRecordView OpenView() { return store::TRecordView{Open.data()}; }
    void ClearOpen() { OpenView().Clear(Lanes); }

    std::uint64_t Level0Buckets() const { return (Words + BucketWords - 1) / BucketWords; }
    // The scans the words fill, and a scan's first word (its first place
    // that holds one).
    std::uint64_t Scans(std::uint32_t channels) const {
        return (PlaceOf(Realignments, Words) + channels - 1) / channels;
    }
    std::uint64_t WordOfScan(std::uint64_t scan, std::uint32_t channels) const {
        return PositionOf(Realignments, scan * channels);
    }
    std::uint64_t ScanOfWord(std::uint64_t word, std::uint32_t channels) const {
        return PlaceOf(Realignments, word) / channels;
    }

    // The open record is finished: to the store (through Finished, written
    // by WriteFinished, or by WriteFinishedPiece once they are a piece worth
    // a write), and a new one opened.
    void FlushOpen();
    void WriteFinished();
    void WriteFinishedPiece();
    static constexpr std::size_t FinishedPieceBytes = 1u << 20;
    std::uint64_t Level0Count() const { return Level0.Count() + FinishedCount; }
    std::vector<std::uint8_t> Finished;
    std::size_t FinishedCount = 0;

    // Adds level-0 buckets' parts (count from `first`) to every level above,
    // a level at a time.
    void Propagate(std::uint64_t first, const std::uint8_t* marks, const TMinMax* envelopes,
                   std::size_t count);
    std::vector<std::uint8_t> FScratchMarks[2];
    std::vector<TMinMax> FScratchEnvelopes[2];

    void AddMarks(const TChunkResult& chunk);
    void AddTotals(const TScanTotals& chunk, bool continues);
    // Adds a scanned piece of the log (takes the lock).
    void Apply(const TChunkResult& chunk);

    void Reset(const TScanPosition& start);

    // What the tail may change: finished records from `fromBucket` on (the
    // partial tail's marks) and everything after.
    TSnapshot Take(std::uint64_t fromBucket);
    void Restore(const TSnapshot& snapshot);

    // Level 0's records [first, first + count), the open one included.
    void ReadLevel0(std::uint64_t first, std::size_t count, std::vector<std::uint8_t>& out);
};

template <class TAdd> void TIndexData::TLevel::Records(TAdd&& add) const {
    constexpr std::size_t Piece = 4096;
    const std::size_t recordBytes = store::UpperRecordBytes(FLanes);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t first = 0; first < FStored; first += Piece) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(Piece, FStored - first));
        bytes.resize(count * recordBytes);
        FRegion->ReadChecked(first, count, bytes.data());
        add(bytes.data(), count);
    }
    bytes.resize(recordBytes);
    for (std::size_t i = 0; i < FMarks.size(); ++i) {
        store::PutUpper(bytes.data(), FMarks[i], &FEnvelopes[i * FLanes], FLanes);
        add(bytes.data(), std::size_t{1});
    }
}

template <class TAdd> void TIndexData::TSums::Records(TAdd&& add) const {
    constexpr std::size_t Piece = 1024;
    const std::size_t recordBytes = store::SumsRecordBytes(FLanes);
    std::vector<std::uint8_t> bytes;
    for (std::uint64_t first = 0; first < FStored; first += Piece) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(Piece, FStored - first));
        bytes.resize(count * recordBytes);
        FRegion->ReadChecked(first, count, bytes.data());
        std::vector<TLaneSums> sums(FLanes);
        for (std::size_t i = 0; i < count; ++i) {
            store::GetSums(bytes.data() + i * recordBytes, sums.data(), FLanes);
            Check(sums.data());
        }
        add(bytes.data(), count);
    }
    bytes.resize(recordBytes);
    for (std::size_t i = 0; i * FLanes < FMemory.size(); ++i) {
        store::PutSums(bytes.data(), &FMemory[i * FLanes], FLanes);
        add(bytes.data(), std::size_t{1});
    }
}

} // namespace logread
