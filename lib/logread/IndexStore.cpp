#include "logread/IndexStore.h"

#include "logread/IndexPyramid.h"

#include "logread/LogFile.h"

#include "platform/parallel.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include <algorithm>

namespace logread::store {

namespace {

constexpr std::uint64_t Prime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t Prime2 = 0xC2B2AE3D27D4EB4Full;

std::uint64_t Rotate(std::uint64_t value, int bits) {
    return value << bits | value >> (64 - bits);
}

// Records copied at a time.
constexpr std::size_t CopyBytes = 1u << 20;

} // namespace

std::uint64_t Checksum(const void* data, std::size_t size, std::uint64_t seed) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    std::uint64_t lanes[4] = {seed + Prime1, seed ^ Prime2, Rotate(seed, 17) + Prime2,
                              seed - Prime1};
    std::size_t at = 0;
    for (; at + 32 <= size; at += 32) {
        for (std::size_t k = 0; k < 4; ++k) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at + 8 * k, 8);
            lanes[k] = Rotate(lanes[k] + word * Prime2, 31) * Prime1;
        }
    }
    std::uint64_t hash = Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) +
                         Rotate(lanes[3], 18) + size;
    for (; at < size; ++at) {
        hash = Rotate(hash ^ (bytes[at] * Prime1), 11) * Prime2;
    }
    hash ^= hash >> 33;
    hash *= Prime2;
    hash ^= hash >> 29;
    return hash;
}

void TRecordView::AddLanes(const TMinMax* envelopes, std::size_t lanes) {
    TMinMax values[16];
    std::memcpy(values, Bytes + RecordHeaderBytes, 4 * lanes);
    pyramid::Merge(values, envelopes, lanes);
    std::memcpy(Bytes + RecordHeaderBytes, values, 4 * lanes);
}

void PutUpper(std::uint8_t* record, std::uint8_t marks, const TMinMax* envelopes,
              std::size_t lanes) {
    record[0] = marks;
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::memcpy(record + 1 + 4 * lane, &envelopes[lane].Min, 2);
        std::memcpy(record + 3 + 4 * lane, &envelopes[lane].Max, 2);
    }
}

std::uint8_t GetUpper(const std::uint8_t* record, TMinMax* envelopes, std::size_t lanes) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::memcpy(&envelopes[lane].Min, record + 1 + 4 * lane, 2);
        std::memcpy(&envelopes[lane].Max, record + 3 + 4 * lane, 2);
    }
    return record[0];
}

void PutSums(std::uint8_t* record, const TLaneSums* sums, std::size_t lanes) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        std::uint8_t* at = record + 20 * lane;
        std::memcpy(at, &sums[lane].Samples, 4);
        std::memcpy(at + 4, &sums[lane].Sum, 8);
        std::memcpy(at + 12, &sums[lane].SumSquares, 8);
    }
}

void GetSums(const std::uint8_t* record, TLaneSums* sums, std::size_t lanes) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        const std::uint8_t* at = record + 20 * lane;
        std::memcpy(&sums[lane].Samples, at, 4);
        std::memcpy(&sums[lane].Sum, at + 4, 8);
        std::memcpy(&sums[lane].SumSquares, at + 12, 8);
    }
}

TRegionReader::TRegionReader(std::shared_ptr<rtl::TPositionalFile> file, std::uint64_t offset,
                             std::uint64_t count, std::size_t recordBytes,
                             std::uint32_t blockRecords, std::vector<std::uint64_t> checksums)
    : FFile(std::move(file)), FOffset(offset), FCount(count), FRecordBytes(recordBytes),
      FBlockRecords(blockRecords), FChecksums(std::move(checksums)) {
    if (FBlockRecords == 0 || FChecksums.size() != (FCount + FBlockRecords - 1) / FBlockRecords) {
        throw ECorruptCache("a region's checksums do not fit its records");
    }
}

std::size_t TRegionReader::BlockRecordsAt(std::uint64_t block) const {
    return static_cast<std::size_t>(
        std::min<std::uint64_t>(FBlockRecords, FCount - block * FBlockRecords));
}

void TRegionReader::ReadBlock(std::uint64_t block, std::vector<std::uint8_t>& out) const {
    out.resize(BlockRecordsAt(block) * FRecordBytes);
    const std::uint64_t at = FOffset + block * FBlockRecords * FRecordBytes;
    if (FFile->ReadAt(at, out.data(), out.size()) != out.size()) {
        throw ECorruptCache("the cache file is cut short");
    }
    if (Checksum(out.data(), out.size(), block) != FChecksums[static_cast<std::size_t>(block)]) {
        throw ECorruptCache("a block of the cache file does not hold");
    }
}

const std::uint8_t* TRegionReader::Kept(std::uint64_t block) {
    TKept* slot = &FKept[0];
    for (TKept& kept : FKept) {
        if (kept.Block == block) {
            kept.Used = ++FUses;
            return kept.Bytes.data();
        }
        if (kept.Used < slot->Used) {
            slot = &kept;
        }
    }
    slot->Block = ~std::uint64_t{0};
    ReadBlock(block, slot->Bytes);
    slot->Block = block;
    slot->Used = ++FUses;
    return slot->Bytes.data();
}

void TRegionReader::Read(std::uint64_t first, std::size_t count, std::uint8_t* out) {
    if (count == 0) {
        return;
    }
    if (first > FCount || count > FCount - first) {
        throw std::out_of_range("a record past the region's end");
    }
    while (count != 0) {
        const std::uint64_t block = first / FBlockRecords;
        const auto at = static_cast<std::size_t>(first % FBlockRecords);
        const std::size_t n = std::min(count, BlockRecordsAt(block) - at);
        std::memcpy(out, Kept(block) + at * FRecordBytes, n * FRecordBytes);
        out += n * FRecordBytes;
        first += n;
        count -= n;
    }
}

void TRegionReader::ReadChecked(std::uint64_t first, std::size_t count, std::uint8_t* out) const {
    if (count == 0) {
        return;
    }
    if (first > FCount || count > FCount - first) {
        throw std::out_of_range("a record past the region's end");
    }
    std::vector<std::uint8_t> bytes;
    while (count != 0) {
        const std::uint64_t block = first / FBlockRecords;
        const auto at = static_cast<std::size_t>(first % FBlockRecords);
        const std::size_t n = std::min(count, BlockRecordsAt(block) - at);
        ReadBlock(block, bytes);
        std::memcpy(out, bytes.data() + at * FRecordBytes, n * FRecordBytes);
        out += n * FRecordBytes;
        first += n;
        count -= n;
    }
}

TRegionWriter::TRegionWriter(rtl::TPositionalFile& file, std::uint64_t offset,
                             std::size_t recordBytes, std::uint32_t blockRecords)
    : FFile(file), FOffset(offset), FRecordBytes(recordBytes), FBlockRecords(blockRecords) {}

void TRegionWriter::Add(const std::uint8_t* records, std::size_t count) {
    while (count != 0) {
        const std::size_t room = FBlockRecords - FBlock.size() / FRecordBytes;
        const std::size_t n = std::min(count, room);
        FBlock.insert(FBlock.end(), records, records + n * FRecordBytes);
        records += n * FRecordBytes;
        count -= n;
        FCount += n;
        if (FBlock.size() == std::size_t{FBlockRecords} * FRecordBytes) {
            WriteBlock();
        }
    }
}

void TRegionWriter::WriteBlock() {
    const std::uint64_t block = FChecksums.size();
    FFile.WriteAt(FOffset + block * FBlockRecords * FRecordBytes, FBlock.data(), FBlock.size());
    FChecksums.push_back(Checksum(FBlock.data(), FBlock.size(), block));
    FBlock.clear();
}

std::vector<std::uint64_t> TRegionWriter::Finish() {
    if (!FBlock.empty()) {
        WriteBlock();
    }
    return std::move(FChecksums);
}

TLevel0Store::~TLevel0Store() {
    if (FWorking) {
        FWorking.reset();
        rtl::RemoveFile(FWorkingPath);
    }
}

void TLevel0Store::UseWorkingFile(const std::string& folder) {
    FFolder = folder;
    if (FWorking) {
        FWorking.reset();
        rtl::RemoveFile(FWorkingPath);
    }
    FCache.reset();
    FChecksums.clear();
    FVerified.clear();
    FMemory.clear();
    FCount = 0;
    FKind = TKind::Memory;
    if (folder.empty()) {
        return;
    }
    const QString name =
        QStringLiteral("level0-%1.tmp")
            .arg(QRandomGenerator::global()->generate64(), 16, 16, QLatin1Char('0'));
    const std::string path = NativePath(QDir(QStringOfNative(folder)).filePath(name));
    try {
        FWorking =
            std::make_unique<rtl::TPositionalFile>(path, rtl::TPositionalFile::CreateReadWrite);
        FWorkingPath = path;
        FKind = TKind::Working;
    } catch (const rtl::EStreamError&) {
        FWorking.reset(); // the folder cannot take it: memory
    }
}

void TLevel0Store::UseCacheFile(std::shared_ptr<rtl::TPositionalFile> file, std::uint64_t offset,
                                std::uint64_t count, std::uint32_t blockRecords,
                                std::vector<std::uint64_t> checksums, bool verifyNow) {
    if (FWorking) {
        FWorking.reset();
        rtl::RemoveFile(FWorkingPath);
    }
    FMemory.clear();
    FKind = TKind::Cache;
    FCache = std::move(file);
    FCacheOffset = offset;
    FCount = count;
    FBlockRecords = blockRecords;
    FChecksums = std::move(checksums);
    FVerified.assign(FChecksums.size(), 0);
    if (verifyNow) {
        for (std::uint64_t block = 0; block < FChecksums.size(); ++block) {
            VerifyBlock(block, true);
        }
    }
}

void TLevel0Store::MemoryRead(std::uint64_t first, std::size_t count, std::uint8_t* out) const {
    const std::size_t perBlock = MemoryBlockRecords();
    while (count != 0) {
        const auto block = static_cast<std::size_t>(first / perBlock);
        const auto at = static_cast<std::size_t>(first % perBlock);
        const std::size_t n = std::min(count, perBlock - at);
        std::memcpy(out, FMemory[block].data() + at * FRecordBytes, n * FRecordBytes);
        out += n * FRecordBytes;
        first += n;
        count -= n;
    }
}

void TLevel0Store::MemoryWrite(std::uint64_t first, std::size_t count, const std::uint8_t* in) {
    const std::size_t perBlock = MemoryBlockRecords();
    while (count != 0) {
        const auto block = static_cast<std::size_t>(first / perBlock);
        const auto at = static_cast<std::size_t>(first % perBlock);
        const std::size_t n = std::min(count, perBlock - at);
        if (block == FMemory.size()) {
            FMemory.emplace_back(perBlock * FRecordBytes);
        }
        std::memcpy(FMemory[block].data() + at * FRecordBytes, in, n * FRecordBytes);
        in += n * FRecordBytes;
        first += n;
        count -= n;
    }
}

void TLevel0Store::ReadRaw(std::uint64_t first, std::size_t count, std::uint8_t* out) const {
    const std::size_t bytes = count * FRecordBytes;
    switch (FKind) {
    case TKind::Memory:
        MemoryRead(first, count, out);
        return;
    case TKind::Working:
        if (FWorking->ReadAt(Level0FileOffset + first * FRecordBytes, out, bytes) != bytes) {
            throw ECorruptCache("the working file is cut short");
        }
        return;
    case TKind::Cache:
        if (FCache->ReadAt(FCacheOffset + first * FRecordBytes, out, bytes) != bytes) {
            throw ECorruptCache("the cache file is cut short");
        }
        return;
    }
}

void TLevel0Store::VerifyBlock(std::uint64_t block, bool remember) {
    if (remember && FVerified[static_cast<std::size_t>(block)] != 0) {
        return;
    }
    const std::uint64_t first = block * FBlockRecords;
    const auto count =
        static_cast<std::size_t>(std::min<std::uint64_t>(FBlockRecords, FCount - first));
    std::vector<std::uint8_t> data(count * FRecordBytes);
    ReadRaw(first, count, data.data());
    if (Checksum(data.data(), data.size(), block) != FChecksums[static_cast<std::size_t>(block)]) {
        throw ECorruptCache("a block of level 0 does not hold");
    }
    if (remember) {
        FVerified[static_cast<std::size_t>(block)] = 1;
    }
}

void TLevel0Store::Read(std::uint64_t first, std::size_t count, std::uint8_t* out) {
    if (count == 0) {
        return;
    }
    if (first + count > FCount) {
        throw std::out_of_range("level 0 record past the end");
    }
    if (FKind == TKind::Cache) {
        for (std::uint64_t block = first / FBlockRecords;
             block <= (first + count - 1) / FBlockRecords; ++block) {
            VerifyBlock(block, true);
        }
    }
    ReadRaw(first, count, out);
}

void TLevel0Store::Detach() {
    if (FKind != TKind::Cache) {
        return;
    }
    std::shared_ptr<rtl::TPositionalFile> cache = FCache;
    const std::uint64_t count = FCount;
    // Every block checked on the way: nothing unchecked goes on.
    for (std::uint64_t block = 0; block < FChecksums.size(); ++block) {
        VerifyBlock(block, true);
    }
    const std::uint64_t offset = FCacheOffset;
    const std::size_t recordBytes = FRecordBytes;
    UseWorkingFile(FFolder);
    std::vector<std::uint8_t> piece;
    for (std::uint64_t at = 0; at < count;) {
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>(count - at, std::max<std::size_t>(1, CopyBytes / recordBytes)));
        piece.resize(n * recordBytes);
        if (cache->ReadAt(offset + at * recordBytes, piece.data(), piece.size()) != piece.size()) {
            throw ECorruptCache("the cache file is cut short");
        }
        Append(piece.data(), n);
        at += n;
    }
}

void TLevel0Store::Append(const std::uint8_t* records, std::size_t count) {
    if (count == 0) {
        return;
    }
    Detach();
    const std::size_t bytes = count * FRecordBytes;
    if (FKind == TKind::Working) {
        try {
            FWorking->WriteAt(Level0FileOffset + FCount * FRecordBytes, records, bytes);
            FCount += count;
            return;
        } catch (const rtl::EStreamError&) {
            // The disk is full: the records go to memory from here on.
            std::vector<std::uint8_t> all(static_cast<std::size_t>(FCount) * FRecordBytes);
            ReadRaw(0, static_cast<std::size_t>(FCount), all.data());
            FWorking.reset();
            rtl::RemoveFile(FWorkingPath);
            FKind = TKind::Memory;
            FMemory.clear();
            MemoryWrite(0, static_cast<std::size_t>(FCount), all.data());
        }
    }
    MemoryWrite(FCount, count, records);
    FCount += count;
}

void TLevel0Store::Update(std::uint64_t index, const std::uint8_t* record) {
    Detach();
    if (FKind == TKind::Working) {
        FWorking->WriteAt(Level0FileOffset + index * FRecordBytes, record, FRecordBytes);
    } else {
        MemoryWrite(index, 1, record);
    }
}

void TLevel0Store::Truncate(std::uint64_t count) {
    if (count >= FCount) {
        return;
    }
    if (count == 0) {
        UseWorkingFile(FFolder);
        return;
    }
    Detach();
    FCount = count;
    if (FKind == TKind::Working) {
        FWorking->Resize(Level0FileOffset + count * FRecordBytes);
    } else {
        FMemory.resize(
            static_cast<std::size_t>((count + MemoryBlockRecords() - 1) / MemoryBlockRecords()));
    }
}

std::vector<std::uint64_t> TLevel0Store::Checksums(std::uint32_t blockRecords) const {
    const std::uint64_t blocks = (FCount + blockRecords - 1) / blockRecords;
    std::vector<std::uint64_t> checksums(static_cast<std::size_t>(blocks));
    // Pieces of blocks on every processor (a big log's level 0 is hundreds
    // of megabytes).
    constexpr std::uint64_t PieceBlocks = 64;
    rtl::ParallelFor(
        static_cast<std::size_t>((blocks + PieceBlocks - 1) / PieceBlocks), 0,
        [&](std::size_t piece) {
            std::vector<std::uint8_t> block;
            const std::uint64_t from = piece * PieceBlocks;
            for (std::uint64_t b = from; b < std::min(blocks, from + PieceBlocks); ++b) {
                const std::uint64_t first = b * blockRecords;
                const auto count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(blockRecords, FCount - first));
                block.resize(count * FRecordBytes);
                ReadRaw(first, count, block.data());
                checksums[static_cast<std::size_t>(b)] = Checksum(block.data(), block.size(), b);
            }
        });
    return checksums;
}

void TLevel0Store::BecameCacheFile(std::uint32_t blockRecords,
                                   std::vector<std::uint64_t> checksums) {
    FCache = std::shared_ptr<rtl::TPositionalFile>(FWorking.release());
    FWorkingPath.clear();
    FMemory.clear();
    FKind = TKind::Cache;
    FCacheOffset = Level0FileOffset;
    FBlockRecords = blockRecords;
    FChecksums = std::move(checksums);
    FVerified.assign(FChecksums.size(), 1);
}

void TLevel0Store::WriteTo(rtl::TPositionalFile& file, std::uint64_t offset,
                           std::uint32_t blockRecords,
                           std::vector<std::uint64_t>& checksums) const {
    checksums.clear();
    std::vector<std::uint8_t> block;
    for (std::uint64_t first = 0; first < FCount; first += blockRecords) {
        const auto count =
            static_cast<std::size_t>(std::min<std::uint64_t>(blockRecords, FCount - first));
        block.resize(count * FRecordBytes);
        ReadRaw(first, count, block.data());
        const std::uint64_t sum = Checksum(block.data(), block.size(), first / blockRecords);
        if (FKind == TKind::Cache && blockRecords == FBlockRecords &&
            sum != FChecksums[static_cast<std::size_t>(first / blockRecords)]) {
            throw ECorruptCache("a block of level 0 does not hold");
        }
        file.WriteAt(offset + first * FRecordBytes, block.data(), block.size());
        checksums.push_back(sum);
    }
}

} // namespace logread::store
