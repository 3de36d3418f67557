// The logger's text logs read back into sample words: the lines of the
// single CSV and Clear All (one word a line) and the rows of the
// all-channel CSV (one scan a row, in volts). Used by the streaming pass and
// the index; not a public interface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace logread::text {

// The text format whose header line the data starts with (with its CR LF),
// and the header's length in bytes; none for other data.
struct THeader {
    std::uint8_t Format;
    std::size_t Bytes;
};
std::optional<THeader> HeaderOf(const char* data, std::size_t size);
// The header's length in bytes for a text format.
std::size_t HeaderBytes(std::uint8_t format);

// The longest line a reader takes as one; a longer one is a bad line.
constexpr std::size_t MaxLineBytes = 4096;

// What a line that cannot be read stands for: an invalid word, so that it
// shows where it is.
constexpr std::uint32_t BadLineWord = 0xFFFFFFFFu;

// One line of an all-channel CSV.
struct TRow {
    enum TKind : std::uint8_t { Data, Invalid, Bad };
    std::uint32_t Offset = 0; // from the first byte parsed
    TKind Kind = Data;
    std::uint16_t Mask = 0; // Data: bit k set when channel k has a value
    std::uint32_t Word = 0; // Invalid: the word (bit 31 set again); Bad: BadLineWord
    std::int16_t Counts[16] = {};
};

// The lines of a piece of text.
struct TParsedText {
    // Single CSV and Clear All: the word of each line and where the line
    // starts, from the first byte parsed.
    std::vector<std::uint32_t> Words;
    std::vector<std::uint32_t> Offsets;
    // All-channel CSV.
    std::vector<TRow> Rows;
    std::size_t Lines = 0;
    std::size_t BadLines = 0;

    void Clear() {
        Words.clear();
        Offsets.clear();
        Rows.clear();
        Lines = 0;
        BadLines = 0;
    }
};

// Where the line that holds `offset` ends: the offset after its line feed,
// or none when the data ends first.
std::optional<std::size_t> LineEnd(const char* data, std::size_t size, std::size_t offset);

class TTextParser {
public:
    // rangeCode: the all-channel CSV's range, which turns its volts back into
    // counts (exactly wherever the range's five-decimal volts tell the
    // counts apart; a range without a scale gives counts 0).
    TTextParser(std::uint8_t format, std::uint32_t rangeCode);

    // Parses the lines of data[0, size), each ending in a line feed (a CR
    // before it is dropped), appending to out. The data holds whole lines.
    void Parse(const char* data, std::size_t size, TParsedText& out) const;

    // The counts whose volts text the value (in units of 10^-5 V) is.
    std::int16_t CountsOfVolts(std::int64_t units) const;

private:
    void ParseLine(const char* line, std::size_t length, std::uint32_t offset,
                   TParsedText& out) const;
    std::optional<std::uint32_t> SingleWord(const char* line, std::size_t length) const;
    std::optional<std::uint32_t> ClearAllWord(const char* line, std::size_t length) const;
    bool AllRow(const char* line, std::size_t length, TRow& row) const;

    std::uint8_t FFormat;
    std::uint32_t FFullScale; // 10^-5 V; 0 for a range without a scale
};

} // namespace logread::text
