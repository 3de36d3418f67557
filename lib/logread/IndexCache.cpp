#include "logread/IndexCache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>

namespace logread {

using store::ECorruptCache;

namespace cache {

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
    out.U64(position.State.Shift);
    out.U8(static_cast<std::uint8_t>((position.State.Broken[0] ? 1 : 0) |
                                     (position.State.Broken[1] ? 2 : 0)));
    out.U64(position.State.FillSince[0]);
    out.U64(position.State.FillSince[1]);
    for (const TSequence& sequence : position.RowOrder) {
        WriteSequence(out, sequence);
    }
    out.U8(position.Undecided ? 1 : 0);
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
    position.State.Shift = in.U64();
    const std::uint8_t broken = in.U8();
    position.State.Broken = {(broken & 1) != 0, (broken & 2) != 0};
    position.State.FillSince[0] = in.U64();
    position.State.FillSince[1] = in.U64();
    for (TSequence& sequence : position.RowOrder) {
        sequence = ReadSequence(in);
    }
    position.Undecided = in.U8() != 0;
    return position;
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
    out.U64(totals.Realignments);
    out.U64(totals.LostWords);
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
    totals.Realignments = in.U64();
    totals.LostWords = in.U64();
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

// a + b, or none past 64 bits.
std::optional<std::uint64_t> Sum(std::uint64_t a, std::uint64_t b) {
    return a > ~std::uint64_t{0} - b ? std::nullopt : std::optional<std::uint64_t>(a + b);
}

// A mark kind is one bit of TMarkKind.
bool IsMarkKind(std::uint8_t kind) {
    return kind == MarkInvalid || kind == MarkBreak || kind == MarkShortTransfer ||
           kind == MarkPartialTail || kind == MarkZeroBuffer || kind == MarkGainChange;
}

const char* TotalsDisagreement(const TScanTotals& totals, std::uint64_t words) {
    if (totals.Words != words) {
        return "the totals' words are not the index's";
    }
    std::uint64_t counted = 0;
    for (const std::uint64_t count : {totals.InvalidWords, totals.FillWords, totals.GainChanges}) {
        const std::optional<std::uint64_t> sum = Sum(counted, count);
        if (!sum || *sum > words) {
            return "the totals count more words than there are";
        }
        counted = *sum;
    }
    for (const TChannelTotals& channel : totals.Channels) {
        const std::optional<std::uint64_t> sum = Sum(counted, channel.Samples);
        if (!sum || *sum > words) {
            return "the totals count more words than there are";
        }
        counted = *sum;
    }
    if (totals.Breaks > words || totals.ShortTransfers > totals.FillWords ||
        totals.Realignments > totals.Breaks || totals.LostWords > 15 * totals.Realignments) {
        return "the totals count more breaks or fill than there are words";
    }
    if (totals.FirstInvalid.size() > ListedTotals || totals.FirstBreaks.size() > ListedTotals ||
        totals.FirstFill.size() > ListedTotals || totals.FirstZeroBuffers.size() > ListedTotals ||
        totals.FirstGainChanges.size() > ListedTotals) {
        return "the totals list too many";
    }
    if (totals.ZeroBuffers > words) {
        return "the totals count more buffers of zeros than there are words";
    }
    for (const std::uint64_t word : totals.FirstZeroBuffers) {
        if (word >= words) {
            return "a buffer of zeros the totals list is past the end";
        }
    }
    for (const TGainChange& change : totals.FirstGainChanges) {
        if (change.Word >= words || change.Channel >= 16 || change.Gain >= 16 ||
            change.Expected >= 16) {
            return "a word of another gain the totals list is out of place";
        }
    }
    for (std::size_t i = 0; i < totals.FirstInvalid.size(); ++i) {
        if (totals.FirstInvalid[i] >= words ||
            (i != 0 && totals.FirstInvalid[i] <= totals.FirstInvalid[i - 1])) {
            return "an invalid word the totals list is out of place";
        }
    }
    for (const TMarkRun& mark : totals.FirstBreaks) {
        if (mark.Word >= words) {
            return "a break the totals list is past the end";
        }
    }
    for (const TFillRun& fill : totals.FirstFill) {
        if (fill.Word > words || fill.Words > words - fill.Word) {
            return "fill the totals list is past the end";
        }
    }
    return nullptr;
}

} // namespace

std::vector<std::uint8_t> TCacheHeader::Bytes() const {
    store::TWriter out;
    out.Bytes(Magic.data(), Magic.size());
    out.U32(ByteOrder);
    out.U32(Version);
    out.U64(LogSize);
    out.I64(LogModified);
    out.U64(MetaOffset);
    out.U64(MetaBytes);
    out.U64(MetaChecksum);
    out.U64(Level0At);
    out.U64(Level0Count);
    out.U32(RecordBytes);
    out.U32(BlockRecords);
    std::vector<std::uint8_t>& bytes = out.Data();
    bytes.resize(HeaderBytes - 8, 0);
    const std::uint64_t sum = store::Checksum(bytes.data(), bytes.size());
    out.U64(sum);
    return bytes;
}

TCacheHeader TCacheHeader::FieldsOf(const std::uint8_t* bytes) {
    store::TReader in(bytes, HeaderBytes);
    TCacheHeader header;
    in.Bytes(header.Magic.data(), header.Magic.size());
    header.ByteOrder = in.U32();
    header.Version = in.U32();
    header.LogSize = in.U64();
    header.LogModified = in.I64();
    header.MetaOffset = in.U64();
    header.MetaBytes = in.U64();
    header.MetaChecksum = in.U64();
    header.Level0At = in.U64();
    header.Level0Count = in.U64();
    header.RecordBytes = in.U32();
    header.BlockRecords = in.U32();
    return header;
}

std::optional<TCacheHeader> TCacheHeader::From(const std::uint8_t* bytes) {
    std::uint64_t sum;
    std::memcpy(&sum, bytes + HeaderBytes - 8, 8);
    if (store::Checksum(bytes, HeaderBytes - 8) != sum) {
        return std::nullopt;
    }
    TCacheHeader header = FieldsOf(bytes);
    if (header.Magic != TCacheHeader{}.Magic || header.ByteOrder != ByteOrderMark ||
        header.Version != CacheVersion || header.Level0At != Level0Offset) {
        return std::nullopt;
    }
    return header;
}

std::vector<std::uint8_t> MetaBytes(const TCacheMeta& meta) {
    store::TWriter out;
    out.U64(meta.Path.size());
    out.Bytes(meta.Path.data(), meta.Path.size());
    out.U8(meta.Format);
    out.U32(meta.Channels);
    out.U32(meta.BufferSize);
    out.I32(meta.RangeCode);
    out.U64(meta.Words);
    WritePosition(out, meta.Position);
    WritePosition(out, meta.Committed);
    out.U64(meta.Tail.WholeBytes);
    out.U64(meta.Tail.PartialBufferWords);
    out.U32(meta.Tail.CutBytes);
    out.U8(meta.Provisional ? 1 : 0);
    out.U64(meta.Fingerprint);
    out.Bytes(meta.Open.data(), meta.Open.size());
    out.U64(meta.UpperCounts.size());
    for (const std::uint64_t count : meta.UpperCounts) {
        out.U64(count);
    }
    out.U64(meta.SumsBlocks);
    WriteTotals(out, meta.Totals);
    out.U64(meta.Marks.size());
    out.Bytes(meta.Marks.data(), meta.Marks.size() * sizeof(TMarkRun));
    out.U8(meta.MarksCut ? 1 : 0);
    out.U64(meta.MarksCutAt);
    out.U64(meta.Realignments.size());
    for (const TRealignment& realignment : meta.Realignments) {
        out.U64(realignment.Word);
        out.U64(realignment.Shift);
    }
    const auto checksums = [&out](const std::vector<std::uint64_t>& list) {
        out.U64(list.size());
        for (const std::uint64_t sum : list) {
            out.U64(sum);
        }
    };
    checksums(meta.BlockChecksums);
    out.U64(meta.UpperChecksums.size());
    for (const std::vector<std::uint64_t>& list : meta.UpperChecksums) {
        checksums(list);
    }
    checksums(meta.SumsChecksums);
    return std::move(out.Data());
}

TCacheMeta MetaOf(const std::uint8_t* bytes, std::size_t size, std::size_t lanes) {
    store::TReader in(bytes, size);
    TCacheMeta meta;
    meta.Path.resize(in.Count(1));
    in.Bytes(meta.Path.data(), meta.Path.size());
    meta.Format = in.U8();
    meta.Channels = in.U32();
    meta.BufferSize = in.U32();
    meta.RangeCode = in.I32();
    meta.Words = in.U64();
    meta.Position = ReadPosition(in);
    meta.Committed = ReadPosition(in);
    meta.Tail.WholeBytes = in.U64();
    meta.Tail.PartialBufferWords = in.U64();
    meta.Tail.CutBytes = in.U32();
    meta.Provisional = in.U8() != 0;
    meta.Fingerprint = in.U64();
    if (store::RecordBytes(lanes) > in.Left()) {
        throw ECorruptCache("cut short");
    }
    meta.Open.resize(store::RecordBytes(lanes));
    in.Bytes(meta.Open.data(), meta.Open.size());
    meta.UpperCounts.resize(in.Count(8));
    for (std::uint64_t& count : meta.UpperCounts) {
        count = in.U64();
    }
    meta.SumsBlocks = in.U64();
    meta.Totals = ReadTotals(in);
    meta.Marks.resize(in.Count(sizeof(TMarkRun)));
    in.Bytes(meta.Marks.data(), meta.Marks.size() * sizeof(TMarkRun));
    meta.MarksCut = in.U8() != 0;
    meta.MarksCutAt = in.U64();
    meta.Realignments.resize(in.Count(16));
    for (TRealignment& realignment : meta.Realignments) {
        realignment.Word = in.U64();
        realignment.Shift = in.U64();
    }
    const auto checksums = [&in](std::vector<std::uint64_t>& list) {
        list.resize(in.Count(8));
        for (std::uint64_t& sum : list) {
            sum = in.U64();
        }
    };
    checksums(meta.BlockChecksums);
    meta.UpperChecksums.resize(in.Count(8));
    for (std::vector<std::uint64_t>& list : meta.UpperChecksums) {
        checksums(list);
    }
    checksums(meta.SumsChecksums);
    if (!in.AtEnd()) {
        throw ECorruptCache("bytes after the meta");
    }
    return meta;
}

std::uint64_t RegionsAt(const TCacheHeader& header) {
    return Level0Offset + header.Level0Count * header.RecordBytes;
}

std::optional<std::uint64_t> RegionsBytes(const TCacheMeta& meta, std::size_t lanes) {
    const auto times = [](std::uint64_t count, std::uint64_t bytes) {
        return count > ~std::uint64_t{0} / bytes ? std::nullopt
                                                 : std::optional<std::uint64_t>(count * bytes);
    };
    std::optional<std::uint64_t> total = times(meta.SumsBlocks, store::SumsRecordBytes(lanes));
    for (const std::uint64_t count : meta.UpperCounts) {
        const std::optional<std::uint64_t> bytes = times(count, store::UpperRecordBytes(lanes));
        total = total && bytes ? Sum(*total, *bytes) : std::nullopt;
    }
    return total;
}

std::vector<std::uint8_t> RegionBytes(const TCacheMeta& meta, std::size_t lanes) {
    std::vector<std::uint8_t> bytes;
    const std::size_t upperBytes = store::UpperRecordBytes(lanes);
    std::vector<TMinMax> envelopes(lanes);
    for (const TIndexData::TUpper& upper : meta.Upper) {
        for (std::size_t b = 0; b < upper.Marks.size(); ++b) {
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                const std::size_t at = b * lanes + lane;
                envelopes[lane] = at < upper.Envelopes.size() ? upper.Envelopes[at] : TMinMax{};
            }
            bytes.resize(bytes.size() + upperBytes);
            store::PutUpper(bytes.data() + bytes.size() - upperBytes, upper.Marks[b],
                            envelopes.data(), lanes);
        }
    }
    const std::size_t sumsBytes = store::SumsRecordBytes(lanes);
    std::vector<TLaneSums> sums(lanes);
    for (std::size_t block = 0; block * lanes < meta.Sums.size(); ++block) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            const std::size_t at = block * lanes + lane;
            sums[lane] = at < meta.Sums.size() ? meta.Sums[at] : TLaneSums{};
        }
        bytes.resize(bytes.size() + sumsBytes);
        store::PutSums(bytes.data() + bytes.size() - sumsBytes, sums.data(), lanes);
    }
    return bytes;
}

void ReadRegions(const std::uint8_t* bytes, std::size_t size, std::size_t lanes, TCacheMeta& meta) {
    std::size_t at = 0;
    const auto take = [&](std::uint64_t count, std::size_t recordBytes) {
        if (count > (size - at) / recordBytes) {
            throw ECorruptCache("the regions end early");
        }
        const std::uint8_t* from = bytes + at;
        at += static_cast<std::size_t>(count) * recordBytes;
        return from;
    };
    const std::size_t upperBytes = store::UpperRecordBytes(lanes);
    meta.Upper.assign(meta.UpperCounts.size(), TIndexData::TUpper{});
    for (std::size_t level = 0; level < meta.UpperCounts.size(); ++level) {
        const std::uint64_t count = meta.UpperCounts[level];
        const std::uint8_t* records = take(count, upperBytes);
        TIndexData::TUpper& upper = meta.Upper[level];
        upper.Marks.resize(static_cast<std::size_t>(count));
        upper.Envelopes.resize(static_cast<std::size_t>(count) * lanes);
        for (std::size_t b = 0; b < upper.Marks.size(); ++b) {
            upper.Marks[b] =
                store::GetUpper(records + b * upperBytes, &upper.Envelopes[b * lanes], lanes);
        }
    }
    const std::size_t sumsBytes = store::SumsRecordBytes(lanes);
    const std::uint8_t* records = take(meta.SumsBlocks, sumsBytes);
    meta.Sums.resize(static_cast<std::size_t>(meta.SumsBlocks) * lanes);
    for (std::size_t block = 0; block * lanes < meta.Sums.size(); ++block) {
        store::GetSums(records + block * sumsBytes, &meta.Sums[block * lanes], lanes);
    }
}

const char* HeaderDisagreement(const TCacheHeader& header, std::uint64_t fileBytes,
                               const TCacheLog& log) {
    if (header.LogSize != log.Size || header.LogModified != log.Modified) {
        return "the log changed since";
    }
    const std::size_t recordBytes = store::RecordBytes(log.Shape.Lanes.size());
    if (header.RecordBytes != recordBytes || header.BlockRecords != BlockRecordsOf(recordBytes)) {
        return "records of another size";
    }
    if (fileBytes < Level0Offset || header.Level0Count > (fileBytes - Level0Offset) / recordBytes) {
        return "level 0 goes past the file's end";
    }
    if (header.MetaOffset < Level0Offset + header.Level0Count * recordBytes) {
        return "the meta is not after level 0";
    }
    if (header.MetaBytes > MaxMetaBytes || header.MetaBytes != fileBytes - header.MetaOffset) {
        return "the meta does not end with the file";
    }
    return nullptr;
}

const char* MetaDisagreement(const TCacheMeta& meta, const TCacheHeader& header,
                             const TCacheLog& log) {
    const TScanShape& shape = log.Shape;
    const std::size_t lanes = shape.Lanes.size();
    if (meta.Path != log.Path || meta.Format != shape.Format || meta.Channels != shape.Channels ||
        meta.BufferSize != log.BufferSize || meta.RangeCode != log.RangeCode) {
        return "of another log or other reading settings";
    }
    const std::uint64_t words = meta.Words;

    // Where the reading stands, against the log.
    const TScanPosition& position = meta.Position;
    const TScanPosition& committed = meta.Committed;
    if (committed.Bytes < log.DataStart || committed.Bytes > position.Bytes ||
        position.Bytes > log.Size) {
        return "a position outside the log";
    }
    if (position.Words != words || committed.Words > position.Words) {
        return "positions that do not fit the words";
    }
    if (IsTextFormat(shape.Format)) {
        // A text log's word takes a byte at least. With the buffer size
        // known, the reading stops at a buffer's end, or (the all-channel
        // CSV, whose row may hold one) at the start of the row that holds it.
        if (position.Words > position.Bytes - log.DataStart ||
            committed.Words > committed.Bytes - log.DataStart) {
            return "more words than the log's bytes hold";
        }
        const std::uint64_t buffer = shape.BufferWords;
        const std::uint64_t beforeEnd =
            buffer == 0 ? 0 : (buffer - committed.Words % buffer) % buffer;
        if (beforeEnd > (shape.Format == lfAllCSV ? std::uint64_t{15} : 0)) {
            return "a position that is not at a buffer's end";
        }
    } else {
        const std::uint64_t bufferBytes = std::uint64_t{shape.BufferWords} * 4;
        const auto wordsOf = [&](std::uint64_t bytes) {
            return (bytes - log.DataStart) % 4 == 0 ? (bytes - log.DataStart) / 4
                                                    : ~std::uint64_t{0};
        };
        if (wordsOf(position.Bytes) != position.Words ||
            wordsOf(committed.Bytes) != committed.Words ||
            (bufferBytes != 0 && (committed.Bytes - log.DataStart) % bufferBytes != 0)) {
            return "positions that are not the words' bytes";
        }
    }
    const TTail& tail = meta.Tail;
    const std::uint64_t cut = log.Size - position.Bytes;
    if (tail.WholeBytes != committed.Bytes ||
        tail.PartialBufferWords != position.Words - committed.Words ||
        (shape.BufferWords == 0 && tail.PartialBufferWords != 0) ||
        tail.CutBytes != std::min<std::uint64_t>(cut, 0xFFFFFFFFu) ||
        (!IsTextFormat(shape.Format) && cut >= 4)) {
        return "a tail that is not the log's";
    }
    if (meta.Provisional !=
        (position.Bytes != committed.Bytes || tail.CutBytes != 0 || tail.PartialBufferWords != 0)) {
        return "a provisional tail that is not the log's";
    }

    // Level 0, the levels above and the sums follow from the words.
    const std::uint64_t bucketWords = shape.BucketWords();
    if (header.Level0Count != words / bucketWords) {
        return "level 0's records do not fit the words";
    }
    if (meta.Open.size() != store::RecordBytes(lanes)) {
        return "an open record of another size";
    }
    // A partial tail without a whole word is marked on a bucket of its own.
    const std::uint64_t buckets =
        words == 0 ? (tail.CutBytes != 0 ? 1 : 0) : (words + bucketWords - 1) / bucketWords;
    const std::vector<std::size_t> sizes = pyramid::UpperSizes(buckets);
    if (meta.UpperCounts.size() != sizes.size()) {
        return "levels that do not fit level 0";
    }
    for (std::size_t level = 0; level < sizes.size(); ++level) {
        if (meta.UpperCounts[level] != sizes[level]) {
            return "a level whose size does not fit level 0";
        }
    }
    const std::uint64_t blockWords = shape.BlockWords();
    const std::uint64_t blocks = (words + blockWords - 1) / blockWords;
    if (meta.SumsBlocks != blocks) {
        return "sums that do not fit the words";
    }
    // (A block's sums of more samples than it holds words are found where
    // they are read: TIndexData::TSums.)
    const std::optional<std::uint64_t> regions = RegionsBytes(meta, lanes);
    if (!regions || header.MetaOffset != RegionsAt(header) + *regions) {
        return "the meta is not after the regions";
    }
    if (const char* totals = TotalsDisagreement(meta.Totals, words)) {
        return totals;
    }

    // The marks, in order, inside the log.
    if (meta.Marks.size() > log.MaxListedMarks) {
        return "more marks than are listed";
    }
    for (std::size_t i = 0; i < meta.Marks.size(); ++i) {
        const TMarkRun& mark = meta.Marks[i];
        if (!IsMarkKind(mark.Kind) || mark.Word > words || mark.Words > words - mark.Word ||
            (i != 0 && mark.Word < meta.Marks[i - 1].Word)) {
            return "a mark out of place";
        }
    }
    if (meta.MarksCut ? meta.MarksCutAt > words : meta.MarksCutAt != 0) {
        return "the listed marks end out of place";
    }
    // Realignments: breaks of the log, in order, each losing 1 to C - 1
    // words; the state where the reading stands has them all.
    std::uint64_t shift = 0;
    std::uint64_t word = 0;
    for (const TRealignment& realignment : meta.Realignments) {
        if (realignment.Word >= words || (shift != 0 && realignment.Word <= word) ||
            realignment.Shift <= shift || realignment.Shift - shift >= shape.Channels ||
            !shape.Realigns()) {
            return "a realignment out of place";
        }
        shift = realignment.Shift;
        word = realignment.Word;
    }
    if (meta.Realignments.size() != meta.Totals.Realignments || position.State.Shift != shift ||
        committed.State.Shift > shift) {
        return "realignments that do not fit the reading";
    }
    const std::uint64_t checksumBlocks =
        (header.Level0Count + header.BlockRecords - 1) / header.BlockRecords;
    if (meta.BlockChecksums.size() != checksumBlocks) {
        return "checksums that do not fit level 0";
    }
    const auto blocksOf = [](std::uint64_t records, std::uint32_t perBlock) {
        return (records + perBlock - 1) / perBlock;
    };
    if (meta.UpperChecksums.size() != meta.UpperCounts.size()) {
        return "checksums that do not fit the levels";
    }
    for (std::size_t level = 0; level < meta.UpperCounts.size(); ++level) {
        if (meta.UpperChecksums[level].size() !=
            blocksOf(meta.UpperCounts[level], UpperBlockRecords(lanes))) {
            return "checksums that do not fit a level";
        }
    }
    if (meta.SumsChecksums.size() != blocksOf(meta.SumsBlocks, SumsBlockRecords(lanes))) {
        return "checksums that do not fit the sums";
    }
    return nullptr;
}

bool UsableFolder(const QString& folder) {
    const std::string native = NativePath(folder);
    try {
        rtl::TFileStatus status = rtl::FileStatus(native);
        if (!status.Exists) {
            // The folders above it as usual, the cache folder itself for the
            // user alone. (Another program may make it at the same moment:
            // what is there then is looked at.)
            const QFileInfo info(folder);
            QDir().mkpath(info.absolutePath());
#ifdef _WIN32
            // (Windows keeps rights in access lists: it inherits its parent's.)
            QDir().mkdir(info.absoluteFilePath());
#else
            QDir().mkdir(info.absoluteFilePath(),
                         QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
#endif
            status = rtl::FileStatus(native);
        }
        return status.IsDirectory && status.OwnedByUser && !status.OthersMayWrite;
    } catch (const rtl::EStreamError&) {
        return false; // cannot be looked at
    }
}

void Seal(std::vector<std::uint8_t>& file) {
    if (file.size() < HeaderBytes) {
        return;
    }
    const TCacheHeader fields = TCacheHeader::FieldsOf(file.data());
    const std::uint64_t size = file.size();
    const bool metaInside =
        fields.MetaOffset <= size && fields.MetaBytes <= size - fields.MetaOffset;
    if (metaInside && fields.RecordBytes >= store::RecordHeaderBytes &&
        (fields.RecordBytes - store::RecordHeaderBytes) % 4 == 0 && fields.BlockRecords != 0) {
        // The blocks' checksums where they stand in the meta, as far as the
        // meta can be read and the blocks are in the file: the meta read,
        // its lists' entries made, and written back in the same bytes.
        const std::size_t lanes = (fields.RecordBytes - store::RecordHeaderBytes) / 4;
        std::uint8_t* metaBytes = file.data() + fields.MetaOffset;
        std::optional<TCacheMeta> meta;
        try {
            meta = MetaOf(metaBytes, static_cast<std::size_t>(fields.MetaBytes), lanes);
        } catch (const ECorruptCache&) {
        }
        // A region's blocks from `at`, `records` of `recordBytes`, into list.
        const auto sealRegion = [&](std::uint64_t at, std::uint64_t records,
                                    std::size_t recordBytes, std::uint32_t blockRecords,
                                    std::vector<std::uint64_t>& list) {
            const std::uint64_t blockBytes = std::uint64_t{blockRecords} * recordBytes;
            for (std::uint64_t block = 0; block < list.size(); ++block) {
                if (block * blockRecords >= records || at > size ||
                    block > (size - at) / blockBytes) {
                    break;
                }
                const std::uint64_t first = at + block * blockBytes;
                const std::uint64_t count =
                    std::min<std::uint64_t>(blockRecords, records - block * blockRecords);
                if (count > (size - first) / recordBytes) {
                    break;
                }
                list[static_cast<std::size_t>(block)] = store::Checksum(
                    file.data() + first, static_cast<std::size_t>(count * recordBytes), block);
            }
        };
        if (meta) {
            sealRegion(Level0Offset, fields.Level0Count, fields.RecordBytes, fields.BlockRecords,
                       meta->BlockChecksums);
            std::uint64_t at =
                fields.Level0Count > (~std::uint64_t{0} - Level0Offset) / fields.RecordBytes
                    ? ~std::uint64_t{0}
                    : RegionsAt(fields);
            const std::size_t upperBytes = store::UpperRecordBytes(lanes);
            for (std::size_t level = 0;
                 level < std::min(meta->UpperCounts.size(), meta->UpperChecksums.size()); ++level) {
                const std::uint64_t count = meta->UpperCounts[level];
                sealRegion(at, count, upperBytes, UpperBlockRecords(lanes),
                           meta->UpperChecksums[level]);
                at = count > (~std::uint64_t{0} - at) / upperBytes ? ~std::uint64_t{0}
                                                                   : at + count * upperBytes;
            }
            sealRegion(at, meta->SumsBlocks, store::SumsRecordBytes(lanes), SumsBlockRecords(lanes),
                       meta->SumsChecksums);
            const std::vector<std::uint8_t> sealed = MetaBytes(*meta);
            if (sealed.size() == fields.MetaBytes) {
                std::copy(sealed.begin(), sealed.end(), metaBytes);
            }
        }
    }
    TCacheHeader header = fields;
    if (metaInside) {
        header.MetaChecksum = store::Checksum(file.data() + fields.MetaOffset,
                                              static_cast<std::size_t>(fields.MetaBytes));
    }
    const std::vector<std::uint8_t> bytes = header.Bytes();
    std::copy(bytes.begin(), bytes.end(), file.begin());
}

void TrimFolder(const QString& folder, std::uint64_t limit, const QString& keep) {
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

} // namespace cache

} // namespace logread
