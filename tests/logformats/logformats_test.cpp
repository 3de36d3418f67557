#include "plain_converter.h"
#include "sample_buffers.h"
#include "formats/LogFormats.h"

#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <limits>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

namespace {

using Buffers = std::vector<std::vector<std::uint32_t>>;

constexpr std::uint32_t NoSelection = 0xFFFFFFFFu;

// Runs the buffers through the caller's converter in order. Its state is left as the last buffer
// left it, so a test can inspect the row number and previous channels afterwards. ConvertBuffer
// appends to its output, which is why one string can collect the whole run.
std::string Convert(TLogConverter& converter, const Buffers& buffers) {
    std::string out;
    for (const auto& words : buffers) {
        // ConvertBuffer takes a size in bytes, not in words, so the words are turned into a byte
        // image first.
        const std::vector<unsigned char> bytes = BufferBytes(words);
        converter.ConvertBuffer(bytes.data(), bytes.size(), out);
    }
    return out;
}

// Builds a new converter per call, so no row number or channel history leaks from one case into
// another.
std::string Convert(std::uint8_t format, std::uint32_t range, char separator,
                    const Buffers& buffers) {
    TLogConverter converter(format, range, separator);
    return Convert(converter, buffers);
}

// Every line gets its CR LF, the last one included, so an expected text also checks that the
// output ends with a finished line.
std::string Lines(std::initializer_list<std::string> lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// An All-channel CSV data line: the row number, then the given volts texts
// in their channel columns and empty fields elsewhere.
std::string Row(const std::string& rowNo, const std::map<int, std::string>& fields) {
    std::string line = rowNo;
    for (int k = 0; k < 16; ++k) {
        line += ',';
        // A missing channel still contributes its comma, which keeps the later columns in place.
        // Row("0", {{0, "-12.00000"}, {8, "11.99963"}}) has eight commas between the two values
        // and seven after the second. A key outside 0 to 15 would be dropped without notice.
        if (const auto field = fields.find(k); field != fields.end()) {
            line += field->second;
        }
    }
    return line;
}

// A Clear All sample line: the sample number, a TAB, the given five-character
// columns and four 0x97 bytes after a space in all others.
std::string Sample(const std::string& rowNo, const std::map<int, std::string>& columns) {
    std::string line = rowNo + "\t";
    for (int k = 0; k < 16; ++k) {
        const auto column = columns.find(k);
        // The filler is five bytes wide, like a real column such as "-8000" or " 7FFF", so all
        // sample lines keep the same column positions.
        line += column != columns.end() ? column->second : " \x97\x97\x97\x97";
    }
    return line;
}

// The process-wide decimal separator, restored after each test.
class LogFormatsTest : public testing::Test {
protected:
    // The separator is global to the process; without this, a test that chose a comma would change
    // the number text seen by tests run after it.
    ~LogFormatsTest() override { rtl::FormatSettings.DecimalSeparator = FSaved; }
    void UseSeparator(char separator) { rtl::FormatSettings.DecimalSeparator = separator; }

private:
    // Read when the fixture is constructed, before the test body can call UseSeparator, so it
    // holds the value from outside the test.
    char FSaved = rtl::FormatSettings.DecimalSeparator;
};

// The length column is a second check on the long header literals. For Clear All it is 8 for the
// title and TAB, 16 columns of 5, and 2 for CR LF, which makes 90. The raw format has a file
// ending but neither a header nor text, and codes past the list act like no format at all.
TEST(LogFormatHeaders, EndingsHeadersAndTextFormats) {
    struct Case {
        unsigned format;
        const char* ending;
        std::string header;
        std::size_t length;
        bool text;
    };
    const Case cases[] = {
        {lfNone, "", "", 0, false},
        {lfRaw, " Raw.bin", "", 0, false},
        {lfSingleCSV, " Single.csv",
         "\"Ch OK\", \"Raw\",\"Channel\",\"Gain\",\"Top Byte\",\"Counts\"\r\n", 53, true},
        {lfAllCSV, " All.csv",
         "\"Row#\",\"Ch0\",\"Ch1\",\"Ch2\",\"Ch3\",\"Ch4\",\"Ch5\",\"Ch6\",\"Ch7\",\"Ch8\",\"Ch9\","
         "\"ChA\",\"ChB\",\"ChC\",\"ChD\",\"ChE\",\"ChF\"\r\n",
         104, true},
        {lfClearAll, " Clear All.txt",
         "Sample#\t 0000 1111 2222 3333 4444 5555 6666 7777 8888 9999 AAAA BBBB CCCC DDDD EEEE "
         "FFFF\r\n",
         90, true},
        {lfClearAll + 1, "", "", 0, false},
        {255, "", "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        // The table holds the code as unsigned so that the trace prints a number; an 8-bit value
        // would be printed as a character.
        const auto format = static_cast<std::uint8_t>(c.format);
        EXPECT_EQ(LogFileEnding(format), c.ending);
        EXPECT_EQ(LogHeaderLine(format), c.header);
        EXPECT_EQ(LogHeaderLine(format).size(), c.length);
        EXPECT_EQ(IsTextFormat(format), c.text);
    }
}

// The channel is the three bits from bit 20 up, plus 8 at an odd position, because the words
// alternate between two converters. ChOK compares it with the channel two words back, which came
// from the same converter, and wraps within that group of eight. For channel bits 0 at index 7
// with 15 before, the channel is 0 + 8 = 8, the successor of 15, so ChOK is 1.
TEST(LogFormatWords, DecodeChannelAndHexDigit) {
    struct Case {
        std::uint32_t word;
        std::size_t index;
        // The channel two positions earlier, or NoChannel when there is none. With NoChannel
        // nothing can be a successor, so ChOK is 0.
        std::int32_t prevCh2;
        std::int32_t channel;
        std::uint8_t chOK;
    };
    const Case cases[] = {
        {SampleWord(3, 0), 0, NoChannel, 3, 0},       // start of a run
        {SampleWord(3, 0), 1, NoChannel, 11, 0},      // odd position: second converter
        {SampleWord(3, 0), 4, 2, 3, 1},               // successor
        {SampleWord(3, 0), 5, 10, 11, 1},             // successor on the second converter
        {SampleWord(0, 0), 6, 7, 0, 1},               // 7 is followed by 0
        {SampleWord(0, 0), 7, 15, 8, 1},              // and 15 by 8
        {SampleWord(4, 0), 2, 2, 4, 0},               // a channel skipped
        {SampleWord(2, 0), 2, 2, 2, 0},               // the same channel again
        {0x00800000u | SampleWord(5, 0), 0, 4, 5, 1}, // bit 23 is not part of the channel
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.word << " at " << c.index);
        const TDecodedChannel decoded = DecodeChannel(c.word, c.index, c.prevCh2);
        EXPECT_EQ(decoded.Channel, c.channel);
        EXPECT_EQ(decoded.ChOK, c.chOK);
    }

    // Only the low four bits count: 0x1F gives F and 0xA0 gives 0, so callers need not mask a
    // shifted value first.
    const std::pair<std::uint8_t, char> digits[] = {{0, '0'},    {9, '9'},    {10, 'A'},  {15, 'F'},
                                                    {0x1F, 'F'}, {0xA0, '0'}, {0xFE, 'E'}};
    for (const auto& [value, digit] : digits) {
        EXPECT_EQ(HexDigit(value), digit) << int{value};
    }
}

// Volts are counts / 32768 times the full scale of the range, so -32768 reaches full scale exactly
// and 32767 stays one step short. At range 2, 16384 is half of 2.5 V, hence 1.25. The text has
// five decimals and is padded with a space to eight characters; longer values such as "-12.00000"
// simply grow to nine.
TEST(LogFormatVolts, ScalesOfTheRanges) {
    struct Case {
        std::int16_t counts;
        std::uint32_t range;
        double volts;
        const char* text;
    };
    const Case cases[] = {
        {-32768, 1, -5.0, "-5.00000"},
        {32767, 1, 32767.0 / 32768.0 * 5.0, " 4.99985"},
        {-1, 1, -5.0 / 32768.0, "-0.00015"},
        {0, 1, 0.0, " 0.00000"},
        {-32768, 0, -12.0, "-12.00000"},
        {32767, 0, 32767.0 / 32768.0 * 12.0, "11.99963"},
        {16384, 2, 1.25, " 1.25000"},
        {-2000, 3, -2000.0 / 32768.0 * 1.25, "-0.07629"},
        {1000, 4, 1000.0 / 32768.0 * 0.625, " 0.01907"},
        {-1, 5, -0.3125 / 32768.0, "-0.00001"},
        {-32768, 7, -10.0, "-10.00000"},
        // Exact halves round away from zero, where printf rounds to even.
        {256, 7, 0.078125, " 0.07813"},
        {-256, 7, -0.078125, "-0.07813"},
        {5, 7, 50.0 / 32768.0, " 0.00153"},
        // No scale: the reserved range, codes past the list, no selection.
        {1234, ReservedRangeCode, 666.0, "666.00000"},
        {-32768, 8, 666.0, "666.00000"},
        {0, NoSelection, 666.0, "666.00000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.counts << " at range " << c.range);
        EXPECT_DOUBLE_EQ(CountsToVolts(c.counts, c.range), c.volts);
        EXPECT_EQ(VoltsText(c.counts, c.range, '.'), c.text);
    }
    // The separator replaces just the decimal point, and the 666 fallback follows it as well.
    EXPECT_EQ(VoltsText(-32768, 1, ','), "-5,00000");
    EXPECT_EQ(VoltsText(7, NoSelection, ','), "666,00000");
}

// The fast volts text (the table the converter copies from, and VoltsText)
// against the platform's generic fixed-point text, for every count of every
// range, with both separators.
TEST_F(LogFormatsTest, VoltsTextMatchesFormatFixedForAllCounts) {
    const std::uint32_t ranges[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, NoSelection};
    for (const char separator : {'.', ','}) {
        // FormatFixed gets no separator argument and takes it from the global settings, so this
        // has to be set before the expected texts are made.
        UseSeparator(separator);
        for (const std::uint32_t range : ranges) {
            // A table is tied to one range and one separator, so each combination needs its own.
            const TVoltsTable table(range, separator);
            int mismatches = 0;
            // The counter is wider than the counts because a 16-bit one could never pass 32767 and
            // end the loop. Stopping after five mismatches keeps a broken range from flooding the
            // log with 65536 failures, while the other ranges are still tried.
            for (std::int32_t i = -32768; i <= 32767 && mismatches < 5; ++i) {
                const auto counts = static_cast<std::int16_t>(i);
                const std::string expected = rtl::FormatFixed(CountsToVolts(counts, range), 8, 5);
                const std::string_view text = table.Text(counts);
                if (text != expected || VoltsText(counts, range, separator) != expected) {
                    ADD_FAILURE() << "counts " << i << " range " << range << " separator '"
                                  << separator << "': table \"" << text << "\", FormatFixed \""
                                  << expected << "\"";
                    ++mismatches;
                }
            }
        }
    }
}

// One run from a fresh converter: the buffers are fed in order and the expected text covers all of
// them together.
struct FormatCase {
    const char* name;
    std::uint8_t format;
    std::uint32_t range;
    char separator;
    Buffers buffers;
    std::string expected;
};

// Uses EXPECT rather than ASSERT so that a failing case does not hide the ones after it; the trace
// supplies its name.
void ExpectCases(const std::vector<FormatCase>& cases) {
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Convert(c.format, c.range, c.separator, c.buffers), c.expected);
    }
}

// A line holds ChOK, the raw word in hex, channel, gain, top byte in hex and signed counts.
// 0x05812345 splits into top byte 05, channel bits 0 with bit 23 ignored, gain 1 and counts 0x2345
// = 9029. A word with bit 31 set is invalid and ends after the raw word with -1, whatever its
// other bits hold.
TEST(LogFormatSingleCSV, Lines) {
    ExpectCases({
        {"invalid word", lfSingleCSV, 1, '.', {{0x80000000u}}, Lines({"0,\"80000000\",-1"})},
        {"invalid word with other bits",
         lfSingleCSV,
         1,
         '.',
         {{0xFFFFFFFFu}},
         Lines({"0,\"FFFFFFFF\",-1"})},
        {"fields: bit 23, gain, top byte, counts",
         lfSingleCSV,
         1,
         '.',
         {{0x05812345u, 0x7FFFFFFFu}},
         Lines({"0,\"05812345\",0,1,\"05\",9029", "0,\"7FFFFFFF\",15,15,\"7F\",-1"})},
        {"counts limits",
         lfSingleCSV,
         1,
         '.',
         {{SampleWord(0, 0x8000), SampleWord(0, 0x7FFF), SampleWord(1, 0xFFFF), SampleWord(1, 0)}},
         Lines({"0,\"00008000\",0,0,\"00\",-32768", "0,\"00007FFF\",8,0,\"00\",32767",
                "1,\"0010FFFF\",1,0,\"00\",-1", "1,\"00100000\",9,0,\"00\",0"})},
        {"7 is followed by 0",
         lfSingleCSV,
         1,
         '.',
         {{SampleWord(7, 1), SampleWord(7, 2), SampleWord(0, 3), SampleWord(0, 4)}},
         Lines({"0,\"00700001\",7,0,\"00\",1", "0,\"00700002\",15,0,\"00\",2",
                "1,\"00000003\",0,0,\"00\",3", "1,\"00000004\",8,0,\"00\",4"})},
    });
}

// Words arrive as 0, 8, 1, 9 and so on, but a row lists the volts by channel, so values are
// gathered until the row closes. It closes when a channel comes again, at an invalid word, or at
// the end of a buffer. Skipped channels do not close it; they leave empty fields. An invalid word
// takes a row number of its own and prints its lower 31 bits in hex without leading zeros, so
// 0x80ABCDEF gives ABCDEF.
TEST(LogFormatAllCSV, Rows) {
    ExpectCases({
        {"a whole scan at 5 V",
         lfAllCSV,
         1,
         '.',
         {{SampleWord(0, 0x8000), SampleWord(0, 0x7FFF), SampleWord(1, 0xFFFF), SampleWord(1, 0),
           SampleWord(2, 4660), SampleWord(2, 100), SampleWord(3, 0xFF9C), SampleWord(3, 1),
           SampleWord(4, 16), SampleWord(4, 32), SampleWord(5, 48), SampleWord(5, 64),
           SampleWord(6, 80), SampleWord(6, 96), SampleWord(7, 112), SampleWord(7, 0xFFFF)}},
         Lines({"0,-5.00000,-0.00015, 0.71106,-0.01526, 0.00244, 0.00732, 0.01221, 0.01709,"
                " 4.99985, 0.00000, 0.01526, 0.00015, 0.00488, 0.00977, 0.01465,-0.00015"})},
        {"full scale of the widest ranges",
         lfAllCSV,
         0,
         '.',
         {{SampleWord(0, 0x8000), SampleWord(0, 0x7FFF)}},
         Lines({Row("0", {{0, "-12.00000"}, {8, "11.99963"}})})},
        {"the reserved range",
         lfAllCSV,
         ReservedRangeCode,
         '.',
         {{SampleWord(0, 0x8000), SampleWord(0, 5)}},
         Lines({Row("0", {{0, "666.00000"}, {8, "666.00000"}})})},
        {"no range selected",
         lfAllCSV,
         NoSelection,
         '.',
         {{SampleWord(0, 1), SampleWord(0, 2)}},
         Lines({Row("0", {{0, "666.00000"}, {8, "666.00000"}})})},
        {"decimal comma, no quoting",
         lfAllCSV,
         1,
         ',',
         {{SampleWord(0, 0x8000), SampleWord(0, 16)}},
         Lines({Row("0", {{0, "-5,00000"}, {8, " 0,00244"}})})},
        {"invalid words alone",
         lfAllCSV,
         1,
         '.',
         {{0x80000000u, 0xFFFFFFFFu, 0x80ABCDEFu, 0x80000001u}},
         Lines({"0,INVALID,0", "1,INVALID,7FFFFFFF", "2,INVALID,ABCDEF", "3,INVALID,1"})},
        {"an invalid word flushes the pending row",
         lfAllCSV,
         1,
         '.',
         {{SampleWord(0, 1), SampleWord(0, 3), 0x80000000u, SampleWord(1, 4)}},
         Lines({Row("0", {{0, " 0.00015"}, {8, " 0.00046"}}), "1,INVALID,0",
                Row("2", {{9, " 0.00061"}})})},
        {"converter channels 0 0 1 1 fill one row; a repeated channel closes it",
         lfAllCSV,
         1,
         '.',
         {{SampleWord(0, 16), SampleWord(0, 32), SampleWord(1, 48), SampleWord(1, 64),
           SampleWord(0, 80), SampleWord(2, 96)}},
         Lines({Row("0", {{0, " 0.00244"}, {8, " 0.00488"}, {1, " 0.00732"}, {9, " 0.00977"}}),
                Row("1", {{0, " 0.01221"}, {10, " 0.01465"}})})},
        {"a scan cut by the end of a buffer gives two rows",
         lfAllCSV,
         1,
         '.',
         {{SampleWord(0, 16), SampleWord(0, 32)}, {SampleWord(1, 48), SampleWord(1, 64)}},
         Lines({Row("0", {{0, " 0.00244"}, {8, " 0.00488"}}),
                Row("1", {{1, " 0.00732"}, {9, " 0.00977"}})})},
    });
}

// Each word gets its own line with one value, written as a sign and the magnitude in hex: 0x8000
// becomes -8000 and 0xFFFF becomes -0001. When the channel two words back is known and this one is
// not its successor, the expected column gets question marks. After channels 6, 14 a channel 0
// marks column 7, while the next word, 15, correctly follows 14 and marks nothing. An invalid word
// leaves just the number and the TAB.
TEST(LogFormatClearAll, Lines) {
    ExpectCases({
        {"invalid word", lfClearAll, 1, '.', {{0x80000000u}}, Lines({"0\t"})},
        {"counts limits; the first two samples expect nothing",
         lfClearAll,
         1,
         '.',
         {{SampleWord(0, 0x8000), SampleWord(0, 0xFFFF), SampleWord(1, 0x7FFF), SampleWord(1, 0)}},
         Lines({Sample("0", {{0, "-8000"}}), Sample("1", {{8, "-0001"}}),
                Sample("2", {{1, " 7FFF"}}), Sample("3", {{9, " 0000"}})})},
        {"a missing channel is marked where it was expected",
         lfClearAll,
         1,
         '.',
         {{SampleWord(6, 1), SampleWord(6, 2), SampleWord(0, 3), SampleWord(7, 4)}},
         Lines({Sample("0", {{6, " 0001"}}), Sample("1", {{14, " 0002"}}),
                Sample("2", {{7, " ????"}, {0, " 0003"}}), Sample("3", {{15, " 0004"}})})},
        {"7 is followed by 0",
         lfClearAll,
         1,
         '.',
         {{SampleWord(7, 1), SampleWord(7, 2), SampleWord(0, 3), SampleWord(0, 4)}},
         Lines({Sample("0", {{7, " 0001"}}), Sample("1", {{15, " 0002"}}),
                Sample("2", {{0, " 0003"}}), Sample("3", {{8, " 0004"}})})},
    });
}

// One run of two buffers whose sequence breaks: converter channel 2 is
// missing, an invalid word comes mid-scan, and the scan goes on in the next
// buffer.
const Buffers BrokenRun = {
    {SampleWord(0, 16), SampleWord(0, 32), SampleWord(1, 48), SampleWord(1, 64), SampleWord(3, 80),
     SampleWord(2, 96), 0x80000000u, SampleWord(3, 112)},
    {SampleWord(5, 0xFFFF), SampleWord(4, 0x8000), SampleWord(6, 0x7FFF), SampleWord(5, 1)},
};

// The same break looks different in each format. Channel 3 arriving where 2 was due gives ChOK 0
// in Single CSV, an empty field in the All-channel CSV and question marks in column 2 in Clear
// All.
TEST(LogFormatRuns, BrokenSequenceInEachFormat) {
    // An invalid word enters the channel history as NoChannel, and its effect shows two words
    // later. Channel 11 right after it still follows 10 and is OK. Channel 5, first in the second
    // buffer, looks back at the invalid word, so its ChOK is 0 and Clear All marks no expected
    // channel. Channel 12 then looks back across the buffer border to 11 and is OK.
    ExpectCases({
        {"Single CSV", lfSingleCSV, 1, '.', BrokenRun,
         Lines({"0,\"00000010\",0,0,\"00\",16", "0,\"00000020\",8,0,\"00\",32",
                "1,\"00100030\",1,0,\"00\",48", "1,\"00100040\",9,0,\"00\",64",
                "0,\"00300050\",3,0,\"00\",80", "1,\"00200060\",10,0,\"00\",96",
                "0,\"80000000\",-1", "1,\"00300070\",11,0,\"00\",112",
                "0,\"0050FFFF\",5,0,\"00\",-1", "1,\"00408000\",12,0,\"00\",-32768",
                "1,\"00607FFF\",6,0,\"00\",32767", "1,\"00500001\",13,0,\"00\",1"})},
        {"All-channel CSV", lfAllCSV, 1, '.', BrokenRun,
         Lines({Row("0", {{0, " 0.00244"},
                          {8, " 0.00488"},
                          {1, " 0.00732"},
                          {9, " 0.00977"},
                          {3, " 0.01221"},
                          {10, " 0.01465"}}),
                "1,INVALID,0", Row("2", {{11, " 0.01709"}}),
                Row("3", {{5, "-0.00015"}, {12, "-5.00000"}, {6, " 4.99985"}, {13, " 0.00015"}})})},
        {"Clear All", lfClearAll, 1, '.', BrokenRun,
         Lines({Sample("0", {{0, " 0010"}}), Sample("1", {{8, " 0020"}}),
                Sample("2", {{1, " 0030"}}), Sample("3", {{9, " 0040"}}),
                Sample("4", {{2, " ????"}, {3, " 0050"}}), Sample("5", {{10, " 0060"}}), "6\t",
                Sample("7", {{11, " 0070"}}), Sample("8", {{5, "-0001"}}),
                Sample("9", {{12, "-8000"}}), Sample("A", {{6, " 7FFF"}}),
                Sample("B", {{13, " 0001"}})})},
    });
}

TEST(LogFormatRuns, StateCarriesOverBuffers) {
    // Twelve equal buffers with channels 0 and 8. The end of each buffer closes a row, so the
    // All-channel CSV writes 12 rows, while Clear All writes 24 lines, one per word.
    Buffers buffers(12, {SampleWord(0, 16), SampleWord(0, 32)});
    TLogConverter all(lfAllCSV, 1, '.');
    const std::string allText = Convert(all, buffers);
    // The leading line break anchors the row number to the start of a line, so a longer number
    // ending in the same digits cannot match.
    EXPECT_NE(allText.find("\r\n" + Row("11", {{0, " 0.00244"}, {8, " 0.00488"}}) + "\r\n"),
              std::string::npos);
    // RowNo is the number the next row will get: rows 0 to 11 are written, so it stands at 12.
    EXPECT_EQ(all.RowNo(), 12);
    EXPECT_EQ(all.PrevCh1(), NoChannel); // the All-channel CSV leaves them alone
    // The last row was already flushed at the end of its buffer; nothing is held back for a later
    // call.
    EXPECT_FALSE(all.RowHasData());

    TLogConverter clear(lfClearAll, 1, '.');
    const std::string clearText = Convert(clear, buffers);
    // Sample numbers are in upper-case hex: the eleventh line is A and the last of the 24 is 17,
    // which is 23.
    EXPECT_NE(clearText.find("\r\nA\t"), std::string::npos);
    EXPECT_NE(clearText.find("\r\n17\t"), std::string::npos);
    EXPECT_EQ(clear.RowNo(), 24);
    EXPECT_EQ(clear.PrevCh1(), 8);
    EXPECT_EQ(clear.PrevCh2(), 0);

    TLogConverter single(lfSingleCSV, 1, '.');
    // The text is ignored here; the call is made for the state it leaves. The invalid word becomes
    // the latest channel as NoChannel and pushes channel 0 back to second place.
    Convert(single, {{SampleWord(0, 1), 0x80000000u}});
    EXPECT_EQ(single.PrevCh1(), NoChannel);
    EXPECT_EQ(single.PrevCh2(), 0);
}

// Row numbers are 64-bit: a run of many hours neither turns the All-channel
// CSV numbers negative nor wraps the Clear All sample numbers.
TEST(LogFormatRuns, RowNumbersPassThirtyTwoBits) {
    TLogConverter all(lfAllCSV, 1, '.');
    // Starts at the largest signed 32-bit number, so the second row is the first that needs more.
    // The third word repeats channel 0 and opens that row, and the invalid word closes it and
    // takes 2147483649.
    all.SetRowNo(0x7FFFFFFF);
    EXPECT_EQ(
        Convert(all, {{SampleWord(0, 16), SampleWord(0, 16), SampleWord(0, 16), 0x80000000u}}),
        Lines({Row("2147483647", {{0, " 0.00244"}, {8, " 0.00244"}}),
               Row("2147483648", {{0, " 0.00244"}}), "2147483649,INVALID,0"}));

    TLogConverter clear(lfClearAll, 1, '.');
    // The next number needs a ninth hex digit, so a 32-bit counter would show 0 on the second
    // line.
    clear.SetRowNo(0xFFFFFFFF);
    EXPECT_EQ(Convert(clear, {{0x80000000u, 0x80000000u}}), Lines({"FFFFFFFF\t", "100000000\t"}));
}

TEST(LogFormatRuns, OtherFormatsAppendNothingAndTextIsAppended) {
    const Buffers buffers = {{SampleWord(0, 1), SampleWord(0, 2)}};
    for (const unsigned format : {unsigned{lfNone}, unsigned{lfRaw}, 5u, 255u}) {
        EXPECT_EQ(Convert(static_cast<std::uint8_t>(format), 1, '.', buffers), "") << format;
    }
    TLogConverter converter(lfSingleCSV, 1, '.');
    // Text already in the output must survive, since callers collect several buffers in one
    // string.
    std::string out = "kept";
    const std::vector<unsigned char> bytes = BufferBytes({0x80000000u, 0x80000000u});
    converter.ConvertBuffer(bytes.data(), bytes.size(), out);
    EXPECT_EQ(out, "kept" + Lines({"0,\"80000000\",-1", "0,\"80000000\",-1"}));
}

// A buffer whose text cannot fit the address space is refused before any of
// it is read, however the size wraps in the arithmetic of a 32-bit build.
TEST(LogFormatRuns, BufferTooLargeToConvertIsRefused) {
    // A single word stands behind the huge sizes below, so the refusal has to come from the size
    // alone; converting would read far past this variable.
    const std::uint32_t word = 0;
    // The last two sizes lie just beyond the point where multiplying by 25 or 16 overflows. For 16
    // the wrapped product is only 112, which a check made after the multiplication would accept.
    const std::size_t sizes[] = {std::numeric_limits<std::size_t>::max() & ~std::size_t{7},
                                 std::numeric_limits<std::size_t>::max() / 25 + 8,
                                 std::numeric_limits<std::size_t>::max() / 16 + 8};
    for (const std::uint8_t format : {lfSingleCSV, lfAllCSV, lfClearAll}) {
        for (const std::size_t size : sizes) {
            TLogConverter converter(format, 1, '.');
            std::string out;
            EXPECT_THROW(converter.ConvertBuffer(&word, size, out), std::bad_alloc)
                << int{format} << " " << size;
        }
    }
}

// Words for a run that breaks in every way at random places: invalid words
// with random bits, random channels, gains and top bytes, and buffers cut
// anywhere in a scan.
Buffers RandomRun(std::uint32_t seed, std::size_t buffers, std::size_t wordsPerBuffer) {
    Buffers run;
    std::uint32_t state = seed;
    const auto next = [&state] {
        // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
        state = state * 1664525u + 1013904223u;
        return state;
    };
    std::size_t position = 0;
    for (std::size_t b = 0; b < buffers; ++b) {
        // Passes the number of whole 16-word scans produced so far. With 22 words per buffer the
        // first three buffers get 0, 1 and 2.
        std::vector<std::uint32_t> words = RealisticWords(wordsPerBuffer, position / 16);
        for (std::uint32_t& word : words) {
            // Out of 100 values, 4 make an invalid word, 4 a fully random valid one and 4 a word
            // with a new channel, gain and top byte. The other 88 leave the word alone, so
            // stretches of good sequence remain between the breaks.
            const std::uint32_t dice = next() % 100;
            if (dice < 4) {
                word = 0x80000000u | next();
            } else if (dice < 8) {
                // Clearing bit 31 keeps the word valid, so this branch tests random fields and not
                // another invalid word.
                word = next() & 0x7FFFFFFFu;
            } else if (dice < 12) {
                // A top byte below 128 leaves bit 31 clear for the same reason.
                word = SampleWord(next() % 8, word, next() % 16, next() % 128);
            }
        }
        position += wordsPerBuffer;
        run.push_back(std::move(words));
    }
    return run;
}

// The plain converter serves as the reference, so no expected text has to be written by hand for
// the 36 combinations of format, range and separator.
TEST_F(LogFormatsTest, FastConverterMatchesPlainConverterOnRandomRuns) {
    const std::uint32_t ranges[] = {0, 1, 5, 6, 7, NoSelection};
    std::uint32_t seed = 1;
    for (const std::uint8_t format : {lfSingleCSV, lfAllCSV, lfClearAll}) {
        for (const std::uint32_t range : ranges) {
            for (const char separator : {'.', ','}) {
                SCOPED_TRACE(testing::Message() << "format " << int{format} << " range " << range
                                                << " separator " << separator);
                // The plain converter is given no separator, so the global one must agree with the
                // argument passed to the fast converter before either runs.
                UseSeparator(separator);
                // 22 words per buffer: scans cut at a different place in every buffer.
                const Buffers run = RandomRun(seed++, 20, 22);
                // Both converters live for the whole run, so differences in what they carry across
                // a buffer border come to light too.
                TLogConverter fast(format, range, separator);
                TPlainLogConverter plain(format, range);
                for (const auto& words : run) {
                    const std::vector<unsigned char> bytes = BufferBytes(words);
                    std::string fastText;
                    std::string plainText;
                    fast.ConvertBuffer(bytes.data(), bytes.size(), fastText);
                    plain.ConvertBuffer(bytes.data(), bytes.size(), plainText);
                    // ASSERT ends the test at the first difference; once the two have diverged,
                    // later buffers would only repeat the same failure.
                    ASSERT_EQ(fastText, plainText);
                    // Equal text does not prove equal state. Comparing the row number and channels
                    // after every buffer catches a slip at the buffer where it happens, before it
                    // reaches the output.
                    ASSERT_EQ(fast.RowNo(), plain.RowNo);
                    ASSERT_EQ(fast.PrevCh1(), plain.PrevCh1);
                    ASSERT_EQ(fast.PrevCh2(), plain.PrevCh2);
                }
            }
        }
    }
}

TEST_F(LogFormatsTest, RealisticBufferAllCSV) {
    // A DMA buffer of the usual size: 30720 bytes, 480 scans of 16 channels.
    const std::vector<unsigned char> bytes = BufferBytes(RealisticWords(7680));
    TLogConverter fast(lfAllCSV, 1, '.');
    TPlainLogConverter plain(lfAllCSV, 1);
    std::string fastText;
    std::string plainText;
    fast.ConvertBuffer(bytes.data(), bytes.size(), fastText);
    plain.ConvertBuffer(bytes.data(), bytes.size(), plainText);
    EXPECT_EQ(fastText, plainText);
    // 7680 words divided by 16 give 480 full rows; the buffer ends on a scan border, so no partial
    // row is added.
    EXPECT_EQ(fast.RowNo(), 480);
    // Every row has all 16 columns filled: no empty field anywhere.
    EXPECT_EQ(fastText.find(",,"), std::string::npos);
    // The search for two commas cannot see an empty last column, which is followed by the line end
    // instead.
    EXPECT_EQ(fastText.find(",\r"), std::string::npos);
}

} // namespace
