// The layout of an index cache file: a header of HeaderBytes (its own
// checksum at its end), level 0's records from Level0Offset (a checksum per
// block of BlockRecords records), then the rest of the index ("meta": the
// log's path and reading settings, the positions, the upper levels, the
// sums, the totals, the marks, the blocks' checksums) with its checksum in
// the header. Every field is little-endian and of a fixed size, so 32-bit
// and 64-bit builds share the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace logread::cache {

constexpr char CacheMagic[8] = {'D', 'A', 'Q', 'L', 'I', 'D', 'X', '\n'};
constexpr std::uint32_t ByteOrderMark = 0x01020304u;
// Raised whenever what a file holds, or what its words are taken for,
// changes: older files are then rebuilt.
constexpr std::uint32_t CacheVersion = 2;
constexpr std::size_t HeaderBytes = 128;
constexpr std::uint64_t Level0Offset = 4096;
// Records per checksum block of level 0: about 64 KiB.
constexpr std::size_t BlockTarget = 64u << 10;

struct TCacheHeader {
    std::uint64_t LogSize = 0;
    std::int64_t LogModified = 0;
    std::uint64_t MetaOffset = 0;
    std::uint64_t MetaBytes = 0;
    std::uint64_t MetaChecksum = 0;
    std::uint64_t Level0Count = 0;
    std::uint32_t RecordBytes = 0;
    std::uint32_t BlockRecords = 0;

    // The header's bytes, its checksum at the end.
    std::vector<std::uint8_t> Bytes() const;
    // The header of HeaderBytes bytes; none when its checksum, magic,
    // byte order, version or level-0 offset is not this build's.
    static std::optional<TCacheHeader> From(const std::uint8_t* bytes);
};

} // namespace logread::cache
