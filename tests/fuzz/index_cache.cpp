// Index cache files: a log and a cache file of it whose fields the fuzzer
// changes one at a time (a structure-aware mutator: the file is taken apart
// by the cache format's own code, a size, count, offset, position or list
// is changed, and the file is put together again), and whose checksums the
// target makes hold, so that every check behind them is reached. Whatever
// the file holds, the index opened with it answers every query without a
// fault; an index that did not take the file builds itself as one that
// never saw it; and one that took it follows the log as it grows.
//
// Input: one byte of settings, the log's size (4 bytes, little-endian), the
// log, then the cache file. Settings: bit 0 level 0 checked block by block
// as it is read (else at once), bit 1 the log grows after the opening, bit
// 2 two threads. The index reads the log with the reading settings the
// file names (where they are ones it takes), so that the file is not
// refused for naming others.
#include "index_fuzz.h"

#include "logread/IndexCache.h"
#include "logread/LogIndex.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace {

using namespace logread;
namespace cache = logread::cache;
using indexfuzz::Require;
using Bytes = std::vector<std::uint8_t>;

struct TInput {
    std::uint8_t Settings = 0;
    Bytes Log;
    Bytes Cache;
};

std::optional<TInput> InputOf(const std::uint8_t* data, std::size_t size) {
    if (size < 5) {
        return std::nullopt;
    }
    std::uint32_t logBytes;
    std::memcpy(&logBytes, data + 1, 4);
    if (logBytes > size - 5) {
        return std::nullopt;
    }
    TInput input;
    input.Settings = data[0];
    input.Log.assign(data + 5, data + 5 + logBytes);
    input.Cache.assign(data + 5 + logBytes, data + size);
    return input;
}

Bytes BytesOf(const TInput& input) {
    Bytes bytes(5);
    bytes[0] = input.Settings;
    const auto logBytes = static_cast<std::uint32_t>(input.Log.size());
    std::memcpy(bytes.data() + 1, &logBytes, 4);
    bytes.insert(bytes.end(), input.Log.begin(), input.Log.end());
    bytes.insert(bytes.end(), input.Cache.begin(), input.Cache.end());
    return bytes;
}

// A cache file taken apart by the format's code: where the header says
// the meta is, if it is there and can be read.
struct TParts {
    cache::TCacheHeader Header;
    Bytes Level0;             // from the level-0 offset to the regions (or the meta)
    Bytes Regions;            // to the meta, where its counts could not place them
    bool RegionsRead = false; // else in Meta.Upper and Meta.Sums
    std::size_t Lanes = 0;    // as the records' size was when taken apart
    cache::TCacheMeta Meta;
    Bytes After; // after the meta
};

std::optional<TParts> PartsOf(const Bytes& file) {
    if (file.size() < cache::Level0Offset) {
        return std::nullopt;
    }
    TParts parts;
    parts.Header = cache::TCacheHeader::FieldsOf(file.data());
    const cache::TCacheHeader& header = parts.Header;
    const std::uint32_t recordBytes = header.RecordBytes;
    if (header.MetaOffset < cache::Level0Offset || header.MetaOffset > file.size() ||
        header.MetaBytes > file.size() - header.MetaOffset || recordBytes < 16 ||
        recordBytes > 16 + 4 * 16 || recordBytes % 4 != 0) {
        return std::nullopt;
    }
    const std::size_t lanes = (recordBytes - 16) / 4;
    parts.Lanes = lanes;
    try {
        parts.Meta = cache::MetaOf(file.data() + header.MetaOffset,
                                   static_cast<std::size_t>(header.MetaBytes), lanes);
    } catch (const store::ECorruptCache&) {
        return std::nullopt;
    }
    const auto metaAt = static_cast<std::ptrdiff_t>(header.MetaOffset);
    const auto metaEnd = static_cast<std::ptrdiff_t>(header.MetaOffset + header.MetaBytes);
    // Level 0 up to where its count ends it, the regions after it.
    const std::uint64_t level0Bytes = header.MetaOffset - cache::Level0Offset;
    const std::uint64_t regionsAt = header.Level0Count <= level0Bytes / recordBytes
                                        ? cache::Level0Offset + header.Level0Count * recordBytes
                                        : header.MetaOffset;
    parts.Level0.assign(file.begin() + static_cast<std::ptrdiff_t>(cache::Level0Offset),
                        file.begin() + static_cast<std::ptrdiff_t>(regionsAt));
    parts.Regions.assign(file.begin() + static_cast<std::ptrdiff_t>(regionsAt),
                         file.begin() + metaAt);
    try {
        cache::ReadRegions(parts.Regions.data(), parts.Regions.size(), lanes, parts.Meta);
        parts.RegionsRead = cache::RegionBytes(parts.Meta, lanes).size() == parts.Regions.size();
    } catch (const store::ECorruptCache&) {
    }
    if (!parts.RegionsRead) {
        parts.Meta.Upper.clear();
        parts.Meta.Sums.clear();
    }
    parts.After.assign(file.begin() + metaEnd, file.end());
    return parts;
}

// The regions' bytes: those read, with the meta's counts made theirs, or
// the bytes as they were.
Bytes RegionsOf(TParts& parts) {
    if (!parts.RegionsRead) {
        return parts.Regions;
    }
    const std::size_t lanes = std::max<std::size_t>(1, parts.Lanes);
    cache::TCacheMeta& meta = parts.Meta;
    meta.UpperCounts.clear();
    for (const TIndexData::TUpper& upper : meta.Upper) {
        meta.UpperCounts.push_back(upper.Marks.size());
    }
    meta.SumsBlocks = meta.Sums.size() / lanes;
    return cache::RegionBytes(meta, lanes);
}

// Put together again: where the meta was placed after the regions and ran
// to the end, the header says where it is now; else the header's offset
// and size are kept as they were.
Bytes FileOf(TParts parts, bool place) {
    const Bytes regions = RegionsOf(parts);
    const Bytes meta = cache::MetaBytes(parts.Meta);
    if (place) {
        parts.Header.MetaOffset = cache::Level0Offset + parts.Level0.size() + regions.size();
        parts.Header.MetaBytes = meta.size();
    }
    Bytes file = parts.Header.Bytes();
    file.resize(cache::Level0Offset, 0);
    file.insert(file.end(), parts.Level0.begin(), parts.Level0.end());
    file.insert(file.end(), regions.begin(), regions.end());
    file.insert(file.end(), meta.begin(), meta.end());
    file.insert(file.end(), parts.After.begin(), parts.After.end());
    cache::Seal(file);
    return file;
}

bool Placed(const TParts& parts) {
    return parts.Header.MetaOffset ==
               cache::Level0Offset + parts.Level0.size() + parts.Regions.size() &&
           parts.After.empty();
}

// ---------------------------------------------------------------------------
// The mutator: one field of the file changed.

class TTweaker {
public:
    explicit TTweaker(unsigned seed) : FRandom(seed) {}

    std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : FRandom() % n; }

    // A number changed as sizes and counts go wrong: by one or a few, to
    // zero, doubled, halved, a power of two, all ones, or another field's.
    template <class T> void Number(T& value, std::uint64_t related) {
        std::uint64_t v = static_cast<std::uint64_t>(value);
        switch (Below(11)) {
        case 0:
            ++v;
            break;
        case 1:
            --v;
            break;
        case 2:
            v += 1 + Below(64);
            break;
        case 3:
            v -= 1 + Below(64);
            break;
        case 4:
            v = 0;
            break;
        case 5:
            v *= 2;
            break;
        case 6:
            v /= 2;
            break;
        case 7:
            v = std::uint64_t{1} << Below(64);
            break;
        case 8:
            v = ~std::uint64_t{0};
            break;
        case 9:
            v = related + Below(3) - 1;
            break;
        default:
            v = FRandom();
            break;
        }
        value = static_cast<T>(v);
    }

    template <class T> void Resize(std::vector<T>& list, std::size_t unit, const T& fill) {
        const std::size_t units = list.size() / std::max<std::size_t>(unit, 1);
        std::size_t size = units;
        switch (Below(4)) {
        case 0:
            size = units + 1;
            break;
        case 1:
            size = units == 0 ? 0 : units - 1;
            break;
        case 2:
            size = units + 1 + Below(17);
            break;
        default:
            size = units - std::min<std::size_t>(units, 1 + Below(17));
            break;
        }
        list.resize(size * std::max<std::size_t>(unit, 1) + (Below(8) == 0 ? 1 : 0), fill);
    }

    void Meta(TParts& parts) {
        cache::TCacheMeta& meta = parts.Meta;
        const std::size_t lanes = std::max<std::size_t>(1, meta.Channels % 17);
        const std::uint64_t words = meta.Words;
        switch (Below(32)) {
        case 0:
            Number(meta.Words, meta.Position.Words);
            break;
        case 1:
            Number(meta.Position.Bytes, parts.Header.LogSize);
            break;
        case 2:
            Number(meta.Position.Words, words);
            break;
        case 3:
            Number(meta.Committed.Bytes, meta.Position.Bytes);
            break;
        case 4:
            Number(meta.Committed.Words, words);
            break;
        case 5:
            Number(meta.Tail.WholeBytes, meta.Committed.Bytes);
            break;
        case 6:
            Number(meta.Tail.PartialBufferWords, words - meta.Committed.Words);
            break;
        case 7:
            Number(meta.Tail.CutBytes, 0);
            break;
        case 8:
            meta.Provisional = !meta.Provisional;
            break;
        case 9:
            meta.MarksCut = !meta.MarksCut;
            break;
        case 10:
            Number(meta.MarksCutAt, words);
            break;
        case 11: {
            TSequence& sequence = meta.Position.State.Sequence[Below(2)];
            Number(sequence.Last, 0);
            Number(sequence.Since, 0);
            sequence.Known = !sequence.Known;
            break;
        }
        case 12:
            Number(meta.Position.State.FillUntil, words);
            break;
        case 13:
            if (meta.Upper.empty() || Below(3) == 0) {
                Resize(meta.Upper, 1, TIndexData::TUpper{});
            } else {
                TIndexData::TUpper& upper = meta.Upper[Below(meta.Upper.size())];
                Resize(upper.Marks, 1, std::uint8_t{0});
                upper.Envelopes.resize(upper.Marks.size() * lanes + (Below(8) == 0 ? 1 : 0));
            }
            break;
        case 14:
            if (!meta.Upper.empty()) {
                TIndexData::TUpper& upper = meta.Upper[Below(meta.Upper.size())];
                if (!upper.Marks.empty()) {
                    upper.Marks[Below(upper.Marks.size())] = static_cast<std::uint8_t>(FRandom());
                }
            }
            break;
        case 15:
            Resize(meta.Sums, lanes, TLaneSums{});
            break;
        case 16:
            if (!meta.Sums.empty()) {
                Number(meta.Sums[Below(meta.Sums.size())].Samples, 0);
            }
            break;
        case 17:
            Number(meta.Totals.Words, words);
            break;
        case 18:
            Number(meta.Totals.Channels[Below(16)].Samples, words);
            break;
        case 19:
            Number(meta.Totals.InvalidWords, words);
            break;
        case 20:
            Resize(meta.Totals.FirstInvalid, 1, words);
            break;
        case 21:
            Resize(meta.Totals.FirstFill, 1, TFillRun{words, 1});
            break;
        case 22:
            Resize(meta.Marks, 1, TMarkRun{words, 1, MarkBreak, 0, 1, 0});
            break;
        case 23:
            if (!meta.Marks.empty()) {
                TMarkRun& mark = meta.Marks[Below(meta.Marks.size())];
                switch (Below(4)) {
                case 0:
                    Number(mark.Word, words);
                    break;
                case 1:
                    Number(mark.Words, 0);
                    break;
                case 2:
                    mark.Kind = static_cast<std::uint8_t>(1u << Below(8));
                    break;
                default:
                    mark.Found = static_cast<std::int8_t>(FRandom());
                    break;
                }
            }
            break;
        case 24:
            if (meta.Marks.size() >= 2) {
                std::swap(meta.Marks[Below(meta.Marks.size())],
                          meta.Marks[Below(meta.Marks.size())]);
            }
            break;
        case 25:
            Resize(meta.BlockChecksums, 1, std::uint64_t{0});
            break;
        case 26:
            if (!meta.Open.empty()) {
                meta.Open[Below(meta.Open.size())] = static_cast<std::uint8_t>(FRandom());
            }
            break;
        case 27:
            Number(meta.Channels, 0);
            break;
        case 28:
            Number(meta.BufferSize, 2048);
            break;
        case 29:
            Resize(meta.Realignments, 1, TRealignment{words / 2, 1});
            break;
        case 30:
            if (!meta.Realignments.empty()) {
                TRealignment& realignment = meta.Realignments[Below(meta.Realignments.size())];
                if (Below(2) == 0) {
                    Number(realignment.Word, words);
                } else {
                    Number(realignment.Shift, meta.Position.State.Shift);
                }
            } else {
                Number(meta.Position.State.Shift, 0);
            }
            break;
        default: {
            // A level-0 record (its marks and place included) or the records' count.
            const std::size_t recordBytes = std::max<std::uint32_t>(1, parts.Header.RecordBytes);
            if (Below(2) == 0 || parts.Level0.empty()) {
                Resize(parts.Level0, recordBytes, std::uint8_t{0});
            } else {
                parts.Level0[Below(parts.Level0.size())] = static_cast<std::uint8_t>(FRandom());
            }
            break;
        }
        }
    }

    void Header(cache::TCacheHeader& header, std::uint64_t fileBytes) {
        switch (Below(6)) {
        case 0:
            Number(header.Level0Count, (fileBytes - cache::Level0Offset) / 80);
            break;
        case 1:
            Number(header.MetaOffset, fileBytes);
            break;
        case 2:
            Number(header.MetaBytes, fileBytes - header.MetaOffset);
            break;
        case 3:
            Number(header.RecordBytes, 16);
            break;
        case 4:
            Number(header.BlockRecords, header.Level0Count);
            break;
        default:
            Number(header.Version, 1);
            break;
        }
    }

private:
    std::minstd_rand FRandom;
};

// ---------------------------------------------------------------------------

struct TPlace {
    QTemporaryDir Folder;
    QString Log;
    QString CacheFolder;
    QString CacheFile;
};

TPlace& Place() {
    static TPlace place;
    return place;
}

// The reading settings a file names, where they are ones an index takes.
TIndexSettings SettingsOf(const std::optional<TParts>& parts) {
    TIndexSettings settings;
    settings.Format = lfRaw;
    settings.Channels = 16;
    if (!parts) {
        return settings;
    }
    const cache::TCacheMeta& meta = parts->Meta;
    if ((meta.Format == lfRaw || IsTextFormat(meta.Format)) && meta.Channels >= 2 &&
        meta.Channels <= 16 && meta.Channels % 2 == 0 && meta.BufferSize % 8 == 0 &&
        meta.BufferSize <= (1u << 24) && meta.RangeCode >= -1 && meta.RangeCode < 8 &&
        !(meta.Format == lfAllCSV && meta.RangeCode < 0)) {
        settings.Format = meta.Format;
        settings.Channels = meta.Channels;
        settings.BufferSize = meta.BufferSize;
        if (meta.RangeCode >= 0) {
            settings.RangeCode = static_cast<std::uint32_t>(meta.RangeCode);
        }
    }
    return settings;
}

void Write(const QString& path, const Bytes& bytes, bool append = false) {
    QFile file(path);
    Require(file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate));
    Require(file.write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size()));
}

// Every kind of query over the whole log and parts of it.
void AskEverything(const TLogIndex& index) {
    const std::uint64_t scans = index.Scans();
    for (std::uint8_t kind = 0; kind < 8; ++kind) {
        for (const std::uint16_t from : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{13107},
                                         std::uint16_t{32768}, std::uint16_t{65534}}) {
            indexfuzz::Ask(index, {kind, from, 65535});
            indexfuzz::Ask(index, {static_cast<std::uint8_t>(kind | 8u), from,
                                   static_cast<std::uint16_t>(from / 2 + 1)});
        }
    }
    index.Envelopes(0, scans, 1, TPrecision::Pixel);
    index.Envelopes(0, scans + 1, 3 * scans + 1, TPrecision::Exact);
    index.Marks(0, scans + 1, 100000);
    for (std::size_t level = 0; level < index.Levels(); ++level) {
        index.LevelBuckets(level, 0, 1u << 16);
    }
}

} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t maxSize, unsigned int seed) {
    TTweaker tweak(seed);
    std::optional<TInput> input = InputOf(data, size);
    std::optional<TParts> parts;
    if (input) {
        parts = PartsOf(input->Cache);
    }
    if (!parts || tweak.Below(4) == 0) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    const bool placed = Placed(*parts);
    switch (tweak.Below(8)) {
    case 0:
        tweak.Header(parts->Header, input->Cache.size());
        break;
    case 1:
        // The log itself (the file then says less of it).
        input->Log.resize(input->Log.size() + 16);
        input->Log.resize(
            LLVMFuzzerMutate(input->Log.data(), input->Log.size() - 16, input->Log.size()));
        break;
    case 2:
        input->Settings = static_cast<std::uint8_t>(input->Settings ^ (1u << tweak.Below(3)));
        break;
    default:
        tweak.Meta(*parts);
        break;
    }
    input->Cache = FileOf(*parts, placed && tweak.Below(8) != 0);
    const Bytes bytes = BytesOf(*input);
    if (bytes.size() > maxSize) {
        return LLVMFuzzerMutate(data, size, maxSize);
    }
    std::memcpy(data, bytes.data(), bytes.size());
    return bytes.size();
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    TPlace& place = Place();
    const std::optional<TInput> input = InputOf(data, size);
    if (!input || !place.Folder.isValid()) {
        return 0;
    }
    if (place.Log.isEmpty()) {
        place.Log = QDir(place.Folder.path()).filePath(QStringLiteral("log 62500 Hz @ 1 Raw.bin"));
        place.CacheFolder = QDir(place.Folder.path()).filePath(QStringLiteral("cache"));
    }
    // The log, at one modification time.
    Write(place.Log, input->Log);
    const QDateTime modified = QDateTime::fromSecsSinceEpoch(1'800'000'000);
    {
        QFile log(place.Log);
        Require(log.open(QIODevice::ReadWrite) &&
                log.setFileTime(modified, QFileDevice::FileModificationTime));
    }
    std::optional<TParts> parts = PartsOf(input->Cache);
    const TIndexSettings settings = SettingsOf(parts);
    TIndexOptions options;
    options.CacheFolder = place.CacheFolder;
    options.Threads = (input->Settings & 4u) != 0 ? 2 : 1;
    options.ChunkBytes = 512;
    if ((input->Settings & 1u) != 0) {
        options.VerifyCacheAtOnceBytes = 0;
    }
    try {
        if (place.CacheFile.isEmpty()) {
            TIndexOptions none = options;
            const TLogIndex probe(place.Log, settings, none);
            place.CacheFile = probe.CacheFile();
        }
        // The file names this log as it is: its path, size and time; its
        // checksums hold.
        Bytes file = input->Cache;
        if (parts) {
            const std::uint64_t metaBytes = cache::MetaBytes(parts->Meta).size();
            parts->Meta.Path = QFileInfo(place.Log).absoluteFilePath().toUtf8().toStdString();
            const bool placed = Placed(*parts);
            parts->Header.LogSize = input->Log.size();
            parts->Header.LogModified = modified.toMSecsSinceEpoch() * 1'000'000;
            parts->Header.MetaBytes += cache::MetaBytes(parts->Meta).size() - metaBytes;
            file = FileOf(*parts, placed);
        } else {
            cache::Seal(file);
        }
        Write(place.CacheFile, file);

        TLogIndex index(place.Log, settings, options);
        const bool fromCache = index.FromCache();
        AskEverything(index);
        if ((input->Settings & 2u) != 0) {
            Bytes more(input->Log.begin(),
                       input->Log.begin() + static_cast<std::ptrdiff_t>(
                                                std::min<std::size_t>(input->Log.size(), 3000)));
            Write(place.Log, more, true);
        }
        index.Refresh();
        AskEverything(index);
        if (!fromCache) {
            TIndexOptions plain;
            plain.UseCache = false;
            plain.Threads = 1;
            TLogIndex built(place.Log, settings, plain);
            built.Refresh();
            indexfuzz::RequireSame(index, built);
        }
    } catch (const TLogError&) {
        // A log the settings do not fit (a text log without its header line).
    }
    QFile::remove(place.CacheFile);
    return 0;
}
