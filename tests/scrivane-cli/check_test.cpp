// check: what it finds in logs with known faults.
#include "Check.h"
#include "LogWords.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

namespace {

// 520 words: 32.5 scans of 16 channels, so scans cross buffer ends.
constexpr std::uint32_t Buffer = 2080;
constexpr std::size_t BufferWords = Buffer / 4;

// One row of the table: how to make a log and what the checker must report for it. Words is a
// function, so the sample words are built while the test for that row runs, not when the table
// itself is set up.
struct CheckCase {
    const char* Name;
    std::function<std::vector<std::uint32_t>()> Words;
    // The checker is given 0 for its channel count, so this number must come out of the words
    // alone. A log of nothing but zero words counts as 2 channels.
    std::uint32_t Channels; // found in the log
    std::uint64_t Breaks;
    // Compared with the first entry of FirstBreaks, and only when it is not negative; Breaks is
    // compared in every case.
    std::int64_t FirstBreak; // word, -1 for none
    std::uint64_t Invalid;
    // Also settles the expected number of zero-filled buffers: 0 words means no buffer, anything
    // else means exactly one. A case with fill in two buffers would not fit this table.
    std::uint64_t ZeroFilledWords; // in one buffer, 0 for none
    // Index in the log, fill included, of the first word that differs from the pattern source. A
    // value of 0 or more also makes the test expect Faulty() to be true.
    std::int64_t PatternFault;     // word, -1 for none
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
std::vector<std::uint32_t> ShortTransfer(std::size_t delivered) {
    // Three buffers of stream are enough as long as `delivered` is at most BufferWords, since the
    // last word taken lies just before 2 * BufferWords + delivered. With 100 that is stream word
    // 1139 of 1560.
    const std::vector<std::uint32_t> stream = PatternWords(16, 3 * BufferWords);
    const auto at = [&stream](std::size_t word) {
        return stream.begin() + static_cast<std::ptrdiff_t>(word);
    };
    std::vector<std::uint32_t> words(at(0), at(BufferWords + delivered));
    // Pads only the end of buffer 1. With 100 delivered, words 0 to 619 are samples and words 620
    // to 1039 are the 420 zeros that the case expects as fill.
    words.resize(2 * BufferWords, 0);
    // The stream resumes at the very word where the short transfer stopped, so no sample is lost.
    // That is why the case expects neither a break nor a pattern fault: fill must not advance the
    // place in the pattern.
    words.insert(words.end(), at(BufferWords + delivered), at(2 * BufferWords + delivered));
    return words;
}

// Breaks and pattern faults are separate findings. Taking out scan 5 (words 80 to 95) leaves the
// channels in turn, so there is no break, yet word 80 now holds scan 6 where scan 5 was due. The
// dropped word 37 shows at once in both: converter channel 3 arrives at an odd place where 2 was
// due. The words at even places still find their converter channel in turn, hence a single break.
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
         // Word 600 is slot 8 of its scan (600 % 16), where converter channel 4 is due, so channel
         // 5 is out of turn. The next word of the same converter, word 602, is the real channel 5,
         // which breaks the sequence a second time.
         words[600] = voxtrelsim::MakeWord(5, 1, 0, false);
         return words;
     },
     16, 2, 600, 0, 0, 600},
    {"InvalidWordIsNoBreak",
     [] {
         auto words = PatternWords(16, 2 * BufferWords);
         // Sets only the invalid flag and leaves the channel bits alone, so the sequence stays
         // whole. The word is counted as invalid instead of as a sample, and it is off the pattern
         // because the whole word is compared.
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
         // Word 523 belongs to scan 32, which covers words 512 to 527 and so starts in buffer 0
         // and ends in buffer 1. The checker has to carry its place in the scan over the buffer
         // end to name this word.
         words[BufferWords + 3] ^= 1;
         return words;
     },
     16, 0, -1, 0, 0, BufferWords + 3},
    {"ShortTransferEndsInZeroFill", [] { return ShortTransfer(100); }, 16, 0, -1, 0,
     BufferWords - 100, -1},
    // Zero words carry gain 0, not the range's 1: off the pattern at once.
    {"ZeroSamplesOnTheirChannelsAreSamples",
     [] { return std::vector<std::uint32_t>(2 * BufferWords, 0); }, 2, 0, -1, 0, 0, 0},
    {"AnotherRangesGainIsOffThePattern", [] { return PatternWords(16, 3 * BufferWords, 0, 3); }, 16,
     0, -1, 0, 0, 0},
    {"OtherBitsOfAWordAreOffThePattern",
     [] {
         auto words = PatternWords(16, 2 * BufferWords);
         words[BufferWords + 9] |= 0x00800000u; // bit 23, which no field holds
         return words;
     },
     16, 0, -1, 0, 0, BufferWords + 9},
};

class CheckTable : public ::testing::TestWithParam<CheckCase> {};

// Runs once for each row of Cases and feeds the log to the checker as a reader would, one buffer
// at a time and in order.
TEST_P(CheckTable, FindsWhatTheLogHolds) {
    const CheckCase& c = GetParam();
    const std::string bytes = LogBytes(c.Words());
    // Range 1 matches the gain bits that PatternWords sets by default, the 0 leaves the channel
    // count to be found, and true turns the pattern comparison on.
    TLogChecker checker(Buffer, 1, 0, true);
    for (std::size_t at = 0; at < bytes.size(); at += Buffer) {
        // The last buffer can be short: with one word dropped the log is 6236 bytes, so the third
        // call gets 2076 instead of 2080. Without the minimum it would read past the end of the
        // string.
        checker.AddBuffer(reinterpret_cast<const unsigned char*>(bytes.data()) + at,
                          std::min<std::size_t>(Buffer, bytes.size() - at));
    }
    // Closes the log before the report is read. The argument is the number of bytes left over
    // after the last whole word, none here.
    checker.Finish(0);
    const TCheckReport& report = checker.Report();

    EXPECT_EQ(report.Channels, c.Channels);
    EXPECT_EQ(report.Breaks, c.Breaks);
    if (c.FirstBreak >= 0) {
        // An assertion rather than an expectation, because the next line indexes the vector and
        // must not run when it is empty.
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
    // Zero fill alone does not make a log faulty: the short transfer has 420 fill words and still
    // has to pass.
    EXPECT_EQ(report.Faulty(), c.Breaks != 0 || c.PatternFault >= 0);
    // Every word that is not fill is a sample or an invalid word.
    std::uint64_t samples = 0;
    for (const TChannelStats& stats : report.Stats) {
        samples += stats.Samples;
    }
    // Guards against words counted twice or not at all. For the short transfer, 1140 samples and
    // 420 fill words make up the 1560 words of the log.
    EXPECT_EQ(samples + report.InvalidWords + report.ZeroFilledWords, report.Words);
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
    const std::string bytes = LogBytes(words);
    // The pattern comparison is off, as these counts are not the pattern source's.
    TLogChecker checker(Buffer, 1, 0, false);
    checker.AddBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    checker.Finish(0);
    const TCheckReport& report = checker.Report();
    EXPECT_EQ(report.Stats[0].Samples, 3u);
    // Both columns carry converter channel 0 in their bits. The place in the log tells them apart:
    // even places are channel 0 and odd places channel 8. Stats is indexed by channel, not by
    // slot.
    EXPECT_EQ(report.Stats[8].Samples, 3u);
    EXPECT_EQ(report.PartialBufferBytes, bytes.size());

    // Volts are counts * 5 / 32768. The mean of channel 0 is (-32768 + 0 + 16384) / 3 = -5461.33
    // counts, or -0.83333 V, and 100 counts are 0.01526 V.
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

// The whole word is compared: the gain bits too, and named when they are
// what is wrong.
TEST(Check, PatternTellsWhatIsOffInAWord) {
    struct Case {
        std::uint32_t Word;
        const char* Message;
    };
    // The sound word is 00414002: converter channel 4 in bits 20 to 22, gain 1 in bits 16 to 19
    // and counts 4002, whose low digits give scan 2. Adding 2 therefore makes it scan 4, and
    // taking 1 away makes it scan 1.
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
        // Fresh words and a fresh checker for each case, so that word 40 is the only fault in the
        // log.
        auto words = PatternWords(16, BufferWords);
        words[40] = c.Word;
        const std::string bytes = LogBytes(words);
        TLogChecker checker(Buffer, 1, 0, true);
        checker.AddBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        checker.Finish(0);
        EXPECT_FALSE(checker.Report().Pattern.Ok);
        EXPECT_EQ(checker.Report().Pattern.BadWord, 40u);
        EXPECT_EQ(checker.Report().Pattern.Message, c.Message);
    }
}

// A log of many pieces, read on every processor, gives the report of the
// buffer-by-buffer reading: short transfers (an odd number of words among
// them) shift the pattern's places, faults far into the log.
TEST(Check, WholeLogReadInPiecesAgreesWithBufferByBuffer) {
    constexpr std::size_t buffers = 3000; // about 6 MB: several pieces per processor
    const std::vector<std::uint32_t> stream = PatternWords(16, buffers * BufferWords);
    std::vector<std::uint32_t> base;
    std::size_t at = 0;
    for (std::size_t b = 0; b < buffers; ++b) {
        // Buffer 700 leaves 187 words of fill and buffer 1900 leaves 420. Since 333 is odd, the
        // samples after buffer 700 change between even and odd places: buffer 701 begins with
        // stream word 364333, which is slot 13.
        const std::size_t delivered = b == 700 ? 333 : b == 1900 ? 100 : BufferWords;
        for (std::size_t i = 0; i < BufferWords; ++i) {
            // The stream moves on only for delivered words, so the samples after the fill follow
            // on without a gap.
            base.push_back(i < delivered ? stream[at++] : 0u);
        }
    }
    struct Fault {
        const char* Name;
        std::size_t Word;
        std::uint32_t Xor;
    };
    // An Xor of 0 leaves the log sound. The others change gain or counts but not the channel bits;
    // 0x00020000, for example, turns gain 1 into gain 3.
    const Fault faults[] = {{"Whole", 0, 0},
                            {"GainFarIn", 2500 * BufferWords + 17, 0x00020000u},
                            {"CountsEarly", 10 * BufferWords + 3, 0x1u},
                            {"RightAfterAShortTransfer", 701 * BufferWords + 1, 0x4u}};
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.Name);
        std::vector<std::uint32_t> words = base;
        words[fault.Word] ^= fault.Xor;
        const std::string bytes = LogBytes(words);
        // The range is not set in the settings below, so the 1 in the name has to supply it. Each
        // fault overwrites the same file.
        const QString path = QDir(folder.path()).filePath("log @ 1 Raw.bin");
        WriteBytes(path.toStdString(), bytes);
        TCheckSettings settings;
        settings.Input = path;
        settings.BufferSize = Buffer;
        settings.Pattern = true;
        const TCheckReport whole = CheckLog(settings);

        TLogChecker checker(Buffer, 1, 0, true);
        for (std::size_t b = 0; b < buffers; ++b) {
            checker.AddBuffer(reinterpret_cast<const unsigned char*>(bytes.data()) + b * Buffer,
                              Buffer);
        }
        checker.Finish(0);
        const TCheckReport& plain = checker.Report();
        EXPECT_EQ(whole.Words, plain.Words);
        EXPECT_EQ(whole.WholeBuffers, buffers);
        EXPECT_EQ(whole.Breaks, plain.Breaks);
        EXPECT_EQ(whole.ZeroFilledBuffers, 2u);
        EXPECT_EQ(whole.ZeroFilledWords, plain.ZeroFilledWords);
        EXPECT_EQ(whole.Pattern.Ok, fault.Xor == 0);
        EXPECT_EQ(whole.Pattern.Ok, plain.Pattern.Ok);
        EXPECT_EQ(whole.Pattern.Scans, plain.Pattern.Scans);
        EXPECT_EQ(whole.Pattern.Message, plain.Pattern.Message);
        if (fault.Xor != 0) {
            // Both readings must name the word by its index in the whole log, not in a piece or a
            // buffer.
            EXPECT_EQ(whole.Pattern.BadWord, fault.Word);
            EXPECT_EQ(plain.Pattern.BadWord, fault.Word);
        }
        for (std::size_t channel = 0; channel < 16; ++channel) {
            EXPECT_EQ(whole.Stats[channel].Samples, plain.Stats[channel].Samples);
            // Compared exactly, so joining the pieces must give the very sum of the straight
            // reading, not merely one close to it.
            EXPECT_EQ(whole.Stats[channel].Sum, plain.Stats[channel].Sum);
            EXPECT_EQ(whole.Stats[channel].Minimum, plain.Stats[channel].Minimum);
        }
    }
}

TEST(Check, LogEndingInsideAWordIsFaulty) {
    const std::string bytes = LogBytes(PatternWords(16, BufferWords));
    TLogChecker checker(Buffer, 1, 0, true);
    checker.AddBuffer(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    // The three stray bytes are never passed to AddBuffer; the caller only reports how many there
    // were. They make the log faulty although every whole word matches the pattern.
    checker.Finish(3);
    EXPECT_TRUE(checker.Report().Pattern.Ok);
    EXPECT_TRUE(checker.Report().Faulty());
    EXPECT_NE(FormatCheckReport("log", checker.Report()).find("ending inside a word (3 bytes"),
              std::string::npos);
}

} // namespace
