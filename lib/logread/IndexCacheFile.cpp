// The index's own cache file: its name, its writing (to a temporary name,
// renamed into place) and its reading when the index is opened, every part
// checked before it is taken.
#include "logread/IndexCache.h"
#include "logread/LogIndex.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

#include <stdexcept>

namespace logread {

using cache::HeaderBytes;
using cache::Level0Offset;
using cache::TCacheHeader;
using cache::TCacheMeta;
using store::ECorruptCache;
using store::THold;

QString TLogIndex::CacheFile() const {
    if (FData->Folder.empty()) {
        return {};
    }
    const QString absolute = QFileInfo(FFile.Path()).absoluteFilePath();
    const QByteArray key =
        QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(FOptions.CacheFolder).filePath(QString::fromLatin1(key) + QStringLiteral(".idx"));
}

bool TLogIndex::SaveCache() {
    THold refreshing(FData->RefreshLock);
    return SaveLocked();
}

bool TLogIndex::SaveLocked() {
    TIndexData& data = *FData;
    const QString path = CacheFile();
    TCacheMeta meta;
    TCacheHeader header;
    std::vector<TIndexData::TLevel> upper;
    TIndexData::TSums sums(data.Lanes, data.BlockWords);
    {
        THold hold(data.Lock);
        if (path.isEmpty() || !data.Complete || data.Corrupt || data.Saved) {
            return data.Saved;
        }
        try {
            data.WriteFinished();
        } catch (const rtl::EStreamError&) {
            return false;
        } catch (const ECorruptCache&) {
            data.Corrupt = true;
            return false;
        }
        meta.Path = QFileInfo(FFile.Path()).absoluteFilePath().toUtf8().toStdString();
        meta.Format = FShape.Format;
        meta.Channels = FShape.Channels;
        meta.BufferSize = FSettings.BufferSize;
        meta.RangeCode = FSettings.RangeCode ? static_cast<std::int32_t>(*FSettings.RangeCode) : -1;
        meta.Words = data.Words;
        meta.Position = data.Position;
        meta.Committed = data.Committed;
        meta.Tail = data.Tail;
        meta.Provisional = data.Provisional;
        meta.Fingerprint = data.Fingerprint;
        meta.Open = data.Open;
        upper = data.Upper;
        sums = data.Sums;
        for (const TIndexData::TLevel& level : upper) {
            meta.UpperCounts.push_back(level.Size());
        }
        meta.SumsBlocks = sums.Blocks();
        meta.Totals = data.Totals;
        meta.Marks = data.Marks;
        meta.MarksCut = data.MarksCut;
        meta.MarksCutAt = data.MarksCutAt;
        meta.Realignments = data.Realignments;
        header.LogSize = data.LogBytes;
        header.LogModified = data.LogModified;
        header.Level0Count = data.Level0.Count();
        header.RecordBytes = static_cast<std::uint32_t>(data.RecordBytes);
        header.BlockRecords = cache::BlockRecordsOf(data.RecordBytes);
    }
    // The rest of the file after level 0: the levels' and the sums'
    // regions, the meta and the header.
    const auto writeRest = [&](rtl::TPositionalFile& file) {
        std::uint64_t at = cache::RegionsAt(header);
        const std::size_t upperBytes = store::UpperRecordBytes(data.Lanes);
        for (const TIndexData::TLevel& level : upper) {
            store::TRegionWriter region(file, at, upperBytes, cache::UpperBlockRecords(data.Lanes));
            level.Records([&region](const std::uint8_t* records, std::size_t count) {
                region.Add(records, count);
            });
            meta.UpperChecksums.push_back(region.Finish());
            at += region.Count() * upperBytes;
        }
        store::TRegionWriter sumsRegion(file, at, store::SumsRecordBytes(data.Lanes),
                                        cache::SumsBlockRecords(data.Lanes));
        sums.Records([&sumsRegion](const std::uint8_t* records, std::size_t count) {
            sumsRegion.Add(records, count);
        });
        meta.SumsChecksums = sumsRegion.Finish();
        at += sumsRegion.Count() * store::SumsRecordBytes(data.Lanes);
        const std::vector<std::uint8_t> metaBytes = cache::MetaBytes(meta);
        header.MetaOffset = at;
        header.MetaBytes = metaBytes.size();
        header.MetaChecksum = store::Checksum(metaBytes.data(), metaBytes.size());
        file.WriteAt(header.MetaOffset, metaBytes.data(), metaBytes.size());
        const std::vector<std::uint8_t> headerBytes = header.Bytes();
        file.WriteAt(0, headerBytes.data(), headerBytes.size());
        // Not waited for on the disk: a cache file cut short or lost in a
        // crash is found by its sizes and checksums and built again, and
        // other programs see the old file or the whole new one (renamed).
    };
    // Level 0 and the records of the levels and sums still in the cache
    // file they were taken from are read without the lock: nothing changes
    // them while the refresh lock is held, and queries only read them.
    const std::string target = NativePath(path);
    bool inPlace = false;
    if (rtl::TPositionalFile* working = data.Level0.WorkingFile()) {
        // Level 0 is in its working file, where a cache file has it: the
        // rest written after it, and the file made the cache file.
        const std::uint64_t level0End = cache::RegionsAt(header);
        const auto cutBack = [&] {
            try {
                working->Resize(level0End);
            } catch (const rtl::EStreamError&) {
            }
        };
        try {
            meta.BlockChecksums = data.Level0.Checksums(header.BlockRecords);
            writeRest(*working);
            working->Resize(header.MetaOffset + header.MetaBytes);
            rtl::RenameOver(data.Level0.WorkingPath(), target);
            inPlace = true;
        } catch (const rtl::EStreamError&) {
            // (The working file may have gone: another program's trim of
            // files left a day ago.) Written as a new file instead.
            cutBack();
            meta.UpperChecksums.clear();
        } catch (const ECorruptCache&) {
            cutBack();
            THold hold(data.Lock);
            data.Corrupt = true;
            return false;
        }
        if (inPlace) {
            THold hold(data.Lock);
            data.Level0.BecameCacheFile(header.BlockRecords, std::move(meta.BlockChecksums));
        }
    }
    if (!inPlace) {
        const std::string temporary =
            target + ".tmp-" + std::to_string(QRandomGenerator::global()->generate64());
        try {
            rtl::TPositionalFile file(temporary, rtl::TPositionalFile::CreateReadWrite);
            try {
                data.Level0.WriteTo(file, Level0Offset, header.BlockRecords, meta.BlockChecksums);
                writeRest(file);
            } catch (...) {
                rtl::RemoveFile(temporary);
                throw;
            }
            rtl::RenameOver(temporary, target);
        } catch (const rtl::EStreamError&) {
            rtl::RemoveFile(temporary);
            return false;
        } catch (const ECorruptCache&) {
            rtl::RemoveFile(temporary);
            THold hold(data.Lock);
            data.Corrupt = true;
            return false;
        }
    }
    cache::TrimFolder(FOptions.CacheFolder, FOptions.CacheLimitBytes, path);
    THold hold(data.Lock);
    data.Saved = true;
    return true;
}

bool TLogIndex::LoadCache() {
    TIndexData& data = *FData;
    const QString path = CacheFile();
    if (path.isEmpty()) {
        return false;
    }
    try {
        const std::string native = NativePath(path);
        if (!rtl::FileStatus(native).IsRegular) {
            return false;
        }
        auto file = std::make_shared<rtl::TPositionalFile>(native, rtl::TPositionalFile::OpenRead);
        const rtl::TFileStatus status = file->Status();
        if (!status.OwnedByUser || status.OthersMayWrite) {
            // Another user's file, or one others may have written: as if
            // there were none (the next save replaces it).
            throw ECorruptCache("a cache file that is not the user's own");
        }
        std::uint8_t headerBytes[HeaderBytes];
        if (file->ReadAt(0, headerBytes, HeaderBytes) != HeaderBytes) {
            throw ECorruptCache("no header");
        }
        const std::optional<TCacheHeader> header = TCacheHeader::From(headerBytes);
        const rtl::TFileStatus logStatus = FFile.Status();
        cache::TCacheLog log;
        log.Path = QFileInfo(FFile.Path()).absoluteFilePath().toUtf8().toStdString();
        log.Size = logStatus.Size;
        log.Modified = logStatus.ModifiedNs;
        log.DataStart = TLogScanner(FFile, FShape).DataStart();
        log.Shape = FShape;
        log.BufferSize = FSettings.BufferSize;
        log.RangeCode = FSettings.RangeCode ? static_cast<std::int32_t>(*FSettings.RangeCode) : -1;
        log.MaxListedMarks = MaxListedMarks;
        if (!header || cache::HeaderDisagreement(*header, status.Size, log) != nullptr) {
            throw ECorruptCache("a header that does not fit"); // stale, other settings, cut short
        }
        std::vector<std::uint8_t> metaBytes(static_cast<std::size_t>(header->MetaBytes));
        if (file->ReadAt(header->MetaOffset, metaBytes.data(), metaBytes.size()) !=
                metaBytes.size() ||
            store::Checksum(metaBytes.data(), metaBytes.size()) != header->MetaChecksum) {
            throw ECorruptCache("a damaged meta");
        }
        TCacheMeta meta = cache::MetaOf(metaBytes.data(), metaBytes.size(), data.Lanes);
        if (const char* disagreement = cache::MetaDisagreement(meta, *header, log)) {
            throw ECorruptCache(disagreement);
        }
        THold hold(data.Lock);
        data.Words = meta.Words;
        data.Position = meta.Position;
        data.Committed = meta.Committed;
        data.Tail = meta.Tail;
        data.Provisional = meta.Provisional;
        data.Fingerprint = meta.Fingerprint;
        data.Open = std::move(meta.Open);
        // The levels and the sums stay in the file, read as queries need
        // them (the last record of each, which the index adds to, and the
        // small regions read now).
        std::uint64_t at = cache::RegionsAt(*header);
        const std::size_t upperBytes = store::UpperRecordBytes(data.Lanes);
        data.Upper.assign(meta.UpperCounts.size(), TIndexData::TLevel(data.Lanes));
        for (std::size_t level = 0; level < meta.UpperCounts.size(); ++level) {
            const std::uint64_t count = meta.UpperCounts[level];
            data.Upper[level].UseRegion(
                std::make_shared<store::TRegionReader>(file, at, count, upperBytes,
                                                       cache::UpperBlockRecords(data.Lanes),
                                                       std::move(meta.UpperChecksums[level])),
                FOptions.LoadAtOnceBytes);
            at += count * upperBytes;
        }
        data.Sums.UseRegion(std::make_shared<store::TRegionReader>(
                                file, at, meta.SumsBlocks, store::SumsRecordBytes(data.Lanes),
                                cache::SumsBlockRecords(data.Lanes), std::move(meta.SumsChecksums)),
                            FOptions.LoadAtOnceBytes);
        data.Totals = std::move(meta.Totals);
        data.Marks = std::move(meta.Marks);
        data.MarksCut = meta.MarksCut;
        data.MarksCutAt = meta.MarksCutAt;
        data.Realignments = std::move(meta.Realignments);
        data.Level0.UseCacheFile(file, Level0Offset, header->Level0Count, header->BlockRecords,
                                 std::move(meta.BlockChecksums),
                                 header->Level0Count * header->RecordBytes <=
                                     FOptions.VerifyCacheAtOnceBytes);
        data.LogBytes = header->LogSize;
        data.LogModified = header->LogModified;
        data.LastSeenBytes = header->LogSize;
        data.LastSeenModified = header->LogModified;
        data.Complete = true;
        data.Saved = true;
        return true;
    } catch (const rtl::EStreamError&) {
    } catch (const ECorruptCache&) {
    } catch (const std::out_of_range&) {
    }
    // Not to be trusted: built again, from the start.
    THold hold(data.Lock);
    TScanPosition fresh;
    fresh.Bytes = TLogScanner(FFile, FShape).DataStart();
    data.Reset(fresh);
    return false;
}

} // namespace logread
