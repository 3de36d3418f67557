// check: what it finds in logs with known faults.
#include "Check.h"
#include "LogWords.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// 520 words: 32.5 scans of 16 channels, so scans cross buffer ends.
constexpr std::uint32_t Buffer = 2080;
constexpr std::size_t BufferWords = Buffer / 4;

struct CheckCase {
    const char* Name;
    std::function<std::vector<std::uint32_t>()> Words;
    std::uint32_t Channels; // found in the log
    std::uint64_t Breaks;
    std::int64_t FirstBreak; // word, -1 for none
    std::uint64_t Invalid;
    std::uint64_t ZeroFilledWords; // in one buffer, 0 for none
    std::int64_t PatternFault;     // word, -1 for none
};

std::vector<std::uint32_t> Without(std::vector<std::uint32_t> words, std::size_t from,
                                   std::size_t count) {
    words.erase(words.begin() + static_cast<std::ptrdiff_t>(from),
                words.begin() + static_cast<std::ptrdiff_t>(from + count));
    return words;
}

// Buffer 1 came back short: its transfer delivered `delivered` words and the
// rest of the buffer stayed zero; the stream goes on in buffer 2.
std::vector<std::uint32_t> ShortTransfer(std::size_t delivered) {
    const std::vector<std::uint32_t> stream = PatternWords(16, 3 * BufferWords);
    const auto at = [&stream](std::size_t word) {
        return stream.begin() + static_cast<std::ptrdiff_t>(word);
    };
    std::vector<std::uint32_t> words(at(0), at(BufferWords + delivered));
    words.resize(2 * BufferWords, 0);
    words.insert(words.end(), at(BufferWords + delivered), at(2 * BufferWords + delivered));
    return words;
}

const CheckCase Cases[] = {
    {"SoundSixteenChannels", [] { return PatternWords(16, 3 * BufferWords); }, 16, 0, -1, 0, 0, -1},
    {"SoundFourChannels", [] { return PatternWords(4, 3 * BufferWords); }, 4, 0, -1, 0, 0, -1},
    {"LogStartingMidScan", [] { return PatternWords(6, 2 * BufferWords, 4); }, 6, 0, -1, 0, 0,
     0}, // the pattern starts at scan 0
    // The words after a dropped one change places (even and odd), so each
    // converter's sequence goes on on the other side: one break.
    {"DroppedWordBreaksTheSequence",
     [] { return Without(PatternWords(16, 3 * BufferWords), 37, 1); }, 16, 1, 37, 0, 0, 37},
    {"WrongChannelIsABreakAndSoIsTheReturn",
     [] {
         auto words = PatternWords(16, 2 * BufferWords);
         words[600] = voxtrelsim::MakeWord(5, 1, 0, false);
         return words;
     },
     16, 2, 600, 0, 0, 600},
    {"InvalidWordIsNoBreak",
     [] {
         auto words = PatternWords(16, 2 * BufferWords);
         words[700] |= 0x80000000u;
         return words;
     },
     16, 0, -1, 1, 0, 700},
    {"DroppedScanKeepsTheSequenceButNotThePattern",
     [] { return Without(PatternWords(16, 3 * BufferWords), 5 * 16, 16); }, 16, 0, -1, 0, 0,
     5 * 16},
    {"CountsChangedInAScanAcrossABufferEnd",
     [] {
         auto words = PatternWords(16, 2 * BufferWords);
         words[BufferWords + 3] ^= 1;
         return words;
     },
     16, 0, -1, 0, 0, BufferWords + 3},
    {"ShortTransferEndsInZeroFill", [] { return ShortTransfer(100); }, 16, 0, -1, 0,
     BufferWords - 100, -1},
    {"ZeroSamplesOnTheirChannelsAreSamples",
     [] { return std::vector<std::uint32_t>(2 * BufferWords, 0); }, 2, 0, -1, 0, 0, 1},
};

class CheckTable : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckTable, FindsWhatTheLogHolds) {
    const CheckCase& c = GetParam();
    const std::string bytes = LogBytes(c.Words());
    TLogChecker checker(Buffer, 1, 0, true);
    for (std::size_t at = 0; at < bytes.size(); at += Buffer) {
        checker.AddBuffer(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                          std::min<std::size_t>(Buffer, bytes.size() - at));
    }
    checker.Finish(0);
    const TCheckReport& report = checker.Report();

    EXPECT_EQ(report.Channels, c.Channels);
    EXPECT_EQ(report.Breaks, c.Breaks);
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
    EXPECT_EQ(report.Pattern.Ok, c.PatternFault < 0) << report.Pattern.Message;
    if (c.PatternFault >= 0) {
        EXPECT_EQ(report.Pattern.BadWord, static_cast<std::uint64_t>(c.PatternFault))
            << report.Pattern.Message;
    }
    EXPECT_EQ(report.Faulty(), c.Breaks != 0 || c.PatternFault >= 0);
    // Every word that is not fill is a sample or an invalid word.
    std::uint64_t samples = 0;
    for (const TChannelStats& stats : report.Stats) {
        samples += stats.Samples;
    }
    EXPECT_EQ(samples + report.InvalidWords + report.ZeroFilledWords, report.Words);
}

INSTANTIATE_TEST_SUITE_P(Logs, CheckTable, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<CheckCase>& param) {
                             return std::string(param.param.Name);
                         });

TEST(Check, ChannelStatisticsAreInVoltsOfTheRange) {
    // Channel 0 of a 2-channel run: counts -32768, 0 and 16384; channel 8:
    // 100 three times.
    const std::vector<std::uint32_t> words = {
        voxtrelsim::MakeWord(0, 1, 0x8000, false), voxtrelsim::MakeWord(0, 1, 100, false),
        voxtrelsim::MakeWord(0, 1, 0, false),      voxtrelsim::MakeWord(0, 1, 100, false),
        voxtrelsim::MakeWord(0, 1, 16384, false),  voxtrelsim::MakeWord(0, 1, 100, false)};
    const std::string bytes = LogBytes(words);
    TLogChecker checker(Buffer, 1, 0, false);
    checker.AddBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    checker.Finish(0);
    const TCheckReport& report = checker.Report();
    EXPECT_EQ(report.Stats[0].Samples, 3u);
    EXPECT_EQ(report.Stats[8].Samples, 3u);
    EXPECT_EQ(report.PartialBufferBytes, bytes.size());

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

TEST(Check, LogEndingInsideAWordIsFaulty) {
    const std::string bytes = LogBytes(PatternWords(16, BufferWords));
    TLogChecker checker(Buffer, 1, 0, true);
    checker.AddBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    checker.Finish(3);
    EXPECT_TRUE(checker.Report().Pattern.Ok);
    EXPECT_TRUE(checker.Report().Faulty());
    EXPECT_NE(FormatCheckReport("log", checker.Report()).find("ending inside a word (3 bytes"),
              std::string::npos);
}

} // namespace
