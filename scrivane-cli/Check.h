// check: what a raw log holds and whether it is whole: per-channel
// statistics in volts, invalid words, breaks in the channel sequence,
// buffers that end in zero-filled words (short transfers), a trailing
// partial buffer or word, and, on request, every word against the simulated
// board's pattern source.
#pragma once

#include "Convert.h"

#include "simboard/SimTesting.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct TCheckSettings {
    QString Input;
    std::uint32_t BufferSize = 0;
    // None: the range in the log's name.
    std::optional<std::uint32_t> RangeCode;
    // The run's channel count, even, 2 to 16; none: read from the log's
    // first words.
    std::optional<std::uint32_t> Channels;
    // Verify every word against the simulated board's pattern source.
    bool Pattern = false;
};

struct TChannelStats {
    std::uint64_t Samples = 0;
    std::int32_t Minimum = 0; // counts
    std::int32_t Maximum = 0;
    std::int64_t Sum = 0;
};

// A word whose channel is not the one due after the words before it.
struct TSequenceBreak {
    std::uint64_t Word; // position in the log, in words from 0
    std::uint32_t Found;
    std::uint32_t Expected;
};

// A buffer whose last words are zero-filled: the transfer delivered fewer
// words than the buffer holds.
struct TZeroFilledBuffer {
    std::uint64_t Buffer;
    std::uint64_t Words;
};

struct TCheckReport {
    // Places listed in the report; more are only counted.
    static constexpr std::size_t ListLimit = 10;

    std::uint64_t Bytes = 0;
    std::uint64_t Words = 0;
    std::uint32_t BufferSize = 0;
    std::uint64_t WholeBuffers = 0;
    std::uint64_t PartialBufferBytes = 0; // whole words after the last whole buffer
    std::uint32_t PartialWordBytes = 0;   // bytes after the last whole word
    std::uint32_t RangeCode = 0;
    std::uint32_t Channels = 0;
    bool ChannelsFromLog = false;

    std::array<TChannelStats, 16> Stats{};
    std::uint64_t InvalidWords = 0;
    std::vector<std::uint64_t> FirstInvalid;
    std::uint64_t Breaks = 0;
    std::vector<TSequenceBreak> FirstBreaks;
    std::uint64_t ZeroFilledBuffers = 0;
    std::uint64_t ZeroFilledWords = 0;
    std::vector<TZeroFilledBuffer> FirstZeroFilled;

    bool PatternChecked = false;
    voxtrelsim::PatternReport Pattern;

    // A break, a word off the pattern, or a log that ends inside a word.
    bool Faulty() const {
        return Breaks != 0 || (PatternChecked && !Pattern.Ok) || PartialWordBytes != 0;
    }
};

// Checks a log buffer by buffer; the caller feeds it the log in order.
class TLogChecker {
public:
    // channels: 0 to read the count from the first buffer.
    TLogChecker(std::uint32_t bufferSize, std::uint32_t rangeCode, std::uint32_t channels,
                bool pattern);

    // One whole buffer, or the log's last, partial one (whole words).
    void AddBuffer(const unsigned char* bytes, std::size_t size);
    // The bytes after the last whole word (0 to 3), at the end of the log.
    void Finish(std::uint32_t partialWordBytes);

    const TCheckReport& Report() const { return FReport; }

private:
    struct TSequence {
        bool Known = false;
        std::uint32_t Last = 0;  // converter channel of the last valid word
        std::uint64_t Since = 0; // words of this converter since then
        std::uint32_t Due(std::uint32_t channels) const {
            return static_cast<std::uint32_t>((Last + Since + 1) % channels);
        }
    };
    void AddWord(std::uint32_t word, std::size_t index);
    void PatternFeed(const unsigned char* bytes, std::size_t words, std::uint64_t firstWord);
    void PatternCheck(const unsigned char* bytes, std::size_t words, const std::uint64_t* fileWords,
                      std::uint64_t firstFileWord);

    TCheckReport FReport;
    std::uint32_t FConverterChannels = 0; // per converter: channels / 2
    std::array<TSequence, 2> FSequence{};
    std::uint64_t FBufferStart = 0; // word position of the buffer being added
    // Pattern: words of a partial scan waiting for the rest, with their
    // positions in the log, and the words checked so far.
    std::vector<unsigned char> FCarry;
    std::vector<std::uint64_t> FCarryWords;
    std::uint64_t FPatternWords = 0;
};

// Checks a log file; raises TCliError for bad settings or input and for a
// failed read.
TCheckReport CheckLog(const TCheckSettings& settings, const TProgressCallback& progress = {});

// The report as text, for standard output.
std::string FormatCheckReport(const QString& path, const TCheckReport& report);

// A channel count for --channels; raises TCliError (bad input).
std::uint32_t ParseChannelCount(const QString& text);
