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

    struct TUpper {
        std::vector<std::uint8_t> Marks;
        std::vector<TMinMax> Envelopes; // bucket * lanes
    };

    // What the provisional tail may change, to undo it.
    struct TSnapshot {
        std::uint64_t Level0Count = 0;
        std::uint64_t StoredFrom = 0;
        std::vector<std::uint8_t> Stored;
        std::vector<std::uint8_t> Open;
        std::vector<std::size_t> UpperSizes;
        std::vector<std::uint8_t> UpperLastMarks;
        std::vector<TMinMax> UpperLastEnvelopes;
        std::size_t SumsSize = 0;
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
    std::vector<TUpper> Upper;      // levels 1, 2, ...
    std::vector<TLaneSums> Sums;    // block * lanes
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
    // at once by WriteFinished), and a new one opened.
    void FlushOpen();
    void WriteFinished();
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

} // namespace logread
