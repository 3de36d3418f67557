// Logs shown through their envelope index: the description from the name
// and the first words, every query against the samples written, in every
// log format; the marks; bad input with one clear line; a log that grows,
// is cut back or goes away while shown, also with the follower.
#include "LogOpener.h"
#include "RawLogs.h"

#include "QtPrinters.h"

#include "formats/LogFormats.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace logview;
using namespace viewtest;

// Reads a single scan through the block query by passing a span of length one. A scan outside the
// log comes back with Valid false.
TSample SampleOf(const TViewSource& source, int lane, TScan scan) {
    TSample sample;
    source.Samples(lane, scan, std::span(&sample, 1));
    return sample;
}

// The logger's channel number of a place in a scan of `lanes` channels, and
// the lane the viewer shows it in (channels ascending).
int ChannelOfPlace(int place) {
    // Even places carry channels 0 to 7 and odd places 8 to 15: place 6 is channel 3, and place 5
    // is 2 + 8 = channel 10.
    return place / 2 + (place % 2 == 0 ? 0 : 8);
}
// Channels below 8 fill the first half of the lanes and the others the second half. With 4 lanes,
// channel 9 is shown in lane 4 / 2 + 9 - 8 = 3.
int LaneOfChannel(int channel, int lanes) {
    return channel < 8 ? channel : lanes / 2 + channel - 8;
}

// Gives each test its own folder for logs and for the index cache, so that no index from another
// test or from the user is picked up.
class IndexedLog : public testing::Test {
protected:
    TOpenOptions Options() const {
        TOpenOptions options;
        options.Index.CacheFolder = Folder.filePath("cache");
        return options;
    }
    // What is passed in `given` supplements or overrides what the log's name tells; left empty,
    // the name and the content have to suffice.
    TOpenedLog Open(const QString& path, const TRunDescription& given = {}) const {
        return OpenLog(path, given, Options());
    }
    QTemporaryDir Folder;
};

TEST_F(IndexedLog, DescriptionFromTheNameAndTheFirstWords) {
    const QString path = RawLogName(Folder.path(), 62500, 3);
    // Four channels: places 0, 8, 1, 9 in each scan.
    ASSERT_TRUE(WriteBytes(path, RawBytes(4, 0, 100, [](int place, std::int64_t scan) {
                               // Place times 100 plus the scan makes neighbouring channels and
                               // scans differ, so a mixed-up lane or an offset of one scan shows
                               // in the value.
                               return LaneWord(place,
                                               static_cast<std::int16_t>(place * 100 + scan));
                           })));
    const TOpenedLog opened = Open(path);
    ASSERT_TRUE(opened.Source) << opened.Error.toStdString();
    const TViewSource& log = *opened.Source;
    // The title is the file's name without its folder.
    EXPECT_EQ(log.Title(), "20261216_030502 62500 Hz @ 3 Raw.bin");
    EXPECT_EQ(log.Rate(), 62500);
    EXPECT_EQ(log.RangeCode(), 3u);
    ASSERT_EQ(log.Lanes(), 4);
    EXPECT_EQ(log.ChannelNumber(0), 0);
    EXPECT_EQ(log.ChannelNumber(1), 1);
    EXPECT_EQ(log.ChannelNumber(2), 8);
    EXPECT_EQ(log.ChannelNumber(3), 9);
    EXPECT_EQ(log.Scans(), 100);
    EXPECT_EQ(SampleOf(log, 2, 42).Counts, 142); // channel 8: place 1
    // NextMark looks strictly after the scan it is given, so -1 starts the search before scan 0.
    EXPECT_FALSE(log.NextMark(-1));
}

// Opens the same bytes under a name that tells nothing and then under one that tells a rate, to
// show which source of the description wins.
TEST_F(IndexedLog, RenamedLogsTakeWhatIsGiven) {
    const QString path = Folder.filePath("renamed.dat");
    ASSERT_TRUE(WriteBytes(
        path, RawBytes(2, 0, 10, [](int place, std::int64_t) { return LaneWord(place, 5); })));
    TOpenedLog opened = Open(path);
    EXPECT_FALSE(opened.Source);
    // The number of channels is not asked for, as it can be found from the words themselves; rate
    // and range cannot.
    EXPECT_EQ(opened.Missing, QStringList({"rate", "range"}));

    TRunDescription given;
    given.Rate = 250;
    given.RangeCode = 2;
    given.BufferSize = 4096;
    opened = Open(path, given);
    ASSERT_TRUE(opened.Source) << opened.Error.toStdString();
    EXPECT_EQ(opened.Source->Rate(), 250);
    EXPECT_EQ(opened.Source->RangeCode(), 2u);
    EXPECT_EQ(opened.Source->Index().Settings().BufferSize, 4096u);

    // What the name tells, corrected.
    const QString named = RawLogName(Folder.path(), 1000, 1);
    // This name says 1000 Hz, while `given` still says 250 Hz from above. The given value has to
    // win.
    ASSERT_TRUE(QFile::copy(path, named));
    given.BufferSize.reset();
    opened = Open(named, given);
    ASSERT_TRUE(opened.Source);
    EXPECT_EQ(opened.Source->Rate(), 250);

    // The content tells the format.
    given.Format = lfAllCSV;
    // A given format does not override the content, unlike a given rate: reading raw words as CSV
    // text could give no samples.
    opened = Open(named, given);
    EXPECT_FALSE(opened.Source);
    EXPECT_EQ(opened.Error, "'" + named + "' is a raw log by its content, not an all-channel CSV.");
}

// A log of 16 channels with random samples and invalid words, written in
// each of the logger's formats from the same DMA buffers: every query of the
// viewer agrees with the samples written.
TEST_F(IndexedLog, EveryQueryAgreesWithTheSamplesInEveryFormat) {
    constexpr int Lanes = 16;
    // 3,072 scans of 16 words are 49,152 words, which is 96 buffers of 512 words, or 32 scans in a
    // buffer.
    constexpr std::int64_t Scans = 3'072; // whole buffers
    constexpr std::uint32_t BufferWords = 512;
    // The fixed seed makes the same log in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<std::uint32_t> words;
    // counts[lane][scan], valid[lane][scan]
    std::vector<std::vector<std::int16_t>> counts(Lanes, std::vector<std::int16_t>(Scans));
    std::vector<std::vector<bool>> valid(Lanes, std::vector<bool>(Scans, true));
    for (std::int64_t scan = 0; scan < Scans; ++scan) {
        for (int place = 0; place < Lanes; ++place) {
            // The remainder is made signed before 20,000 is subtracted, because the generator's
            // result is unsigned and small values would wrap around. The samples lie from -20,000
            // to 20,000.
            const auto value =
                static_cast<std::int16_t>(static_cast<std::int32_t>(random() % 40'001) - 20'000);
            std::uint32_t word = LaneWord(place, value) | 1u << 16; // gain 1
            // The reference tables are filled by lane, not by place, so that later checks can use
            // the viewer's lane numbers directly. Place 3 is channel 9, which is lane 9 of 16.
            const int lane = LaneOfChannel(ChannelOfPlace(place), Lanes);
            counts[static_cast<std::size_t>(lane)][static_cast<std::size_t>(scan)] = value;
            // About one word in 500 gets the invalid flag in its top bit, which makes roughly a
            // hundred in the log. The count is stored all the same, but `valid` keeps it out of
            // the expected results.
            if (random() % 500 == 0) {
                word |= 0x80000000u;
                valid[static_cast<std::size_t>(lane)][static_cast<std::size_t>(scan)] = false;
            }
            words.push_back(word);
        }
    }
    std::string raw;
    for (const std::uint32_t word : words) {
        for (int k = 0; k < 4; ++k) {
            // Writes the low byte first, the byte order of the raw log: 0x00010203 becomes 03 02
            // 01 00.
            raw.push_back(static_cast<char>(word >> (8 * k)));
        }
    }
    const struct {
        std::uint8_t Format;
        const char* Ending;
    } formats[] = {{lfRaw, "Raw.bin"},
                   {lfAllCSV, "All.csv"},
                   {lfSingleCSV, "Single.csv"},
                   {lfClearAll, "Clear All.txt"}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.Ending);
        std::string bytes = raw;
        if (format.Format != lfRaw) {
            // The text logs are made by the logger's own converter from the raw bytes, so all four
            // files hold the same samples and one set of expected values serves them all.
            TLogConverter converter(format.Format, 1, '.');
            bytes = LogHeaderLine(format.Format);
            // Steps through the log one buffer of 2,048 bytes at a time; the converter appends its
            // text after the header line. The std::min would shorten a last buffer that is not
            // full, though here the 196,608 bytes divide evenly.
            for (std::size_t at = 0; at < raw.size(); at += 4 * BufferWords) {
                converter.ConvertBuffer(raw.data() + at,
                                        std::min<std::size_t>(4 * BufferWords, raw.size() - at),
                                        bytes);
            }
        }
        const QString path =
            Folder.filePath(QStringLiteral("20261216_030502 1000 Hz @ 1 %1").arg(format.Ending));
        ASSERT_TRUE(WriteBytes(path, QByteArray::fromStdString(bytes)));
        TRunDescription given;
        // The buffer size is given in bytes, hence 4 times the number of words, and matches the
        // buffers the text was converted from.
        given.BufferSize = 4 * BufferWords;
        const TOpenedLog opened = Open(path, given);
        ASSERT_TRUE(opened.Source) << opened.Error.toStdString();
        const TViewSource& log = *opened.Source;
        ASSERT_EQ(log.Lanes(), Lanes);
        ASSERT_EQ(log.Scans(), Scans);

        // Two places more at either end let the query start before the first scan and run past the
        // last one.
        std::vector<TSample> samples(static_cast<std::size_t>(Scans + 4));
        for (int lane = 0; lane < Lanes; ++lane) {
            // The query starts at scan -2, so scan s is found at index s + 2.
            log.Samples(lane, -2, samples);
            for (std::int64_t scan = -2; scan < Scans + 2; ++scan) {
                const TSample& got = samples[static_cast<std::size_t>(scan + 2)];
                // Must be tested before the tables are read: a negative scan turns into a huge
                // index, and the && below then skips the lookup.
                const bool inside = scan >= 0 && scan < Scans;
                const auto l = static_cast<std::size_t>(lane);
                const auto s = static_cast<std::size_t>(scan);
                ASSERT_EQ(got.Valid, inside && valid[l][s]) << lane << " " << scan;
                if (got.Valid) {
                    ASSERT_EQ(got.Counts, counts[l][s]) << lane << " " << scan;
                }
            }
        }

        // Statistics and exact columns at arbitrary places, against the
        // samples.
        const auto expected = [&](int lane, TScan first, TScan last) {
            TStats stats;
            for (TScan scan = first; scan < last; ++scan) {
                const auto l = static_cast<std::size_t>(lane);
                const auto s = static_cast<std::size_t>(scan);
                if (!valid[l][s]) {
                    continue;
                }
                const std::int16_t value = counts[l][s];
                // The first valid sample sets both extremes, whatever their defaults are, so Count
                // has to be raised after these two lines.
                stats.Min = stats.Count == 0 ? value : std::min(stats.Min, value);
                stats.Max = stats.Count == 0 ? value : std::max(stats.Max, value);
                ++stats.Count;
                stats.Sum += value;
                // Widened before multiplying. One square reaches 400,000,000, and the sum over
                // 3,072 scans can pass 10^12, far beyond 32 bits.
                stats.SumSquares += static_cast<std::uint64_t>(std::int64_t{value} * value);
            }
            return stats;
        };
        // The whole log, a single scan, two short ranges across 64 and 2,048, a long one with
        // uneven ends, and an empty one. Ranges like these make an index combine stored summaries
        // with single samples at the edges.
        const std::pair<TScan, TScan> ranges[] = {{0, Scans},   {1, 2},         {63, 65},
                                                  {100, 2'999}, {2'047, 2'049}, {5, 5}};
        for (const auto& [first, last] : ranges) {
            // The first and last lane, and the two on either side of the step from channel 7 to
            // channel 8.
            for (const int lane : {0, 7, 8, 15}) {
                const TStats got = log.Stats(lane, first, last);
                const TStats want = expected(lane, first, last);
                ASSERT_EQ(got.Count, want.Count) << first << ".." << last;
                ASSERT_EQ(got.Sum, want.Sum) << first << ".." << last;
                ASSERT_EQ(got.SumSquares, want.SumSquares) << first << ".." << last;
                // Without a valid sample there are no extremes to compare.
                if (want.Count > 0) {
                    ASSERT_EQ(got.Min, want.Min);
                    ASSERT_EQ(got.Max, want.Max);
                }
            }
        }
        // Eight bounds make seven columns of very different widths, column k covering bounds[k] up
        // to but not including bounds[k + 1]. Columns 0, 2 and 5 are a single scan wide.
        const std::vector<TScan> bounds = {0, 1, 70, 71, 500, 1'999, 2'000, Scans};
        std::vector<TEnvelope> columns(bounds.size() - 1);
        std::vector<TMarks> marks(bounds.size() - 1);
        // Marks belong to scans and not to a lane, so they are asked for once, outside the loop
        // over the lanes.
        log.MarkColumns(bounds, marks);
        for (int lane = 0; lane < Lanes; ++lane) {
            log.Envelope(lane, bounds, columns);
            for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
                const TStats want = expected(lane, bounds[k], bounds[k + 1]);
                ASSERT_EQ(columns[k].HasSamples, want.Count > 0);
                // Also compared for a column without valid samples, which then has to hold the
                // same defaults as an empty TStats.
                ASSERT_EQ(columns[k].Min, want.Min) << lane << " column " << k;
                ASSERT_EQ(columns[k].Max, want.Max) << lane << " column " << k;
            }
        }
        // Every invalid word is a mark of its column, and one the jumps find.
        std::vector<TScan> invalid;
        // Lists a scan once even if several of its lanes are invalid, because the jumps stop once
        // per scan. The outer loop runs over scans, so the list is ascending.
        for (TScan scan = 0; scan < Scans; ++scan) {
            for (int lane = 0; lane < Lanes; ++lane) {
                if (!valid[static_cast<std::size_t>(lane)][static_cast<std::size_t>(scan)]) {
                    invalid.push_back(scan);
                    break;
                }
            }
        }
        // Without an invalid word the checks below would prove nothing, and back() needs an
        // element.
        ASSERT_FALSE(invalid.empty());
        for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
            const bool any = std::any_of(invalid.begin(), invalid.end(), [&](TScan scan) {
                return scan >= bounds[k] && scan < bounds[k + 1];
            });
            EXPECT_EQ((marks[k] & mkInvalid) != 0, any) << "column " << k;
        }
        // Each jump starts from the mark found before it. A skipped, repeated or extra mark
        // therefore breaks the match with the list.
        TScan at = -1;
        for (const TScan scan : invalid) {
            const auto next = log.NextMark(at);
            ASSERT_TRUE(next);
            ASSERT_EQ(next->Scan, scan);
            EXPECT_EQ(next->Marks, mkInvalid);
            at = scan;
        }
        EXPECT_FALSE(log.NextMark(at));
        // PreviousMark looks strictly before its argument, so Scans, one past the last scan, finds
        // the last mark, and that mark's own scan finds the one before it.
        EXPECT_EQ(log.PreviousMark(Scans)->Scan, invalid.back());
        EXPECT_EQ(log.PreviousMark(invalid.back())->Scan, invalid[invalid.size() - 2]);
    }
}

// Puts one word of the wrong channel inside a log and three stray bytes at its end, and checks
// that both are marked without disturbing the scans around them.
TEST_F(IndexedLog, MarksBreaksAndAPartialTail) {
    const QString path = RawLogName(Folder.path());
    QByteArray bytes = RawBytes(16, 0, 1'000, [](int place, std::int64_t scan) -> std::uint32_t {
        // Place 6 should carry channel 3, as 6 / 2 = 3.
        if (scan == 20 && place == 6) {
            return LaneWord(0, 7); // converter channel 0 where 3 is due
        }
        return LaneWord(place, 1);
    });
    // Three bytes are less than a 4-byte word, so they add no scan.
    bytes.append("\x01\x02\x03", 3);
    ASSERT_TRUE(WriteBytes(path, bytes));
    const TOpenedLog opened = Open(path);
    ASSERT_TRUE(opened.Source);
    const TViewSource& log = *opened.Source;
    EXPECT_EQ(log.Scans(), 1'000);
    ASSERT_TRUE(log.NextMark(-1));
    EXPECT_EQ(log.NextMark(-1)->Scan, 20);
    EXPECT_EQ(log.NextMark(-1)->Marks, mkBreak);
    ASSERT_TRUE(log.NextMark(20));
    // The tail has no scan of its own, so its mark sits on the last whole scan, 999.
    EXPECT_EQ(log.NextMark(20)->Scan, 999);
    EXPECT_EQ(log.NextMark(20)->Marks, mkPartialTail);
    // The break's word is a sample of the channel it carries.
    EXPECT_EQ(log.Stats(3, 0, 1'000).Count, 999);
    // Channel 0 has its own 1,000 samples and the misplaced one, which channel 3 lacks above.
    EXPECT_EQ(log.Stats(0, 0, 1'000).Count, 1'001);
}

// A word lost in the stream: from the break that shows it on, every lane
// holds its own channel again (channel k's counts 1000 k and up), drawn from
// the envelope's buckets, as single samples and in the statistics; the
// break is a mark.
TEST_F(IndexedLog, ALostWordLeavesEveryLaneItsOwnChannel) {
    const QString path = RawLogName(Folder.path());
    constexpr int Lanes = 16;
    const auto counts = [](int channel, std::int64_t scan) {
        return static_cast<std::int16_t>(1000 * channel + scan % 500);
    };
    QByteArray bytes = RawBytes(Lanes, 0, 3'000, [&](int place, std::int64_t scan) {
        return LaneWord(place, counts(ChannelOfPlace(place), scan));
    });
    // Scan 1000's channel 3 (its place 6) is lost.
    bytes.remove((1'000 * Lanes + 6) * 4, 4);
    ASSERT_TRUE(WriteBytes(path, bytes));
    const TOpenedLog opened = Open(path);
    ASSERT_TRUE(opened.Source);
    const TViewSource& log = *opened.Source;
    EXPECT_EQ(log.Scans(), 3'000) << "the lost word keeps its place";
    ASSERT_TRUE(log.NextMark(900));
    EXPECT_EQ(log.NextMark(900)->Scan, 1'000);
    EXPECT_EQ(log.NextMark(900)->Marks, mkBreak);
    EXPECT_FALSE(log.NextMark(1'000));
    for (int lane = 0; lane < Lanes; ++lane) {
        const int channel = lane < Lanes / 2 ? lane : lane - Lanes / 2 + 8;
        SCOPED_TRACE(testing::Message() << "channel " << channel);
        // Columns of whole buckets, after the scan of the loss.
        const std::vector<TScan> bounds = {1'024, 1'536, 2'048, 2'560, 2'944};
        std::vector<TEnvelope> columns(bounds.size() - 1);
        log.Envelope(lane, bounds, columns);
        for (const TEnvelope& column : columns) {
            ASSERT_TRUE(column.HasSamples);
            EXPECT_GE(column.Min, counts(channel, 0));
            EXPECT_LE(column.Max, counts(channel, 499));
        }
        for (const TScan scan : {TScan{1'001}, TScan{2'000}, TScan{2'999}}) {
            const TSample sample = SampleOf(log, lane, scan);
            ASSERT_TRUE(sample.Valid);
            EXPECT_EQ(sample.Counts, counts(channel, scan)) << "scan " << scan;
        }
        EXPECT_EQ(log.Stats(lane, 1'001, 3'000).Count, 1'999);
    }
    EXPECT_FALSE(SampleOf(log, 11, 1'000).Valid) << "channel 11 of scan 1000: lost";
}

TEST_F(IndexedLog, BadInputGetsOneClearLine) {
    const QString empty = RawLogName(Folder.path(), 10);
    ASSERT_TRUE(WriteBytes(empty, {}));
    const QString notALog = RawLogName(Folder.path(), 11);
    QByteArray noise;
    std::mt19937 random(3);
    for (int i = 0; i < 4096; ++i) {
        noise.append(static_cast<char>(random() & 0x7F));
    }
    ASSERT_TRUE(WriteBytes(notALog, noise));
    const QString text = Folder.filePath("20261216_030502 12 Hz @ 1 All.csv");
    ASSERT_TRUE(WriteBytes(text, "a shopping list\r\n"));
    const QString cut = RawLogName(Folder.path(), 40);
    ASSERT_TRUE(WriteBytes(cut, QByteArray("\x01\x00", 2)));
    const QString folder = RawLogName(Folder.path(), 20);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString gone = RawLogName(Folder.path(), 21);
    // A path as messages show it, with the system's separators.
    const auto q = [](const QString& path) { return "'" + QDir::toNativeSeparators(path) + "'"; };
    const struct {
        QString Path;
        QString Error;
    } cases[] = {
        {empty, q(empty) + " is empty: it holds no sample word."},
        {notALog, q(notALog) + " is not a log: its first words are not sample words in a channel "
                               "sequence."},
        {text, q(text) + " is not a log: its name says an all-channel CSV, but its first line is "
                         "not that format's header line."},
        {cut, q(cut) + " holds no sample word yet."},
        {folder, "Cannot read " + q(folder) + ": it is a folder."},
        {gone, "Cannot read " + q(gone) + ": no such file."},
    };
    for (const auto& c : cases) {
        const TOpenedLog opened = Open(c.Path);
        EXPECT_FALSE(opened.Source);
        EXPECT_EQ(opened.Error, c.Error);
    }
#ifndef _WIN32
    // (Root reads any file.)
    if (geteuid() != 0) {
        const QString locked = RawLogName(Folder.path(), 30);
        ASSERT_TRUE(WriteBytes(locked, QByteArray(64, '\0')));
        QFile::setPermissions(locked, QFileDevice::WriteOwner);
        const TOpenedLog opened = Open(locked);
        EXPECT_FALSE(opened.Source);
        EXPECT_TRUE(opened.Error.startsWith("Cannot read '" + locked + "'"))
            << opened.Error.toStdString();
    }
#endif
    // Nothing was written but the cache.
    QStringList written =
        QDir(Folder.path()).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot);
    written.sort();
    for (const QString& name : written) {
        EXPECT_TRUE(name == "cache" || name.contains(" Hz @ ")) << name.toStdString();
    }
}

// Changes the file step by step under an open source. Each change shows up in the result of
// Refresh, which has to be called before the new state is queried.
TEST_F(IndexedLog, FollowsGrowthCutsAndRemoval) {
    const QString path = RawLogName(Folder.path());
    // The sample's value is its scan number, so a value read after growth tells directly which
    // scan it came from.
    const TWordAt ramp = [](int place, std::int64_t scan) {
        return LaneWord(place, static_cast<std::int16_t>(scan));
    };
    QByteArray start = RawBytes(2, 0, 100, ramp);
    start.append("\x00\x00", 2); // the writer is inside a word
    ASSERT_TRUE(WriteBytes(path, start));
    TOpenedLog opened = Open(path);
    ASSERT_TRUE(opened.Source);
    TViewSource& log = *opened.Source;
    ASSERT_TRUE(log.NextMark(-1));
    EXPECT_EQ(log.NextMark(-1)->Marks, mkPartialTail);

    // The rest of the word and 49 scans more: the tail mark moves on.
    QByteArray more = RawBytes(2, 100, 150, ramp).mid(2);
    // One byte of the next word leaves a partial tail again, now after scan 149.
    more.append("\x05", 1);
    ASSERT_TRUE(WriteBytes(path, more, true));
    EXPECT_EQ(log.Refresh(), TRefresh::Grew);
    EXPECT_EQ(log.Scans(), 150);
    EXPECT_EQ(SampleOf(log, 1, 149).Counts, 149);
    ASSERT_TRUE(log.NextMark(-1));
    EXPECT_EQ(log.NextMark(-1)->Scan, 149);
    // With no change to the file since the last call, the growth is not reported twice.
    EXPECT_EQ(log.Refresh(), TRefresh::Unchanged);

    // Cut back (a full disk): the scans past the cut are gone.
    ASSERT_TRUE(QFile::resize(path, 4 * 2 * 60));
    EXPECT_EQ(log.Refresh(), TRefresh::Shrank);
    EXPECT_EQ(log.Scans(), 60);
    EXPECT_FALSE(log.NextMark(-1));
    // Scan 60 was readable before the cut and is now the first one past the end.
    EXPECT_FALSE(SampleOf(log, 0, 60).Valid);

    ASSERT_TRUE(QFile::remove(path));
#ifndef _WIN32
    // (On Windows a file removed while it is open keeps its name until the
    // last handle is closed: the log stays shown, unchanged.)
    EXPECT_EQ(log.Refresh(), TRefresh::Lost);
    EXPECT_EQ(log.LostReason(), "'" + path + "' was removed or renamed; shown as it was.");
#endif
    EXPECT_EQ(log.Scans(), 60) << "what was read stays shown";
}

// The follower builds the index on its thread and tells of each change; the
// source shows it at the next Refresh only.
TEST_F(IndexedLog, TheFollowerTellsOfGrowthAndCuts) {
    const QString path = RawLogName(Folder.path());
    const TWordAt ramp = [](int place, std::int64_t scan) {
        return LaneWord(place, static_cast<std::int16_t>(scan));
    };
    ASSERT_TRUE(WriteBytes(path, RawBytes(4, 0, 5'000, ramp)));
    TOpenOptions options = Options();
    // Opens the log without reading it through, so it has no scans until the follower has built
    // the index.
    options.Build = false;
    TOpenedLog opened = OpenLog(path, {}, options);
    ASSERT_TRUE(opened.Source) << opened.Error.toStdString();
    TIndexSource& log = *opened.Source;
    EXPECT_EQ(log.Scans(), 0);
    // Raised from the follower's callback and read by the test, which run on different threads.
    std::atomic<int> changes{0};
    log.Follow(20, [&changes] { ++changes; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.load() > 0; }, 10'000));
    EXPECT_EQ(log.Refresh(), TRefresh::Grew);
    EXPECT_EQ(log.Scans(), 5'000);

    // The count is taken before the file is changed. Taken afterwards, it could already include
    // the new change, and the wait would run into its limit of 10 s.
    const int before = changes.load();
    ASSERT_TRUE(WriteBytes(path, RawBytes(4, 5'000, 6'000, ramp), true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.load() > before; }, 10'000));
    EXPECT_EQ(log.Refresh(), TRefresh::Grew);
    EXPECT_EQ(log.Scans(), 6'000);
    EXPECT_EQ(SampleOf(log, 3, 5'999).Counts, static_cast<std::int16_t>(5'999));

    const int grown = changes.load();
    // 4 bytes times 4 channels times 1,000 scans, so the cut leaves whole scans.
    ASSERT_TRUE(QFile::resize(path, 4 * 4 * 1'000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return changes.load() > grown; }, 10'000));
    // The source still showed 6,000 scans until this call, which takes over the shorter index and
    // reports the difference.
    EXPECT_EQ(log.Refresh(), TRefresh::Shrank);
    EXPECT_EQ(log.Scans(), 1'000);
}

} // namespace
