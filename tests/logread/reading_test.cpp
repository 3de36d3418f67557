// What a log is from its name and content, the text formats read back, and
// bad input: one clear error, never a hang.
#include "LogMaker.h"

#include "logread/Identify.h"
#include "logread/LogIndex.h"
#include "logread/SettingsText.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using logread::TLogError;

// What ParseLogName should find in one name. An empty optional means that the name must leave the
// value unknown, which differs from a value of 0 or false. Stamp says only whether a start time is
// found.
struct NameCase {
    const char* Name;
    std::optional<std::uint8_t> Format;
    std::optional<double> Rate;
    std::optional<std::uint32_t> Range;
    std::optional<bool> Differential;
    std::optional<std::uint32_t> Counter;
    bool Stamp;
};

// The rows fix several rules: a decimal comma reads like a point, the D after the range means
// differential, -13 after the stamp is the counter, and folders before the name are ignored. One
// bad part does not spoil the others: range 9 leaves range and differential unknown but keeps the
// rate, month 13 loses only the start time, and a rate of 0 counts as unknown.
TEST(LogName, TellsWhatTheLoggerPutInIt) {
    const NameCase cases[] = {
        {"20261216_030502 62500 Hz @ 1 Raw.bin", lfRaw, 62500, 1, false, {}, true},
        {"20261216_030502-2 62500 Hz @ 1 Raw.bin", lfRaw, 62500, 1, false, 2, true},
        {"20261216_030502-13 1250,5 Hz @ 3D All.csv", lfAllCSV, 1250.5, 3, true, 13, true},
        {"20261216_030502 0.5 Hz @ 7 Single.csv", lfSingleCSV, 0.5, 7, false, {}, true},
        {"20261216_030502 1E-5 Hz @ 0 Clear All.txt", lfClearAll, 1e-5, 0, false, {}, true},
        {"/data/logs/20261216_030502 62500 Hz @ 1 Raw.bin", lfRaw, 62500, 1, false, {}, true},
        // What the name does not tell stays unknown.
        {"run @ 1 Raw.bin", lfRaw, {}, 1, false, {}, false},
        {"my log.bin", {}, {}, {}, {}, {}, false},
        {"20261216_030502 62500 Hz @ 9 Raw.bin", lfRaw, 62500, {}, {}, {}, true},
        {"20261399_030502 62500 Hz @ 1 Raw.bin", lfRaw, 62500, 1, false, {}, false},
        {"20261216_030502 0 Hz @ 1 Raw.bin", lfRaw, {}, 1, false, {}, true},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const logread::TLogName name = logread::ParseLogName(QString::fromUtf8(c.Name));
        EXPECT_EQ(name.Format, c.Format);
        // Comparing optionals checks presence and value together. The rate is compared exactly, so
        // 1250,5 must give the very double 1250.5.
        EXPECT_EQ(name.Rate, c.Rate);
        EXPECT_EQ(name.RangeCode, c.Range);
        EXPECT_EQ(name.Differential, c.Differential);
        EXPECT_EQ(name.Counter, c.Counter);
        EXPECT_EQ(name.Started.has_value(), c.Stamp);
    }
    // The table checks only that a stamp is there; this checks its value once: 20261216_030502 is
    // 16 December 2026, 03:05:02, in local time.
    EXPECT_EQ(logread::ParseLogName("20261216_030502 62500 Hz @ 1 Raw.bin").Started,
              QDateTime(QDate(2026, 12, 16), QTime(3, 5, 2)));
}

TEST(LogName, ChannelsFromTheFirstWords) {
    // Converter 0's channels count up and start again after the last.
    const auto words = [](std::uint32_t channels, std::uint32_t firstSlot) {
        std::vector<std::uint32_t> list;
        for (std::uint32_t i = 0; i < 64; ++i) {
            // Two neighbouring slots share a number because of the halving. Six channels from slot
            // 3 give 1, 2, 2, 0, 0, 1 and so on, so the count has to be found from where the
            // numbers start again, not from the first word.
            list.push_back(logtest::Word(((i + firstSlot) % channels) / 2, 1, 0));
        }
        return list;
    };
    for (const std::uint32_t channels : {2u, 4u, 6u, 10u, 16u}) {
        // Starts at the beginning of a scan, and inside one on an even and on an odd slot, since a
        // log need not begin with a scan's first word.
        for (const std::uint32_t first : {0u, 2u, 3u}) {
            const std::vector<std::uint32_t> list = words(channels, first);
            EXPECT_EQ(logread::ChannelsFromWords(list.data(), list.size()), channels)
                << channels << " channels from slot " << first;
        }
    }
    // When no word tells a channel, the answer is 16 and not an error or 0.
    const std::vector<std::uint32_t> invalid(8, 0x80000000u);
    EXPECT_EQ(logread::ChannelsFromWords(invalid.data(), invalid.size()), 16u);
}

// The settings as typed: what a run can have, and one line for the rest.
TEST(SettingsText, TakesWhatARunCanHaveAndRefusesTheRest) {
    EXPECT_EQ(logread::BufferSizeFromText(" 30720 "), 30720u);
    EXPECT_EQ(logread::BufferSizeFromText("0x7800"), 30720u);
    EXPECT_EQ(logread::BufferSizeFromText("2048"), 2048u);
    EXPECT_EQ(logread::BufferSizeFromText("1048576"), 1048576u);
    EXPECT_EQ(logread::RangeCodeFromText("7"), 7u);
    EXPECT_EQ(logread::RateFromText("62500.5"), 62500.5);
    EXPECT_EQ(logread::ChannelCountFromText("16"), 16u);
    const struct {
        const char* Text;
        std::function<void(const QString&)> Parse;
        const char* Line;
    } refused[] = {
        {"2040", logread::BufferSizeFromText,
         "--buffer-size '2040' is not a run's DMA buffer size"},
        {"1048584", logread::BufferSizeFromText, "--buffer-size '1048584' is not"},
        {"30721", logread::BufferSizeFromText, "--buffer-size '30721' is not"},
        {"0x", logread::BufferSizeFromText, "--buffer-size '0x' is not"},
        {"8", logread::RangeCodeFromText, "unknown range '8': give a range code (0 ±12V, 1 ±5V"},
        {"-1", logread::RangeCodeFromText, "unknown range '-1'"},
        {"0", logread::RateFromText, "--rate '0' is not a rate"},
        {"1,5", logread::RateFromText, "--rate '1,5' is not a rate"},
        {"inf", logread::RateFromText, "--rate 'inf' is not a rate"},
        {"3", logread::ChannelCountFromText, "--channels '3' is not a channel count"},
        {"18", logread::ChannelCountFromText, "--channels '18' is not a channel count"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Text);
        try {
            c.Parse(QString::fromUtf8(c.Text));
            ADD_FAILURE() << "taken";
        } catch (const logread::TSettingError& error) {
            EXPECT_EQ(std::string(error.what()).rfind(c.Line, 0), 0u) << error.what();
        }
    }
}

class ReadingTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }
    // Writes a file into the test's own folder and returns its full path. The name matters as much
    // as the bytes, since IdentifyLog judges by both.
    QString File(const char* name, const std::string& bytes) {
        const QString path = folder.filePath(QString::fromUtf8(name));
        logtest::WriteFile(path.toStdString(), bytes);
        return path;
    }
    logread::TIndexOptions Options() {
        logread::TIndexOptions options;
        options.CacheFolder = folder.filePath("cache");
        // Small pieces on two threads make even these short logs be read in several parts, so the
        // text formats have to find their line beginnings at seams as well.
        options.ChunkBytes = 7000;
        options.Threads = 2;
        return options;
    }
    QTemporaryDir folder;
};

// The text logs the writer makes of a raw log's buffers read back into the
// same samples, invalid words and fill. The all-channel CSV keeps no order
// within a row, so its log keeps to the channel sequence (no word lost).
// The all-channel CSV and Clear All hold no gain: their words come back
// with gain 0, as a run of range 0 has them (where a zero word may be a
// sample of channel 0), so that is the run here.
TEST_F(ReadingTest, TextFormatsReadBackEqualTheRawLogsSamples) {
    constexpr std::uint32_t buffer = 520;
    logtest::TRecipe broken{"text", 16, buffer, 150};
    broken.Gain = 0;
    broken.InvalidRate = 0.003;
    broken.ShortTransfers = 6;
    broken.Dropped = 3;
    broken.PartialWords = 100;
    broken.Seed = 21;
    logtest::TRecipe whole = broken;
    whole.Dropped = 0;
    whole.EvenTransfers = true;
    whole.Seed = 22;

    struct TextCase {
        std::uint8_t Format;
        char Separator;
        const char* Name;
        const logtest::TRecipe& Recipe;
    };
    for (const TextCase& c : {TextCase{lfSingleCSV, '.', "run 62500 Hz @ 1 Single.csv", broken},
                              TextCase{lfClearAll, '.', "run 62500 Hz @ 1 Clear All.txt", broken},
                              TextCase{lfAllCSV, '.', "run 62500 Hz @ 1 All.csv", whole},
                              TextCase{lfAllCSV, ',', "comma 62500 Hz @ 1 All.csv", whole}}) {
        SCOPED_TRACE(c.Name);
        const logtest::TMadeLog log = logtest::MakeLog(c.Recipe);
        logread::TIndexSettings settings;
        settings.BufferSize = 4 * buffer;
        settings.RangeCode = 1;
        logread::TLogIndex raw(File("run 62500 Hz @ 1 Raw.bin", log.Bytes), settings, Options());
        raw.Refresh();
        const std::vector<logread::TSampleWord> expected = raw.Samples(0, raw.Scans());
        ASSERT_EQ(expected.size(), log.Words.size());

        const QString path = File(c.Name, logtest::TextLog(log, c.Format, buffer, 1, c.Separator));
        const logread::TLogIdentity identity = logread::IdentifyLog(path);
        EXPECT_EQ(identity.Format, c.Format);
        EXPECT_EQ(identity.Channels, 16u);
        settings.Format = c.Format;
        logread::TLogIndex text(path, settings, Options());
        text.Refresh();
        ASSERT_EQ(text.Words(), raw.Words());
        const std::vector<logread::TSampleWord> got = text.Samples(0, text.Scans());
        ASSERT_EQ(got.size(), expected.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            ASSERT_EQ(got[i].Kind, expected[i].Kind) << "word " << i;
            if (got[i].Kind == logread::TSampleWord::Sample) {
                ASSERT_EQ(got[i].Channel, expected[i].Channel) << "word " << i;
                ASSERT_EQ(got[i].Counts, expected[i].Counts) << "word " << i;
            }
        }
        // Read from inside the log too (a bucket's line, a row cut by it).
        const std::vector<logread::TSampleWord> middle = text.Samples(70, 333);
        ASSERT_EQ(middle.size(), (333u - 70u) * 16u);
        EXPECT_EQ(middle.front().Word, 70u * 16u);
        EXPECT_EQ(middle.back().Counts, expected[333 * 16 - 1].Counts);
        const auto rawColumns = raw.Envelopes(0, raw.Scans(), 37);
        const auto textColumns = text.Envelopes(0, text.Scans(), 37);
        for (std::size_t lane = 0; lane < rawColumns.size(); ++lane) {
            for (std::size_t k = 0; k < 37; ++k) {
                EXPECT_EQ(textColumns[lane][k].Min, rawColumns[lane][k].Min);
                EXPECT_EQ(textColumns[lane][k].Max, rawColumns[lane][k].Max);
                EXPECT_EQ(textColumns[lane][k].Marks, rawColumns[lane][k].Marks)
                    << "lane " << lane << " column " << k;
            }
        }
        EXPECT_EQ(text.Totals().FillWords, raw.Totals().FillWords);
        EXPECT_EQ(text.Totals().InvalidWords, raw.Totals().InvalidWords);
        EXPECT_EQ(text.Totals().Breaks, raw.Totals().Breaks);
    }
}

// The all-channel CSV gives volts of five decimals: counts come back exactly
// wherever the range's steps are wider than the last decimal.
TEST(TextLog, VoltsGoBackToCountsForEveryRange) {
    for (std::uint32_t range = 0; range < 8; ++range) {
        // Range 6 takes no part, so this test promises nothing about its volts going back to
        // counts.
        if (range == 6) {
            continue;
        }
        const logread::text::TTextParser parser(lfAllCSV, range);
        // Mismatches are counted and checked once per range; an assertion inside the loop could
        // print up to 65536 failures.
        int wrong = 0;
        // The counter is wider than the 16-bit counts on purpose: an int16_t could not pass 32767
        // and the loop would not end.
        for (std::int32_t counts = -32768; counts <= 32767; ++counts) {
            const std::string volts = VoltsText(static_cast<std::int16_t>(counts), range, '.');
            // Keeping only the digits drops the decimal point and so gives whole units of the last
            // decimal: 1.25000 becomes 125000. The sign is lost with it and is put back from the
            // text below.
            std::string digits;
            for (const char c : volts) {
                if (c >= '0' && c <= '9') {
                    digits += c;
                }
            }
            const std::int64_t magnitude = std::stoll(digits);
            const std::int64_t units =
                volts.find('-') != std::string::npos ? -magnitude : magnitude;
            const std::int16_t back = parser.CountsOfVolts(units);
            // Counts whose text another count shares come back as one of them.
            if (back != counts && VoltsText(back, range, '.') != volts) {
                ++wrong;
            }
        }
        EXPECT_EQ(wrong, 0) << "range " << range;
    }
}

TEST_F(ReadingTest, ALineCutAtTheEndIsThePartialTail) {
    logtest::TRecipe recipe{"cut line", 4, 520, 20};
    const logtest::TMadeLog log = logtest::MakeLog(recipe);
    std::string text = logtest::TextLog(log, lfSingleCSV, 520, 1, '.');
    // Six characters with no line end, as if writing stopped within a line. They must add no word,
    // count as 6 cut bytes and be the last mark of the log.
    text += "1,\"001";
    logread::TIndexSettings settings;
    settings.Format = lfSingleCSV;
    logread::TLogIndex index(File("cut Single.csv", text), settings, Options());
    index.Refresh();
    EXPECT_EQ(index.Words(), log.Words.size());
    EXPECT_EQ(index.Tail().CutBytes, 6u);
    const std::optional<logread::TMark> last = index.PreviousMark(index.Scans() + 1);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->Kind, logread::MarkPartialTail);
}

TEST_F(ReadingTest, BadInputGivesOneClearError) {
    std::string random(4096, '\0');
    logtest::TRandom generator(3);
    for (char& byte : random) {
        byte = static_cast<char>(generator());
    }
    File("empty Raw.bin", "");
    File("noise Raw.bin", random);
    File("binary All.csv", random);
    File("text All.csv", "Row,Ch0\r\n1,2\r\n");
    File("lines Single.csv", LogHeaderLine(lfSingleCSV) + "hello\r\nworld\r\nagain\r\n");
    QDir(folder.path()).mkdir("folder Raw.bin");
    struct BadCase {
        const char* Name;
        const char* Message; // after the quoted path
    };
    const BadCase cases[] = {
        {"gone Raw.bin", "cannot read '%1': no such file"},
        {"folder Raw.bin", "cannot read '%1': it is a folder"},
        {"empty Raw.bin", "'%1' is empty: it holds no sample word"},
        {"noise Raw.bin",
         "'%1' is not a log: its first words are not sample words in a channel sequence"},
        {"binary All.csv", "'%1' is not a log: its name says an all-channel CSV, but its first "
                           "line is not that format's header line"},
        {"text All.csv", "'%1' is not a log: its name says an all-channel CSV, but its first "
                         "line is not that format's header line"},
        {"lines Single.csv", "'%1' is not a log: its lines are not those of a single CSV"},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString path = folder.filePath(QString::fromUtf8(c.Name));
        try {
            logread::IdentifyLog(path);
            FAIL() << "no error";
        } catch (const TLogError& error) {
            EXPECT_EQ(error.Kind(), TLogError::BadInput);
            EXPECT_EQ(QString::fromStdString(error.what()),
                      QString::fromUtf8(c.Message).arg(QDir::toNativeSeparators(path)));
        }
    }
}

#ifndef _WIN32
// A FIFO (or any file that is not a regular one) is refused at once: opening
// one for reading would wait for a writer for ever.
TEST_F(ReadingTest, FifoIsRefusedWithoutWaiting) {
    const QString path = folder.filePath("pipe Raw.bin");
    ASSERT_EQ(mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    for (const QString& file : {path, QStringLiteral("/dev/zero")}) {
        try {
            logread::TLogFile log(file);
            FAIL() << "opened";
        } catch (const TLogError& error) {
            EXPECT_EQ(error.Kind(), TLogError::BadInput);
            EXPECT_EQ(std::string(error.what()),
                      "cannot read '" + file.toStdString() +
                          "': it is not a regular file (a FIFO, a device or a socket)");
        }
    }
}

TEST_F(ReadingTest, UnreadableFileIsBadInput) {
    // Root is not bound by the permission bits, so the open would succeed and the test would fail
    // for no reason.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    const QString path = File("locked Raw.bin", "abcd");
    // Takes every permission from the file, its owner's included. The temporary folder can still
    // be removed, as deleting needs rights on the folder and not on the file.
    chmod(path.toLocal8Bit().constData(), 0);
    try {
        logread::TLogFile log(path);
        FAIL() << "opened";
    } catch (const TLogError& error) {
        // The last part is the system's own text for the error, so this expects a system that
        // reports it in English.
        EXPECT_EQ(std::string(error.what()),
                  "cannot read '" + path.toStdString() + "': Permission denied");
    }
}
#endif

} // namespace
