#include "logread/TextLog.h"

#include "formats/LogFormats.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

namespace logread::text {

namespace {

// Full scale of each range code in units of 10^-5 V, as the writer has it; 0
// for a code without a scale.
constexpr std::array<std::uint32_t, 8> FullScale = {1200000, 500000, 250000, 125000,
                                                    62500,   31250,  0,      1000000};

// The writer's volts of counts, in units of 10^-5 V (halves away from zero).
std::int64_t UnitsOf(std::int32_t counts, std::uint32_t fullScale) {
    const std::uint64_t magnitude =
        static_cast<std::uint64_t>(counts < 0 ? -std::int64_t{counts} : counts) * fullScale;
    const auto units = static_cast<std::int64_t>((magnitude + 16384) >> 15);
    return counts < 0 ? -units : units;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

// Exactly `digits` hexadecimal digits at p.
std::optional<std::uint32_t> FixedHex(const char* p, std::size_t digits) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int digit = HexValue(p[i]);
        if (digit < 0) {
            return std::nullopt;
        }
        value = value << 4 | static_cast<std::uint32_t>(digit);
    }
    return value;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

} // namespace

std::optional<THeader> HeaderOf(const char* data, std::size_t size) {
    for (const std::uint8_t format : {lfSingleCSV, lfAllCSV, lfClearAll}) {
        const std::string header = LogHeaderLine(format);
        if (size >= header.size() && std::memcmp(data, header.data(), header.size()) == 0) {
            return THeader{format, header.size()};
        }
    }
    return std::nullopt;
}

std::size_t HeaderBytes(std::uint8_t format) {
    return LogHeaderLine(format).size();
}

std::optional<std::size_t> LineEnd(const char* data, std::size_t size, std::size_t offset) {
    const void* feed = std::memchr(data + offset, '\n', size - offset);
    if (feed == nullptr) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(static_cast<const char*>(feed) - data) + 1;
}

TTextParser::TTextParser(std::uint8_t format, std::uint32_t rangeCode)
    : FFormat(format), FFullScale(rangeCode < FullScale.size() ? FullScale[rangeCode] : 0) {}

std::int16_t TTextParser::CountsOfVolts(std::int64_t units) const {
    if (FFullScale == 0) {
        return 0;
    }
    // The nearest counts, then the neighbours whose text is the same.
    const std::int64_t scaled = units * 32768;
    const std::int64_t fullScale = FFullScale;
    std::int64_t estimate = scaled >= 0 ? (2 * scaled + fullScale) / (2 * fullScale)
                                        : -((-2 * scaled + fullScale) / (2 * fullScale));
    estimate = std::clamp<std::int64_t>(estimate, -32768, 32767);
    for (const std::int64_t step : {0, -1, 1}) {
        const std::int64_t counts = estimate + step;
        if (counts >= -32768 && counts <= 32767 &&
            UnitsOf(static_cast<std::int32_t>(counts), FFullScale) == units) {
            return static_cast<std::int16_t>(counts);
        }
    }
    return static_cast<std::int16_t>(estimate);
}

void TTextParser::Parse(const char* data, std::size_t size, TParsedText& out) const {
    std::size_t at = 0;
    while (at < size) {
        const void* feed = std::memchr(data + at, '\n', size - at);
        const std::size_t end =
            feed == nullptr ? size
                            : static_cast<std::size_t>(static_cast<const char*>(feed) - data);
        std::size_t length = end - at;
        if (length > 0 && data[at + length - 1] == '\r') {
            --length;
        }
        ParseLine(data + at, length, static_cast<std::uint32_t>(at), out);
        at = end + 1;
    }
}

void TTextParser::ParseLine(const char* line, std::size_t length, std::uint32_t offset,
                            TParsedText& out) const {
    ++out.Lines;
    if (FFormat == lfAllCSV) {
        TRow row;
        row.Offset = offset;
        if (length > MaxLineBytes || !AllRow(line, length, row)) {
            row = TRow{};
            row.Offset = offset;
            row.Kind = TRow::Bad;
            row.Word = BadLineWord;
            ++out.BadLines;
        }
        out.Rows.push_back(row);
        return;
    }
    std::optional<std::uint32_t> word;
    if (length <= MaxLineBytes) {
        word = FFormat == lfSingleCSV ? SingleWord(line, length) : ClearAllWord(line, length);
    }
    if (!word) {
        word = BadLineWord;
        ++out.BadLines;
    }
    out.Words.push_back(*word);
    out.Offsets.push_back(offset);
}

// 1,"00123456",2,1,"00",1110 or, invalid, 0,"80000000",-1: the word is the
// second field.
std::optional<std::uint32_t> TTextParser::SingleWord(const char* line, std::size_t length) const {
    if (length < 14 || (line[0] != '0' && line[0] != '1') || line[1] != ',' || line[2] != '"' ||
        line[11] != '"' || line[12] != ',') {
        return std::nullopt;
    }
    return FixedHex(line + 3, 8);
}

// <sample number in hexadecimal> TAB, then for a valid word 16 columns of
// five characters, one of which holds the counts (" 7FFF" or "-8000").
std::optional<std::uint32_t> TTextParser::ClearAllWord(const char* line, std::size_t length) const {
    const void* tab = std::memchr(line, '\t', length);
    if (tab == nullptr || tab == line) {
        return std::nullopt;
    }
    const auto columns = static_cast<std::size_t>(static_cast<const char*>(tab) - line) + 1;
    for (std::size_t i = 0; i + 1 < columns; ++i) {
        if (HexValue(line[i]) < 0) {
            return std::nullopt;
        }
    }
    if (length == columns) {
        return 0x80000000u; // an invalid word: the line shows nothing more of it
    }
    constexpr std::size_t Column = 5;
    if (length != columns + 16 * Column) {
        return std::nullopt;
    }
    std::optional<std::uint32_t> word;
    for (std::uint32_t k = 0; k < 16; ++k) {
        const char* cell = line + columns + Column * k;
        if (cell[1] == '?' || static_cast<unsigned char>(cell[1]) == 0x97) {
            continue;
        }
        const std::optional<std::uint32_t> digits = FixedHex(cell + 1, 4);
        if (!digits || (cell[0] != ' ' && cell[0] != '-') || word) {
            return std::nullopt;
        }
        const std::uint32_t counts = cell[0] == '-' ? (0x10000u - *digits) & 0xFFFFu : *digits;
        word = (k & 7u) << 20 | counts;
    }
    return word;
}

// <row>,<16 volts fields, each empty or "%8.5f" with '.' or ','> or
// <row>,INVALID,<word without bit 31, hexadecimal>.
bool TTextParser::AllRow(const char* line, std::size_t length, TRow& row) const {
    std::size_t at = 0;
    while (at < length && IsDigit(line[at])) {
        ++at;
    }
    if (at == 0 || at >= length || line[at] != ',') {
        return false;
    }
    ++at;
    constexpr char Invalid[] = "INVALID,";
    constexpr std::size_t InvalidLength = sizeof Invalid - 1;
    if (length - at > InvalidLength && std::memcmp(line + at, Invalid, InvalidLength) == 0) {
        at += InvalidLength;
        if (length - at > 8) {
            return false;
        }
        const std::optional<std::uint32_t> word = FixedHex(line + at, length - at);
        if (!word || *word > 0x7FFFFFFFu) {
            return false;
        }
        row.Kind = TRow::Invalid;
        row.Word = *word | 0x80000000u;
        return true;
    }
    row.Kind = TRow::Data;
    for (std::uint32_t k = 0; k < 16; ++k) {
        if (k > 0) {
            if (at >= length || line[at] != ',') {
                return false;
            }
            ++at;
        }
        if (at >= length || line[at] == ',') {
            continue; // no value in this column
        }
        while (at < length && line[at] == ' ') {
            ++at;
        }
        bool negative = false;
        if (at < length && line[at] == '-') {
            negative = true;
            ++at;
        }
        std::int64_t whole = 0;
        const std::size_t digitsFrom = at;
        while (at < length && IsDigit(line[at]) && at - digitsFrom < 4) {
            whole = whole * 10 + (line[at] - '0');
            ++at;
        }
        if (at == digitsFrom || at + 6 > length || (line[at] != '.' && line[at] != ',')) {
            return false;
        }
        ++at;
        std::int64_t fraction = 0;
        for (int i = 0; i < 5; ++i, ++at) {
            if (!IsDigit(line[at])) {
                return false;
            }
            fraction = fraction * 10 + (line[at] - '0');
        }
        const std::int64_t units = whole * 100000 + fraction;
        row.Counts[k] = CountsOfVolts(negative ? -units : units);
        row.Mask = static_cast<std::uint16_t>(row.Mask | 1u << k);
    }
    return at == length && row.Mask != 0;
}

} // namespace logread::text
