#include "logread/LogIndex.h"

#include "logread/IndexStore.h"
#include "logread/TextLog.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace logread {

using store::ECorruptCache;
using store::THold;
using store::TRecordView;

namespace {

constexpr char CacheMagic[8] = {'D', 'A', 'Q', 'L', 'I', 'D', 'X', '\n'};
constexpr std::uint32_t ByteOrderMark = 0x01020304u;
constexpr std::uint32_t CacheVersion = 1;
constexpr std::size_t HeaderBytes = 128;
constexpr std::uint64_t Level0Offset = 4096;
// Records per checksum block of level 0: about 64 KiB.
constexpr std::size_t BlockTarget = 64u << 10;
// Bytes before the indexed end whose checksum tells that the log was not
// changed where it was indexed.
constexpr std::size_t FingerprintBytes = 4096;
// A log not modified for this long is taken as finished: its index is saved.
constexpr std::int64_t QuietNs = 2'000'000'000;
// Text logs are read from a bucket's line in pieces of this size.
constexpr std::size_t TextReadPiece = 256u << 10;

std::uint64_t BucketScansAt(std::size_t level) {
    std::uint64_t scans = BucketScans;
    for (std::size_t l = 0; l < level; ++l) {
        scans *= LevelFanout;
    }
    return scans;
}

void Merge(TMinMax* into, const TMinMax* from, std::size_t lanes) {
    for (std::size_t lane = 0; lane < lanes; ++lane) {
        into[lane].Add(from[lane]);
    }
}

} // namespace

double TStatistics::Mean() const {
    return Samples == 0 ? 0.0 : static_cast<double>(Sum) / static_cast<double>(Samples);
}

double TStatistics::Rms() const {
    return Samples == 0 ? 0.0 : std::sqrt(SumSquares.ToDouble() / static_cast<double>(Samples));
}

// ---------------------------------------------------------------------------
// The index's data, under one lock.

class TLogIndex::TData {
public:
    TData(const TScanShape& shape)
        : Lanes(shape.Lanes.size()), RecordBytes(store::RecordBytes(shape.Lanes.size())),
          BucketWords(shape.BucketWords()), BlockWords(shape.BlockWords()), Level0(RecordBytes),
          Open(RecordBytes) {
        ClearOpen();
        Upper.resize(1);
    }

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
    };

    mutable store::TLock Lock; // guards everything below
    store::TLock RefreshLock;  // one Refresh (or save) at a time

    const std::size_t Lanes;
    const std::size_t RecordBytes;
    const std::uint64_t BucketWords;
    const std::uint64_t BlockWords;

    store::TLevel0Store Level0;
    std::vector<std::uint8_t> Open; // the record of bucket Level0.Count()
    std::vector<TUpper> Upper;      // levels 1, 2, ...
    std::vector<TLaneSums> Sums;    // block * lanes
    TScanTotals Totals;
    std::vector<TMarkRun> Marks;
    bool MarksCut = false;
    std::uint64_t MarksCutAt = 0;
    std::uint64_t Words = 0;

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

    TRecordView OpenView() { return TRecordView{Open.data()}; }
    void ClearOpen() { OpenView().Clear(Lanes); }

    std::uint64_t Level0Buckets() const { return (Words + BucketWords - 1) / BucketWords; }

    // The open record is finished: to the store (through Finished, written
    // at once by WriteFinished), and a new one opened.
    void FlushOpen() {
        Finished.insert(Finished.end(), Open.begin(), Open.end());
        ++FinishedCount;
        ClearOpen();
    }
    void WriteFinished() {
        Level0.Append(Finished.data(), FinishedCount);
        Finished.clear();
        FinishedCount = 0;
    }
    std::uint64_t Level0Count() const { return Level0.Count() + FinishedCount; }
    std::vector<std::uint8_t> Finished;
    std::size_t FinishedCount = 0;

    // Adds level-0 buckets' parts (count from `first`) to every level above,
    // a level at a time.
    void Propagate(std::uint64_t first, const std::uint8_t* marks, const TMinMax* envelopes,
                   std::size_t count) {
        std::vector<std::uint8_t>& childMarks = FScratchMarks[0];
        std::vector<TMinMax>& childEnvelopes = FScratchEnvelopes[0];
        childMarks.assign(marks, marks + count);
        childEnvelopes.assign(envelopes, envelopes + count * Lanes);
        for (std::size_t level = 0; count != 0; ++level) {
            if (level == Upper.size()) {
                // A new top level once the one below holds two buckets, made
                // from all of it; then the levels above it, the same way.
                const TUpper& below = Upper.back();
                if (below.Marks.size() < 2) {
                    return;
                }
                TUpper top;
                const std::size_t size = (below.Marks.size() + LevelFanout - 1) / LevelFanout;
                top.Marks.assign(size, 0);
                top.Envelopes.assign(size * Lanes, TMinMax{});
                for (std::size_t b = 0; b < below.Marks.size(); ++b) {
                    top.Marks[b / LevelFanout] |= below.Marks[b];
                    Merge(&top.Envelopes[b / LevelFanout * Lanes], &below.Envelopes[b * Lanes],
                          Lanes);
                }
                Upper.push_back(std::move(top));
                continue;
            }
            const std::uint64_t parentFirst = first / LevelFanout;
            const auto parents =
                static_cast<std::size_t>((first + count - 1) / LevelFanout - parentFirst + 1);
            std::vector<std::uint8_t>& parentMarks = FScratchMarks[1];
            std::vector<TMinMax>& parentEnvelopes = FScratchEnvelopes[1];
            parentMarks.assign(parents, 0);
            parentEnvelopes.assign(parents * Lanes, TMinMax{});
            for (std::size_t i = 0; i < count; ++i) {
                const auto parent =
                    static_cast<std::size_t>((first + i) / LevelFanout - parentFirst);
                parentMarks[parent] |= childMarks[i];
                Merge(&parentEnvelopes[parent * Lanes], &childEnvelopes[i * Lanes], Lanes);
            }
            TUpper& upper = Upper[level];
            const auto end = static_cast<std::size_t>(parentFirst) + parents;
            if (upper.Marks.size() < end) {
                upper.Marks.resize(end, 0);
                upper.Envelopes.resize(end * Lanes, TMinMax{});
            }
            for (std::size_t p = 0; p < parents; ++p) {
                const std::size_t index = static_cast<std::size_t>(parentFirst) + p;
                upper.Marks[index] |= parentMarks[p];
                Merge(&upper.Envelopes[index * Lanes], &parentEnvelopes[p * Lanes], Lanes);
            }
            std::swap(FScratchMarks[0], FScratchMarks[1]);
            std::swap(FScratchEnvelopes[0], FScratchEnvelopes[1]);
            first = parentFirst;
            count = parents;
        }
    }
    std::vector<std::uint8_t> FScratchMarks[2];
    std::vector<TMinMax> FScratchEnvelopes[2];

    void AddMarks(const TChunkResult& chunk) {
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
            if (Marks.size() >= TLogIndex::MaxListedMarks) {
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

    void AddTotals(const TScanTotals& chunk, bool continues) {
        Totals.Words += chunk.Words;
        for (std::size_t channel = 0; channel < 16; ++channel) {
            Totals.Channels[channel].Add(chunk.Channels[channel]);
        }
        Totals.InvalidWords += chunk.InvalidWords;
        Totals.Breaks += chunk.Breaks;
        Totals.ShortTransfers += chunk.ShortTransfers;
        Totals.FillWords += chunk.FillWords;
        const auto append = [](auto& into, const auto& from) {
            for (const auto& item : from) {
                if (into.size() < 10) {
                    into.push_back(item);
                }
            }
        };
        append(Totals.FirstInvalid, chunk.FirstInvalid);
        append(Totals.FirstBreaks, chunk.FirstBreaks);
        // A run of fill that goes on from the chunk before is one run.
        std::size_t from = 0;
        if (continues && !Totals.FirstFill.empty() && !chunk.FirstFill.empty()) {
            TFillRun& last = Totals.FirstFill.back();
            if (last.Word + last.Words == chunk.FirstFill.front().Word) {
                last.Words += chunk.FirstFill.front().Words;
                from = 1;
            }
        }
        for (std::size_t i = from; i < chunk.FirstFill.size() && Totals.FirstFill.size() < 10;
             ++i) {
            Totals.FirstFill.push_back(chunk.FirstFill[i]);
        }
    }

    void Apply(const TChunkResult& chunk) {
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
            for (std::size_t lane = 0; lane < Lanes; ++lane) {
                TMinMax value = record.Lane(lane);
                value.Add(envelopes[lane]);
                record.SetLane(lane, value);
            }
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
        if (Words >= (Level0Count() + 1) * BucketWords) {
            FlushOpen();
        }
        WriteFinished();
        for (std::size_t i = 0; i * Lanes < chunk.BlockSums.size(); ++i) {
            const std::size_t block = static_cast<std::size_t>(chunk.FirstBlock) + i;
            if (Sums.size() < (block + 1) * Lanes) {
                Sums.resize((block + 1) * Lanes);
            }
            for (std::size_t lane = 0; lane < Lanes; ++lane) {
                Sums[block * Lanes + lane].Add(chunk.BlockSums[i * Lanes + lane]);
            }
        }
        AddTotals(chunk.Totals, chunk.ContinuesFill);
        AddMarks(chunk);
        Saved = false;
    }

    void Reset(const TScanPosition& start) {
        Level0.Truncate(0);
        ClearOpen();
        Upper.assign(1, TUpper{});
        Sums.clear();
        Totals = TScanTotals{};
        Marks.clear();
        MarksCut = false;
        MarksCutAt = 0;
        Words = 0;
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

    // What the tail may change: finished records from `fromBucket` on (the
    // partial tail's marks) and everything after.
    TSnapshot Take(std::uint64_t fromBucket) {
        TSnapshot snapshot;
        snapshot.Level0Count = Level0.Count();
        snapshot.StoredFrom = std::min(fromBucket, snapshot.Level0Count);
        snapshot.Stored.resize(
            static_cast<std::size_t>(snapshot.Level0Count - snapshot.StoredFrom) * RecordBytes);
        Level0.Read(snapshot.StoredFrom,
                    static_cast<std::size_t>(snapshot.Level0Count - snapshot.StoredFrom),
                    snapshot.Stored.data());
        snapshot.Open = Open;
        for (const TUpper& upper : Upper) {
            snapshot.UpperSizes.push_back(upper.Marks.size());
            if (!upper.Marks.empty()) {
                snapshot.UpperLastMarks.push_back(upper.Marks.back());
                snapshot.UpperLastEnvelopes.insert(snapshot.UpperLastEnvelopes.end(),
                                                   upper.Envelopes.end() -
                                                       static_cast<std::ptrdiff_t>(Lanes),
                                                   upper.Envelopes.end());
            } else {
                snapshot.UpperLastMarks.push_back(0);
                snapshot.UpperLastEnvelopes.insert(snapshot.UpperLastEnvelopes.end(), Lanes,
                                                   TMinMax{});
            }
        }
        snapshot.SumsSize = Sums.size();
        if (!Sums.empty()) {
            snapshot.SumsLast.assign(Sums.end() - static_cast<std::ptrdiff_t>(Lanes), Sums.end());
        }
        snapshot.Totals = Totals;
        snapshot.MarksSize = Marks.size();
        if (!Marks.empty()) {
            snapshot.MarksLast = Marks.back();
        }
        snapshot.MarksCut = MarksCut;
        snapshot.MarksCutAt = MarksCutAt;
        snapshot.Words = Words;
        return snapshot;
    }

    void Restore(const TSnapshot& snapshot) {
        Level0.Truncate(snapshot.Level0Count);
        for (std::uint64_t b = snapshot.StoredFrom; b < snapshot.Level0Count; ++b) {
            Level0.Update(b, snapshot.Stored.data() + (b - snapshot.StoredFrom) * RecordBytes);
        }
        Open = snapshot.Open;
        Upper.resize(snapshot.UpperSizes.size());
        for (std::size_t level = 0; level < Upper.size(); ++level) {
            TUpper& upper = Upper[level];
            const std::size_t size = snapshot.UpperSizes[level];
            upper.Marks.resize(size);
            upper.Envelopes.resize(size * Lanes);
            if (size != 0) {
                upper.Marks.back() = snapshot.UpperLastMarks[level];
                std::copy_n(snapshot.UpperLastEnvelopes.begin() +
                                static_cast<std::ptrdiff_t>(level * Lanes),
                            Lanes, upper.Envelopes.end() - static_cast<std::ptrdiff_t>(Lanes));
            }
        }
        Sums.resize(snapshot.SumsSize);
        if (!snapshot.SumsLast.empty()) {
            std::copy(snapshot.SumsLast.begin(), snapshot.SumsLast.end(),
                      Sums.end() - static_cast<std::ptrdiff_t>(Lanes));
        }
        Totals = snapshot.Totals;
        Marks.resize(snapshot.MarksSize);
        if (!Marks.empty()) {
            Marks.back() = snapshot.MarksLast;
        }
        MarksCut = snapshot.MarksCut;
        MarksCutAt = snapshot.MarksCutAt;
        Words = snapshot.Words;
    }

    // Level 0's records [first, first + count), the open one included.
    void ReadLevel0(std::uint64_t first, std::size_t count, std::vector<std::uint8_t>& out) {
        out.resize(count * RecordBytes);
        const std::uint64_t stored = Level0.Count();
        const auto fromStore = static_cast<std::size_t>(
            first >= stored ? 0 : std::min<std::uint64_t>(count, stored - first));
        Level0.Read(first, fromStore, out.data());
        for (std::size_t i = fromStore; i < count; ++i) {
            std::memcpy(out.data() + i * RecordBytes, Open.data(), RecordBytes);
        }
    }
};

class TLogIndex::TSink : public TScanSink {
public:
    explicit TSink(TData& data) : FData(data) {}
    void Apply(const TChunkResult& chunk) override { FData.Apply(chunk); }

private:
    TData& FData;
};

// ---------------------------------------------------------------------------
// Reading words of the log back, for the queries.

namespace {

// The words [from, to) of the log, and how each is to be taken.
class TWordReader {
public:
    TWordReader(const TLogFile& file, const TScanShape& shape, TLogIndex::TData& data)
        : FFile(file), FShape(shape), FData(data) {}

    void Read(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& words);

private:
    void ReadText(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& words);

    const TLogFile& FFile;
    const TScanShape& FShape;
    TLogIndex::TData& FData;
};

void TWordReader::Read(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& words) {
    words.clear();
    if (to <= from) {
        return;
    }
    if (IsTextFormat(FShape.Format)) {
        ReadText(from, to, words);
        return;
    }
    words.resize(static_cast<std::size_t>(to - from));
    const std::size_t bytes = words.size() * 4;
    const std::size_t got = FFile.ReadAt(from * 4, words.data(), bytes);
    words.resize(got / 4);
    if constexpr (std::endian::native == std::endian::big) {
        for (std::uint32_t& word : words) {
            word =
                (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
        }
    }
}

void TWordReader::ReadText(std::uint64_t from, std::uint64_t to,
                           std::vector<std::uint32_t>& words) {
    // From the line of the bucket that holds `from`.
    const std::uint64_t bucket = from / FData.BucketWords;
    std::vector<std::uint8_t> record;
    FData.ReadLevel0(bucket, 1, record);
    const TRecordView view{record.data()};
    if (!view.PlaceSet()) {
        return;
    }
    const TTextPlace place = view.Place();
    const std::uint32_t n = FShape.ConverterChannels();
    std::array<TSequence, 2> order{};
    for (std::size_t k = 0; k < 2; ++k) {
        if (place.Due[k] != 0xFF) {
            order[k] = TSequence{true, static_cast<std::uint8_t>((place.Due[k] + n - 1) % n), 0};
        }
    }
    const text::TTextParser parser(FShape.Format, FShape.RangeCode);
    std::uint64_t position = bucket * FData.BucketWords; // of the next word made
    std::uint64_t skip = place.WordInLine;               // words of the first row before it
    std::uint64_t offset = place.Offset;
    std::vector<char> piece;
    std::vector<std::uint32_t> made;
    text::TParsedText parsed;
    while (position < to) {
        piece.resize(TextReadPiece);
        const std::size_t got = FFile.ReadAt(offset, piece.data(), piece.size());
        piece.resize(got);
        std::size_t whole = got;
        while (whole > 0 && piece[whole - 1] != '\n') {
            --whole;
        }
        if (whole == 0) {
            return; // no whole line left
        }
        parsed.Clear();
        parser.Parse(piece.data(), whole, parsed);
        offset += whole;
        made.clear();
        if (FShape.Format == lfAllCSV) {
            for (const text::TRow& row : parsed.Rows) {
                const std::uint64_t first = position - skip + made.size();
                if (row.Kind != text::TRow::Data) {
                    made.push_back(row.Word);
                    ++order[first & 1u].Since;
                } else {
                    AppendRowWords(row, first, n, order, made);
                }
            }
        } else {
            made = parsed.Words;
        }
        // The first row's words before the bucket's first word are not ours.
        const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, made.size()));
        skip -= dropped;
        for (std::size_t i = dropped; i < made.size() && position < to; ++i, ++position) {
            if (position >= from) {
                words.push_back(made[i]);
            }
        }
    }
}

// How a word of the log is taken: sample, invalid or fill; fill and breaks
// from the index's marks.
struct TWordKinds {
    const TLogIndex::TData& Data;
    std::uint64_t TailFrom; // the partial tail's first word (none: past the end)

    // Marks overlapping [from, to), by kind bits; whether they are known
    // there one by one.
    bool Exact(std::uint64_t to) const { return !Data.MarksCut || to <= Data.MarksCutAt; }
    std::uint8_t MarksIn(std::uint64_t from, std::uint64_t to) const {
        std::uint8_t kinds = 0;
        const std::vector<TMarkRun>& marks = Data.Marks;
        auto at = std::lower_bound(
            marks.begin(), marks.end(), from,
            [](const TMarkRun& mark, std::uint64_t word) { return mark.Word < word; });
        // The run before may reach into the range.
        for (auto back = at; back != marks.begin();) {
            --back;
            if (back->Kind == MarkPartialTail) {
                continue;
            }
            if (back->Word + back->Words > from) {
                kinds |= back->Kind;
            }
            break;
        }
        for (; at != marks.end() && at->Word < to; ++at) {
            if (at->Kind != MarkPartialTail) {
                kinds |= at->Kind;
            }
        }
        if (to > TailFrom) {
            kinds |= MarkPartialTail;
        }
        return kinds;
    }
    // The fill runs overlapping [from, to), in order.
    void FillIn(std::uint64_t from, std::uint64_t to, std::vector<TFillRun>& fill) const {
        fill.clear();
        const std::vector<TMarkRun>& marks = Data.Marks;
        auto at = std::lower_bound(
            marks.begin(), marks.end(), from,
            [](const TMarkRun& mark, std::uint64_t word) { return mark.Word < word; });
        for (auto back = at; back != marks.begin();) {
            --back;
            if (back->Kind == MarkPartialTail) {
                continue;
            }
            if (back->Kind == MarkShortTransfer && back->Word + back->Words > from) {
                fill.push_back({back->Word, back->Words});
            }
            break;
        }
        for (; at != marks.end() && at->Word < to; ++at) {
            if (at->Kind == MarkShortTransfer) {
                fill.push_back({at->Word, at->Words});
            }
        }
    }
};

} // namespace

// ---------------------------------------------------------------------------

TLogIndex::TLogIndex(const QString& path, const TIndexSettings& settings,
                     const TIndexOptions& options)
    : FFile(path), FSettings(settings), FOptions(options) {
    if (FSettings.Format == lfAllCSV && !FSettings.RangeCode) {
        throw TLogError(TLogError::BadInput,
                        Quoted(path) + ": an all-channel CSV holds volts, which need the run's "
                                       "range to be read back: give the range");
    }
    if (FSettings.BufferSize % 8 != 0) {
        throw TLogError(TLogError::BadInput, "a buffer size must be a multiple of 8 bytes");
    }
    std::uint32_t channels = FSettings.Channels;
    if (IsTextFormat(FSettings.Format)) {
        std::vector<char> start(text::HeaderBytes(FSettings.Format));
        start.resize(FFile.ReadAt(0, start.data(), start.size()));
        const std::optional<text::THeader> header = text::HeaderOf(start.data(), start.size());
        if (!header || header->Format != FSettings.Format) {
            throw TLogError(TLogError::BadInput,
                            Quoted(path) + " is not a log of that format: its first line is not "
                                           "the format's header line");
        }
    }
    if (channels == 0) {
        channels = IdentifyLog(path).Channels;
        if (channels == 0) {
            throw TLogError(TLogError::BadInput, Quoted(path) + " holds no sample word yet");
        }
    }
    if (channels < 2 || channels > 16 || channels % 2 != 0) {
        throw TLogError(TLogError::BadInput, "a run's channel count is even, 2 to 16");
    }
    FSettings.Channels = channels;
    FShape = TScanShape(FSettings, channels, FSettings.RangeCode.value_or(1));
    FData = std::make_unique<TData>(FShape);

    const TLogScanner scanner(FFile, FShape);
    TScanPosition start;
    start.Bytes = scanner.DataStart();
    FData->Position = FData->Committed = start;

    if (FOptions.UseCache) {
        QString folder = FOptions.CacheFolder;
        if (folder.isEmpty()) {
            const QString base =
                QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
            if (!base.isEmpty()) {
                folder = QDir(base).filePath(QStringLiteral("daq-tools/log-index"));
            }
        }
        if (!folder.isEmpty() && QDir().mkpath(folder)) {
            FData->Folder = NativePath(folder);
            FOptions.CacheFolder = folder;
        }
    }
    FData->Level0.UseWorkingFile(FData->Folder);
    FFromCache = LoadCache();
}

TLogIndex::~TLogIndex() {
    try {
        SaveCache();
    } catch (const std::exception&) {
        // Nothing is lost but the cache.
    }
}

QString TLogIndex::CacheFile() const {
    if (FData->Folder.empty()) {
        return {};
    }
    const QString absolute = QFileInfo(FFile.Path()).absoluteFilePath();
    const QByteArray key =
        QCryptographicHash::hash(absolute.toUtf8(), QCryptographicHash::Sha1).toHex();
    return QDir(FOptions.CacheFolder).filePath(QString::fromLatin1(key) + QStringLiteral(".idx"));
}

std::uint64_t TLogIndex::Words() const {
    THold hold(FData->Lock);
    return FData->Words;
}

std::uint64_t TLogIndex::Scans() const {
    THold hold(FData->Lock);
    return (FData->Words + FShape.Channels - 1) / FShape.Channels;
}

std::uint64_t TLogIndex::LogBytes() const {
    THold hold(FData->Lock);
    return FData->LogBytes;
}

bool TLogIndex::Complete() const {
    THold hold(FData->Lock);
    return FData->Complete;
}

TTail TLogIndex::Tail() const {
    THold hold(FData->Lock);
    return FData->Tail;
}

TScanTotals TLogIndex::Totals() const {
    THold hold(FData->Lock);
    return FData->Totals;
}

double TLogIndex::VoltsOf(double counts) const {
    return CountsToVoltsExact(counts, FSettings.RangeCode.value_or(1));
}

namespace {

std::uint64_t FingerprintOf(const TLogFile& file, std::uint64_t end) {
    const std::uint64_t from = end > FingerprintBytes ? end - FingerprintBytes : 0;
    std::vector<char> bytes(static_cast<std::size_t>(end - from));
    bytes.resize(file.ReadAt(from, bytes.data(), bytes.size()));
    return store::Checksum(bytes.data(), bytes.size(), end);
}

} // namespace

TRefreshOutcome TLogIndex::Refresh(const TRefreshOptions& options) {
    TData& data = *FData;
    THold refreshing(data.RefreshLock);
    const rtl::TFileStatus status = FFile.Status();
    TRefreshOutcome outcome = TRefreshOutcome::Unchanged;
    TScanPosition start;
    TScanOptions scanOptions;
    scanOptions.Threads = FOptions.Threads;
    scanOptions.ChunkBytes = FOptions.ChunkBytes;
    scanOptions.Progress = options.Progress;
    scanOptions.Cancel = options.Cancel;
    TLogScanner scanner(FFile, FShape, scanOptions);
    start.Bytes = scanner.DataStart();

    bool reset = false;
    std::uint64_t wordsBefore = 0;
    {
        THold hold(data.Lock);
        wordsBefore = data.Words;
        const std::uint64_t committed = data.Committed.Bytes;
        if (data.Corrupt || status.Size < committed ||
            (committed > start.Bytes && FingerprintOf(FFile, committed) != data.Fingerprint)) {
            reset = true;
        } else if (data.Complete && status.Size == data.LogBytes &&
                   status.ModifiedNs == data.LogModified) {
            data.LastSeenBytes = status.Size;
            data.LastSeenModified = status.ModifiedNs;
            return TRefreshOutcome::Unchanged;
        } else if (data.Provisional) {
            if (data.Snapshot) {
                data.Restore(*data.Snapshot);
                data.Position = data.Committed;
                data.Provisional = false;
            } else {
                reset = true; // taken from a cache: nothing to go back to
            }
        }
        if (reset) {
            data.Reset(start);
            outcome = TRefreshOutcome::Rebuilt;
        }
        data.Snapshot.reset();
        data.Complete = false;
    }

    TSink sink(data);
    TScanPosition position = data.Committed;
    bool whole = false;
    try {
        whole = scanner.ReadWhole(position, status.Size, sink);
    } catch (const ECorruptCache&) {
        // A query found the index damaged while it grew: again from the start.
        THold hold(data.Lock);
        data.Reset(start);
        return TRefreshOutcome::Rebuilt;
    } catch (...) {
        THold hold(data.Lock);
        data.Position = data.Committed = position;
        throw;
    }
    const std::uint64_t fingerprint = FingerprintOf(FFile, position.Bytes);
    {
        THold hold(data.Lock);
        data.Position = data.Committed = position;
        data.Fingerprint = fingerprint;
        data.LogBytes = status.Size;
        data.LogModified = status.ModifiedNs;
        if (!whole) {
            return TRefreshOutcome::Cancelled;
        }
        // The tail may mark the last finished bucket (a cut word).
        data.Snapshot = data.Take(data.Words == 0 ? 0 : (data.Words - 1) / data.BucketWords);
    }
    const TTail tail = scanner.ReadTail(position, status.Size, sink);
    {
        THold hold(data.Lock);
        data.Position = position;
        data.Tail = tail;
        data.Provisional = position.Bytes != data.Committed.Bytes || tail.CutBytes != 0 ||
                           tail.PartialBufferWords != 0;
        data.Complete = true;
        if (outcome == TRefreshOutcome::Unchanged && data.Words != wordsBefore) {
            outcome = TRefreshOutcome::Grew;
        }
    }
    // A finished log's index is kept; a growing one's once it is quiet.
    const bool quiet =
        (status.Size == data.LastSeenBytes && status.ModifiedNs == data.LastSeenModified) ||
        QDateTime::currentMSecsSinceEpoch() * 1'000'000 - status.ModifiedNs > QuietNs;
    data.LastSeenBytes = status.Size;
    data.LastSeenModified = status.ModifiedNs;
    if (quiet) {
        SaveLocked();
    }
    return outcome;
}

// ---------------------------------------------------------------------------
// Queries.

namespace {

// The first word the partial tail mark covers (past the end: none).
std::uint64_t TailFrom(const TLogIndex::TData& data) {
    if (!data.Provisional || data.Words == 0) {
        return ~std::uint64_t{0};
    }
    if (data.Tail.PartialBufferWords != 0) {
        return data.Words - data.Tail.PartialBufferWords;
    }
    return data.Tail.CutBytes != 0 ? data.Words - 1 : ~std::uint64_t{0};
}

// The envelope of every lane over a range of words, exactly: whole buckets
// from the levels, the words at the edges from the log.
class TEnvelopeWork {
public:
    TEnvelopeWork(const TLogFile& file, const TScanShape& shape, TLogIndex::TData& data)
        : FShape(shape), FData(data), FReader(file, shape, data), FKinds{data, TailFrom(data)},
          FLanes(data.Lanes) {}

    // Adds [from, to) to lanes and marks.
    void Range(std::uint64_t from, std::uint64_t to, TMinMax* lanes, std::uint8_t& marks);
    // Adds the words [from, to) read from the log.
    void Words(std::uint64_t from, std::uint64_t to, TMinMax* lanes, std::uint8_t& marks,
               TLaneSums* sums = nullptr);
    // Adds buckets [first, end) of a level.
    void Buckets(std::size_t level, std::uint64_t first, std::uint64_t end, TMinMax* lanes,
                 std::uint8_t& marks);

    const TWordKinds& Kinds() const { return FKinds; }

private:
    const TScanShape& FShape;
    TLogIndex::TData& FData;
    TWordReader FReader;
    TWordKinds FKinds;
    std::size_t FLanes;
    std::vector<std::uint8_t> FRecords;
    // The words of the last bucket read, shared by neighbouring columns.
    std::uint64_t FCachedFrom = 0;
    std::uint64_t FCachedTo = 0;
    std::vector<std::uint32_t> FCached;
    std::vector<std::uint32_t> FWords;
    std::vector<TFillRun> FFill;
};

void TEnvelopeWork::Buckets(std::size_t level, std::uint64_t first, std::uint64_t end,
                            TMinMax* lanes, std::uint8_t& marks) {
    if (first >= end) {
        return;
    }
    if (level == 0) {
        FData.ReadLevel0(first, static_cast<std::size_t>(end - first), FRecords);
        for (std::size_t i = 0; i < end - first; ++i) {
            const TRecordView record{FRecords.data() + i * FData.RecordBytes};
            marks |= record.Marks();
            for (std::size_t lane = 0; lane < FLanes; ++lane) {
                lanes[lane].Add(record.Lane(lane));
            }
        }
        return;
    }
    const TLogIndex::TData::TUpper& upper = FData.Upper[level - 1];
    for (std::uint64_t b = first; b < end; ++b) {
        marks |= upper.Marks[static_cast<std::size_t>(b)];
        Merge(lanes, &upper.Envelopes[static_cast<std::size_t>(b) * FLanes], FLanes);
    }
}

void TEnvelopeWork::Words(std::uint64_t from, std::uint64_t to, TMinMax* lanes, std::uint8_t& marks,
                          TLaneSums* sums) {
    if (from >= to) {
        return;
    }
    const std::vector<std::uint32_t>* words = &FWords;
    std::uint64_t base = from;
    if (to - from <= FData.BucketWords) {
        // Read the whole bucket (or two) once for the columns that share it.
        if (from < FCachedFrom || to > FCachedTo) {
            FCachedFrom = from / FData.BucketWords * FData.BucketWords;
            FCachedTo = std::min(FData.Words, (to + FData.BucketWords - 1) / FData.BucketWords *
                                                  FData.BucketWords);
            FReader.Read(FCachedFrom, FCachedTo, FCached);
            FCachedTo = FCachedFrom + FCached.size();
        }
        words = &FCached;
        base = FCachedFrom;
    } else {
        FReader.Read(from, to, FWords);
    }
    to = std::min(to, base + words->size());
    const bool exact = FKinds.Exact(to);
    if (exact) {
        marks |= FKinds.MarksIn(from, to);
    }
    FKinds.FillIn(from, to, FFill);
    std::size_t fill = 0;
    for (std::uint64_t p = from; p < to; ++p) {
        while (fill < FFill.size() && FFill[fill].Word + FFill[fill].Words <= p) {
            ++fill;
        }
        const std::uint32_t word = (*words)[static_cast<std::size_t>(p - base)];
        if (fill < FFill.size() && FFill[fill].Word <= p) {
            continue; // fill
        }
        if (IsInvalidWord(word)) {
            continue;
        }
        if (!exact && word == 0) {
            // Past the listed marks a zero word in a bucket with fill may be
            // fill: the bucket's marks tell, the word is left out.
            std::vector<std::uint8_t> record;
            FData.ReadLevel0(p / FData.BucketWords, 1, record);
            if ((TRecordView{record.data()}.Marks() & MarkShortTransfer) != 0) {
                continue;
            }
        }
        const std::uint32_t channel =
            ConverterChannel(word) + 8 * static_cast<std::uint32_t>(p & 1u);
        const std::int8_t lane = FShape.LaneOf[channel];
        if (lane < 0) {
            continue;
        }
        const std::int32_t counts = CountsOf(word);
        lanes[lane].Add(counts);
        if (sums != nullptr) {
            TLaneSums& laneSums = sums[lane];
            ++laneSums.Samples;
            laneSums.Sum += counts;
            laneSums.SumSquares += static_cast<std::uint64_t>(counts * counts);
        }
    }
    if (!exact) {
        // Marks past the listed ones: those of the buckets.
        for (std::uint64_t b = from / FData.BucketWords; b <= (to - 1) / FData.BucketWords; ++b) {
            std::vector<std::uint8_t> record;
            FData.ReadLevel0(b, 1, record);
            marks |= TRecordView{record.data()}.Marks();
        }
    }
}

void TEnvelopeWork::Range(std::uint64_t from, std::uint64_t to, TMinMax* lanes,
                          std::uint8_t& marks) {
    to = std::min(to, FData.Words);
    if (from >= to) {
        return;
    }
    const std::uint64_t bucketWords = FData.BucketWords;
    std::uint64_t lo = (from + bucketWords - 1) / bucketWords;
    std::uint64_t hi = to / bucketWords;
    if (to == FData.Words) {
        hi = FData.Level0Buckets(); // the open bucket, partial, is whole as far as it goes
    }
    if (lo >= hi) {
        Words(from, to, lanes, marks);
        return;
    }
    Words(from, lo * bucketWords, lanes, marks);
    if (hi * bucketWords < to) {
        Words(hi * bucketWords, to, lanes, marks);
    }
    // The whole buckets, from the coarsest level that covers them.
    const std::size_t top = FData.Upper.size();
    for (std::size_t level = 0; lo < hi; ++level) {
        if (level == top) {
            Buckets(level, lo, hi, lanes, marks);
            break;
        }
        const std::uint64_t nextLo =
            std::min(hi, (lo + LevelFanout - 1) / LevelFanout * LevelFanout);
        Buckets(level, lo, nextLo, lanes, marks);
        lo = nextLo;
        const std::uint64_t prevHi = std::max(lo, hi / LevelFanout * LevelFanout);
        Buckets(level, prevHi, hi, lanes, marks);
        hi = prevHi;
        lo /= LevelFanout;
        hi /= LevelFanout;
    }
}

} // namespace

std::vector<std::vector<TColumn>> TLogIndex::Envelopes(std::uint64_t firstScan,
                                                       std::uint64_t endScan, std::size_t columns,
                                                       TPrecision precision) const {
    TData& data = *FData;
    const std::size_t lanes = data.Lanes;
    std::vector<std::vector<TColumn>> result(lanes, std::vector<TColumn>(columns));
    if (columns == 0 || endScan <= firstScan) {
        return result;
    }
    THold hold(data.Lock);
    if (data.Corrupt) {
        return result;
    }
    const std::uint64_t channels = FShape.Channels;
    const std::uint64_t span = endScan - firstScan;
    const auto edge = [&](std::size_t k) { return firstScan + span * k / columns; };
    std::vector<TMinMax> values(lanes);
    const auto store = [&](std::size_t k, std::uint8_t marks) {
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            result[lane][k] = TColumn{values[lane].Min, values[lane].Max, marks};
        }
    };
    try {
        // Pixel: the coarsest level with buckets at most half a column wide.
        std::size_t level = 0;
        bool pixel = false;
        if (precision == TPrecision::Pixel) {
            const double width = static_cast<double>(span) / static_cast<double>(columns);
            for (std::size_t l = 0; l <= data.Upper.size(); ++l) {
                if (2.0 * static_cast<double>(BucketScansAt(l)) <= width) {
                    level = l;
                    pixel = true;
                }
            }
        }
        TEnvelopeWork work(FFile, FShape, data);
        if (!pixel) {
            for (std::size_t k = 0; k < columns; ++k) {
                std::fill(values.begin(), values.end(), TMinMax{});
                std::uint8_t marks = 0;
                work.Range(edge(k) * channels, edge(k + 1) * channels, values.data(), marks);
                store(k, marks);
            }
            return result;
        }
        const std::uint64_t bucketScans = BucketScansAt(level);
        const std::uint64_t buckets =
            level == 0 ? data.Level0Buckets() : data.Upper[level - 1].Marks.size();
        const auto snapped = [&](std::size_t k) {
            return std::min(buckets, (edge(k) + bucketScans / 2) / bucketScans);
        };
        for (std::size_t k = 0; k < columns; ++k) {
            std::fill(values.begin(), values.end(), TMinMax{});
            std::uint8_t marks = 0;
            work.Buckets(level, snapped(k), snapped(k + 1), values.data(), marks);
            store(k, marks);
        }
    } catch (const ECorruptCache&) {
        data.Corrupt = true;
        return std::vector<std::vector<TColumn>>(lanes, std::vector<TColumn>(columns));
    }
    return result;
}

std::size_t TLogIndex::Levels() const {
    THold hold(FData->Lock);
    return 1 + FData->Upper.size();
}

std::uint64_t TLogIndex::BucketScansOf(std::size_t level) {
    return BucketScansAt(level);
}

std::vector<TColumn> TLogIndex::LevelBuckets(std::size_t level, std::uint64_t first,
                                             std::size_t count) const {
    TData& data = *FData;
    THold hold(data.Lock);
    std::vector<TColumn> result;
    if (level > data.Upper.size()) {
        return result;
    }
    const std::uint64_t buckets =
        level == 0 ? data.Level0Buckets() : data.Upper[level - 1].Marks.size();
    if (first >= buckets) {
        return result;
    }
    count = static_cast<std::size_t>(std::min<std::uint64_t>(count, buckets - first));
    result.resize(count * data.Lanes);
    try {
        TEnvelopeWork work(FFile, FShape, data);
        std::vector<TMinMax> values(data.Lanes);
        for (std::size_t i = 0; i < count; ++i) {
            std::fill(values.begin(), values.end(), TMinMax{});
            std::uint8_t marks = 0;
            work.Buckets(level, first + i, first + i + 1, values.data(), marks);
            for (std::size_t lane = 0; lane < data.Lanes; ++lane) {
                result[i * data.Lanes + lane] = TColumn{values[lane].Min, values[lane].Max, marks};
            }
        }
    } catch (const ECorruptCache&) {
        data.Corrupt = true;
        result.clear();
    }
    return result;
}

std::vector<TColumn> TLogIndex::Envelope(std::uint32_t channel, std::uint64_t firstScan,
                                         std::uint64_t endScan, std::size_t columns,
                                         TPrecision precision) const {
    if (channel >= 16 || FShape.LaneOf[channel] < 0) {
        throw std::invalid_argument("channel " + std::to_string(channel) +
                                    " is not one of the run");
    }
    return std::move(Envelopes(firstScan, endScan, columns,
                               precision)[static_cast<std::size_t>(FShape.LaneOf[channel])]);
}

std::vector<TStatistics> TLogIndex::Statistics(std::uint64_t firstScan,
                                               std::uint64_t endScan) const {
    TData& data = *FData;
    const std::size_t lanes = data.Lanes;
    std::vector<TStatistics> result(lanes);
    THold hold(data.Lock);
    if (data.Corrupt) {
        return result;
    }
    const std::uint64_t from = firstScan * FShape.Channels;
    const std::uint64_t to = std::min(endScan * FShape.Channels, data.Words);
    if (from >= to) {
        return result;
    }
    try {
        TEnvelopeWork work(FFile, FShape, data);
        std::vector<TMinMax> extremes(lanes);
        std::uint8_t marks = 0;
        work.Range(from, to, extremes.data(), marks);
        // Sums: whole blocks from the index, the edges from the log.
        std::vector<TLaneSums> sums(lanes);
        std::vector<TMinMax> unused(lanes);
        const std::uint64_t blockWords = data.BlockWords;
        const std::uint64_t lo = (from + blockWords - 1) / blockWords;
        std::uint64_t hi = to / blockWords;
        if (lo >= hi) {
            work.Words(from, to, unused.data(), marks, sums.data());
        } else {
            work.Words(from, lo * blockWords, unused.data(), marks, sums.data());
            work.Words(hi * blockWords, to, unused.data(), marks, sums.data());
            for (std::uint64_t block = lo; block < hi; ++block) {
                for (std::size_t lane = 0; lane < lanes; ++lane) {
                    sums[lane].Add(data.Sums[static_cast<std::size_t>(block) * lanes + lane]);
                }
            }
        }
        for (std::size_t lane = 0; lane < lanes; ++lane) {
            TStatistics& statistics = result[lane];
            statistics.Samples = sums[lane].Samples;
            statistics.Sum = sums[lane].Sum;
            statistics.SumSquares.Add(sums[lane].SumSquares);
            if (!extremes[lane].Empty()) {
                statistics.Minimum = extremes[lane].Min;
                statistics.Maximum = extremes[lane].Max;
            }
        }
    } catch (const ECorruptCache&) {
        data.Corrupt = true;
        return std::vector<TStatistics>(lanes);
    }
    return result;
}

TStatistics TLogIndex::Statistics(std::uint32_t channel, std::uint64_t firstScan,
                                  std::uint64_t endScan) const {
    if (channel >= 16 || FShape.LaneOf[channel] < 0) {
        throw std::invalid_argument("channel " + std::to_string(channel) +
                                    " is not one of the run");
    }
    return Statistics(firstScan, endScan)[static_cast<std::size_t>(FShape.LaneOf[channel])];
}

std::vector<TSampleWord> TLogIndex::Samples(std::uint64_t firstScan, std::uint64_t endScan) const {
    TData& data = *FData;
    std::vector<TSampleWord> result;
    THold hold(data.Lock);
    endScan = std::min(endScan, firstScan + MaxSampleScans);
    const std::uint64_t from = firstScan * FShape.Channels;
    const std::uint64_t to = std::min(endScan * FShape.Channels, data.Words);
    if (data.Corrupt || from >= to) {
        return result;
    }
    std::vector<std::uint32_t> words;
    TWordReader reader(FFile, FShape, data);
    reader.Read(from, to, words);
    const TWordKinds kinds{data, ~std::uint64_t{0}};
    std::vector<TFillRun> fill;
    kinds.FillIn(from, to, fill);
    const bool exact = kinds.Exact(to);
    std::size_t f = 0;
    result.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::uint64_t p = from + i;
        const std::uint32_t word = words[i];
        while (f < fill.size() && fill[f].Word + fill[f].Words <= p) {
            ++f;
        }
        TSampleWord sample;
        sample.Word = p;
        if ((f < fill.size() && fill[f].Word <= p) ||
            (!exact && word == 0 && p >= data.MarksCutAt)) {
            sample.Kind = TSampleWord::Fill;
        } else if (IsInvalidWord(word)) {
            sample.Kind = TSampleWord::Invalid;
        } else {
            sample.Channel = static_cast<std::uint8_t>(ConverterChannel(word) +
                                                       8 * static_cast<std::uint32_t>(p & 1u));
            sample.Counts = CountsOf(word);
        }
        result.push_back(sample);
    }
    return result;
}

namespace {

TMark MarkOf(const TMarkRun& run, std::uint32_t channels) {
    TMark mark;
    mark.Word = run.Word;
    mark.Scan = run.Word / channels;
    mark.Words = run.Words;
    mark.Kind = run.Kind;
    mark.Found = run.Found;
    mark.Expected = run.Expected;
    return mark;
}

} // namespace

std::vector<TMark> TLogIndex::Marks(std::uint64_t firstScan, std::uint64_t endScan,
                                    std::size_t limit) const {
    TData& data = *FData;
    std::vector<TMark> result;
    THold hold(data.Lock);
    const std::uint64_t channels = FShape.Channels;
    const std::uint64_t from = firstScan * channels;
    const std::uint64_t to = endScan * channels;
    auto at =
        std::lower_bound(data.Marks.begin(), data.Marks.end(), from,
                         [](const TMarkRun& mark, std::uint64_t word) { return mark.Word < word; });
    for (; at != data.Marks.end() && at->Word < to && result.size() < limit; ++at) {
        result.push_back(MarkOf(*at, FShape.Channels));
    }
    if (data.MarksCut && result.size() < limit && to > data.MarksCutAt) {
        // Past the listed marks: per bucket.
        try {
            std::vector<std::uint8_t> record;
            for (std::uint64_t b = std::max(from, data.MarksCutAt) / data.BucketWords;
                 b < data.Level0Buckets() && b * data.BucketWords < to && result.size() < limit;
                 ++b) {
                if ((b + 1) % LevelFanout == 0 || b % LevelFanout == 0) {
                    // Skip groups of 16 without a mark.
                    const std::size_t group = static_cast<std::size_t>(b / LevelFanout);
                    if (b % LevelFanout == 0 && group < data.Upper[0].Marks.size() &&
                        data.Upper[0].Marks[group] == 0) {
                        b += LevelFanout - 1;
                        continue;
                    }
                }
                data.ReadLevel0(b, 1, record);
                const std::uint8_t marks = TRecordView{record.data()}.Marks();
                if (marks != 0) {
                    TMark mark;
                    mark.Word = b * data.BucketWords;
                    mark.Scan = mark.Word / channels;
                    mark.Words = static_cast<std::uint32_t>(data.BucketWords);
                    mark.Kind = marks;
                    mark.Approximate = true;
                    result.push_back(mark);
                }
            }
        } catch (const ECorruptCache&) {
            data.Corrupt = true;
        }
    }
    return result;
}

std::optional<TMark> TLogIndex::NextMark(std::uint64_t scan) const {
    const std::uint64_t scans = Scans();
    const std::vector<TMark> marks = Marks(scan + 1, std::max(scans, scan + 1) + 1, 1);
    if (marks.empty()) {
        return std::nullopt;
    }
    return marks.front();
}

std::optional<TMark> TLogIndex::PreviousMark(std::uint64_t scan) const {
    TData& data = *FData;
    THold hold(data.Lock);
    const std::uint64_t before = scan * FShape.Channels;
    if (data.MarksCut && before > data.MarksCutAt) {
        try {
            std::vector<std::uint8_t> record;
            for (std::uint64_t b = (before - 1) / data.BucketWords + 1;
                 b-- > data.MarksCutAt / data.BucketWords;) {
                data.ReadLevel0(b, 1, record);
                const std::uint8_t marks = TRecordView{record.data()}.Marks();
                if (marks != 0) {
                    TMark mark;
                    mark.Word = b * data.BucketWords;
                    mark.Scan = mark.Word / FShape.Channels;
                    mark.Words = static_cast<std::uint32_t>(data.BucketWords);
                    mark.Kind = marks;
                    mark.Approximate = true;
                    return mark;
                }
            }
        } catch (const ECorruptCache&) {
            data.Corrupt = true;
            return std::nullopt;
        }
    }
    auto at =
        std::lower_bound(data.Marks.begin(), data.Marks.end(), before,
                         [](const TMarkRun& mark, std::uint64_t word) { return mark.Word < word; });
    if (at == data.Marks.begin()) {
        return std::nullopt;
    }
    return MarkOf(*std::prev(at), FShape.Channels);
}

// ---------------------------------------------------------------------------
// The cache file.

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
    return totals;
}

struct TCacheHeader {
    std::uint64_t LogSize = 0;
    std::int64_t LogModified = 0;
    std::uint64_t MetaOffset = 0;
    std::uint64_t MetaBytes = 0;
    std::uint64_t MetaChecksum = 0;
    std::uint64_t Level0Count = 0;
    std::uint32_t RecordBytes = 0;
    std::uint32_t BlockRecords = 0;

    std::vector<std::uint8_t> Bytes() const {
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
    static std::optional<TCacheHeader> From(const std::uint8_t* bytes) {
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
};

} // namespace

namespace {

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

bool TLogIndex::SaveCache() {
    THold refreshing(FData->RefreshLock);
    return SaveLocked();
}

bool TLogIndex::SaveLocked() {
    TData& data = *FData;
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
        for (const TData::TUpper& upper : data.Upper) {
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
    TData& data = *FData;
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
        for (TData::TUpper& upper : data.Upper) {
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
