// The index's level 0 on the disk, a lock, a checksum, and the byte layout
// of records and cache files: the inner parts of the envelope index.
#pragma once

#include "logread/LogScan.h"

#include "platform/kernel.h"
#include "platform/positionalfile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace logread::store {

// A lock of the platform's kernel services.
class TLock {
public:
    TLock() { InitializeCriticalSection(&FSection); }
    ~TLock() { DeleteCriticalSection(&FSection); }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;
    void Enter() { EnterCriticalSection(&FSection); }
    void Leave() { LeaveCriticalSection(&FSection); }

private:
    CRITICAL_SECTION FSection;
};

class THold {
public:
    explicit THold(TLock& lock) : FLock(lock) { FLock.Enter(); }
    ~THold() { FLock.Leave(); }
    THold(const THold&) = delete;
    THold& operator=(const THold&) = delete;

private:
    TLock& FLock;
};

// A cache file whose content does not hold.
class ECorruptCache : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A 64-bit checksum of bytes (not a cryptographic one: it finds damage).
std::uint64_t Checksum(const void* data, std::size_t size, std::uint64_t seed = 0);

// A level-0 record: a header, then per lane the minimum and maximum (two
// 16-bit values). Header: the text place (offset 8 bytes, word in line 2,
// due 2), the marks, whether the place is set, 2 bytes unused.
constexpr std::size_t RecordHeaderBytes = 16;
inline std::size_t RecordBytes(std::size_t lanes) {
    return RecordHeaderBytes + 4 * lanes;
}

struct TRecordView {
    std::uint8_t* Bytes;
    std::uint8_t Marks() const { return Bytes[12]; }
    void SetMarks(std::uint8_t marks) { Bytes[12] = marks; }
    bool PlaceSet() const { return Bytes[13] != 0; }
    TTextPlace Place() const {
        TTextPlace place;
        std::memcpy(&place.Offset, Bytes, 8);
        std::memcpy(&place.WordInLine, Bytes + 8, 2);
        place.Due[0] = Bytes[10];
        place.Due[1] = Bytes[11];
        return place;
    }
    void SetPlace(const TTextPlace& place) {
        std::memcpy(Bytes, &place.Offset, 8);
        std::memcpy(Bytes + 8, &place.WordInLine, 2);
        Bytes[10] = place.Due[0];
        Bytes[11] = place.Due[1];
        Bytes[13] = 1;
    }
    TMinMax Lane(std::size_t lane) const {
        TMinMax value;
        std::memcpy(&value.Min, Bytes + RecordHeaderBytes + 4 * lane, 2);
        std::memcpy(&value.Max, Bytes + RecordHeaderBytes + 4 * lane + 2, 2);
        return value;
    }
    void SetLane(std::size_t lane, const TMinMax& value) {
        std::memcpy(Bytes + RecordHeaderBytes + 4 * lane, &value.Min, 2);
        std::memcpy(Bytes + RecordHeaderBytes + 4 * lane + 2, &value.Max, 2);
    }
    // Adds envelopes to the record's lanes (a record's lanes are laid out as
    // TMinMax is, little-endian).
    void AddLanes(const TMinMax* envelopes, std::size_t lanes);
    void Clear(std::size_t lanes) {
        std::memset(Bytes, 0, RecordHeaderBytes);
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            SetLane(lane, TMinMax{});
        }
    }
};

// A record of a level above level 0: the bucket's marks, then per lane the
// minimum and maximum (two 16-bit values).
inline std::size_t UpperRecordBytes(std::size_t lanes) {
    return 1 + 4 * lanes;
}
void PutUpper(std::uint8_t* record, std::uint8_t marks, const TMinMax* envelopes,
              std::size_t lanes);
std::uint8_t GetUpper(const std::uint8_t* record, TMinMax* envelopes, std::size_t lanes);

// A record of the sums: per lane of a block its samples (32 bits), sum and
// sum of squares (64 bits each).
inline std::size_t SumsRecordBytes(std::size_t lanes) {
    return 20 * lanes;
}
void PutSums(std::uint8_t* record, const TLaneSums* sums, std::size_t lanes);
void GetSums(const std::uint8_t* record, TLaneSums* sums, std::size_t lanes);

// A region of a cache file: `count` records of `recordBytes` from `offset`,
// a checksum per block of `blockRecords` records (seeded with the block's
// number), read on demand: each block checked when it is read, the last few
// blocks read kept. Not locked: its owner locks.
class TRegionReader {
public:
    TRegionReader(std::shared_ptr<rtl::TPositionalFile> file, std::uint64_t offset,
                  std::uint64_t count, std::size_t recordBytes, std::uint32_t blockRecords,
                  std::vector<std::uint64_t> checksums);

    std::uint64_t Count() const { return FCount; }
    std::size_t RecordSize() const { return FRecordBytes; }
    // Records [first, first + count). Raises ECorruptCache when a block does
    // not hold or the file ends early, EReadError when it cannot be read.
    void Read(std::uint64_t first, std::size_t count, std::uint8_t* out);
    // The same without keeping anything (safe beside Read, which another
    // thread may call meanwhile).
    void ReadChecked(std::uint64_t first, std::size_t count, std::uint8_t* out) const;

private:
    std::size_t BlockRecordsAt(std::uint64_t block) const;
    void ReadBlock(std::uint64_t block, std::vector<std::uint8_t>& out) const;
    const std::uint8_t* Kept(std::uint64_t block);

    std::shared_ptr<rtl::TPositionalFile> FFile;
    std::uint64_t FOffset;
    std::uint64_t FCount;
    std::size_t FRecordBytes;
    std::uint32_t FBlockRecords;
    std::vector<std::uint64_t> FChecksums;
    // The blocks read last: a frame reads along a level, near where the one
    // before read.
    static constexpr std::size_t KeptBlocks = 4;
    struct TKept {
        std::uint64_t Block = ~std::uint64_t{0};
        std::uint64_t Used = 0;
        std::vector<std::uint8_t> Bytes;
    };
    TKept FKept[KeptBlocks];
    std::uint64_t FUses = 0;
};

// Writes a region of records to a file at an offset, in blocks with their
// checksums (as TRegionReader reads them).
class TRegionWriter {
public:
    TRegionWriter(rtl::TPositionalFile& file, std::uint64_t offset, std::size_t recordBytes,
                  std::uint32_t blockRecords);
    void Add(const std::uint8_t* records, std::size_t count);
    // Writes what is left; returns the blocks' checksums.
    std::vector<std::uint64_t> Finish();
    std::uint64_t Count() const { return FCount; }

private:
    void WriteBlock();
    rtl::TPositionalFile& FFile;
    std::uint64_t FOffset;
    std::size_t FRecordBytes;
    std::uint32_t FBlockRecords;
    std::uint64_t FCount = 0;
    std::vector<std::uint8_t> FBlock;
    std::vector<std::uint64_t> FChecksums;
};

// Where level 0's records start in a cache file, and in a working file,
// which the index makes its cache file in place.
constexpr std::uint64_t Level0FileOffset = 4096;

// Level 0's finished records: in a working file of the cache folder (from
// Level0FileOffset), in memory when no file can be made there, or, for an
// index taken from the cache, in the cache file itself (read only; its
// blocks checked against their checksums when first read). Not locked: its
// owner locks.
class TLevel0Store {
public:
    explicit TLevel0Store(std::size_t recordBytes) : FRecordBytes(recordBytes) {}
    ~TLevel0Store();
    TLevel0Store(const TLevel0Store&) = delete;
    TLevel0Store& operator=(const TLevel0Store&) = delete;

    // A new working file in the folder (empty), or memory if it cannot be
    // made.
    void UseWorkingFile(const std::string& folder);
    // The records of a cache file.
    void UseCacheFile(std::shared_ptr<rtl::TPositionalFile> file, std::uint64_t offset,
                      std::uint64_t count, std::uint32_t blockRecords,
                      std::vector<std::uint64_t> checksums, bool verifyNow);

    std::uint64_t Count() const { return FCount; }
    std::size_t RecordSize() const { return FRecordBytes; }
    bool InMemory() const { return FKind == TKind::Memory; }

    void Append(const std::uint8_t* records, std::size_t count);
    void Update(std::uint64_t index, const std::uint8_t* record);
    void Truncate(std::uint64_t count);
    // Raises ECorruptCache when a cache file's block does not hold.
    void Read(std::uint64_t first, std::size_t count, std::uint8_t* out);

    // Writes every record to a file at an offset, a checksum per block of
    // blockRecords records. Safe beside Read calls (it changes nothing).
    void WriteTo(rtl::TPositionalFile& file, std::uint64_t offset, std::uint32_t blockRecords,
                 std::vector<std::uint64_t>& checksums) const;

    // The working file (null when the records are not in one), to be made
    // a cache file in place: the rest of the cache file written after the
    // records, the blocks' checksums read back (Checksums), the file renamed.
    // Safe beside Read calls.
    rtl::TPositionalFile* WorkingFile() const { return FWorking.get(); }
    const std::string& WorkingPath() const { return FWorkingPath; }
    std::vector<std::uint64_t> Checksums(std::uint32_t blockRecords) const;
    // The working file is a cache file now (renamed): the records are read
    // from it as from a cache file (blocks of blockRecords with these
    // checksums, known good), never written there again.
    void BecameCacheFile(std::uint32_t blockRecords, std::vector<std::uint64_t> checksums);

private:
    enum class TKind { Memory, Working, Cache };
    void ReadRaw(std::uint64_t first, std::size_t count, std::uint8_t* out) const;
    void VerifyBlock(std::uint64_t block, bool remember);
    // A cache file's records copied to a working file (or memory), to go on.
    void Detach();

    std::size_t FRecordBytes;
    TKind FKind = TKind::Memory;
    std::uint64_t FCount = 0;
    // In memory: blocks of MemoryBlockRecords records, so that growing
    // never moves what is there.
    static constexpr std::size_t MemoryBlockBytes = 1u << 20;
    std::size_t MemoryBlockRecords() const {
        return std::max<std::size_t>(1, MemoryBlockBytes / FRecordBytes);
    }
    void MemoryRead(std::uint64_t first, std::size_t count, std::uint8_t* out) const;
    void MemoryWrite(std::uint64_t first, std::size_t count, const std::uint8_t* in);
    std::vector<std::vector<std::uint8_t>> FMemory;
    std::unique_ptr<rtl::TPositionalFile> FWorking;
    std::string FWorkingPath;
    std::string FFolder;
    std::shared_ptr<rtl::TPositionalFile> FCache;
    std::uint64_t FCacheOffset = 0;
    std::uint32_t FBlockRecords = 0;
    std::vector<std::uint64_t> FChecksums;
    std::vector<std::uint8_t> FVerified;
};

// Writes and reads fixed-size little-endian fields (cache files are the
// same for 32-bit and 64-bit builds).
class TWriter {
public:
    void U8(std::uint8_t value) { FBytes.push_back(value); }
    void U16(std::uint16_t value) { Put(&value, 2); }
    void U32(std::uint32_t value) { Put(&value, 4); }
    void U64(std::uint64_t value) { Put(&value, 8); }
    void I64(std::int64_t value) { Put(&value, 8); }
    void I32(std::int32_t value) { Put(&value, 4); }
    void Bytes(const void* data, std::size_t size) { Put(data, size); }
    std::vector<std::uint8_t>& Data() { return FBytes; }

private:
    void Put(const void* data, std::size_t size) {
        if (size == 0) {
            return;
        }
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        FBytes.insert(FBytes.end(), bytes, bytes + size);
    }
    std::vector<std::uint8_t> FBytes;
};

class TReader {
public:
    TReader(const std::uint8_t* data, std::size_t size) : FData(data), FSize(size) {}
    std::uint8_t U8() { return Get<std::uint8_t>(); }
    std::uint16_t U16() { return Get<std::uint16_t>(); }
    std::uint32_t U32() { return Get<std::uint32_t>(); }
    std::uint64_t U64() { return Get<std::uint64_t>(); }
    std::int64_t I64() { return Get<std::int64_t>(); }
    std::int32_t I32() { return Get<std::int32_t>(); }
    void Bytes(void* data, std::size_t size) {
        if (size == 0) {
            return; // (an empty list's data may be no pointer at all)
        }
        Need(size);
        std::memcpy(data, FData + FAt, size);
        FAt += size;
    }
    // A count of items of `itemBytes` each that the rest can hold.
    std::size_t Count(std::size_t itemBytes) {
        const std::uint64_t count = U64();
        if (itemBytes != 0 && count > (FSize - FAt) / itemBytes) {
            throw ECorruptCache("count past the end");
        }
        return static_cast<std::size_t>(count);
    }
    bool AtEnd() const { return FAt == FSize; }
    // Bytes read so far, and left.
    std::size_t At() const { return FAt; }
    std::size_t Left() const { return FSize - FAt; }

private:
    void Need(std::size_t size) {
        if (size > FSize - FAt) {
            throw ECorruptCache("cut short");
        }
    }
    template <class T> T Get() {
        T value;
        Bytes(&value, sizeof value);
        return value;
    }
    const std::uint8_t* FData;
    std::size_t FSize;
    std::size_t FAt = 0;
};

} // namespace logread::store
