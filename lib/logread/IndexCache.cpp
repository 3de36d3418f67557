#include "logread/IndexCache.h"

#include "logread/IndexPyramid.h"
#include "logread/LogIndex.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace logread {

namespace cache {

std::vector<std::uint8_t> TCacheHeader::Bytes() const {
    store::TWriter out;
    out.Bytes(CacheMagic, sizeof CacheMagic);
    out.U32(ByteOrderMark);
    out.U32(CacheVersion);
    out.U64(LogSize);
    out.I64(LogModified);
    out.U64(MetaOffset);
    out.U64(MetaBytes);
    out.U64(MetaChecksum);
    out.U64(Level0Offset);
    out.U64(Level0Count);
    out.U32(RecordBytes);
    out.U32(BlockRecords);
    std::vector<std::uint8_t>& bytes = out.Data();
    bytes.resize(HeaderBytes - 8, 0);
    const std::uint64_t sum = store::Checksum(bytes.data(), bytes.size());
    out.U64(sum);
    return bytes;
}

std::optional<TCacheHeader> TCacheHeader::From(const std::uint8_t* bytes) {
    std::uint64_t sum;
    std::memcpy(&sum, bytes + HeaderBytes - 8, 8);
    if (store::Checksum(bytes, HeaderBytes - 8) != sum ||
        std::memcmp(bytes, CacheMagic, sizeof CacheMagic) != 0) {
        return std::nullopt;
    }
    store::TReader in(bytes + sizeof CacheMagic, HeaderBytes - sizeof CacheMagic);
    if (in.U32() != ByteOrderMark || in.U32() != CacheVersion) {
        return std::nullopt;
    }
    TCacheHeader header;
    header.LogSize = in.U64();
    header.LogModified = in.I64();
    header.MetaOffset = in.U64();
    header.MetaBytes = in.U64();
    header.MetaChecksum = in.U64();
    if (in.U64() != Level0Offset) {
        return std::nullopt;
    }
    header.Level0Count = in.U64();
    header.RecordBytes = in.U32();
    header.BlockRecords = in.U32();
    return header;
}

} // namespace cache

using cache::BlockTarget;
using cache::HeaderBytes;
using cache::Level0Offset;
using cache::TCacheHeader;
using store::ECorruptCache;
using store::THold;

namespace {

void WriteSequence(store::TWriter& out, const TSequence& sequence) {
    out.U8(sequence.Known ? 1 : 0);
    out.U8(sequence.Last);
    out.U64(sequence.Since);
}

TSequence ReadSequence(store::TReader& in) {
    TSequence sequence;
    sequence.Known = in.U8() != 0;
    sequence.Last = in.U8();
    sequence.Since = in.U64();
    return sequence;
}

void WritePosition(store::TWriter& out, const TScanPosition& position) {
    out.U64(position.Bytes);
    out.U64(position.Words);
    for (const TSequence& sequence : position.State.Sequence) {
        WriteSequence(out, sequence);
    }
    out.U8(position.State.InFill ? 1 : 0);
    out.U64(position.State.FillUntil);
    for (const TSequence& sequence : position.RowOrder) {
        WriteSequence(out, sequence);
    }
}

TScanPosition ReadPosition(store::TReader& in) {
    TScanPosition position;
    position.Bytes = in.U64();
    position.Words = in.U64();
    for (TSequence& sequence : position.State.Sequence) {
        sequence = ReadSequence(in);
    }
    position.State.InFill = in.U8() != 0;
    position.State.FillUntil = in.U64();
    for (TSequence& sequence : position.RowOrder) {
        sequence = ReadSequence(in);
    }
    return position;
}

void WriteEnvelopes(store::TWriter& out, const std::vector<TMinMax>& envelopes) {
    for (const TMinMax& value : envelopes) {
        out.U16(static_cast<std::uint16_t>(value.Min));
        out.U16(static_cast<std::uint16_t>(value.Max));
    }
}

void ReadEnvelopes(store::TReader& in, std::vector<TMinMax>& envelopes, std::size_t count) {
    envelopes.resize(count);
    for (TMinMax& value : envelopes) {
        value.Min = static_cast<std::int16_t>(in.U16());
        value.Max = static_cast<std::int16_t>(in.U16());
    }
}

void WriteTotals(store::TWriter& out, const TScanTotals& totals) {
    out.U64(totals.Words);
    for (const TChannelTotals& channel : totals.Channels) {
        out.U64(channel.Samples);
        out.I32(channel.Minimum);
        out.I32(channel.Maximum);
        out.I64(channel.Sum);
        out.U64(channel.SumSquares.High);
        out.U64(channel.SumSquares.Low);
    }
    out.U64(totals.InvalidWords);
    out.U64(totals.Breaks);
    out.U64(totals.ShortTransfers);
    out.U64(totals.FillWords);
    out.U64(totals.FirstInvalid.size());
    for (const std::uint64_t word : totals.FirstInvalid) {
        out.U64(word);
    }
    out.U64(totals.FirstBreaks.size());
    for (const TMarkRun& mark : totals.FirstBreaks) {
        out.Bytes(&mark, sizeof mark);
    }
    out.U64(totals.FirstFill.size());
    for (const TFillRun& fill : totals.FirstFill) {
        out.U64(fill.Word);
        out.U64(fill.Words);
    }
    out.U64(totals.ZeroBuffers);
    out.U64(totals.GainChanges);
    out.U64(totals.FirstZeroBuffers.size());
    for (const std::uint64_t word : totals.FirstZeroBuffers) {
        out.U64(word);
    }
    out.U64(totals.FirstGainChanges.size());
    for (const TGainChange& change : totals.FirstGainChanges) {
        out.U64(change.Word);
        out.U8(change.Channel);
        out.U8(change.Gain);
        out.U8(change.Expected);
    }
}

TScanTotals ReadTotals(store::TReader& in) {
    TScanTotals totals;
    totals.Words = in.U64();
    for (TChannelTotals& channel : totals.Channels) {
        channel.Samples = in.U64();
        channel.Minimum = in.I32();
        channel.Maximum = in.I32();
        channel.Sum = in.I64();
        channel.SumSquares.High = in.U64();
        channel.SumSquares.Low = in.U64();
    }
    totals.InvalidWords = in.U64();
    totals.Breaks = in.U64();
    totals.ShortTransfers = in.U64();
    totals.FillWords = in.U64();
    totals.FirstInvalid.resize(in.Count(8));
    for (std::uint64_t& word : totals.FirstInvalid) {
        word = in.U64();
    }
    totals.FirstBreaks.resize(in.Count(sizeof(TMarkRun)));
    for (TMarkRun& mark : totals.FirstBreaks) {
        in.Bytes(&mark, sizeof mark);
    }
    totals.FirstFill.resize(in.Count(16));
    for (TFillRun& fill : totals.FirstFill) {
        fill.Word = in.U64();
        fill.Words = in.U64();
    }
    totals.ZeroBuffers = in.U64();
    totals.GainChanges = in.U64();
    totals.FirstZeroBuffers.resize(in.Count(8));
    for (std::uint64_t& word : totals.FirstZeroBuffers) {
        word = in.U64();
    }
    totals.FirstGainChanges.resize(in.Count(11));
    for (TGainChange& change : totals.FirstGainChanges) {
        change.Word = in.U64();
        change.Channel = in.U8();
        change.Gain = in.U8();
        change.Expected = in.U8();
    }
    return totals;
}

// Keeps the cache folder under its limit, the least recently used index
// files removed first (not `keep`), and removes what programs that ended
// abruptly left there a day ago or longer.
void TrimCacheFolder(const QString& folder, std::uint64_t limit, const QString& keep) {
    const QDateTime now = QDateTime::currentDateTime();
    QDir dir(folder);
    for (const QFileInfo& left : dir.entryInfoList({QStringLiteral("*.tmp*")}, QDir::Files)) {
        if (left.lastModified().secsTo(now) > 24 * 3600) {
            QFile::remove(left.absoluteFilePath());
        }
    }
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.idx")}, QDir::Files);
    const auto used = [](const QFileInfo& file) {
        return std::max(file.lastRead(), file.lastModified());
    };
    std::sort(files.begin(), files.end(),
              [&](const QFileInfo& a, const QFileInfo& b) { return used(a) < used(b); });
    std::uint64_t total = 0;
    for (const QFileInfo& file : files) {
        total += static_cast<std::uint64_t>(file.size());
    }
    for (const QFileInfo& file : files) {
        if (total <= limit) {
            break;
        }
        if (file.absoluteFilePath() != QFileInfo(keep).absoluteFilePath() &&
            QFile::remove(file.absoluteFilePath())) {
            total -= static_cast<std::uint64_t>(file.size());
        }
    }
}

} // namespace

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
    std::vector<std::uint8_t> meta;
    TCacheHeader header;
    {
        THold hold(data.Lock);
        if (path.isEmpty() || !data.Complete || data.Corrupt || data.Saved) {
            return data.Saved;
        }
        store::TWriter out;
        const QByteArray absolute = QFileInfo(FFile.Path()).absoluteFilePath().toUtf8();
        out.U64(static_cast<std::uint64_t>(absolute.size()));
        out.Bytes(absolute.constData(), static_cast<std::size_t>(absolute.size()));
        out.U8(FShape.Format);
        out.U32(FShape.Channels);
        out.U32(FSettings.BufferSize);
        out.I32(FSettings.RangeCode ? static_cast<std::int32_t>(*FSettings.RangeCode) : -1);
        out.U64(data.Words);
        WritePosition(out, data.Position);
        WritePosition(out, data.Committed);
        out.U64(data.Tail.WholeBytes);
        out.U64(data.Tail.PartialBufferWords);
        out.U32(data.Tail.CutBytes);
        out.U8(data.Provisional ? 1 : 0);
        out.U64(data.Fingerprint);
        out.Bytes(data.Open.data(), data.Open.size());
        out.U64(data.Upper.size());
        for (const TIndexData::TUpper& upper : data.Upper) {
            out.U64(upper.Marks.size());
            out.Bytes(upper.Marks.data(), upper.Marks.size());
            WriteEnvelopes(out, upper.Envelopes);
        }
        out.U64(data.Sums.size());
        for (const TLaneSums& sums : data.Sums) {
            out.U32(sums.Samples);
            out.I64(sums.Sum);
            out.U64(sums.SumSquares);
        }
        WriteTotals(out, data.Totals);
        out.U64(data.Marks.size());
        out.Bytes(data.Marks.data(), data.Marks.size() * sizeof(TMarkRun));
        out.U8(data.MarksCut ? 1 : 0);
        out.U64(data.MarksCutAt);
        meta = std::move(out.Data());
        header.LogSize = data.LogBytes;
        header.LogModified = data.LogModified;
        header.Level0Count = data.Level0.Count();
        header.RecordBytes = static_cast<std::uint32_t>(data.RecordBytes);
        header.BlockRecords =
            static_cast<std::uint32_t>(std::max<std::size_t>(1, BlockTarget / data.RecordBytes));
    }
    // Level 0 is copied without the lock: nothing changes it while the
    // refresh lock is held, and queries only read it.
    const std::string target = NativePath(path);
    const std::string temporary =
        target + ".tmp-" + std::to_string(QRandomGenerator::global()->generate64());
    try {
        rtl::TPositionalFile file(temporary, rtl::TPositionalFile::CreateReadWrite);
        try {
            std::vector<std::uint64_t> checksums;
            data.Level0.WriteTo(file, Level0Offset, header.BlockRecords, checksums);
            store::TWriter tail;
            tail.U64(checksums.size());
            for (const std::uint64_t sum : checksums) {
                tail.U64(sum);
            }
            meta.insert(meta.end(), tail.Data().begin(), tail.Data().end());
            header.MetaOffset = Level0Offset + header.Level0Count * header.RecordBytes;
            header.MetaBytes = meta.size();
            header.MetaChecksum = store::Checksum(meta.data(), meta.size());
            file.WriteAt(header.MetaOffset, meta.data(), meta.size());
            const std::vector<std::uint8_t> headerBytes = header.Bytes();
            file.WriteAt(0, headerBytes.data(), headerBytes.size());
            file.Flush();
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
    TrimCacheFolder(FOptions.CacheFolder, FOptions.CacheLimitBytes, path);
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
        std::uint8_t headerBytes[HeaderBytes];
        if (file->ReadAt(0, headerBytes, HeaderBytes) != HeaderBytes) {
            return false;
        }
        const std::optional<TCacheHeader> header = TCacheHeader::From(headerBytes);
        const rtl::TFileStatus log = FFile.Status();
        const rtl::TFileStatus cache = file->Status();
        if (!header || header->LogSize != log.Size || header->LogModified != log.ModifiedNs ||
            header->RecordBytes != data.RecordBytes || header->BlockRecords == 0 ||
            header->MetaOffset != Level0Offset + header->Level0Count * header->RecordBytes ||
            header->MetaBytes > (256u << 20) ||
            cache.Size != header->MetaOffset + header->MetaBytes) {
            return false; // stale, of other settings, or cut short
        }
        std::vector<std::uint8_t> meta(static_cast<std::size_t>(header->MetaBytes));
        if (file->ReadAt(header->MetaOffset, meta.data(), meta.size()) != meta.size() ||
            store::Checksum(meta.data(), meta.size()) != header->MetaChecksum) {
            return false;
        }
        store::TReader in(meta.data(), meta.size());
        std::string absolute(in.Count(1), '\0');
        in.Bytes(absolute.data(), absolute.size());
        if (QString::fromUtf8(absolute) != QFileInfo(FFile.Path()).absoluteFilePath() ||
            in.U8() != FShape.Format || in.U32() != FShape.Channels ||
            in.U32() != FSettings.BufferSize ||
            in.I32() !=
                (FSettings.RangeCode ? static_cast<std::int32_t>(*FSettings.RangeCode) : -1)) {
            return false;
        }
        THold hold(data.Lock);
        data.Words = in.U64();
        data.Position = ReadPosition(in);
        data.Committed = ReadPosition(in);
        data.Tail.WholeBytes = in.U64();
        data.Tail.PartialBufferWords = in.U64();
        data.Tail.CutBytes = in.U32();
        data.Provisional = in.U8() != 0;
        data.Fingerprint = in.U64();
        in.Bytes(data.Open.data(), data.Open.size());
        data.Upper.resize(in.Count(8));
        for (TIndexData::TUpper& upper : data.Upper) {
            upper.Marks.resize(in.Count(1 + 4 * data.Lanes));
            in.Bytes(upper.Marks.data(), upper.Marks.size());
            ReadEnvelopes(in, upper.Envelopes, upper.Marks.size() * data.Lanes);
        }
        data.Sums.resize(in.Count(20));
        for (TLaneSums& sums : data.Sums) {
            sums.Samples = in.U32();
            sums.Sum = in.I64();
            sums.SumSquares = in.U64();
        }
        data.Totals = ReadTotals(in);
        data.Marks.resize(in.Count(sizeof(TMarkRun)));
        in.Bytes(data.Marks.data(), data.Marks.size() * sizeof(TMarkRun));
        data.MarksCut = in.U8() != 0;
        data.MarksCutAt = in.U64();
        std::vector<std::uint64_t> checksums(in.Count(8));
        for (std::uint64_t& sum : checksums) {
            sum = in.U64();
        }
        const std::uint64_t blocks =
            (header->Level0Count + header->BlockRecords - 1) / header->BlockRecords;
        if (!in.AtEnd() || checksums.size() != blocks ||
            header->Level0Count != data.Words / data.BucketWords || data.Upper.empty() ||
            data.Sums.size() % data.Lanes != 0) {
            throw ECorruptCache("the index's parts do not fit together");
        }
        data.Level0.UseCacheFile(
            file, Level0Offset, header->Level0Count, header->BlockRecords, std::move(checksums),
            header->Level0Count * header->RecordBytes <= FOptions.VerifyCacheAtOnceBytes);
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
