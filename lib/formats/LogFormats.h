// Sample words of the logger's DMA buffers and the text log formats made of
// them: Single CSV, All-channel CSV and Clear All. Pure conversion, no thread
// and no window: the log writer owns one TLogConverter per log file.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

// Log format codes (LogFormat).
enum : std::uint8_t { lfNone = 0, lfRaw = 1, lfSingleCSV = 2, lfAllCSV = 3, lfClearAll = 4 };

// Channel number of a place with no valid word (start of a run, invalid word).
constexpr std::int32_t NoChannel = -2;
// A row slot that holds no counts; no sign-extended 16-bit value equals it.
constexpr std::int32_t EmptySlot = 0x7FFFFFFF;
// Range code with no scale; any code from 8 up (no selection included) has none either.
constexpr std::uint32_t ReservedRangeCode = 6;
// Volts written for a range without a scale.
constexpr double NoScaleVolts = 666.0;

// Bounds of the DMA buffer size a run takes, so of the buffers of its log. The upper bound keeps
// what a run may hold within reach of a 32-bit process: the writer's backlog halts the run at 256
// buffers (256 MiB), and a text format turns a buffer into up to 25 times its size before it is
// written.
constexpr std::uint32_t MinDMADataSize = 2048;
constexpr std::uint32_t MaxDMADataSize = 1u << 20;

// File name ending of a format: " Raw.bin", " Single.csv", " All.csv",
// " Clear All.txt"; empty for lfNone and the invalid codes 5 to 255.
std::string LogFileEnding(std::uint8_t format);
// The header line of a text format with CR LF; empty for the other codes.
std::string LogHeaderLine(std::uint8_t format);
// lfSingleCSV, lfAllCSV and lfClearAll.
bool IsTextFormat(std::uint8_t format);

// A sample word as a log and a DMA buffer hold it (32-bit little-endian),
// as a number: every reader loads words through these.
constexpr std::uint32_t FromLittleEndian(std::uint32_t word) {
    if constexpr (std::endian::native == std::endian::big) {
        return (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
    }
    return word;
}
inline std::uint32_t LoadWord(const void* bytes) {
    std::uint32_t word;
    std::memcpy(&word, bytes, sizeof word);
    return FromLittleEndian(word);
}
// Words read as bytes into place, made numbers where they stand.
inline void WordsFromLittleEndian(std::uint32_t* words, std::size_t count) {
    if constexpr (std::endian::native == std::endian::big) {
        for (std::size_t i = 0; i < count; ++i) {
            words[i] = FromLittleEndian(words[i]);
        }
    }
    (void)words;
    (void)count;
}

// Fields of a sample word.
constexpr bool IsInvalidWord(std::uint32_t word) {
    return (word & 0x80000000u) != 0;
}
constexpr std::uint32_t ConverterChannel(std::uint32_t word) {
    return (word >> 20) & 7u;
}
constexpr std::uint32_t GainOf(std::uint32_t word) {
    return (word >> 16) & 15u;
}
constexpr std::uint32_t TopByteOf(std::uint32_t word) {
    return word >> 24;
}
constexpr std::int16_t CountsOf(std::uint32_t word) {
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(word & 0xFFFFu));
}

struct TDecodedChannel {
    std::int32_t Channel; // 0..15: converter channel, plus 8 at an odd word index
    std::uint8_t ChOK;    // 1 when the converter channel follows that of prevCh2 (7 -> 0)
};
// Channel number and sequence check of a valid word; prevCh2 is the channel
// number of the word two places earlier (NoChannel when there was none).
TDecodedChannel DecodeChannel(std::uint32_t word, std::size_t wordIndex, std::int32_t prevCh2);

// Counts scaled to volts for a range code: counts / 32768 times the range's
// full scale; NoScaleVolts for a range without a scale.
double CountsToVolts(std::int16_t counts, std::uint32_t rangeCode);

// Upper-case hexadecimal digit of the low four bits.
char HexDigit(std::uint8_t value);

// "%8.5f" text of CountsToVolts(counts, rangeCode), computed exactly in
// integers: exact halves round away from zero, decimalSeparator as given.
std::string VoltsText(std::int16_t counts, std::uint32_t rangeCode, char decimalSeparator);

// The volts texts of all 65536 counts of one range, each preceded by a comma,
// for writing CSV fields by a fixed-size copy.
class TVoltsTable {
public:
    static constexpr std::size_t EntrySize = 16; // text bytes, the length in the last byte
    TVoltsTable(std::uint32_t rangeCode, char decimalSeparator);
    // ",<volts>" of the counts.
    const char* Entry(std::int16_t counts) const {
        return FEntries.get() + EntrySize * static_cast<std::uint16_t>(counts);
    }
    static std::size_t EntryLength(const char* entry) {
        return static_cast<std::uint8_t>(entry[EntrySize - 1]);
    }
    std::string_view Text(std::int16_t counts) const {
        const char* entry = Entry(counts);
        return {entry + 1, EntryLength(entry) - 1};
    }

private:
    std::unique_ptr<char[]> FEntries;
};

// Takes the rows of the all-channel CSV as counts instead of text
// (TLogConverter::AssembleRows): the same rows, in the same order, that the
// CSV's lines hold.
class TRowReceiver {
public:
    // A data row: slot k holds the counts of channel k where bit k of mask is
    // set (EmptySlot elsewhere). Words firstWord up to endWord (exclusive) of
    // the buffer made it; none of them is invalid.
    virtual void Row(const std::array<std::int32_t, 16>& slots, std::uint32_t mask,
                     std::size_t firstWord, std::size_t endWord) = 0;
    // The line of an invalid word, word wordIndex of the buffer.
    virtual void InvalidRow(std::uint32_t word, std::size_t wordIndex) = 0;

protected:
    ~TRowReceiver() = default;
};

// The conversion state of one run (one log file) and the conversion of its
// buffers into the lines of the run's text format.
class TLogConverter {
public:
    // rangeCode: the range code captured when the run started (0xFFFFFFFF for
    // no selection); decimalSeparator: the process-wide separator.
    TLogConverter(std::uint8_t format, std::uint32_t rangeCode, char decimalSeparator);
    TLogConverter(const TLogConverter&) = delete;
    TLogConverter& operator=(const TLogConverter&) = delete;

    // Appends the 8-bit text of one DMA buffer to out, every line followed by
    // CR LF. bytes is a multiple of 8 for a DMA buffer; a trailing partial
    // word is ignored. Formats other than the text formats append nothing.
    void ConvertBuffer(const void* buffer, std::size_t bytes, std::string& out);
    // The all-channel CSV's rows of one DMA buffer as counts, handed to
    // receiver in order; RowNo counts them as ConvertBuffer would. Whatever
    // the converter's format; a converter that hands over rows makes no text.
    void AssembleRows(const void* buffer, std::size_t bytes, TRowReceiver& receiver);

    std::uint8_t Format() const { return FFormat; }
    // Number of the next All-channel CSV line or Clear All sample. 64 bits, so
    // a long run's numbering neither wraps nor turns negative.
    std::int64_t RowNo() const { return FRowNo; }
    // Continues the numbering from a given value (a resumed file).
    void SetRowNo(std::int64_t rowNo) { FRowNo = rowNo; }
    std::int32_t PrevCh1() const { return FPrevCh1; }
    std::int32_t PrevCh2() const { return FPrevCh2; }
    // Whether the All-channel CSV row being assembled holds any counts; false
    // between buffers, since a row never spans two buffers.
    bool RowHasData() const { return FRowMask != 0; }

private:
    using Cursor = char*;
    std::size_t MaxBytes(std::size_t words) const;
    Cursor ConvertSingleCSV(const unsigned char* words, std::size_t count, Cursor p);
    Cursor ConvertAllCSV(const unsigned char* words, std::size_t count, Cursor p);
    Cursor ConvertClearAll(const unsigned char* words, std::size_t count, Cursor p);
    // All-channel CSV: assembles the rows of a buffer's words and hands each
    // to emit (its Row and InvalidRow), counting them and emptying the slots
    // after each row; the text and the counts are made by the same steps.
    template <class Emit>
    void AssembleAllChannel(const unsigned char* words, std::size_t count, Emit& emit);
    // All-channel CSV: writes the assembled row.
    Cursor PutRow(Cursor p) const;
    // All-channel CSV: writes the line of an invalid word.
    Cursor PutInvalidRow(std::uint32_t word, Cursor p) const;
    void AdvanceChannels(std::int32_t channel) {
        FPrevCh2 = FPrevCh1;
        FPrevCh1 = channel;
    }

    std::uint8_t FFormat;
    std::int64_t FRowNo = 0;
    std::int32_t FPrevCh1 = NoChannel;
    std::int32_t FPrevCh2 = NoChannel;
    std::array<std::int32_t, 16> FRowSlots;
    std::uint32_t FRowMask = 0;          // bit k set: RowSlots[k] is not EmptySlot
    std::unique_ptr<TVoltsTable> FVolts; // All-channel CSV only
    std::unique_ptr<char[]> FScratch;    // the text of one buffer before it is appended
    std::size_t FScratchSize = 0;
};
