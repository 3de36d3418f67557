// A log that grows and one cut back; the cache file stale, damaged or cut
// short; the follower that keeps an index up to date.
#include "LogMaker.h"

#include "logread/Identify.h"
#include "logread/IndexCache.h"
#include "logread/LogFollower.h"
#include "logread/LogIndex.h"
#include "logread/LogScan.h"

#include "platform/kernel.h"
#include "platform/positionalfile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>

namespace {

using logread::TRefreshOutcome;

constexpr std::uint32_t Buffer = 520;

class FollowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        path = folder.filePath("20261216_030502 62500 Hz @ 1 Raw.bin");
        settings.BufferSize = 4 * Buffer;
        options.CacheFolder = folder.filePath("cache");
        // Not a multiple of the 2080-byte buffer, so chunk and buffer boundaries do not generally
        // coincide.
        options.ChunkBytes = 9000;
        options.Threads = 2;
    }

    // The index agrees with the plain reading of the bytes on the disk.
    void ExpectMatches(const logread::TLogIndex& index, const std::string& bytes,
                       std::uint32_t channels) {
        logtest::TMadeLog log;
        log.Bytes = bytes;
        for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
            std::uint32_t word = 0;
            for (unsigned k = 0; k < 4; ++k) {
                word |= std::uint32_t{static_cast<unsigned char>(bytes[i + k])} << (8 * k);
            }
            log.Words.push_back(word);
        }
        const logtest::TReference ref =
            logtest::Reference(log, channels, Buffer, static_cast<std::uint32_t>(bytes.size() % 4));
        ASSERT_EQ(index.Words(), ref.Words.size());
        const std::uint64_t scans = ref.Scans();
        for (const std::size_t columns : {1u, 13u, 200u}) {
            const auto all = index.Envelopes(0, scans, columns);
            for (std::size_t k = 0; k < columns; ++k) {
                const auto wanted = logtest::RefRanges(ref, ref.WordOfScan(scans * k / columns),
                                                       ref.WordOfScan(scans * (k + 1) / columns));
                for (std::size_t lane = 0; lane < index.ChannelIds().size(); ++lane) {
                    const logtest::TRefRange& want = wanted[index.ChannelIds()[lane]];
                    ASSERT_EQ(all[lane][k].Min, want.Min) << columns << " columns, " << k;
                    ASSERT_EQ(all[lane][k].Max, want.Max) << columns << " columns, " << k;
                    ASSERT_EQ(all[lane][k].Marks, want.Marks) << columns << " columns, " << k;
                }
            }
        }
        const auto statistics = index.Statistics(3, scans - 2);
        for (std::size_t lane = 0; lane < statistics.size(); ++lane) {
            const logtest::TRefRange want = logtest::RefRange(
                ref, index.ChannelIds()[lane], ref.WordOfScan(3), ref.WordOfScan(scans - 2));
            EXPECT_EQ(statistics[lane].Samples, want.Samples);
            EXPECT_EQ(statistics[lane].Sum, want.Sum);
        }
        EXPECT_EQ(index.Totals().Breaks, ref.Breaks);
        EXPECT_EQ(index.Totals().ShortTransfers, ref.FillRuns);
    }

    QTemporaryDir folder;
    QString path;
    logread::TIndexSettings settings;
    logread::TIndexOptions options;
};

// Buffers appended as the logger writes them, sometimes caught half
// written; each refresh adds what came.
TEST_F(FollowTest, GrowingLogIsFollowedBufferByBuffer) {
    logtest::TRecipe recipe{"grow", 8, Buffer, 700};
    recipe.InvalidRate = 0.002;
    recipe.Dropped = 3;
    recipe.ShortTransfers = 9;
    const logtest::TMadeLog log = logtest::MakeLog(recipe);
    const std::size_t bufferBytes = 4 * Buffer;
    logtest::WriteFile(path.toStdString(), log.Bytes.substr(0, 3 * bufferBytes));
    logread::TLogIndex index(path, settings, options);
    EXPECT_EQ(index.Refresh(), TRefreshOutcome::Grew);
    std::size_t written = 3 * bufferBytes;
    // These add up to 481 buffers, 484 with the first three, so the log of 700 is not used up.
    const std::size_t steps[] = {1, 40, 7, 130, 1, 300, 2};
    for (const std::size_t buffers : steps) {
        // Half a buffer first: the partial tail, read again next time.
        const std::size_t half = written + bufferBytes / 2 + 1;
        // Appends 1041 bytes: 260 whole words and one byte of the next, so the file ends inside a
        // word as well as inside a buffer.
        logtest::AppendFile(path.toStdString(), log.Bytes.substr(written, half - written));
        EXPECT_EQ(index.Refresh(), TRefreshOutcome::Grew);
        // 1040 / 4 = 260; the odd byte is not counted as a word.
        EXPECT_EQ(index.Tail().PartialBufferWords, (bufferBytes / 2) / 4);
        const std::size_t target = std::min(log.Bytes.size(), written + buffers * bufferBytes);
        // Completes the half-written buffer and adds the rest of the step. For a step of one
        // buffer that is the remaining 1039 bytes.
        logtest::AppendFile(path.toStdString(), log.Bytes.substr(half, target - half));
        EXPECT_EQ(index.Refresh(), TRefreshOutcome::Grew);
        written = target;
        // Comparing after every step shows that the tail read twice was not counted twice in the
        // sums, breaks or marks.
        ExpectMatches(index, log.Bytes.substr(0, written), recipe.Channels);
    }
    EXPECT_EQ(index.Refresh(), TRefreshOutcome::Unchanged);
}

// A full disk makes the logger cut its log back to the last whole buffer;
// a log may also be replaced by a shorter one. Either is indexed again.
TEST_F(FollowTest, LogCutBackIsIndexedAgain) {
    logtest::TRecipe recipe{"cut", 16, Buffer, 400};
    recipe.ShortTransfers = 4;
    recipe.InvalidRate = 0.001;
    const logtest::TMadeLog log = logtest::MakeLog(recipe);
    logtest::WriteFile(path.toStdString(), log.Bytes);
    logread::TLogIndex index(path, settings, options);
    index.Refresh();
    ExpectMatches(index, log.Bytes, 16);

    // The sizes must go down, since each pass has to cut the file the last one left. The second,
    // 519994 bytes, is 129998 words and two bytes, so its last buffer has 518 whole words and a
    // cut one.
    for (const std::size_t size : {std::size_t{4 * Buffer * 250}, std::size_t{4 * Buffer * 250 - 6},
                                   std::size_t{4 * Buffer * 3}}) {
        SCOPED_TRACE(size);
        ASSERT_TRUE(QFile::resize(path, static_cast<qint64>(size)));
        EXPECT_EQ(index.Refresh(), TRefreshOutcome::Rebuilt);
        ExpectMatches(index, log.Bytes.substr(0, size), 16);
    }
    // Changed where it was indexed, at the same size: indexed again.
    std::string changed = log.Bytes.substr(0, 4 * Buffer * 3);
    // The byte at 6240 - 10 = 6230 is the third of word 1557, and 0x40 there is bit 22 of the
    // word. That bit belongs to the converter channel, so the sample moves by four channels while
    // the file keeps its size.
    changed[changed.size() - 10] ^= 0x40;
    logtest::WriteFile(path.toStdString(), changed);
    EXPECT_EQ(index.Refresh(), TRefreshOutcome::Rebuilt);
    ExpectMatches(index, changed, 16);
}

// The pass through views of the file (many of them, in small pieces on
// two threads), the log cut back under it after its first piece: no word
// past the new end is handed on (those read after the cut are found gone,
// those read before are the log's), and the pass ends.
TEST_F(FollowTest, LogCutBackUnderThePassIsNotReadPastItsEnd) {
    // Words that are never zero: a zero is a word read past the end.
    std::string bytes;
    for (std::uint32_t scan = 0; scan < 40000; ++scan) {
        for (std::uint32_t place = 0; place < 16; ++place) {
            const std::uint32_t word = (place / 2) << 20 | 1u << 16 | (scan & 0x7FFFu);
            for (unsigned k = 0; k < 4; ++k) {
                bytes.push_back(static_cast<char>(word >> (8 * k)));
            }
        }
    }
    logtest::WriteFile(path.toStdString(), bytes);
    const std::uint64_t cut = 4 * Buffer * 37 + 4 * 100;
    const logread::TLogFile file(path);
    logread::TLogSettings logSettings;
    logSettings.BufferSize = 4 * Buffer;
    const logread::TScanShape shape(logSettings, logread::ReadRunStart(file, lfRaw, 1, 16), 1);
    logread::TScanOptions scanOptions;
    scanOptions.Threads = 2;
    scanOptions.ChunkBytes = 4 * Buffer;
    scanOptions.SegmentBytes = 16 * 4 * Buffer;
    logread::TLogScanner scanner(file, shape, scanOptions);
    bool cutBack = false;
    const logread::TScanSink sink([&](const logread::TChunkResult&) {
        if (!cutBack) {
            cutBack = true;
            QFile::resize(path, static_cast<qint64>(cut));
        }
    });
    struct TZeros : logread::TWordObserver::TObservation {
        std::uint64_t Count = 0;
    };
    std::uint64_t zeros = 0;
    std::uint64_t observed = 0;
    logread::TWordObserver observer;
    observer.Observe = [](const std::vector<logread::TWordObserver::TPiece>& pieces) {
        auto found = std::make_unique<TZeros>();
        for (const auto& piece : pieces) {
            found->Count +=
                static_cast<std::uint64_t>(std::count(piece.Words, piece.Words + piece.Count, 0u));
        }
        return found;
    };
    observer.Merge = [&](std::unique_ptr<logread::TWordObserver::TObservation> found) {
        zeros += static_cast<const TZeros&>(*found).Count;
        ++observed;
    };
    logread::TScanPosition position;
    EXPECT_TRUE(scanner.ReadWhole(position, bytes.size(), sink, &observer));
    EXPECT_TRUE(cutBack);
    EXPECT_EQ(zeros, 0u);
    EXPECT_GT(observed, 0u);
    EXPECT_LT(position.Bytes, bytes.size());
    // The index of it, refreshed, is the index of the log as it is.
    logread::TLogIndex index(path, settings, options);
    index.Refresh();
    ExpectMatches(index, bytes.substr(0, cut), 16);
}

// Asked while it is built, as the window asks for what is indexed so far,
// the index gives every bucket finished so far as it has it (also those
// that wait to be written to its working file with the next ones).
TEST_F(FollowTest, QueriedWhileItIsBuiltGivesTheBucketsFinishedSoFar) {
    logtest::TRecipe recipe{"building", 16, Buffer, 600};
    recipe.InvalidRate = 0.001;
    logtest::WriteFile(path.toStdString(), logtest::MakeLog(recipe).Bytes);
    logread::TLogIndex index(path, settings, options);
    std::vector<std::vector<logread::TColumn>> seen;
    logread::TRefreshOptions refresh;
    refresh.Progress = [&](const logread::TScanProgress&) {
        const std::uint64_t finished = index.Words() / (64 * 16);
        if (finished > 1) {
            seen.push_back(index.LevelBuckets(0, 0, static_cast<std::size_t>(finished - 1)));
        }
    };
    index.Refresh(refresh);
    ASSERT_GT(seen.size(), 3u);
    for (const std::vector<logread::TColumn>& early : seen) {
        const std::vector<logread::TColumn> now = index.LevelBuckets(0, 0, early.size() / 16);
        ASSERT_EQ(now.size(), early.size());
        for (std::size_t i = 0; i < now.size(); ++i) {
            ASSERT_EQ(early[i].Min, now[i].Min) << i;
            ASSERT_EQ(early[i].Max, now[i].Max) << i;
            ASSERT_EQ(early[i].Marks, now[i].Marks) << i;
        }
    }
}

// Starts each test with a complete log on the disk and a cache file saved from its index. The
// index that wrote the cache is gone by then, so a test's own index has to get its contents from
// the file.
class CacheTest : public FollowTest {
protected:
    void SetUp() override {
        // Sets the path and the cache folder that the rest of this method uses.
        FollowTest::SetUp();
        logtest::TRecipe recipe{"cache", 16, Buffer, 600};
        recipe.InvalidRate = 0.001;
        recipe.ShortTransfers = 3;
        log = logtest::MakeLog(recipe);
        logtest::WriteFile(path.toStdString(), log.Bytes);
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        ASSERT_TRUE(index.SaveCache());
        cacheFile = index.CacheFile();
        ASSERT_TRUE(QFile::exists(cacheFile));
        // Never beside the log.
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files).size(), 1);
    }

    std::string CacheBytes() {
        std::ifstream in(cacheFile.toStdString(), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // The log as first written. Tests that append to the file leave this copy alone and add the
    // extra bytes to what they expect.
    logtest::TMadeLog log;
    QString cacheFile;
};

TEST_F(CacheTest, KeptCacheIsUsedWhileTheLogIsTheSame) {
    logread::TLogIndex index(path, settings, options);
    // Checked before any Refresh: the constructor alone has loaded the cache.
    EXPECT_TRUE(index.FromCache());
    EXPECT_TRUE(index.Complete());
    EXPECT_EQ(index.Refresh(), TRefreshOutcome::Unchanged);
    ExpectMatches(index, log.Bytes, 16);
    // Other reading settings make another index.
    logread::TIndexSettings other = settings;
    // Without a buffer size, fill is found by runs of zeros instead of buffer by buffer, so marks
    // and fill counts may differ and the kept index would not answer for these settings.
    other.BufferSize = 0;
    logread::TLogIndex unknownBuffers(path, other, options);
    EXPECT_FALSE(unknownBuffers.FromCache());
}

TEST_F(CacheTest, StaleCacheIsRebuilt) {
    // The log grew after the cache was written: not the same log any more.
    logtest::AppendFile(path.toStdString(), log.Bytes.substr(0, 4 * Buffer));
    logread::TLogIndex index(path, settings, options);
    EXPECT_FALSE(index.FromCache());
    // A rejected cache leaves nothing behind; the index stays empty until the refresh below reads
    // the log.
    EXPECT_EQ(index.Words(), 0u);
    index.Refresh();
    ExpectMatches(index, log.Bytes + log.Bytes.substr(0, 4 * Buffer), 16);
}

TEST_F(CacheTest, DamagedOrCutCacheIsNeverTrusted) {
    const std::string good = CacheBytes();
    // A byte changed at a place (from the end when negative), or the file
    // cut to a size, or every byte replaced.
    struct Damage {
        const char* Name;
        enum { Flip, Cut, Garbage } Kind;
        std::int64_t At;
    };
    // At is an offset for Flip and the new size for Cut; Garbage does not use it.
    const Damage cases[] = {
        {"HeaderByte", Damage::Flip, 20}, {"Level0Byte", Damage::Flip, 4096 + 1000},
        {"MetaByte", Damage::Flip, -100}, {"CutShort", Damage::Cut, -7},
        {"Empty", Damage::Cut, 0},        {"Garbage", Damage::Garbage, 0},
    };
    const auto damaged = [&good](const Damage& damage) {
        std::string bytes = good;
        // A negative place counts from the end: -100 in a file of 10000 bytes is offset 9900, and
        // a cut at -7 drops the last seven bytes.
        const auto at = static_cast<std::size_t>(
            damage.At < 0 ? static_cast<std::int64_t>(bytes.size()) + damage.At : damage.At);
        switch (damage.Kind) {
        case Damage::Flip:
            // Flipping a bit changes the byte whatever it held, which writing a fixed value would
            // not ensure. The at() call throws if the cache is shorter than the offset, so the
            // case cannot pass untested.
            bytes.at(at) = static_cast<char>(bytes.at(at) ^ 0x10);
            break;
        case Damage::Cut:
            bytes.resize(at);
            break;
        case Damage::Garbage:
            // Keeps the length, so the size of the file gives nothing away.
            bytes.assign(bytes.size(), 'x');
            break;
        }
        return bytes;
    };
    for (const Damage& damage : cases) {
        SCOPED_TRACE(damage.Name);
        // Overwrites the good cache that the previous pass saved, so every case starts from a
        // single kind of damage.
        logtest::WriteFile(cacheFile.toStdString(), damaged(damage));
        logread::TLogIndex index(path, settings, options);
        EXPECT_FALSE(index.FromCache());
        EXPECT_EQ(index.Words(), 0u);
        // Grew rather than Rebuilt, because the index held no words before.
        EXPECT_EQ(index.Refresh(), TRefreshOutcome::Grew);
        ExpectMatches(index, log.Bytes, 16);
        EXPECT_TRUE(index.SaveCache()); // replaced by a good one
    }
    // Loads the cache saved by the last pass, which shows that a file once damaged is usable again
    // after SaveCache.
    logread::TLogIndex index(path, settings, options);
    EXPECT_TRUE(index.FromCache());
}

// A large cache's level 0 is checked block by block as it is read: a damaged
// block found by a query empties the index, and the next refresh builds it
// again.
TEST_F(CacheTest, DamageFoundWhileReadingIsRebuilt) {
    options.VerifyCacheAtOnceBytes = 0;
    std::string bytes = CacheBytes();
    bytes.at(4096 + 1000) ^= 0x04;
    logtest::WriteFile(cacheFile.toStdString(), bytes);
    logread::TLogIndex index(path, settings, options);
    EXPECT_TRUE(index.FromCache());
    // Columns narrow enough to read level 0 everywhere.
    const auto columns =
        index.Envelopes(0, index.Scans(), static_cast<std::size_t>(index.Scans() / 100));
    EXPECT_TRUE(columns[0].front().Empty());
    EXPECT_EQ(index.Refresh(), TRefreshOutcome::Rebuilt);
    ExpectMatches(index, log.Bytes, 16);
}

// Taken from its cache file with its levels and sums left there (only the
// last record of each in memory), the index follows the log as it grows,
// and its cache file written again (the records still in the old file
// copied over) is taken back as the same.
TEST_F(CacheTest, TakenWithItsLevelsInTheFileFollowsTheLogAndIsSavedAgain) {
    options.LoadAtOnceBytes = 0;
    options.VerifyCacheAtOnceBytes = 0;
    // Past a block of the sums and many buckets of level 1.
    const std::string grown = log.Bytes + log.Bytes;
    {
        logread::TLogIndex index(path, settings, options);
        ASSERT_TRUE(index.FromCache());
        ExpectMatches(index, log.Bytes, 16);
        logtest::AppendFile(path.toStdString(), log.Bytes);
        EXPECT_EQ(index.Refresh(), TRefreshOutcome::Grew);
        ExpectMatches(index, grown, 16);
        EXPECT_TRUE(index.SaveCache());
    }
    for (const std::uint64_t atOnce : {std::uint64_t{0}, std::uint64_t{64} << 10}) {
        SCOPED_TRACE(atOnce);
        options.LoadAtOnceBytes = atOnce;
        logread::TLogIndex index(path, settings, options);
        EXPECT_TRUE(index.FromCache());
        ExpectMatches(index, grown, 16);
    }
}

// The index's working file becomes its cache file when it is saved: an
// index taken from that file keeps answering as the log was, while the
// first one follows the log as it grows (its level 0 copied out first) and
// saves again; a working file gone before the save (another program's
// trim) leaves a cache file written anew.
TEST_F(FollowTest, TheWorkingFileMadeTheCacheFileIsNeverWrittenAgain) {
    logtest::TRecipe recipe{"inplace", 16, Buffer, 300};
    const std::string first = logtest::MakeLog(recipe).Bytes;
    logtest::WriteFile(path.toStdString(), first);
    logread::TLogIndex growing(path, settings, options);
    growing.Refresh();
    ASSERT_TRUE(growing.SaveCache());
    EXPECT_TRUE(QDir(options.CacheFolder).entryList({"*.tmp"}, QDir::Files).isEmpty());
    // Every record read from the file as queries need it.
    logread::TIndexOptions lazy = options;
    lazy.LoadAtOnceBytes = 0;
    lazy.VerifyCacheAtOnceBytes = 0;
    logread::TLogIndex taken(path, settings, lazy);
    ASSERT_TRUE(taken.FromCache());
    // The file as saved, through a handle of its own, opened as the index
    // opens its files (a new file renamed over it leaves this one as it is).
    const rtl::TPositionalFile saved(growing.CacheFile().toStdString(),
                                     rtl::TPositionalFile::OpenRead);
    const auto contents = [&saved] {
        std::string bytes(static_cast<std::size_t>(saved.Status().Size), '\0');
        bytes.resize(saved.ReadAt(0, bytes.data(), bytes.size()));
        return bytes;
    };
    const std::string savedBytes = contents();
    logtest::AppendFile(path.toStdString(), first);
    EXPECT_EQ(growing.Refresh(), TRefreshOutcome::Grew);
    ASSERT_TRUE(growing.SaveCache());
    EXPECT_EQ(contents(), savedBytes);
    ExpectMatches(growing, first + first, 16);
    ExpectMatches(taken, first, 16);
    logread::TLogIndex again(path, settings, options);
    EXPECT_TRUE(again.FromCache());
    ExpectMatches(again, first + first, 16);

    logtest::AppendFile(path.toStdString(), first);
    EXPECT_EQ(growing.Refresh(), TRefreshOutcome::Grew);
    for (const QString& working : QDir(options.CacheFolder).entryList({"*.tmp"}, QDir::Files)) {
        ASSERT_TRUE(QFile::remove(QDir(options.CacheFolder).filePath(working)));
    }
    ASSERT_TRUE(growing.SaveCache());
    logread::TLogIndex third(path, settings, options);
    EXPECT_TRUE(third.FromCache());
    ExpectMatches(third, first + first + first, 16);
}

// A damaged block of a level above level 0 or of the sums is never taken:
// where it is read when the index is opened (a short log's are, each a
// single block), the cache file is not; else the query that reads it
// finds it, the index empties, and the next refresh builds it again.
TEST_F(CacheTest, DamageInTheLevelsOrSumsIsNeverTaken) {
    // Two blocks of sums and more, so that a statistic reads a whole one.
    const std::string bytes = log.Bytes + log.Bytes;
    logtest::WriteFile(path.toStdString(), bytes);
    {
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        ASSERT_TRUE(index.SaveCache());
    }
    const std::string good = CacheBytes();
    const auto header =
        logread::cache::TCacheHeader::From(reinterpret_cast<const std::uint8_t*>(good.data()));
    ASSERT_TRUE(header);
    const std::uint64_t level1 = logread::cache::RegionsAt(*header);
    const logread::cache::TCacheMeta meta = logread::cache::MetaOf(
        reinterpret_cast<const std::uint8_t*>(good.data()) + header->MetaOffset,
        static_cast<std::size_t>(header->MetaBytes), 16);
    ASSERT_GE(meta.SumsBlocks, 2u);
    const std::uint64_t sums = header->MetaOffset - meta.SumsBlocks * 20 * 16;
    const std::uint64_t scans = bytes.size() / 4 / 16;
    struct TCase {
        const char* Name;
        std::uint64_t At;
        std::function<bool(const logread::TLogIndex&)> FindsIt; // the query empty
    };
    const TCase cases[] = {
        // Columns of level 1's buckets (1024 scans), two or more a column.
        {"Level1", level1 + 3,
         [scans](const logread::TLogIndex& index) {
             return index
                 .Envelopes(0, scans, static_cast<std::size_t>(scans / 2500),
                            logread::TPrecision::Pixel)[0]
                 .front()
                 .Empty();
         }},
        {"Sums", sums + 5,
         [scans](const logread::TLogIndex& index) {
             return index.Statistics(3, scans - 2)[0].Samples == 0;
         }},
    };
    for (const std::uint64_t atOnce : {std::uint64_t{0}, std::uint64_t{64} << 10}) {
        options.LoadAtOnceBytes = atOnce;
        for (const TCase& c : cases) {
            SCOPED_TRACE(std::string(c.Name) + ", at once " + std::to_string(atOnce));
            std::string damaged = good;
            damaged.at(static_cast<std::size_t>(c.At)) ^= 0x04;
            logtest::WriteFile(cacheFile.toStdString(), damaged);
            logread::TLogIndex index(path, settings, options);
            if (index.FromCache()) {
                EXPECT_TRUE(c.FindsIt(index));
                EXPECT_EQ(index.Refresh(), TRefreshOutcome::Rebuilt);
            } else {
                EXPECT_EQ(index.Refresh(), TRefreshOutcome::Grew);
            }
            ExpectMatches(index, bytes, 16);
        }
    }
}

// The cache folder does not grow for ever: written index files push the
// least recently used ones out, and working files left a day ago go.
TEST_F(FollowTest, CacheFolderIsKeptUnderItsLimit) {
    logtest::TRecipe recipe{"limit", 16, Buffer, 300};
    const std::string bytes = logtest::MakeLog(recipe).Bytes;
    QDir().mkpath(options.CacheFolder);
    const QString left = QDir(options.CacheFolder).filePath("level0-abandoned.tmp");
    logtest::WriteFile(left.toStdString(), "left by a program that ended");
    QFile file(left);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.setFileTime(QDateTime::currentDateTime().addDays(-2), QFileDevice::FileModificationTime);
    file.close();

    std::vector<QString> caches;
    for (const char* name : {"a Raw.bin", "b Raw.bin", "c Raw.bin"}) {
        const QString log = folder.filePath(name);
        logtest::WriteFile(log.toStdString(), bytes);
        logread::TLogIndex index(log, settings, options);
        index.Refresh();
        ASSERT_TRUE(index.SaveCache());
        caches.push_back(index.CacheFile());
        // Used a minute apart: files saved within the system's clock step
        // of each other would have the same times.
        QFile saved(caches.back());
        ASSERT_TRUE(saved.open(QIODevice::ReadWrite));
        const QDateTime used =
            QDateTime::currentDateTime().addSecs(60 * (static_cast<int>(caches.size()) - 10));
        saved.setFileTime(used, QFileDevice::FileModificationTime);
        saved.setFileTime(used, QFileDevice::FileAccessTime);
        saved.close();
        options.CacheLimitBytes = static_cast<std::uint64_t>(QFileInfo(caches[0]).size()) * 2;
    }
    EXPECT_FALSE(QFile::exists(left));
    EXPECT_FALSE(QFile::exists(caches[0])); // the oldest
    EXPECT_TRUE(QFile::exists(caches[1]));
    EXPECT_TRUE(QFile::exists(caches[2]));
}

TEST_F(FollowTest, FollowerKeepsTheIndexUpToDate) {
    logtest::TRecipe recipe{"follow", 4, Buffer, 300};
    const logtest::TMadeLog log = logtest::MakeLog(recipe);
    logtest::WriteFile(path.toStdString(), log.Bytes.substr(0, 4 * Buffer * 10));
    auto index = std::make_shared<logread::TLogIndex>(path, settings, options);
    // An auto-reset event: a wait that sees it set clears it, and several reports before a wait
    // count as one. That is why waitFor looks at the word count instead of counting signals.
    HANDLE reported = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> reports{0};
    {
        // The callback holds the event and the counter by reference, so the follower lives in an
        // inner scope that ends before the event is closed.
        TThreadPtr<logread::TLogFollower> follower(new logread::TLogFollower(
            index, 20, [&](TRefreshOutcome outcome, const std::string& error) {
                EXPECT_EQ(error, "");
                EXPECT_NE(outcome, TRefreshOutcome::Unchanged);
                ++reports;
                SetEvent(reported);
            }));
        follower->Start();
        const auto waitFor = [&](std::uint64_t words) {
            // Waits at most 100 times 100 ms, about ten seconds. The count is checked before each
            // wait, so growth already indexed needs no further signal, and a leftover signal
            // merely costs one pass.
            for (int i = 0; i < 100 && index->Words() != words; ++i) {
                WaitForSingleObject(reported, 100);
            }
            return index->Words();
        };
        EXPECT_EQ(waitFor(Buffer * 10), Buffer * 10);
        logtest::AppendFile(path.toStdString(), log.Bytes.substr(4 * Buffer * 10));
        EXPECT_EQ(waitFor(log.Words.size()), log.Words.size());
        // Paused: the log grows unseen until it resumes.
        follower->SetPaused(true);
        const int before = reports.load();
        logtest::AppendFile(path.toStdString(), log.Bytes.substr(0, 4 * Buffer));
        WaitForSingleObject(reported, 200);
        EXPECT_EQ(reports.load(), before);
        follower->SetPaused(false);
        // Nothing is written after resuming, so the follower has to find by itself the buffer
        // added during the pause.
        EXPECT_EQ(waitFor(log.Words.size() + Buffer), log.Words.size() + Buffer);
    }
    CloseHandle(reported);
    ExpectMatches(*index, log.Bytes + log.Bytes.substr(0, 4 * Buffer), 4);
}

// A refresh told to stop ends after the piece it is on; the next one goes on
// from there. A follower stopped in the middle of a build ends at once.
TEST_F(FollowTest, RefreshStopsWhenToldAndGoesOnNextTime) {
    logtest::TRecipe recipe{"stop", 16, Buffer, 3000};
    const logtest::TMadeLog log = logtest::MakeLog(recipe);
    logtest::WriteFile(path.toStdString(), log.Bytes);
    // One buffer per piece and a single thread split the log into 3000 pieces, which leaves plenty
    // to do after the first progress report.
    options.ChunkBytes = 2080;
    options.Threads = 1;
    auto index = std::make_shared<logread::TLogIndex>(path, settings, options);
    std::atomic<bool> stop{false};
    logread::TRefreshOptions refresh;
    refresh.Cancel = &stop;
    // Stopping from the progress callback ties the cancel to work done, not to time, so some words
    // are indexed and some are not.
    refresh.Progress = [&stop](const logread::TScanProgress&) { stop = true; };
    EXPECT_EQ(index->Refresh(refresh), TRefreshOutcome::Cancelled);
    EXPECT_FALSE(index->Complete());
    EXPECT_GT(index->Words(), 0u);
    EXPECT_LT(index->Words(), log.Words.size());
    // Called without options, so the stop flag, still set, has no effect on this refresh.
    EXPECT_EQ(index->Refresh(), TRefreshOutcome::Grew);
    EXPECT_TRUE(index->Complete());
    ExpectMatches(*index, log.Bytes, 16);

    // No cache was saved in this test, so the new index starts with no words.
    auto fresh = std::make_shared<logread::TLogIndex>(path, settings, options);
    {
        TThreadPtr<logread::TLogFollower> follower(new logread::TLogFollower(fresh, 1000, nullptr));
        follower->Start();
        // Waits until the first words are indexed, so that leaving the scope stops the follower
        // after its build has begun. There is no time limit here.
        while (fresh->Words() == 0) {
            Sleep(1);
        }
    }
    // The outcome is not checked, because how far the follower got depends on timing; the word
    // count must be complete either way.
    fresh->Refresh();
    EXPECT_EQ(fresh->Words(), log.Words.size());
}

} // namespace
