// Index cache files that hold together by their checksums but not by their
// contents, and cache files and folders that others own or may write: none
// is trusted, the index is built again and answers as one built from the
// log. Every kind of log's own cache file is taken back.
#include "LogMaker.h"

#include "logread/IndexCache.h"
#include "logread/LogIndex.h"

#include "platform/positionalfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

namespace cache = logread::cache;

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Buffer = 520;

Bytes ReadBytes(const QString& path) {
    std::ifstream in(path.toStdString(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const QString& path, const Bytes& bytes) {
    logtest::WriteFile(path.toStdString(), std::string(bytes.begin(), bytes.end()));
}

// A cache file taken apart (the levels' and sums' records in Meta.Upper
// and Meta.Sums), to be put together again with its checksums made to hold
// and the meta's counts of records those the file holds.
struct TParts {
    cache::TCacheHeader Header;
    Bytes Level0;
    cache::TCacheMeta Meta;
    Bytes AfterMeta;
    // The header's meta offset and size from where the meta is put.
    bool PlaceMeta = true;
};

TParts PartsOf(const Bytes& file, std::size_t lanes) {
    TParts parts;
    parts.Header = cache::TCacheHeader::From(file.data()).value();
    const auto regionsAt = static_cast<std::ptrdiff_t>(cache::RegionsAt(parts.Header));
    const auto metaAt = static_cast<std::ptrdiff_t>(parts.Header.MetaOffset);
    parts.Level0.assign(file.begin() + cache::Level0Offset, file.begin() + regionsAt);
    parts.Meta =
        cache::MetaOf(file.data() + metaAt, file.size() - static_cast<std::size_t>(metaAt), lanes);
    cache::ReadRegions(file.data() + regionsAt, static_cast<std::size_t>(metaAt - regionsAt), lanes,
                       parts.Meta);
    return parts;
}

// The bytes between level 0 and the meta.
std::size_t RegionsBytesOf(const TParts& parts, std::size_t lanes) {
    return cache::RegionBytes(parts.Meta, lanes).size();
}

Bytes FileOf(TParts parts, std::size_t lanes = 16) {
    cache::TCacheMeta& meta = parts.Meta;
    meta.UpperCounts.clear();
    meta.UpperChecksums.clear();
    for (const logread::TIndexData::TUpper& upper : meta.Upper) {
        meta.UpperCounts.push_back(upper.Marks.size());
        meta.UpperChecksums.emplace_back(
            static_cast<std::size_t>((upper.Marks.size() + cache::UpperBlockRecords(lanes) - 1) /
                                     cache::UpperBlockRecords(lanes)));
    }
    meta.SumsBlocks = meta.Sums.size() / lanes;
    meta.SumsChecksums.resize(static_cast<std::size_t>(
        (meta.SumsBlocks + cache::SumsBlockRecords(lanes) - 1) / cache::SumsBlockRecords(lanes)));
    const Bytes regions = cache::RegionBytes(meta, lanes);
    Bytes metaBytes = cache::MetaBytes(meta);
    metaBytes.insert(metaBytes.end(), parts.AfterMeta.begin(), parts.AfterMeta.end());
    if (parts.PlaceMeta) {
        parts.Header.MetaOffset = cache::Level0Offset + parts.Level0.size() + regions.size();
        parts.Header.MetaBytes = metaBytes.size();
    }
    Bytes file = parts.Header.Bytes();
    file.resize(cache::Level0Offset, 0);
    file.insert(file.end(), parts.Level0.begin(), parts.Level0.end());
    file.insert(file.end(), regions.begin(), regions.end());
    file.insert(file.end(), metaBytes.begin(), metaBytes.end());
    cache::Seal(file);
    return file;
}

class CacheFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        path = folder.filePath("20261216_030502 62500 Hz @ 1 Raw.bin");
        settings.BufferSize = 4 * Buffer;
        options.CacheFolder = folder.filePath("cache");
        logtest::TRecipe recipe{"cache", 16, Buffer, 600};
        recipe.InvalidRate = 0.001;
        recipe.ShortTransfers = 3;
        recipe.PartialWords = 100;
        recipe.CutBytes = 2;
        WriteLog(logtest::MakeLog(recipe).Bytes);
    }

    // Writes the log and its cache file.
    void WriteLog(const std::string& bytes) {
        logtest::WriteFile(path.toStdString(), bytes);
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        ASSERT_TRUE(index.SaveCache());
        cacheFile = index.CacheFile();
        good = ReadBytes(cacheFile);
    }

    // The index answers as one built from the log without a cache.
    void ExpectAsBuiltFromTheLog(const logread::TLogIndex& index) {
        logread::TIndexOptions fresh = options;
        fresh.UseCache = false;
        logread::TLogIndex built(path, settings, fresh);
        built.Refresh();
        ASSERT_EQ(index.Words(), built.Words());
        const std::uint64_t scans = built.Scans();
        for (const logread::TPrecision precision :
             {logread::TPrecision::Exact, logread::TPrecision::Pixel}) {
            for (const std::size_t columns : {std::size_t{1}, std::size_t{37}, std::size_t{900}}) {
                const auto got = index.Envelopes(0, scans, columns, precision);
                const auto want = built.Envelopes(0, scans, columns, precision);
                for (std::size_t lane = 0; lane < want.size(); ++lane) {
                    for (std::size_t k = 0; k < columns; ++k) {
                        ASSERT_EQ(got[lane][k].Min, want[lane][k].Min) << columns << ", " << k;
                        ASSERT_EQ(got[lane][k].Max, want[lane][k].Max) << columns << ", " << k;
                        ASSERT_EQ(got[lane][k].Marks, want[lane][k].Marks) << columns << ", " << k;
                    }
                }
            }
        }
        const auto got = index.Statistics(3, scans - 2);
        const auto want = built.Statistics(3, scans - 2);
        for (std::size_t lane = 0; lane < want.size(); ++lane) {
            EXPECT_EQ(got[lane].Samples, want[lane].Samples);
            EXPECT_EQ(got[lane].Sum, want[lane].Sum);
        }
        EXPECT_EQ(index.Marks(0, scans).size(), built.Marks(0, scans).size());
        EXPECT_EQ(index.Totals().InvalidWords, built.Totals().InvalidWords);
        EXPECT_EQ(index.Tail().PartialBufferWords, built.Tail().PartialBufferWords);
    }

    // The index does not take the cache file, builds itself again and puts
    // a good one in its place.
    void ExpectNotTrusted() {
        {
            logread::TLogIndex index(path, settings, options);
            EXPECT_FALSE(index.FromCache());
            EXPECT_EQ(index.Words(), 0u);
            // Every query on what it has (nothing) is safe.
            index.Envelopes(0, 100000, 500);
            index.Envelopes(0, 100000, 7, logread::TPrecision::Pixel);
            index.Statistics(0, 100000);
            index.LevelBuckets(1, 0, 100);
            index.Marks(0, 100000);
            EXPECT_EQ(index.Refresh(), logread::TRefreshOutcome::Grew);
            ExpectAsBuiltFromTheLog(index);
            EXPECT_TRUE(index.SaveCache());
        }
        logread::TLogIndex again(path, settings, options);
        EXPECT_TRUE(again.FromCache());
    }

    QTemporaryDir folder;
    QString path;
    logread::TIndexSettings settings;
    logread::TIndexOptions options;
    QString cacheFile;
    Bytes good;
};

// The parts of a file put together again are the file; the checks pass it.
TEST_F(CacheFileTest, AGoodFileTakenApartAndPutTogetherIsTheSame) {
    EXPECT_EQ(FileOf(PartsOf(good, 16)), good);
    logread::TLogIndex index(path, settings, options);
    EXPECT_TRUE(index.FromCache());
    ExpectAsBuiltFromTheLog(index);
}

// Each size, count or offset that disagrees with the others or with the
// log, every checksum made to hold.
TEST_F(CacheFileTest, ContentsThatDisagreeAreNeverTrusted) {
    const std::uint64_t bucketWords = 64 * 16;
    const std::size_t recordBytes = 16 + 4 * 16;
    const auto dropUpper = [](logread::TIndexData::TUpper& upper, std::size_t lanes) {
        upper.Marks.pop_back();
        upper.Envelopes.resize(upper.Marks.size() * lanes);
    };
    const auto growUpper = [](logread::TIndexData::TUpper& upper, std::size_t lanes) {
        upper.Marks.push_back(logread::MarkInvalid);
        upper.Envelopes.resize(upper.Marks.size() * lanes, logread::TMinMax{-5, 5});
    };
    struct Lie {
        const char* Name;
        std::function<void(TParts&)> Tell;
    };
    const Lie lies[] = {
        // The header.
        {"Level0OneRecordMore",
         [&](TParts& p) {
             p.Level0.insert(p.Level0.end(),
                             p.Level0.end() - static_cast<std::ptrdiff_t>(recordBytes),
                             p.Level0.end());
             ++p.Header.Level0Count;
             p.Meta.BlockChecksums.resize(static_cast<std::size_t>(
                 (p.Header.Level0Count + p.Header.BlockRecords - 1) / p.Header.BlockRecords));
         }},
        {"Level0CountPastTheFile", [](TParts& p) { p.Header.Level0Count += 1u << 20; }},
        {"MetaInsideLevel0",
         [&](TParts& p) {
             p.PlaceMeta = false;
             p.Header.MetaOffset = cache::Level0Offset + p.Level0.size() - recordBytes;
             p.Header.MetaBytes =
                 RegionsBytesOf(p, 16) + cache::MetaBytes(p.Meta).size() + recordBytes;
         }},
        {"MetaInsideTheRegions",
         [](TParts& p) {
             p.PlaceMeta = false;
             p.Header.MetaOffset = cache::Level0Offset + p.Level0.size() + 5;
             p.Header.MetaBytes = RegionsBytesOf(p, 16) - 5 + cache::MetaBytes(p.Meta).size();
         }},
        {"MetaShorterThanTheFile",
         [](TParts& p) {
             p.PlaceMeta = false;
             p.Header.MetaOffset = cache::Level0Offset + p.Level0.size() + RegionsBytesOf(p, 16);
             p.Header.MetaBytes = cache::MetaBytes(p.Meta).size() - 8;
         }},
        {"BytesAfterTheMeta", [](TParts& p) { p.AfterMeta.assign(8, 0); }},
        {"OtherBlocksOfLevel0",
         [](TParts& p) {
             p.Header.BlockRecords = 1;
             p.Meta.BlockChecksums.resize(static_cast<std::size_t>(p.Header.Level0Count));
         }},
        {"RecordsOfAnotherSize", [](TParts& p) { p.Header.RecordBytes += 4; }},
        {"ChecksumsOneMore", [](TParts& p) { p.Meta.BlockChecksums.push_back(0); }},
        // Words and positions against the log and level 0.
        {"WordsOneMore", [](TParts& p) { ++p.Meta.Words; }},
        {"WordsOneBucketFewer",
         [&](TParts& p) {
             p.Meta.Words -= bucketWords;
             p.Meta.Position.Words -= bucketWords;
             p.Meta.Committed.Words -= bucketWords;
             p.Level0.resize(p.Level0.size() - recordBytes);
             --p.Header.Level0Count;
         }},
        {"PositionPastTheLog", [](TParts& p) { p.Meta.Position.Bytes += 4000; }},
        {"CommittedAfterThePosition", [](TParts& p) { p.Meta.Committed.Bytes += 4; }},
        {"CommittedWordsFarAhead", [](TParts& p) { p.Meta.Committed.Words += 1ull << 40; }},
        {"CommittedInsideABuffer",
         [](TParts& p) {
             p.Meta.Committed.Bytes -= 8;
             p.Meta.Committed.Words -= 2;
             p.Meta.Tail.WholeBytes -= 8;
             p.Meta.Tail.PartialBufferWords += 2;
         }},
        {"PartialBufferPastTheWords",
         [](TParts& p) { p.Meta.Tail.PartialBufferWords = 1ull << 50; }},
        {"CutBytesOfAnotherTail", [](TParts& p) { p.Meta.Tail.CutBytes = 3; }},
        {"NotProvisional", [](TParts& p) { p.Meta.Provisional = false; }},
        // The levels above level 0 and the sums.
        {"Level1TwoBucketsShort",
         [&](TParts& p) {
             dropUpper(p.Meta.Upper[0], 16);
             dropUpper(p.Meta.Upper[0], 16);
         }},
        {"Level1OneBucketLong", [&](TParts& p) { growUpper(p.Meta.Upper[0], 16); }},
        {"TopLevelOneBucketLong", [&](TParts& p) { growUpper(p.Meta.Upper.back(), 16); }},
        {"TopLevelMissing", [](TParts& p) { p.Meta.Upper.pop_back(); }},
        {"LevelOneMore",
         [&](TParts& p) {
             p.Meta.Upper.push_back(logread::TIndexData::TUpper{});
             growUpper(p.Meta.Upper.back(), 16);
         }},
        {"NoLevels", [](TParts& p) { p.Meta.Upper.clear(); }},
        {"SumsOneBlockShort", [](TParts& p) { p.Meta.Sums.resize(p.Meta.Sums.size() - 16); }},
        {"NoSums", [](TParts& p) { p.Meta.Sums.clear(); }},
        {"SumsOneBlockLong", [](TParts& p) { p.Meta.Sums.resize(p.Meta.Sums.size() + 16); }},
        {"SumsOfPartOfALane", [](TParts& p) { p.Meta.Sums.pop_back(); }},
        {"SumsOfMoreSamplesThanABlock", [](TParts& p) { p.Meta.Sums[0].Samples = 1u << 30; }},
        // The totals and the marks.
        {"TotalsOfOtherWords", [](TParts& p) { ++p.Meta.Totals.Words; }},
        {"TotalsOfMoreSamplesThanWords",
         [](TParts& p) { p.Meta.Totals.Channels[3].Samples = p.Meta.Words; }},
        {"TotalsListTooMany", [](TParts& p) { p.Meta.Totals.FirstInvalid.resize(11); }},
        {"ListedInvalidWordPastTheEnd",
         [](TParts& p) { p.Meta.Totals.FirstInvalid.back() = p.Meta.Words; }},
        {"ListedFillPastTheEnd",
         [](TParts& p) { p.Meta.Totals.FirstFill.back().Words = p.Meta.Words; }},
        {"MarkPastTheEnd", [](TParts& p) { p.Meta.Marks.back().Word = p.Meta.Words + 1; }},
        {"MarkReachingPastTheEnd", [](TParts& p) { p.Meta.Marks.back().Words = 1u << 30; }},
        {"MarksOutOfOrder", [](TParts& p) { std::swap(p.Meta.Marks[0], p.Meta.Marks[1]); }},
        {"MarkOfNoKind", [](TParts& p) { p.Meta.Marks[0].Kind = 0x30; }},
        {"ListedMarksEndPastTheLog",
         [](TParts& p) {
             p.Meta.MarksCut = true;
             p.Meta.MarksCutAt = p.Meta.Words + 1;
         }},
        {"ListedMarksEndWithoutAnEnd", [](TParts& p) { p.Meta.MarksCutAt = 5; }},
    };
    const TParts parts = PartsOf(good, 16);
    ASSERT_GE(parts.Meta.Upper.size(), 3u);
    ASSERT_GE(parts.Meta.Sums.size(), 2u * 16u);
    ASSERT_GE(parts.Meta.Marks.size(), 2u);
    ASSERT_GE(parts.Meta.Totals.FirstFill.size(), 1u);
    ASSERT_TRUE(parts.Meta.Provisional);
    for (const Lie& lie : lies) {
        SCOPED_TRACE(lie.Name);
        TParts told = parts;
        lie.Tell(told);
        WriteBytes(cacheFile, FileOf(told));
        ExpectNotTrusted();
    }
}

// Sums of more samples than their block holds, their checksums made to
// hold, left in the file when the index is opened: the query that reads
// them finds them, the index empties, and the next refresh builds it again.
TEST_F(CacheFileTest, SumsThatDisagreeAreFoundWhereTheyAreRead) {
    TParts parts = PartsOf(good, 16);
    parts.Meta.Sums[0].Samples = 1u << 30;
    WriteBytes(cacheFile, FileOf(parts));
    options.LoadAtOnceBytes = 0;
    logread::TLogIndex index(path, settings, options);
    ASSERT_TRUE(index.FromCache());
    for (const logread::TStatistics& lane : index.Statistics(0, index.Scans())) {
        EXPECT_EQ(lane.Samples, 0u);
    }
    EXPECT_EQ(index.Refresh(), logread::TRefreshOutcome::Rebuilt);
    ExpectAsBuiltFromTheLog(index);
}

// A whole index of a longer log, under the name, size and time of this one:
// it holds together but not with the log.
TEST_F(CacheFileTest, AnIndexOfALongerLogIsNotTaken) {
    const std::string bytes = [this] {
        std::ifstream in(path.toStdString(), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    logtest::TRecipe longer{"longer", 16, Buffer, 900};
    WriteLog(logtest::MakeLog(longer).Bytes);
    TParts parts = PartsOf(good, 16);
    logtest::WriteFile(path.toStdString(), bytes);
    const rtl::TFileStatus status = rtl::FileStatus(path.toStdString());
    parts.Header.LogSize = status.Size;
    parts.Header.LogModified = status.ModifiedNs;
    WriteBytes(cacheFile, FileOf(parts));
    ExpectNotTrusted();
}

// Logs of every format, with a partial tail or without, with the buffer
// size or without: each one's own cache file passes every check.
TEST(CacheFiles, EveryKindOfLogIsTakenBackFromItsCache) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    logtest::TRecipe broken{"broken", 16, Buffer, 150};
    broken.InvalidRate = 0.003;
    broken.ShortTransfers = 6;
    broken.Dropped = 3;
    broken.PartialWords = 100;
    broken.Seed = 21;
    logtest::TRecipe whole = broken;
    whole.Dropped = 0;
    whole.EvenTransfers = true;
    whole.PartialWords = 0;
    logtest::TRecipe cut = broken;
    cut.CutBytes = 3;
    logtest::TRecipe tiny{"tiny", 2, Buffer, 0};
    tiny.PartialWords = 5;
    tiny.CutBytes = 1;
    struct LogCase {
        const char* Name;
        std::uint8_t Format;
        const logtest::TRecipe& Recipe;
        bool BufferSizeKnown;
        const char* CutLine; // text: appended, a line without its end
    };
    const LogCase cases[] = {
        {"run 62500 Hz @ 1 Raw.bin", lfRaw, broken, true, ""},
        {"cut 62500 Hz @ 1 Raw.bin", lfRaw, cut, true, ""},
        {"unknown 62500 Hz @ 1 Raw.bin", lfRaw, cut, false, ""},
        {"tiny 62500 Hz @ 1 Raw.bin", lfRaw, tiny, true, ""},
        {"run 62500 Hz @ 1 Single.csv", lfSingleCSV, broken, true, ""},
        {"cut 62500 Hz @ 1 Single.csv", lfSingleCSV, broken, false, "0.1"},
        {"run 62500 Hz @ 1 Clear All.txt", lfClearAll, broken, true, ""},
        {"run 62500 Hz @ 1 All.csv", lfAllCSV, whole, true, ""},
        {"unknown 62500 Hz @ 1 All.csv", lfAllCSV, whole, false, "0.1;0"},
    };
    for (const LogCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const logtest::TMadeLog log = logtest::MakeLog(c.Recipe);
        const QString path = folder.filePath(QString::fromUtf8(c.Name));
        logtest::WriteFile(path.toStdString(),
                           c.Format == lfRaw
                               ? log.Bytes
                               : logtest::TextLog(log, c.Format, Buffer, 1, '.') + c.CutLine);
        logread::TIndexSettings settings;
        settings.Format = c.Format;
        settings.Channels = c.Recipe.Channels;
        settings.BufferSize = c.BufferSizeKnown ? 4 * Buffer : 0;
        settings.RangeCode = 1;
        logread::TIndexOptions options;
        options.CacheFolder = folder.filePath("cache");
        options.ChunkBytes = 7000;
        options.Threads = 2;
        logread::TLogIndex built(path, settings, options);
        built.Refresh();
        ASSERT_TRUE(built.SaveCache());
        logread::TLogIndex taken(path, settings, options);
        EXPECT_TRUE(taken.FromCache());
        EXPECT_EQ(taken.Words(), built.Words());
        EXPECT_EQ(taken.Levels(), built.Levels());
        EXPECT_EQ(taken.Tail().CutBytes, built.Tail().CutBytes);
        EXPECT_EQ(taken.Marks(0, taken.Scans() + 1).size(),
                  built.Marks(0, built.Scans() + 1).size());
    }
}

// A text log's cache file that names the buffer size it was not read with:
// its position is not at a buffer's end. Taken, the log's growth was read on
// from there and the pass's count of words to hand on wrapped around.
TEST(CacheFiles, ATextLogsCacheOfOtherBuffersIsNotTaken) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    logtest::TRecipe recipe{"text", 4, Buffer, 3};
    recipe.PartialWords = 34;
    const std::string text = logtest::TextLog(logtest::MakeLog(recipe), lfClearAll, Buffer, 1, '.');
    const QString path = folder.filePath("run 62500 Hz @ 1 Clear All.txt");
    logtest::WriteFile(path.toStdString(), text);
    logread::TIndexSettings settings;
    settings.Format = lfClearAll;
    logread::TIndexOptions options;
    options.CacheFolder = folder.filePath("cache");
    QString cacheFile;
    {
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        ASSERT_TRUE(index.SaveCache());
        cacheFile = index.CacheFile();
    }
    TParts parts = PartsOf(ReadBytes(cacheFile), 4);
    parts.Meta.BufferSize = 2048;
    WriteBytes(cacheFile, FileOf(parts));
    settings.BufferSize = 2048;
    logread::TLogIndex index(path, settings, options);
    EXPECT_FALSE(index.FromCache());
    logtest::AppendFile(path.toStdString(), text.substr(text.find('\n') + 1, 200));
    index.Refresh();
    logread::TIndexOptions fresh = options;
    fresh.UseCache = false;
    logread::TLogIndex built(path, settings, fresh);
    built.Refresh();
    EXPECT_EQ(index.Words(), built.Words());
    EXPECT_EQ(index.Tail().PartialBufferWords, built.Tail().PartialBufferWords);
}

// The pass read on from a position inside a buffer (as a cache file may
// name one) hands on nothing before the next buffer's end: the ten lines
// after it reach none.
TEST(CacheFiles, TextReadOnFromInsideABufferWaitsForTheBuffersEnd) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    logtest::TRecipe recipe{"text", 4, 512, 2};
    const std::string text = logtest::TextLog(logtest::MakeLog(recipe), lfClearAll, 512, 1, '.');
    const QString path = folder.filePath("run 62500 Hz @ 1 Clear All.txt");
    logtest::WriteFile(path.toStdString(), text);
    std::vector<std::uint64_t> handed; // where each piece handed on ends
    const logread::TScanSink sink(
        [&handed](const logread::TChunkResult& chunk) { handed.push_back(chunk.EndWord); });
    const logread::TLogFile file(path);
    logread::TLogSettings settings;
    settings.Format = lfClearAll;
    settings.BufferSize = 4 * 512;
    logread::TRunStart start;
    start.Channels = 4;
    logread::TLogScanner scanner(file, logread::TScanShape(settings, start, 1));
    for (const std::uint64_t inside : {std::uint64_t{34}, std::uint64_t{501}, std::uint64_t{700}}) {
        SCOPED_TRACE(inside);
        handed.clear();
        // The last ten lines, which reach no buffer's end from there.
        std::size_t lastLines = text.size() - 1;
        for (int line = 0; line < 10; ++line) {
            lastLines = text.rfind('\n', lastLines - 1);
        }
        logread::TScanPosition position;
        position.Bytes = lastLines + 1;
        position.Words = inside;
        ASSERT_NO_THROW(scanner.ReadWhole(position, file.OpenedSize(), sink));
        EXPECT_TRUE(handed.empty());
        EXPECT_EQ(position.Words, inside);
    }
}

// A region of a cache file is checked a block at a time, when a block is
// read: the blocks that hold are read, a damaged one or one past the file's
// end never is, and checksums that do not fit the records are refused.
TEST(CacheRegions, EachBlockIsCheckedWhenItIsRead) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string path = folder.filePath("region").toStdString();
    constexpr std::size_t RecordBytes = 8;
    constexpr std::uint32_t BlockRecords = 4;
    constexpr std::uint64_t Offset = 100;
    Bytes records(10 * RecordBytes);
    for (std::size_t i = 0; i < records.size(); ++i) {
        records[i] = static_cast<std::uint8_t>(i);
    }
    std::vector<std::uint64_t> checksums;
    {
        rtl::TPositionalFile file(path, rtl::TPositionalFile::CreateReadWrite);
        logread::store::TRegionWriter writer(file, Offset, RecordBytes, BlockRecords);
        writer.Add(records.data(), 3);
        writer.Add(records.data() + 3 * RecordBytes, 7);
        checksums = writer.Finish();
        ASSERT_EQ(checksums.size(), 3u); // 4, 4 and 2 records
        const std::uint8_t damage = 0xFF;
        file.WriteAt(Offset + 5 * RecordBytes + 1, &damage, 1); // in block 1
    }
    const auto file = std::make_shared<rtl::TPositionalFile>(path, rtl::TPositionalFile::OpenRead);
    logread::store::TRegionReader region(file, Offset, 10, RecordBytes, BlockRecords, checksums);
    Bytes out(4 * RecordBytes);
    region.Read(0, 4, out.data());
    EXPECT_TRUE(std::equal(out.begin(), out.end(), records.begin()));
    region.Read(8, 2, out.data());
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + 2 * RecordBytes, records.begin() + 8 * RecordBytes));
    EXPECT_THROW(region.Read(3, 2, out.data()), logread::store::ECorruptCache);
    EXPECT_THROW(region.Read(6, 1, out.data()), logread::store::ECorruptCache);
    EXPECT_THROW(region.ReadChecked(4, 1, out.data()), logread::store::ECorruptCache);
    region.ReadChecked(9, 1, out.data());
    EXPECT_TRUE(
        std::equal(out.begin(), out.begin() + RecordBytes, records.begin() + 9 * RecordBytes));
    EXPECT_THROW(region.Read(9, 2, out.data()), std::out_of_range);
    // The file ends inside the last block.
    logread::store::TRegionReader longer(file, Offset, 11, RecordBytes, BlockRecords, checksums);
    EXPECT_THROW(longer.Read(8, 1, out.data()), logread::store::ECorruptCache);
    EXPECT_THROW(
        logread::store::TRegionReader(file, Offset, 13, RecordBytes, BlockRecords, checksums),
        logread::store::ECorruptCache);
}

#ifndef _WIN32
// As ssh takes its files: a cache file or folder that another user owns or
// that others may write is not used; the index works without it. (Windows
// keeps ownership in access lists that the index does not read.)
class CacheOwnerTest : public CacheFileTest {
protected:
    static bool Root() { return ::geteuid() == 0; }
    static void GiveAway(const QString& file) {
        ASSERT_EQ(::chown(file.toLocal8Bit().constData(), 4242, 4242), 0);
    }
    static void LetOthersWrite(const QString& file, QFileDevice::Permission permission) {
        ASSERT_TRUE(QFile::setPermissions(file, QFile::permissions(file) | permission));
    }

    // A folder spoiled so, holding a good cache file, is neither read nor
    // written.
    void ExpectFolderNotUsed(const char* name, const std::function<void(const QString&)>& spoil) {
        SCOPED_TRACE(name);
        options.CacheFolder = folder.filePath(QString::fromUtf8(name));
        QDir().mkpath(options.CacheFolder);
        WriteBytes(QDir(options.CacheFolder).filePath(QFileInfo(cacheFile).fileName()), good);
        spoil(options.CacheFolder);
        const QStringList before = QDir(options.CacheFolder).entryList(QDir::Files);
        {
            logread::TLogIndex index(path, settings, options);
            EXPECT_FALSE(index.FromCache());
            EXPECT_TRUE(index.CacheFile().isEmpty());
            index.Refresh();
            ExpectAsBuiltFromTheLog(index);
            EXPECT_FALSE(index.SaveCache());
            // Nothing written there, not even level 0's working file.
            EXPECT_EQ(QDir(options.CacheFolder).entryList(QDir::Files), before);
        }
        EXPECT_EQ(QDir(options.CacheFolder).entryList(QDir::Files), before);
    }
};

TEST_F(CacheOwnerTest, ACacheFileOrFolderOthersMayWriteIsNotUsed) {
    for (const QFileDevice::Permission permission :
         {QFileDevice::WriteGroup, QFileDevice::WriteOther}) {
        SCOPED_TRACE(permission);
        LetOthersWrite(cacheFile, permission);
        ExpectNotTrusted();
        // Replaced by one of the user's own, as the user's files are made.
        EXPECT_FALSE(QFile::permissions(cacheFile) &
                     (QFileDevice::WriteGroup | QFileDevice::WriteOther));
    }
    ExpectFolderNotUsed("group",
                        [](const QString& f) { LetOthersWrite(f, QFileDevice::WriteGroup); });
    ExpectFolderNotUsed("others",
                        [](const QString& f) { LetOthersWrite(f, QFileDevice::WriteOther); });
}

TEST_F(CacheOwnerTest, ACacheFileOrFolderOfAnotherUserIsNotUsed) {
    if (!Root()) {
        GTEST_SKIP() << "only root gives a file to another user";
    }
    GiveAway(cacheFile);
    ExpectNotTrusted();
    EXPECT_EQ(QFileInfo(cacheFile).ownerId(), ::geteuid());
    ExpectFolderNotUsed("another user's", [](const QString& f) { GiveAway(f); });
}

// The folder the index makes is the user's alone, whatever the umask.
TEST_F(CacheOwnerTest, TheCacheFolderIsMadeForTheUserAlone) {
    const mode_t mask = ::umask(0);
    options.CacheFolder = folder.filePath("made/for/the/user");
    {
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        EXPECT_TRUE(index.SaveCache());
    }
    ::umask(mask);
    EXPECT_EQ(QFile::permissions(options.CacheFolder) &
                  (QFileDevice::WriteGroup | QFileDevice::WriteOther | QFileDevice::ReadOther),
              QFileDevice::Permissions{});
    logread::TLogIndex index(path, settings, options);
    EXPECT_TRUE(index.FromCache());
}
#endif

} // namespace
