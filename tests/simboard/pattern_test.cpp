// The pattern stream checker that tests of the logger rely on.
#include "simboard/SimTesting.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using testing::HasSubstr;

namespace {

// Builds pattern streams word by word and damages copies of them to see where, and with which
// message, the checker stops. PatternWords lays the scans out one after another with one word per
// slot, so word n belongs to scan n / channels, and Check hands the words over as bytes. An intact
// stream must pass; a damaged one must be reported at the index of its first wrong word.
std::vector<std::uint32_t> PatternWords(std::uint32_t channels, std::uint64_t scans) {
    std::vector<std::uint32_t> words;
    for (std::uint64_t scan = 0; scan < scans; ++scan) {
        for (std::uint32_t slot = 0; slot < channels; ++slot) {
            words.push_back(voxtrelsim::MakeWord(
                voxtrelsim::ConverterChannelOfSlot(slot), 1,
                voxtrelsim::PatternCounts(scan, voxtrelsim::ChannelOfSlot(slot)), false));
        }
    }
    return words;
}

voxtrelsim::PatternReport Check(const std::vector<std::uint32_t>& words, std::uint32_t channels) {
    std::vector<std::uint8_t> bytes(words.size() * 4);
    std::memcpy(bytes.data(), words.data(), bytes.size());
    return voxtrelsim::CheckPatternStream(bytes, channels);
}

} // namespace

TEST(PatternCheck, AcceptsACompleteStreamAndAPartialLastScan) {
    auto words = PatternWords(6, 70000); // past the 16-bit wrap of the counts
    // Leaves four of the last scan's six words, so 69999 whole scans are counted.
    words.resize(words.size() - 2);
    const auto report = Check(words, 6);
    EXPECT_TRUE(report.Ok) << report.Message;
    EXPECT_EQ(report.Scans, 69999u);
}

TEST(PatternCheck, FindsEachKindOfFault) {
    const auto good = PatternWords(4, 100);
    struct Case {
        const char* what;
        std::vector<std::uint32_t> words;
        std::uint64_t badWord;
        const char* message;
    };
    auto gap = good;
    gap.erase(gap.begin() + 40, gap.begin() + 48); // two scans lost
    auto duplicate = good;
    // The range comes from good, not from duplicate, because insert must not be given iterators
    // into the vector it changes.
    duplicate.insert(duplicate.begin() + 40, good.begin() + 36, good.begin() + 40);
    auto shifted = good;
    shifted.erase(shifted.begin() + 41, shifted.begin() + 43); // one scan's slots 1, 2
    auto invalid = good;
    invalid[17] |= 0x80000000u;
    auto zeroTail = good;
    // Word 90 is slot 2 of scan 22, so the zeros begin in the middle of a scan.
    std::fill(zeroTail.begin() + 90, zeroTail.end(), 0u);
    const Case cases[] = {
        {"gap", gap, 40, "gap"},
        {"duplicate", duplicate, 40, "duplicate"},
        {"words lost within a scan", shifted, 41, "channel"},
        {"invalid word", invalid, 17, "invalid"},
        {"zero-filled tail", zeroTail, 90, "channel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto report = Check(c.words, 4);
        EXPECT_FALSE(report.Ok);
        EXPECT_EQ(report.BadWord, c.badWord);
        EXPECT_THAT(report.Message, HasSubstr(c.message));
    }
}

TEST(PatternCheck, TrailingBytesAndBadChannelCounts) {
    std::vector<std::uint8_t> bytes(10, 0);
    EXPECT_FALSE(voxtrelsim::CheckPatternStream(bytes, 2).Ok);
    // With no data the result depends on the channel count alone: 3 and 18 are refused, 2 passes.
    EXPECT_FALSE(voxtrelsim::CheckPatternStream(nullptr, 0, 3).Ok);
    EXPECT_FALSE(voxtrelsim::CheckPatternStream(nullptr, 0, 18).Ok);
    EXPECT_TRUE(voxtrelsim::CheckPatternStream(nullptr, 0, 2).Ok);
}
