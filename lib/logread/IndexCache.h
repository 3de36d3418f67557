// The layout of an index cache file: a header of HeaderBytes (its own
// checksum at its end), level 0's records from Level0Offset (a checksum per
// block of BlockRecords records), the records of each level above it
// (level 1 first) and of the sums per block of the log, each a region with
// a checksum per block of its records, then the rest of the index ("meta":
// the log's path and reading settings, the positions, the counts of the
// levels' and the sums' records, the totals, the marks, every block's
// checksum) with its checksum in the header. Only the meta is read when an
// index is taken from the file: the records are read as queries need them.
// Every field is little-endian and of a fixed size, so 32-bit and 64-bit
// builds share the files.
//
// Checksums find damage; they do not make a file right. A file is trusted
// only when every size, count and offset in it agrees with the others and
// with the log as it is (HeaderDisagreement, MetaDisagreement).
#pragma once

#include "logread/IndexPyramid.h"

#include <QString>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace logread::cache {

constexpr std::uint32_t ByteOrderMark = 0x01020304u;
// Raised whenever what a file holds, or what its words are taken for,
// changes: older files are then rebuilt.
constexpr std::uint32_t CacheVersion = 3;
constexpr std::size_t HeaderBytes = 128;
constexpr std::uint64_t Level0Offset = store::Level0FileOffset;
// Records per checksum block of level 0: about 64 KiB.
constexpr std::size_t BlockTarget = 64u << 10;
// The most bytes of meta a reader takes.
constexpr std::uint64_t MaxMetaBytes = 256u << 20;

inline std::uint32_t BlockRecordsOf(std::size_t recordBytes) {
    return static_cast<std::uint32_t>(std::max<std::size_t>(1, BlockTarget / recordBytes));
}

struct TCacheHeader {
    std::array<char, 8> Magic = {'D', 'A', 'Q', 'L', 'I', 'D', 'X', '\n'};
    std::uint32_t ByteOrder = ByteOrderMark;
    std::uint32_t Version = CacheVersion;
    std::uint64_t LogSize = 0;
    std::int64_t LogModified = 0;
    std::uint64_t MetaOffset = 0;
    std::uint64_t MetaBytes = 0;
    std::uint64_t MetaChecksum = 0;
    std::uint64_t Level0At = Level0Offset;
    std::uint64_t Level0Count = 0;
    std::uint32_t RecordBytes = 0;
    std::uint32_t BlockRecords = 0;

    // The header's bytes, its checksum at the end.
    std::vector<std::uint8_t> Bytes() const;
    // The header of HeaderBytes bytes; none when its checksum, magic,
    // byte order, version or level-0 offset is not this build's.
    static std::optional<TCacheHeader> From(const std::uint8_t* bytes);
    // Its fields as they are, nothing checked.
    static TCacheHeader FieldsOf(const std::uint8_t* bytes);
};

// Everything of an index but level 0's finished records.
struct TCacheMeta {
    // What it is the index of.
    std::string Path; // absolute, UTF-8
    std::uint8_t Format = 0;
    std::uint32_t Channels = 0;
    std::uint32_t BufferSize = 0;
    std::int32_t RangeCode = -1; // none
    // The index.
    std::uint64_t Words = 0;
    TScanPosition Position;
    TScanPosition Committed;
    TTail Tail;
    bool Provisional = false;
    std::uint64_t Fingerprint = 0;
    std::vector<std::uint8_t> Open; // the open record
    // The records of each level above level 0 and of the sums (one per
    // block of the log), in their regions.
    std::vector<std::uint64_t> UpperCounts;
    std::uint64_t SumsBlocks = 0;
    TScanTotals Totals;
    std::vector<TMarkRun> Marks;
    bool MarksCut = false;
    std::uint64_t MarksCutAt = 0;
    TRealignments Realignments;
    // Level 0's, one per block of the header's BlockRecords records; each
    // level's and the sums', one per block of UpperBlockRecords and
    // SumsBlockRecords records.
    std::vector<std::uint64_t> BlockChecksums;
    std::vector<std::vector<std::uint64_t>> UpperChecksums;
    std::vector<std::uint64_t> SumsChecksums;
    // The regions' records themselves, where a whole file is taken apart
    // (ReadRegions) or put together (RegionBytes): not in the meta's bytes.
    std::vector<TIndexData::TUpper> Upper;
    std::vector<TLaneSums> Sums; // block * lanes
};

inline std::uint32_t UpperBlockRecords(std::size_t lanes) {
    return BlockRecordsOf(store::UpperRecordBytes(lanes));
}
inline std::uint32_t SumsBlockRecords(std::size_t lanes) {
    return BlockRecordsOf(store::SumsRecordBytes(lanes));
}

std::vector<std::uint8_t> MetaBytes(const TCacheMeta& meta);
// The meta of a run of `lanes` lanes. Raises store::ECorruptCache when the
// bytes end early or a count passes their end.
TCacheMeta MetaOf(const std::uint8_t* bytes, std::size_t size, std::size_t lanes);

// Where the regions start (after level 0), and the bytes the meta's counts
// give them (none when they pass 64 bits).
std::uint64_t RegionsAt(const TCacheHeader& header);
std::optional<std::uint64_t> RegionsBytes(const TCacheMeta& meta, std::size_t lanes);
// The regions' bytes of meta.Upper and meta.Sums, and those records read
// from the regions' bytes as the meta's counts place them (Raises
// store::ECorruptCache when the bytes end early). For tools and tests that
// take whole files apart.
std::vector<std::uint8_t> RegionBytes(const TCacheMeta& meta, std::size_t lanes);
void ReadRegions(const std::uint8_t* bytes, std::size_t size, std::size_t lanes, TCacheMeta& meta);

// What a cache file must agree with besides itself: the log as it is now
// and the index that reads it.
struct TCacheLog {
    std::string Path; // absolute, UTF-8
    std::uint64_t Size = 0;
    std::int64_t Modified = 0;
    std::uint64_t DataStart = 0; // where its words start (a text log's header line before)
    TScanShape Shape;
    std::uint32_t BufferSize = 0;
    std::int32_t RangeCode = -1;
    std::size_t MaxListedMarks = 0;
};

// Why a cache file of `fileBytes` bytes with this header is not one to
// read for the log (stale, of other settings, cut short, sizes that do not
// add up); nullptr when it may be.
const char* HeaderDisagreement(const TCacheHeader& header, std::uint64_t fileBytes,
                               const TCacheLog& log);
// Why the meta does not fit the header, the log or itself; nullptr when
// every size, count and offset in it agrees.
const char* MetaDisagreement(const TCacheMeta& meta, const TCacheHeader& header,
                             const TCacheLog& log);

// Makes the cache folder when it is missing (the user's alone, the folders
// above it as usual), and tells whether it may hold the index's files: a
// folder of the user's own that no one else may write in (as ssh takes its
// files; Windows: see rtl::TFileStatus).
bool UsableFolder(const QString& folder);

// Keeps the cache folder under `limit` bytes of index files, the least
// recently used removed first (never `keep`), and removes what programs that
// ended abruptly left there a day ago or longer.
void TrimFolder(const QString& folder, std::uint64_t limit, const QString& keep);

// Recomputes a cache file's checksums over what it holds, its fields left
// as they are: the blocks of level 0 and of the regions (as far as the meta
// can be read and the records are in the file), the meta's and the
// header's. For tools and tests that make cache files of their own.
void Seal(std::vector<std::uint8_t>& file);

} // namespace logread::cache
