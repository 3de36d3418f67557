/*
 * Table-driven checks of the run's pure rules: which channel counts are accepted, the control word
 * built from them, the file name suffix and the channel text after a mode change. The tables hold
 * both modes, since the differential flag changes the limit, the word and the suffix. Expectations
 * are non-fatal, so one bad row does not hide the rest.
 */
#include "run/RunControl.h"

#include "platform/sysutils.h"

#include <gtest/gtest.h>

namespace {

TEST(ChannelCount, AcceptedAndRejectedEntries) {
    const struct {
        std::int32_t count;
        bool differential;
        // Oddness is reported before range: -1 gets the odd message, -2 the count message.
        const char* message; // null: accepted
    } cases[] = {
        {16, false, nullptr},
        {2, false, nullptr},
        {8, true, nullptr},
        {2, true, nullptr},
        {9, false, "Can't acquire odd number of channels."},
        {-1, false, "Can't acquire odd number of channels."},
        {0, false, "Can't acquire 0 channels."},
        {18, false, "Can't acquire 18 channels."},
        {10, true, "Can't acquire 10 channels."},
        {-2, false, "Can't acquire -2 channels."},
    };
    for (const auto& c : cases) {
        if (c.message == nullptr) {
            EXPECT_NO_THROW(CheckChannelCount(c.count, c.differential)) << c.count;
        } else {
            try {
                CheckChannelCount(c.count, c.differential);
                // Reached only if nothing was thrown; the count then fails the test.
                ADD_FAILURE() << c.count << " accepted";
            } catch (const rtl::Exception& error) {
                EXPECT_STREQ(error.what(), c.message);
            }
        }
    }
}

TEST(ControlWord, EveryChannelCountOfBothModes) {
    const struct {
        std::uint32_t channels;
        bool differential;
        // Each further channel pair adds 0x1000, or 0x2000 in differential mode: 8 differential
        // channels give 0x84EE + 3 * 0x2000 = 0xE4EE.
        std::uint16_t word;
    } cases[] = {
        {2, false, 0x8CEE},  {4, false, 0x9CEE},  {6, false, 0xACEE},  {8, false, 0xBCEE},
        {10, false, 0xCCEE}, {12, false, 0xDCEE}, {14, false, 0xECEE}, {16, false, 0xFCEE},
        {2, true, 0x84EE},   {4, true, 0xA4EE},   {6, true, 0xC4EE},   {8, true, 0xE4EE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(board::ControlWord(c.channels, c.differential), c.word) << c.channels;
    }
}

TEST(FileNameSuffix, RateRangeAndMode) {
    // The separator is global, so it is put back at the end for later tests.
    const char saved = rtl::FormatSettings.DecimalSeparator;
    rtl::FormatSettings.DecimalSeparator = '.';
    EXPECT_EQ(FileNameSuffix(62500, 1, false), "62500 Hz @ 1");
    EXPECT_EQ(FileNameSuffix(1000.5, 7, true), "1000.5 Hz @ 7D");
    EXPECT_EQ(FileNameSuffix(-3, 0, false), "-3 Hz @ 0");
    rtl::FormatSettings.DecimalSeparator = ',';
    EXPECT_EQ(FileNameSuffix(1000.5, 7, false), "1000,5 Hz @ 7");
    rtl::FormatSettings.DecimalSeparator = saved;
}

TEST(DifferentialRule, ChannelTextFollowsTheMode) {
    const struct {
        const char* text;
        bool differential;
        const char* result; // null: unchanged
    } cases[] = {
        {"16", true, "8"},     {"6", true, nullptr},   {"8", false, "16"},
        {"6", false, nullptr}, {"abc", true, nullptr}, {"-2", true, "8"},
        {"9", true, "8"},      {"8", true, nullptr},   {"16", false, nullptr},
    };
    for (const auto& c : cases) {
        const auto result = ChannelTextForMode(c.text, c.differential);
        if (c.result == nullptr) {
            EXPECT_FALSE(result.has_value()) << c.text;
        } else {
            // The fallback text turns a missing result into a readable mismatch.
            EXPECT_EQ(result.value_or("(unchanged)"), c.result) << c.text;
        }
    }
}

} // namespace
