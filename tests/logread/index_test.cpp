// The envelope index against a plain word-by-word reading of made logs with
// known faults: every level, envelopes, cursor statistics, marks, totals.
#include "LogMaker.h"

#include "logread/LogIndex.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <random>

namespace {

using logtest::TRecipe;
using logtest::TReference;

// Buffers of 520 words (2080 bytes): 32.5 scans of 16 channels, so scans,
// buckets and blocks cross buffer ends.
constexpr std::uint32_t Buffer = 520;

const TRecipe Recipes[] = {
    {"Sound16", 16, Buffer, 1200},
    {"SoundFourChannels", 4, Buffer, 900, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2},
    {"InvalidWords", 16, Buffer, 600, 1, 0, 0.002, 0, 0, 0, 0, 0, 0, 3},
    {"DroppedWords", 16, Buffer, 600, 1, 0, 0, 7, 0, 0, 0, 0, 0, 4},
    {"WrongChannels", 6, Buffer, 600, 1, 0, 0, 0, 9, 0, 0, 0, 0, 5},
    {"ShortTransfers", 16, Buffer, 600, 1, 0, 0, 0, 0, 25, 0, 0, 0, 6},
    {"ShortTransfersNoBufferSize", 8, Buffer, 600, 1, 0, 0, 0, 0, 25, 0, 0, 0, 7, false},
    // Range 0: a channel-0 sample of counts 0 is a zero word, also where a
    // buffer ends.
    {"ZeroSamplesAndFill", 4, Buffer, 700, 0, 0, 0, 0, 0, 30, 0.3, 0, 0, 8},
    {"StartsInsideAScan", 10, Buffer, 500, 1, 5, 0.001, 2, 0, 3, 0, 0, 0, 9},
    {"PartialBufferAndCutWord", 16, Buffer, 400, 1, 0, 0.001, 1, 0, 2, 0, 77, 3, 10},
    {"CutWordNoBufferSize", 2, Buffer, 400, 1, 0, 0.001, 0, 0, 0, 0, 0, 2, 11, false},
    {"EverythingAtOnce", 12, Buffer, 900, 1, 3, 0.003, 11, 5, 20, 0, 100, 1, 12},
    // Buffers of zeros and words of another gain among the rest; without
    // the buffer size the zeros are read as fill and samples.
    {.Name = "ZeroBuffersAndGainChanges",
     .Channels = 16,
     .BufferWords = Buffer,
     .Buffers = 700,
     .InvalidRate = 0.001,
     .ShortTransfers = 10,
     .Seed = 13,
     .ZeroBuffers = 9,
     .GainChanges = 40},
    {.Name = "ZeroBuffersNoBufferSize",
     .Channels = 8,
     .BufferWords = Buffer,
     .Buffers = 500,
     .Seed = 14,
     .BufferSizeKnown = false,
     .ZeroBuffers = 4},
};

class IndexTest : public ::testing::TestWithParam<TRecipe> {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        const TRecipe& recipe = GetParam();
        log = logtest::MakeLog(recipe);
        path = folder.filePath("run 62500 Hz @ 1 Raw.bin");
        logtest::WriteFile(path.toStdString(), log.Bytes);
        const std::uint32_t bufferWords = recipe.BufferSizeKnown ? recipe.BufferWords : 0;
        ref = logtest::Reference(log, recipe.Channels, bufferWords, recipe.CutBytes, recipe.Gain);
        settings.Format = lfRaw;
        settings.BufferSize = 4 * bufferWords;
        options.CacheFolder = folder.filePath("cache");
    }

    // Every query of the index against the plain reading.
    void ExpectMatches(const logread::TLogIndex& index) {
        const std::uint32_t c = GetParam().Channels;
        ASSERT_EQ(index.Channels(), c);
        ASSERT_EQ(index.Words(), ref.Words.size());
        ASSERT_EQ(index.Scans(), ref.Scans());
        const std::vector<std::uint32_t> channels = index.ChannelIds();

        // Every level, every bucket.
        ASSERT_GE(index.Levels(), 3u);
        for (std::size_t level = 0; level < index.Levels(); ++level) {
            SCOPED_TRACE("level " + std::to_string(level));
            const std::uint64_t bucketWords = logread::TLogIndex::BucketScansOf(level) * c;
            const std::uint64_t buckets = (ref.Words.size() + bucketWords - 1) / bucketWords;
            const std::vector<logread::TColumn> got =
                index.LevelBuckets(level, 0, static_cast<std::size_t>(buckets + 5));
            ASSERT_EQ(got.size(), buckets * channels.size());
            for (std::uint64_t b = 0; b < buckets; ++b) {
                const auto wanted = logtest::RefRanges(ref, b * bucketWords, (b + 1) * bucketWords);
                for (std::size_t lane = 0; lane < channels.size(); ++lane) {
                    const logtest::TRefRange& want = wanted[channels[lane]];
                    const logread::TColumn& column =
                        got[static_cast<std::size_t>(b) * channels.size() + lane];
                    ASSERT_EQ(column.Min, want.Min) << "bucket " << b << " lane " << lane;
                    ASSERT_EQ(column.Max, want.Max) << "bucket " << b << " lane " << lane;
                    ASSERT_EQ(column.Marks, want.Marks) << "bucket " << b;
                }
            }
        }

        // Exact envelopes of ranges of every size, columns cutting buckets.
        logtest::TRandom random(GetParam().Seed);
        const std::uint64_t scans = ref.Scans();
        for (int round = 0; round < 12; ++round) {
            std::uint64_t first = random() % scans;
            std::uint64_t end = first + 1 + random() % (scans - first + 3);
            if (round == 0) {
                first = 0;
                end = scans;
            }
            const std::size_t columns = 1 + random() % 97;
            const auto all = index.Envelopes(first, end, columns);
            for (std::size_t k = 0; k < columns; ++k) {
                const std::uint64_t from = first + (end - first) * k / columns;
                const std::uint64_t to = first + (end - first) * (k + 1) / columns;
                const auto wanted =
                    logtest::RefRanges(ref, ref.WordOfScan(from), ref.WordOfScan(to));
                for (std::size_t lane = 0; lane < channels.size(); ++lane) {
                    const logtest::TRefRange& want = wanted[channels[lane]];
                    const logread::TColumn& column = all[lane][k];
                    ASSERT_EQ(column.Min, want.Min) << from << ".." << to << " lane " << lane;
                    ASSERT_EQ(column.Max, want.Max) << from << ".." << to << " lane " << lane;
                    ASSERT_EQ(column.Marks, want.Marks) << from << ".." << to;
                }
            }
        }

        // Pixel: columns of whole buckets of the coarsest level at most half
        // a column wide, edges rounded to the nearest bucket edge.
        for (const std::size_t columns : {7u, 40u, 300u}) {
            const auto all = index.Envelopes(0, scans, columns, logread::TPrecision::Pixel);
            const double width = static_cast<double>(scans) / static_cast<double>(columns);
            std::size_t level = 0;
            for (std::size_t l = 0; l < index.Levels(); ++l) {
                if (2.0 * static_cast<double>(logread::TLogIndex::BucketScansOf(l)) <= width) {
                    level = l;
                }
            }
            if (2.0 * static_cast<double>(logread::TLogIndex::BucketScansOf(0)) > width) {
                continue; // columns too narrow for buckets: exact
            }
            // Edges in words (buckets are of words; scans of places).
            const std::uint64_t bucket = logread::TLogIndex::BucketScansOf(level) * c;
            const std::uint64_t words = ref.Words.size();
            const auto exact = [&](std::size_t k) { return ref.WordOfScan(scans * k / columns); };
            const auto edge = [&](std::size_t k) {
                return std::min((exact(k) + bucket / 2) / bucket * bucket,
                                (words + bucket - 1) / bucket * bucket);
            };
            for (std::size_t k = 0; k < columns; ++k) {
                EXPECT_LE(std::max(edge(k), exact(k)) - std::min(edge(k), exact(k)),
                          static_cast<std::uint64_t>(width / 4 + 1) * c);
                const auto wanted = logtest::RefRanges(ref, edge(k), edge(k + 1));
                for (std::size_t lane = 0; lane < channels.size(); ++lane) {
                    const logtest::TRefRange& want = wanted[channels[lane]];
                    ASSERT_EQ(all[lane][k].Min, want.Min) << "pixel column " << k;
                    ASSERT_EQ(all[lane][k].Max, want.Max) << "pixel column " << k;
                    ASSERT_EQ(all[lane][k].Marks, want.Marks) << "pixel column " << k;
                }
            }
        }

        // Cursor statistics between arbitrary positions, and at the edges
        // of buckets and blocks.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
            {0, scans},
            {0, 0},
            {0, 1},
            {scans - 1, scans},
            {63, 64},
            {64, 16384},
            {16383, 16385},
            {1, scans - 1},
            {scans, scans + 9},
            {100, 100 + 16384 * 2 + 5},
        };
        for (int round = 0; round < 20; ++round) {
            const std::uint64_t a = random() % scans;
            ranges.emplace_back(a, a + random() % (scans - a + 1));
        }
        for (const auto& [first, end] : ranges) {
            const std::vector<logread::TStatistics> statistics = index.Statistics(first, end);
            const auto wanted = logtest::RefRanges(ref, ref.WordOfScan(first), ref.WordOfScan(end));
            for (std::size_t lane = 0; lane < channels.size(); ++lane) {
                const logtest::TRefRange& want = wanted[channels[lane]];
                const logread::TStatistics& got = statistics[lane];
                ASSERT_EQ(got.Samples, want.Samples) << first << ".." << end << " lane " << lane;
                ASSERT_EQ(got.Sum, want.Sum) << first << ".." << end;
                ASSERT_EQ(got.SumSquares.Low, want.SumSquares.Low) << first << ".." << end;
                ASSERT_EQ(got.SumSquares.High, want.SumSquares.High);
                if (want.Samples != 0) {
                    ASSERT_EQ(got.Minimum, want.Min) << first << ".." << end;
                    ASSERT_EQ(got.Maximum, want.Max) << first << ".." << end;
                }
            }
        }

        // Marks one by one, and stepping from one to the next.
        std::vector<logread::TMarkRun> listed;
        for (const logread::TMarkRun& run : ref.Runs) {
            listed.push_back(run);
        }
        const std::vector<logread::TMark> marks = index.Marks(0, scans + 1, 1u << 20);
        std::vector<logread::TMark> wanted;
        for (const logread::TMark& mark : marks) {
            if (mark.Kind != logread::MarkPartialTail) {
                wanted.push_back(mark);
            }
        }
        ASSERT_EQ(wanted.size(), listed.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(wanted[i].Word, listed[i].Word) << i;
            EXPECT_EQ(wanted[i].Words, listed[i].Words) << i;
            EXPECT_EQ(wanted[i].Kind, listed[i].Kind) << i;
            EXPECT_EQ(wanted[i].Found, listed[i].Found) << i;
            EXPECT_EQ(wanted[i].Expected, listed[i].Expected) << i;
            EXPECT_EQ(wanted[i].Lost, listed[i].Lost) << i;
            EXPECT_EQ(wanted[i].Scan, ref.Place[static_cast<std::size_t>(wanted[i].Word)] / c) << i;
        }
        if (!marks.empty()) {
            const std::optional<logread::TMark> next = index.NextMark(0);
            const auto firstAfter0 = std::find_if(
                marks.begin(), marks.end(), [](const logread::TMark& m) { return m.Scan > 0; });
            ASSERT_EQ(next.has_value(), firstAfter0 != marks.end());
            if (next) {
                EXPECT_EQ(next->Word, firstAfter0->Word);
            }
            const std::optional<logread::TMark> previous = index.PreviousMark(scans + 1);
            ASSERT_TRUE(previous);
            EXPECT_EQ(previous->Word, marks.back().Word);
        }

        // What check reports.
        const logread::TScanTotals totals = index.Totals();
        EXPECT_EQ(totals.Breaks, ref.Breaks);
        EXPECT_EQ(totals.Realignments, ref.Realignments.size());
        const std::vector<logread::TRealignment> realignments = index.Realignments();
        ASSERT_EQ(realignments.size(), ref.Realignments.size());
        for (std::size_t i = 0; i < realignments.size(); ++i) {
            EXPECT_EQ(realignments[i].Word, ref.Realignments[i].Word) << i;
            EXPECT_EQ(realignments[i].Shift, ref.Realignments[i].Shift) << i;
        }
        EXPECT_EQ(totals.ShortTransfers, ref.FillRuns);
        std::uint64_t invalid = 0;
        std::uint64_t fill = 0;
        std::uint64_t zeros = 0;
        std::uint64_t gains = 0;
        for (const auto kind : ref.Kind) {
            invalid += kind == TReference::Invalid ? 1 : 0;
            fill += kind == TReference::Fill ? 1 : 0;
            zeros += kind == TReference::ZeroBuffer ? 1 : 0;
            gains += kind == TReference::GainChange ? 1 : 0;
        }
        EXPECT_EQ(totals.InvalidWords, invalid);
        EXPECT_EQ(totals.FillWords, fill);
        EXPECT_EQ(totals.ZeroBuffers * GetParam().BufferWords, zeros);
        EXPECT_EQ(totals.GainChanges, gains);
        EXPECT_EQ(GetParam().ZeroBuffers != 0 && GetParam().BufferSizeKnown, zeros != 0);
        EXPECT_EQ(GetParam().GainChanges != 0, gains != 0);
        const auto whole = logtest::RefRanges(ref, 0, ref.Words.size());
        for (std::uint32_t channel = 0; channel < 16; ++channel) {
            const logtest::TRefRange& want = whole[channel];
            EXPECT_EQ(totals.Channels[channel].Samples, want.Samples) << "channel " << channel;
            EXPECT_EQ(totals.Channels[channel].Sum, want.Sum) << "channel " << channel;
        }
        EXPECT_EQ(index.Tail().CutBytes, GetParam().CutBytes);
    }

    // Holds the log and the cache folder, and is removed with the fixture. The indexes are locals
    // of the tests, so they are gone before the folder is.
    QTemporaryDir folder;
    logtest::TMadeLog log;
    QString path;
    TReference ref;
    logread::TIndexSettings settings;
    logread::TIndexOptions options;
};

// The plainest case: one thread and no cache. If this one fails, look here first, before the tests
// that add seams, kernels or the cache. The first Refresh has to report Grew, as a new index has
// read nothing yet.
TEST_P(IndexTest, MatchesThePlainReadingOneThreadOnePiece) {
    options.Threads = 1;
    options.UseCache = false;
    logread::TLogIndex index(path, settings, options);
    EXPECT_EQ(index.Refresh(), logread::TRefreshOutcome::Grew);
    ExpectMatches(index);
}

// Small pieces on several threads: every piece's edge is a seam where the
// state the piece began without must be joined in.
TEST_P(IndexTest, MatchesThePlainReadingInSmallPiecesOnThreeThreads) {
    options.Threads = 3;
    // 5000 bytes are 1250 words, a whole number neither of 520-word buffers nor of 16-channel
    // scans (78.125), so seams fall inside both.
    options.ChunkBytes = 5000;
    options.UseCache = false;
    logread::TLogIndex index(path, settings, options);
    index.Refresh();
    ExpectMatches(index);
}

// The fast path's narrower kernels (the widest the processor has runs in
// the other tests) find the same.
TEST_P(IndexTest, MatchesThePlainReadingWithEveryKernel) {
    options.UseCache = false;
    for (const logread::TKernel kernel : {logread::TKernel::Sse2, logread::TKernel::Scalar}) {
        // The kernel is a setting of the whole program, not of one index. It must be chosen before
        // Refresh reads the log, and goes back to Auto before the checks, so that queries and
        // later tests are not run with the narrow one.
        logread::SetKernel(kernel);
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        logread::SetKernel(logread::TKernel::Auto);
        ExpectMatches(index);
    }
}

TEST_P(IndexTest, TakenFromTheCacheMatchesToo) {
    options.ChunkBytes = 20000;
    {
        // The inner scope destroys the first index before the second is made, so the second can
        // know the log only through the saved cache.
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        EXPECT_TRUE(index.SaveCache());
    }
    logread::TLogIndex index(path, settings, options);
    // Asked before Refresh, because the cache is taken up by the constructor. Refresh then has
    // nothing to add, the file being the same as when the cache was saved.
    EXPECT_TRUE(index.FromCache());
    EXPECT_EQ(index.Refresh(), logread::TRefreshOutcome::Unchanged);
    ExpectMatches(index);
}

// Taken from the cache with every level above level 0 and the sums left in
// the file, each block checked as a query reads it: every query reads them
// there.
TEST_P(IndexTest, TakenFromTheCacheReadingItsLevelsThereMatchesToo) {
    options.ChunkBytes = 20000;
    {
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        EXPECT_TRUE(index.SaveCache());
    }
    options.LoadAtOnceBytes = 0;
    options.VerifyCacheAtOnceBytes = 0;
    logread::TLogIndex index(path, settings, options);
    EXPECT_TRUE(index.FromCache());
    ExpectMatches(index);
}

// A log opened on its first few words, whose first words of channel 0 have
// another gain than most that follow: once it has grown, its index takes
// the words as one made of the whole log does (the two early words are of
// another gain, the rest samples).
TEST(IndexGains, ALogOpenedOnItsFirstWordsIsTakenAgainAsItGrows) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("grow 62500 Hz @ 1 Raw.bin");
    std::vector<std::uint32_t> words;
    for (std::uint32_t scan = 0; scan < 400; ++scan) {
        for (std::uint32_t place = 0; place < 4; ++place) {
            const std::uint32_t gain = scan < 2 && place == 0 ? 3 : 1;
            words.push_back(logtest::Word(place / 2, gain, static_cast<std::int32_t>(scan)));
        }
    }
    const auto bytesOf = [](const std::vector<std::uint32_t>& list, std::size_t from,
                            std::size_t to) {
        std::string bytes;
        for (std::size_t i = from; i < to; ++i) {
            for (unsigned k = 0; k < 4; ++k) {
                bytes.push_back(static_cast<char>(list[i] >> (8 * k)));
            }
        }
        return bytes;
    };
    logtest::WriteFile(path.toStdString(), bytesOf(words, 0, 8));
    logread::TIndexSettings settings;
    settings.Channels = 4;
    logread::TIndexOptions options;
    options.UseCache = false;
    logread::TLogIndex growing(path, settings, options);
    growing.Refresh();
    EXPECT_EQ(growing.Totals().GainChanges, 0u) << "two words of gain 3: the gain at the start";
    logtest::AppendFile(path.toStdString(), bytesOf(words, 8, words.size()));
    EXPECT_EQ(growing.Refresh(), logread::TRefreshOutcome::Rebuilt);
    logread::TLogIndex whole(path, settings, options);
    whole.Refresh();
    EXPECT_EQ(whole.Totals().GainChanges, 2u);
    EXPECT_EQ(growing.Totals().GainChanges, 2u);
    EXPECT_EQ(growing.Totals().Channels[0].Samples, whole.Totals().Channels[0].Samples);
    EXPECT_EQ(growing.Marks(0, 400).size(), whole.Marks(0, 400).size());
}

INSTANTIATE_TEST_SUITE_P(Logs, IndexTest, ::testing::ValuesIn(Recipes),
                         [](const ::testing::TestParamInfo<TRecipe>& param) {
                             // Names the tests after their recipes in place of running numbers, so
                             // a failure or a filter tells which kind of log is meant.
                             return std::string(param.param.Name);
                         });

} // namespace

namespace {

// The first fill runs listed are one short transfer each, lying in its
// buffer, whatever pieces the pass reads: a run right after the last one
// listed is another run, not more of it. Buffers of two words, most of them
// short: runs follow each other.
TEST(IndexTotals, ListedFillRunsAreOneBufferEach) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    logtest::TRecipe recipe{"fill", 4, 2, 3000};
    recipe.ShortTransfers = 2500;
    recipe.Seed = 5;
    const logtest::TMadeLog log = logtest::MakeLog(recipe);
    const QString path = folder.filePath("run 62500 Hz @ 1 Raw.bin");
    logtest::WriteFile(path.toStdString(), log.Bytes);
    logread::TIndexSettings settings;
    settings.Channels = recipe.Channels;
    settings.BufferSize = 4 * recipe.BufferWords;
    const auto totals = [&](unsigned threads, std::size_t chunkBytes) {
        logread::TIndexOptions options;
        options.UseCache = false;
        options.Threads = threads;
        options.ChunkBytes = chunkBytes;
        logread::TLogIndex index(path, settings, options);
        index.Refresh();
        return index.Totals();
    };
    const logread::TScanTotals whole = totals(1, 0);
    ASSERT_EQ(whole.FirstFill.size(), 10u);
    for (const logread::TFillRun& run : whole.FirstFill) {
        EXPECT_EQ(run.Word / recipe.BufferWords, (run.Word + run.Words - 1) / recipe.BufferWords)
            << "run at " << run.Word << " of " << run.Words << " words";
    }
    const logread::TScanTotals pieces = totals(3, 24);
    ASSERT_EQ(pieces.FirstFill.size(), whole.FirstFill.size());
    for (std::size_t i = 0; i < whole.FirstFill.size(); ++i) {
        EXPECT_EQ(pieces.FirstFill[i].Word, whole.FirstFill[i].Word);
        EXPECT_EQ(pieces.FirstFill[i].Words, whole.FirstFill[i].Words);
    }
}

} // namespace
