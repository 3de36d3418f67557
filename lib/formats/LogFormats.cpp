#include "formats/LogFormats.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>

namespace {

// The most text one buffer may make: far beyond any buffer a run takes, and
// within what a 32-bit process can hold.
constexpr std::size_t MaxBufferTextBytes = std::size_t{1} << 30;

constexpr char CRLF[] = "\r\n";

// Full scale of each range code in units of 10^-5 V; 0 for a code without a
// scale. Every volt value is counts * FullScale / 32768 / 10^5, so the five
// decimals of "%8.5f" come out of one exact integer division.
constexpr std::array<std::uint32_t, 8> FullScale = {1200000, 500000, 250000, 125000,
                                                    62500,   31250,  0,      1000000};
constexpr std::array<double, 8> ScaleVolts = {12.0, 5.0, 2.5, 1.25, 0.625, 0.3125, 0.0, 10.0};

bool HasScale(std::uint32_t rangeCode) {
    return rangeCode < FullScale.size() && FullScale[rangeCode] != 0;
}

// "00".."FF": two upper-case hexadecimal digits of every byte value.
constexpr auto HexPairs = [] {
    std::array<char, 512> pairs{};
    constexpr char digits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < 256; ++i) {
        pairs[2 * i] = digits[i >> 4];
        pairs[2 * i + 1] = digits[i & 15];
    }
    return pairs;
}();

// "00".."99".
constexpr auto DecimalPairs = [] {
    std::array<char, 200> pairs{};
    for (std::size_t i = 0; i < 100; ++i) {
        pairs[2 * i] = static_cast<char>('0' + i / 10);
        pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

char* PutHexByte(char* p, std::uint32_t value) {
    std::memcpy(p, &HexPairs[2 * (value & 0xFFu)], 2);
    return p + 2;
}

char* PutHex4(char* p, std::uint32_t value) {
    p = PutHexByte(p, value >> 8);
    return PutHexByte(p, value);
}

char* PutHex8(char* p, std::uint32_t value) {
    p = PutHex4(p, value >> 16);
    return PutHex4(p, value);
}

// Hexadecimal without leading zeros, at least one digit.
char* PutHex(char* p, std::uint64_t value) {
    const auto digits = value == 0 ? 1 : static_cast<std::size_t>(std::bit_width(value) + 3) / 4;
    for (std::size_t i = digits; i > 0; --i) {
        p[i - 1] = HexDigit(static_cast<std::uint8_t>(value));
        value >>= 4;
    }
    return p + digits;
}

char* PutDecimal(char* p, std::int64_t value) {
    return std::to_chars(p, p + 24, value).ptr; // 20 characters at most
}

// 0..99 without leading zero.
char* PutSmallDecimal(char* p, std::uint32_t value) {
    if (value < 10) {
        *p = static_cast<char>('0' + value);
        return p + 1;
    }
    std::memcpy(p, &DecimalPairs[2 * value], 2);
    return p + 2;
}

// -32768..32767.
char* PutCounts(char* p, std::int32_t counts) {
    auto magnitude = static_cast<std::uint32_t>(counts);
    if (counts < 0) {
        *p++ = '-';
        magnitude = 0u - magnitude;
    }
    if (magnitude >= 10000) {
        *p++ = static_cast<char>('0' + magnitude / 10000);
        magnitude %= 10000;
        std::memcpy(p, &DecimalPairs[2 * (magnitude / 100)], 2);
        std::memcpy(p + 2, &DecimalPairs[2 * (magnitude % 100)], 2);
        return p + 4;
    }
    if (magnitude >= 100) {
        p = PutSmallDecimal(p, magnitude / 100);
        std::memcpy(p, &DecimalPairs[2 * (magnitude % 100)], 2);
        return p + 2;
    }
    return PutSmallDecimal(p, magnitude);
}

// "%8.5f" of the volts of counts at a range, at most 9 characters.
std::size_t WriteVolts(char* text, std::int16_t counts, std::uint32_t rangeCode,
                       char decimalSeparator) {
    char digits[16];
    char* p = digits;
    if (!HasScale(rangeCode)) {
        std::memcpy(p, "666", 3);
        p += 3;
        *p++ = decimalSeparator;
        std::memcpy(p, "00000", 5);
        p += 5;
    } else {
        const std::uint64_t magnitude =
            static_cast<std::uint64_t>(counts < 0 ? -counts : counts) * FullScale[rangeCode];
        // Halves (remainder exactly 16384) go up in magnitude: away from zero.
        const auto units = static_cast<std::uint32_t>((magnitude + 16384) >> 15);
        const std::uint32_t whole = units / 100000;
        const std::uint32_t fraction = units % 100000;
        if (counts < 0) {
            *p++ = '-';
        }
        p = PutSmallDecimal(p, whole);
        *p++ = decimalSeparator;
        *p++ = static_cast<char>('0' + fraction / 10000);
        std::memcpy(p, &DecimalPairs[2 * (fraction % 10000 / 100)], 2);
        std::memcpy(p + 2, &DecimalPairs[2 * (fraction % 100)], 2);
        p += 4;
    }
    const auto length = static_cast<std::size_t>(p - digits);
    const std::size_t pad = length < 8 ? 8 - length : 0;
    std::memset(text, ' ', pad);
    std::memcpy(text + pad, digits, length);
    return pad + length;
}

constexpr std::size_t ClearAllColumn = 5;
constexpr std::size_t ClearAllColumns = 16 * ClearAllColumn;

// Clear All columns of a sample: a space and four 0x97 bytes for each.
constexpr auto ClearAllBlank = [] {
    std::array<char, ClearAllColumns> text{};
    for (std::size_t k = 0; k < 16; ++k) {
        text[k * ClearAllColumn] = ' ';
        for (std::size_t i = 1; i < ClearAllColumn; ++i) {
            text[k * ClearAllColumn + i] = static_cast<char>(0x97);
        }
    }
    return text;
}();

} // namespace

std::string LogFileEnding(std::uint8_t format) {
    switch (format) {
    case lfRaw:
        return " Raw.bin";
    case lfSingleCSV:
        return " Single.csv";
    case lfAllCSV:
        return " All.csv";
    case lfClearAll:
        return " Clear All.txt";
    default:
        return "";
    }
}

std::string LogHeaderLine(std::uint8_t format) {
    std::string line;
    switch (format) {
    case lfSingleCSV:
        line = R"("Ch OK", "Raw","Channel","Gain","Top Byte","Counts")";
        break;
    case lfAllCSV:
        line = R"("Row#")";
        for (std::uint8_t k = 0; k < 16; ++k) {
            line += ",\"Ch";
            line += HexDigit(k);
            line += '"';
        }
        break;
    case lfClearAll:
        line = "Sample#\t";
        for (std::uint8_t k = 0; k < 16; ++k) {
            line += ' ';
            line.append(4, HexDigit(k));
        }
        break;
    default:
        return "";
    }
    return line + CRLF;
}

bool IsTextFormat(std::uint8_t format) {
    return format == lfSingleCSV || format == lfAllCSV || format == lfClearAll;
}

TDecodedChannel DecodeChannel(std::uint32_t word, std::size_t wordIndex, std::int32_t prevCh2) {
    const auto channel =
        static_cast<std::int32_t>(ConverterChannel(word) | ((wordIndex & 1u) != 0 ? 8u : 0u));
    const bool follows = prevCh2 >= 0 && ((channel - prevCh2) & 7) == 1;
    return {channel, static_cast<std::uint8_t>(follows ? 1 : 0)};
}

double CountsToVolts(std::int16_t counts, std::uint32_t rangeCode) {
    if (!HasScale(rangeCode)) {
        return NoScaleVolts;
    }
    return counts / 32768.0 * ScaleVolts[rangeCode];
}

char HexDigit(std::uint8_t value) {
    const int n = value & 15;
    return static_cast<char>(n < 10 ? '0' + n : 'A' + n - 10);
}

std::string VoltsText(std::int16_t counts, std::uint32_t rangeCode, char decimalSeparator) {
    char text[16];
    return {text, WriteVolts(text, counts, rangeCode, decimalSeparator)};
}

TVoltsTable::TVoltsTable(std::uint32_t rangeCode, char decimalSeparator)
    : FEntries(new char[65536 * EntrySize]) {
    for (std::uint32_t i = 0; i < 65536; ++i) {
        char* entry = FEntries.get() + EntrySize * i;
        std::memset(entry, 0, EntrySize);
        entry[0] = ',';
        const auto counts = static_cast<std::int16_t>(static_cast<std::uint16_t>(i));
        const std::size_t length = WriteVolts(entry + 1, counts, rangeCode, decimalSeparator);
        entry[EntrySize - 1] = static_cast<char>(length + 1);
    }
}

TLogConverter::TLogConverter(std::uint8_t format, std::uint32_t rangeCode, char decimalSeparator)
    : FFormat(format) {
    FRowSlots.fill(EmptySlot);
    if (format == lfAllCSV) {
        FVolts = std::make_unique<TVoltsTable>(rangeCode, decimalSeparator);
    }
}

std::size_t TLogConverter::MaxBytes(std::size_t words) const {
    // Per word at most: Single CSV 32 bytes; Clear All 16 + 1 + 80 + 2; All
    // CSV the word's field (10) plus, when it opens a row or is invalid, a
    // row's number, empty fields and line end (20 + 16 + 2), or an invalid line
    // (20 + 9 + 8 + 2). The slack covers the 16-byte copies of volts fields.
    constexpr std::size_t slack = 2 * TVoltsTable::EntrySize;
    std::size_t perWord = 0;
    switch (FFormat) {
    case lfSingleCSV:
        perWord = 32;
        break;
    case lfAllCSV:
        perWord = 64;
        ++words; // a row opened by the last word
        break;
    case lfClearAll:
        perWord = 100;
        break;
    default:
        return 0;
    }
    // The text of one buffer is made in memory at once: a buffer whose text
    // would pass MaxBufferTextBytes (or not even fit the address space) is
    // refused as memory that cannot be had.
    if (words > (MaxBufferTextBytes - slack) / perWord) {
        throw std::bad_alloc();
    }
    return words * perWord + slack;
}

void TLogConverter::ConvertBuffer(const void* buffer, std::size_t bytes, std::string& out) {
    if (!IsTextFormat(FFormat)) {
        return;
    }
    const std::size_t count = bytes / 4;
    const std::size_t needed = MaxBytes(count);
    if (needed > FScratchSize) {
        FScratch.reset(new char[needed]);
        FScratchSize = needed;
    }
    const auto* words = static_cast<const unsigned char*>(buffer);
    char* const begin = FScratch.get();
    char* end = begin;
    switch (FFormat) {
    case lfSingleCSV:
        end = ConvertSingleCSV(words, count, begin);
        break;
    case lfAllCSV:
        end = ConvertAllCSV(words, count, begin);
        break;
    case lfClearAll:
        end = ConvertClearAll(words, count, begin);
        break;
    default:
        break;
    }
    out.append(begin, static_cast<std::size_t>(end - begin));
}

TLogConverter::Cursor TLogConverter::ConvertSingleCSV(const unsigned char* words, std::size_t count,
                                                      Cursor p) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = LoadWord(words + 4 * i);
        if (IsInvalidWord(word)) {
            std::memcpy(p, "0,\"", 3);
            p = PutHex8(p + 3, word);
            std::memcpy(p, "\",-1\r\n", 6);
            p += 6;
            AdvanceChannels(NoChannel);
            continue;
        }
        const TDecodedChannel decoded = DecodeChannel(word, i, FPrevCh2);
        *p++ = HexDigit(decoded.ChOK);
        std::memcpy(p, ",\"", 2);
        p = PutHex8(p + 2, word);
        std::memcpy(p, "\",", 2);
        p = PutSmallDecimal(p + 2, static_cast<std::uint32_t>(decoded.Channel));
        *p++ = ',';
        p = PutSmallDecimal(p, GainOf(word));
        std::memcpy(p, ",\"", 2);
        p = PutHexByte(p + 2, TopByteOf(word));
        std::memcpy(p, "\",", 2);
        p = PutCounts(p + 2, CountsOf(word));
        std::memcpy(p, CRLF, 2);
        p += 2;
        AdvanceChannels(decoded.Channel);
    }
    return p;
}

template <class Emit>
void TLogConverter::AssembleAllChannel(const unsigned char* words, std::size_t count, Emit& emit) {
    std::size_t rowStart = 0; // the first word of the row being assembled
    const auto closeRow = [&](std::size_t end) {
        emit.Row(FRowSlots, FRowMask, rowStart, end);
        ++FRowNo;
        FRowSlots.fill(EmptySlot);
        FRowMask = 0;
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = LoadWord(words + 4 * i);
        if (IsInvalidWord(word)) {
            if (RowHasData()) {
                closeRow(i);
            }
            emit.InvalidRow(word, i);
            ++FRowNo;
            rowStart = i + 1;
            continue;
        }
        // The channel number as DecodeChannel gives it; ChOK is not used here.
        const std::uint32_t channel = ConverterChannel(word) | static_cast<std::uint32_t>(i & 1u)
                                                                   << 3;
        const std::uint32_t bit = 1u << channel;
        if ((FRowMask & bit) != 0) {
            closeRow(i);
            rowStart = i;
        }
        FRowSlots[channel] = CountsOf(word);
        FRowMask |= bit;
    }
    if (RowHasData()) {
        closeRow(count);
    }
}

TLogConverter::Cursor TLogConverter::ConvertAllCSV(const unsigned char* words, std::size_t count,
                                                   Cursor p) {
    struct TTextRows {
        const TLogConverter& Converter;
        Cursor& P;
        void Row(const std::array<std::int32_t, 16>&, std::uint32_t, std::size_t, std::size_t) {
            P = Converter.PutRow(P);
        }
        void InvalidRow(std::uint32_t word, std::size_t) { P = Converter.PutInvalidRow(word, P); }
    } text{*this, p};
    AssembleAllChannel(words, count, text);
    return p;
}

void TLogConverter::AssembleRows(const void* buffer, std::size_t bytes, TRowReceiver& receiver) {
    struct TCountRows {
        TRowReceiver& Receiver;
        void Row(const std::array<std::int32_t, 16>& slots, std::uint32_t mask, std::size_t first,
                 std::size_t end) {
            Receiver.Row(slots, mask, first, end);
        }
        void InvalidRow(std::uint32_t word, std::size_t index) { Receiver.InvalidRow(word, index); }
    } rows{receiver};
    AssembleAllChannel(static_cast<const unsigned char*>(buffer), bytes / 4, rows);
}

TLogConverter::Cursor TLogConverter::PutRow(Cursor p) const {
    p = PutDecimal(p, FRowNo);
    const TVoltsTable& volts = *FVolts;
    // Every entry is copied whole (16 bytes); the cursor moves by its length.
    const auto putField = [&](std::size_t k) {
        const char* entry = volts.Entry(static_cast<std::int16_t>(FRowSlots[k]));
        std::memcpy(p, entry, TVoltsTable::EntrySize);
        p += TVoltsTable::EntryLength(entry);
    };
    if (FRowMask == 0xFFFFu) {
        for (std::size_t k = 0; k < 16; ++k) {
            putField(k);
        }
    } else {
        for (std::size_t k = 0; k < 16; ++k) {
            if ((FRowMask >> k & 1u) != 0) {
                putField(k);
            } else {
                *p++ = ',';
            }
        }
    }
    std::memcpy(p, CRLF, 2);
    return p + 2;
}

TLogConverter::Cursor TLogConverter::PutInvalidRow(std::uint32_t word, Cursor p) const {
    p = PutDecimal(p, FRowNo);
    std::memcpy(p, ",INVALID,", 9);
    p = PutHex(p + 9, word & 0x7FFFFFFFu);
    std::memcpy(p, CRLF, 2);
    return p + 2;
}

TLogConverter::Cursor TLogConverter::ConvertClearAll(const unsigned char* words, std::size_t count,
                                                     Cursor p) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = LoadWord(words + 4 * i);
        p = PutHex(p, static_cast<std::uint64_t>(FRowNo));
        *p++ = '\t';
        std::int32_t channel = NoChannel;
        if (!IsInvalidWord(word)) {
            channel = DecodeChannel(word, i, FPrevCh2).Channel;
            std::memcpy(p, ClearAllBlank.data(), ClearAllColumns);
            if (FPrevCh2 >= 0) {
                const std::int32_t expected = (FPrevCh2 & 8) | ((FPrevCh2 + 1) & 7);
                std::memcpy(p + ClearAllColumn * static_cast<std::size_t>(expected), " ????",
                            ClearAllColumn);
            }
            char* column = p + ClearAllColumn * static_cast<std::size_t>(channel);
            const std::uint32_t counts = word & 0xFFFFu;
            if ((counts & 0x8000u) == 0) {
                column[0] = ' ';
                PutHex4(column + 1, counts);
            } else {
                column[0] = '-';
                PutHex4(column + 1, 0x10000u - counts);
            }
            p += ClearAllColumns;
        }
        std::memcpy(p, CRLF, 2);
        p += 2;
        ++FRowNo;
        AdvanceChannels(channel);
    }
    return p;
}
