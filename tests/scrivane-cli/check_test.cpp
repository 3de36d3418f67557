// check: what it finds in logs with known faults, read as the command reads
// them (the log library's pass over a file).
#include "Check.h"
#include "CliErrors.h"
#include "LogWords.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

// 520 words: 32.5 scans of 16 channels, so scans cross buffer ends.
constexpr std::uint32_t Buffer = 2080;
constexpr std::size_t BufferWords = Buffer / 4;

// Checks the words as the log "log @ 1 Raw.bin" (range 1 unless given), with
// `cut` bytes of a cut word after them.
TCheckReport Check(const std::vector<std::uint32_t>& words, bool pattern = true,
                   std::optional<std::uint32_t> range = {}, std::size_t cut = 0) {
    QTemporaryDir folder;
    EXPECT_TRUE(folder.isValid());
    const QString path = QDir(folder.path()).filePath("log @ 1 Raw.bin");
    WriteBytes(path.toStdString(), LogBytes(words) + std::string(cut, '\x5A'));
    TCheckSettings settings;
    settings.Input = path;
    settings.BufferSize = Buffer;
    settings.RangeCode = range;
    settings.Pattern = pattern;
    return CheckLog(settings);
}

struct CheckCase {
    const char* Name;
    std::function<std::vector<std::uint32_t>()> Words;
    std::uint32_t Channels = 16; // found in the log
    std::uint64_t Breaks = 0;
    std::int64_t FirstBreak = -1; // word, -1 for none
    std::uint64_t LostWords = 0;  // where the lanes were set right again
    std::uint64_t Invalid = 0;
    std::uint64_t ZeroFilledWords = 0; // in one buffer, 0 for none
    std::uint64_t ZeroBuffers = 0;
    std::uint64_t GainChanges = 0;
    std::int64_t PatternFault = -1; // word, -1 for none
    std::uint32_t Range = 1;        // of the run (and of its words' gain)
};

// Works on its own copy and closes the gap, so the word after the removed ones takes the index
// `from`. The sum of from and count must not exceed the number of words, or the end iterator would
// lie outside the vector.
std::vector<std::uint32_t> Without(std::vector<std::uint32_t> words, std::size_t from,
                                   std::size_t count) {
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(from),
                words.begin() + static_cast<std::ptrdiff_t>(from + count));
    return words;
}

// Buffer 1 came back short: its transfer delivered `delivered` words and the
// rest of the buffer stayed zero; the stream goes on in buffer 2.
std::vector<std::uint32_t> ShortTransfer(std::size_t delivered, std::uint32_t range = 1) {
    const std::vector<std::uint32_t> stream = PatternWords(16, 3 * BufferWords, 0, range);
    const auto at = [&stream](std::size_t word) {
        return stream.begin() + static_cast<std::ptrdiff_t>(word);
    };
    std::vector<std::uint32_t> words(at(0), at(BufferWords + delivered));
    words.resize(2 * BufferWords, 0);
    words.insert(words.end(), at(BufferWords + delivered), at(2 * BufferWords + delivered));
    return words;
}

const CheckCase Cases[] = {
    {.Name = "SoundSixteenChannels", .Words = [] { return PatternWords(16, 3 * BufferWords); }},
    {.Name = "SoundFourChannels",
     .Words = [] { return PatternWords(4, 3 * BufferWords); },
     .Channels = 4},
    // The pattern starts at scan 0.
    {.Name = "LogStartingMidScan",
     .Words = [] { return PatternWords(6, 2 * BufferWords, 4); },
     .Channels = 6,
     .PatternFault = 0},
    // The words after a dropped one change places (even and odd), so each
    // converter's sequence goes on on the other side: one break, where the
    // words show the word lost and the lanes are set right again.
    {.Name = "DroppedWordBreaksTheSequence",
     .Words = [] { return Without(PatternWords(16, 3 * BufferWords), 37, 1); },
     .Breaks = 1,
     .FirstBreak = 37,
     .LostWords = 1,
     .PatternFault = 37},
    {.Name = "ThreeDroppedWords",
     .Words = [] { return Without(PatternWords(16, 3 * BufferWords), 500, 3); },
     .Breaks = 1,
     .FirstBreak = 500,
     .LostWords = 3,
     .PatternFault = 500},
    {.Name = "WrongChannelIsABreakAndSoIsTheReturn",
     .Words =
         [] {
             auto words = PatternWords(16, 2 * BufferWords);
             words[600] = voxtrelsim::MakeWord(5, 1, 0, false);
             return words;
         },
     .Breaks = 2,
     .FirstBreak = 600,
     .PatternFault = 600},
    {.Name = "InvalidWordIsNoBreak",
     .Words =
         [] {
             auto words = PatternWords(16, 2 * BufferWords);
             words[700] |= 0x80000000u;
             return words;
         },
     .Invalid = 1,
     .PatternFault = 700},
    {.Name = "DroppedScanKeepsTheSequenceButNotThePattern",
     .Words = [] { return Without(PatternWords(16, 3 * BufferWords), 5 * 16, 16); },
     .PatternFault = 5 * 16},
    {.Name = "CountsChangedInAScanAcrossABufferEnd",
     .Words =
         [] {
             auto words = PatternWords(16, 2 * BufferWords);
             words[BufferWords + 3] ^= 1;
             return words;
         },
     .PatternFault = BufferWords + 3},
    {.Name = "ShortTransferEndsInZeroFill",
     .Words = [] { return ShortTransfer(100); },
     .ZeroFilledWords = BufferWords - 100},
    // A zero word is the word due only for channel 0 or 8 at gain 0: at
    // another gain the fill starts where channel 0 was due.
    // (Word 104 of buffer 1 is the first of a scan.)
    {.Name = "ZeroFillFromWhereChannelZeroIsDue",
     .Words = [] { return ShortTransfer(104); },
     .ZeroFilledWords = BufferWords - 104},
    // At gain 0 the first two zeros cannot be told from samples: they take
    // places, and the stream going on in buffer 2 breaks both sequences. It
    // follows them as the fill's words in their places (the 414 words of
    // fill and the two zeros are 26 scans): the reading goes on as it was.
    {.Name = "ZeroWordsDueAtGainZeroAreSamplesThenFill",
     .Words = [] { return ShortTransfer(104, 0); },
     .Breaks = 2,
     .FirstBreak = 2 * BufferWords,
     .ZeroFilledWords = BufferWords - 106,
     .PatternFault = BufferWords + 104,
     .Range = 0},
    // What a file holds where its data never reached the disk: every
    // buffer is one of zeros (two channels, as the zeros read).
    {.Name = "LogOfZeros",
     .Words = [] { return std::vector<std::uint32_t>(3 * BufferWords, 0); },
     .Channels = 2,
     .ZeroBuffers = 3,
     .PatternFault = 0},
    // The zeros stand for a buffer's words: the sequence goes on after them
    // as after those words.
    {.Name = "ZeroBufferKeepsThePlaces",
     .Words =
         [] {
             auto words = PatternWords(16, 4 * BufferWords);
             std::fill_n(words.begin() + 2 * BufferWords, BufferWords, 0u);
             return words;
         },
     .ZeroBuffers = 1,
     .PatternFault = 2 * BufferWords},
    {.Name = "AnotherGainInOneWord",
     .Words =
         [] {
             auto words = PatternWords(16, 2 * BufferWords);
             words[300] = (words[300] & ~0x000F0000u) | 0x00030000u;
             return words;
         },
     .GainChanges = 1,
     .PatternFault = 300},
    // The gain at the start is the run's: a log all of another range has
    // none that changed, but is off the pattern of range 1.
    {.Name = "AnotherRangesGainIsOffThePattern",
     .Words = [] { return PatternWords(16, 3 * BufferWords, 0, 3); },
     .PatternFault = 0},
    {.Name = "OtherBitsOfAWordAreOffThePattern",
     .Words =
         [] {
             auto words = PatternWords(16, 2 * BufferWords);
             words[BufferWords + 9] |= 0x00800000u; // bit 23, which no field holds
             return words;
         },
     .PatternFault = BufferWords + 9},
};

class CheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, FindsWhatTheLogHolds) {
    const CheckCase& c = GetParam();
    const TCheckReport report = Check(c.Words(), true, c.Range);

    EXPECT_EQ(report.Channels, c.Channels);
    EXPECT_EQ(report.Breaks, c.Breaks);
    EXPECT_EQ(report.LostWords, c.LostWords);
    EXPECT_EQ(report.Realignments, c.LostWords == 0 ? 0u : 1u);
    if (c.FirstBreak >= 0) {
        ASSERT_FALSE(report.FirstBreaks.empty());
        EXPECT_EQ(report.FirstBreaks[0].Word, static_cast<std::uint64_t>(c.FirstBreak));
    }
    EXPECT_EQ(report.InvalidWords, c.Invalid);
    if (c.Invalid != 0) {
        EXPECT_EQ(report.FirstInvalid.size(), c.Invalid);
    }
    EXPECT_EQ(report.ZeroFilledWords, c.ZeroFilledWords);
    EXPECT_EQ(report.ZeroFilledBuffers, c.ZeroFilledWords == 0 ? 0u : 1u);
    EXPECT_EQ(report.ZeroBuffers, c.ZeroBuffers);
    EXPECT_EQ(report.FirstZeroBuffers.size(), c.ZeroBuffers);
    EXPECT_EQ(report.GainChanges, c.GainChanges);
    EXPECT_EQ(report.Pattern.Ok, c.PatternFault < 0) << report.Pattern.Message;
    if (c.PatternFault >= 0) {
        EXPECT_EQ(report.Pattern.BadWord, static_cast<std::uint64_t>(c.PatternFault))
            << report.Pattern.Message;
    }
    EXPECT_EQ(report.Faulty(),
              c.Breaks != 0 || c.ZeroBuffers != 0 || c.GainChanges != 0 || c.PatternFault >= 0);
    // Every word is a sample, an invalid word, fill, a zero buffer's or of
    // another gain.
    std::uint64_t samples = 0;
    for (const TChannelStats& stats : report.Stats) {
        samples += stats.Samples;
    }
    EXPECT_EQ(samples + report.InvalidWords + report.ZeroFilledWords +
                  report.ZeroBuffers * BufferWords + report.GainChanges,
              report.Words);
}

INSTANTIATE_TEST_SUITE_P(Logs, CheckTable, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<CheckCase>& param) {
                             // GoogleTest builds the test's name from this, so the names in the
                             // table must be unique and free of spaces and punctuation.
                             return std::string(param.param.Name);
                         });

TEST(Check, ChannelStatisticsAreInVoltsOfTheRange) {
    // Channel 0 of a 2-channel run: counts -32768, 0 and 16384; channel 8:
    // 100 three times.
    const std::vector<std::uint32_t> words = {
        voxtrelsim::MakeWord(0, 1, 0x8000, false), voxtrelsim::MakeWord(0, 1, 100, false),
        voxtrelsim::MakeWord(0, 1, 0, false),      voxtrelsim::MakeWord(0, 1, 100, false),
        voxtrelsim::MakeWord(0, 1, 16384, false),  voxtrelsim::MakeWord(0, 1, 100, false)};
    const TCheckReport report = Check(words, false);
    EXPECT_EQ(report.Stats[0].Samples, 3u);
    EXPECT_EQ(report.Stats[8].Samples, 3u);
    EXPECT_EQ(report.PartialBufferBytes, 4 * words.size());

    const std::string text = FormatCheckReport("log", report);
    // Range 1 is 5 V full scale: -5, 2.5 and a mean of -0.83333 V.
    EXPECT_NE(text.find("      0            3     -5.00000      2.50000     -0.83333\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("      8            3      0.01526      0.01526      0.01526\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Trailing partial buffer: 24 bytes"), std::string::npos) << text;
    EXPECT_NE(text.find("Result: no break"), std::string::npos) << text;
}

// The report's lines of zero buffers and of words of another gain, and the
// result they give.
TEST(Check, ZeroBuffersAndGainChangesAreReportedAndFaulty) {
    auto words = PatternWords(16, 4 * BufferWords);
    std::fill_n(words.begin() + BufferWords, BufferWords, 0u);
    words[3 * BufferWords + 5] = (words[3 * BufferWords + 5] & ~0x000F0000u) | 0x00020000u;
    const std::string text = FormatCheckReport("log", Check(words, false));
    EXPECT_NE(text.find("Whole buffers of zero words (data that never reached the disk): 1\n"
                        "  buffer 1\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Words whose gain is not their channel's at the start: 1\n"
                        "  word 1565 (buffer 3, word 5): channel 14, gain 2 where gain 1 was "
                        "due\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Result: FAULTY"), std::string::npos) << text;

    const std::string sound = FormatCheckReport("log", Check(PatternWords(16, BufferWords)));
    EXPECT_NE(sound.find("Whole buffers of zero words (data that never reached the disk): none\n"
                         "Words whose gain is not their channel's at the start: none\n"),
              std::string::npos)
        << sound;
}

// The whole word is compared: the gain bits too, and named when they are
// what is wrong.
TEST(Check, PatternTellsWhatIsOffInAWord) {
    struct Case {
        std::uint32_t Word;
        const char* Message;
    };
    const std::uint32_t good = PatternWords(16, 1, 40)[0]; // channel 4, scan 2
    const Case cases[] = {
        {good | 0x80000000u, "invalid flag set"},
        {(good & ~0x00F00000u) | 0x00300000u, "channel 3 where channel 4 was due"},
        {good + 2, "gap: scan 2 of channel 4 was due, 2 scan(s) later came"},
        {good - 1,
         "duplicate or out of order: scan 2 of channel 4 was due, 1 scan(s) earlier came"},
        {(good & ~0x000F0000u) | 0x00070000u, "gain 7 where gain 1 (the range's) was due"},
        {good | 0x01000000u, "word 01414002 where 00414002 was due"},
    };
    for (const Case& c : cases) {
        auto words = PatternWords(16, BufferWords);
        words[40] = c.Word;
        const TCheckReport report = Check(words);
        EXPECT_FALSE(report.Pattern.Ok);
        EXPECT_EQ(report.Pattern.BadWord, 40u);
        EXPECT_EQ(report.Pattern.Message, c.Message);
    }
}

// A log of many pieces, read on every processor: short transfers (an odd
// number of words among them) shift the pattern's places, faults far into
// the log are found where they are.
TEST(Check, WholeLogReadInPiecesFindsEveryFault) {
    constexpr std::size_t buffers = 3000; // about 6 MB: several pieces per processor
    const std::vector<std::uint32_t> stream = PatternWords(16, buffers * BufferWords);
    std::vector<std::uint32_t> base;
    std::size_t at = 0;
    for (std::size_t b = 0; b < buffers; ++b) {
        const std::size_t delivered = b == 700 ? 333 : b == 1900 ? 100 : BufferWords;
        for (std::size_t i = 0; i < BufferWords; ++i) {
            base.push_back(i < delivered ? stream[at++] : 0u);
        }
    }
    // The samples of each channel: the words delivered, by their slot.
    std::array<std::uint64_t, 16> delivered{};
    for (std::size_t i = 0; i < at; ++i) {
        ++delivered[voxtrelsim::ChannelOfSlot(static_cast<std::uint32_t>(i % 16))];
    }
    struct Fault {
        const char* Name;
        std::size_t Word;
        std::uint32_t Xor;
        bool Gain; // the fault is a gain change: that word is no sample
    };
    const Fault faults[] = {{"Whole", 0, 0, false},
                            {"GainFarIn", 2500 * BufferWords + 17, 0x00020000u, true},
                            {"CountsEarly", 10 * BufferWords + 3, 0x1u, false},
                            {"RightAfterAShortTransfer", 701 * BufferWords + 1, 0x4u, false}};
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.Name);
        std::vector<std::uint32_t> words = base;
        words[fault.Word] ^= fault.Xor;
        const TCheckReport whole = Check(words);
        EXPECT_EQ(whole.Words, words.size());
        EXPECT_EQ(whole.WholeBuffers, buffers);
        // The odd one leaves the rest of the stream at the other converter's
        // places: a break on each.
        EXPECT_EQ(whole.Breaks, 2u);
        EXPECT_EQ(whole.ZeroFilledBuffers, 2u);
        EXPECT_EQ(whole.ZeroFilledWords, 2 * BufferWords - 333 - 100);
        EXPECT_EQ(whole.GainChanges, fault.Gain ? 1u : 0u);
        EXPECT_EQ(whole.Pattern.Ok, fault.Xor == 0);
        if (fault.Xor != 0) {
            EXPECT_EQ(whole.Pattern.BadWord, fault.Word);
        } else {
            EXPECT_EQ(whole.Pattern.Scans, at / 16);
        }
        std::uint64_t samples = 0;
        for (std::size_t channel = 0; channel < 16; ++channel) {
            samples += whole.Stats[channel].Samples;
        }
        EXPECT_EQ(samples, at - (fault.Gain ? 1 : 0));
        EXPECT_EQ(whole.Stats[3].Samples, delivered[3]);
    }
}

// A log cut back while it is checked (a copy or a disk cleaner cutting it,
// say): what was read is no longer the log, and check says so with one
// line and status 1 instead of a report of part of it.
TEST(Check, ALogCutBackWhileItIsCheckedIsAFailure) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = QDir(folder.path()).filePath("log @ 1 Raw.bin");
    // Many pieces of work, so that most are read after the cut.
    const std::vector<std::uint32_t> words = PatternWords(16, 4096 * BufferWords);
    WriteBytes(path.toStdString(), LogBytes(words));
    TCheckSettings settings;
    settings.Input = path;
    settings.BufferSize = Buffer;
    bool cut = false;
    const auto cutBack = [&](std::uint64_t, std::uint64_t) {
        if (!cut) {
            cut = true;
            QFile::resize(path, 10 * Buffer + 6);
        }
    };
    try {
        CheckLog(settings, cutBack);
        FAIL() << "the check of a log cut back under it passed";
    } catch (const TCliError& error) {
        EXPECT_EQ(error.Code(), ExitFailure);
        EXPECT_NE(std::string(error.what()).find("cut back while it was checked"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_TRUE(cut);
}

TEST(Check, LogEndingInsideAWordIsFaulty) {
    const TCheckReport report = Check(PatternWords(16, BufferWords), true, {}, 3);
    EXPECT_TRUE(report.Pattern.Ok);
    EXPECT_TRUE(report.Faulty());
    EXPECT_NE(FormatCheckReport("log", report).find("ending inside a word (3 bytes"),
              std::string::npos);
}

} // namespace
