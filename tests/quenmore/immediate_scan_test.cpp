/*
 * Checks the text of the lines that show a scan: one per channel with its voltage, or a single
 * line with an error code. Both functions are called directly with plain values, so no board or
 * window is needed. The voltage follows the process-wide decimal separator, which the fixture
 * saves and restores around each test.
 */
#include "ImmediateScan.h"

#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

using quenmore::ChannelLine;
using quenmore::ScanErrorLine;

// The decimal separator is process-wide; each test leaves it as it found it.
class ScanText : public testing::Test {
protected:
    void SetUp() override { FSaved = rtl::FormatSettings.DecimalSeparator; }
    void TearDown() override { rtl::FormatSettings.DecimalSeparator = FSaved; }

private:
    char FSaved = '.';
};

struct LineCase {
    int channel;
    double volts;
    const char* line;
};

TEST_F(ScanText, ChannelLinesKeepTheirColumns) {
    rtl::FormatSettings.DecimalSeparator = '.';
    // The voltage has seven decimals in at least ten columns. 0.00390625 is 1/256, exact in
    // binary, so its eighth decimal is a true half and gives 0.0039063.
    const LineCase cases[] = {
        {3, 1.25, "Ch  3:  1.2500000 V"},
        {12, -0.5, "Ch 12: -0.5000000 V"}, // fills the ten columns, no leading blank
        {0, 0.0, "Ch  0:  0.0000000 V"},
        {15, 9.9999999, "Ch 15:  9.9999999 V"},
        {7, -10.0, "Ch  7: -10.0000000 V"}, // eleven columns rather than cut
        {9, 12.0, "Ch  9: 12.0000000 V"},
        {10, -123.5, "Ch 10: -123.5000000 V"},
        {1, 0.00390625, "Ch  1:  0.0039063 V"}, // an exact half rounds away from zero
        {2, -0.00390625, "Ch  2: -0.0039063 V"},
        {4, 1.23456784, "Ch  4:  1.2345678 V"},
    };
    for (const LineCase& c : cases) {
        EXPECT_EQ(ChannelLine(c.channel, c.volts), c.line) << c.channel << " at " << c.volts;
    }
}

TEST_F(ScanText, ChannelLineUsesTheLocalesDecimalSeparator) {
    rtl::FormatSettings.DecimalSeparator = ',';
    EXPECT_EQ(ChannelLine(3, 1.25), "Ch  3:  1,2500000 V");
    EXPECT_EQ(ChannelLine(12, -0.5), "Ch 12: -0,5000000 V");
}

TEST_F(ScanText, ErrorCodesAreUnsignedDecimal) {
    EXPECT_EQ(ScanErrorLine(5), "Error 5.");
    // This code is above the signed 32-bit maximum and would come out negative if formatted as
    // signed.
    EXPECT_EQ(ScanErrorLine(2147483649u), "Error 2147483649.");
    EXPECT_EQ(ScanErrorLine(UINT32_MAX), "Error 4294967295.");
}

} // namespace
