// The settings a reader of a log may be given, as typed (on a command line,
// in a dialog) or as numbers (from a script), each refused with the one
// line the user gets: what was given as they gave it ("--buffer-size
// '2040'", "buffer_size 2040"), then why, and what to give.
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace logread {

// A setting that is not one: what() is the line for the user.
class TSettingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The checks, on numbers; given: the setting as the user gave it, for the
// line.
// A run's DMA buffer size in bytes: a multiple of 8 from MinDMADataSize to
// MaxDMADataSize.
std::uint32_t ValidBufferSize(std::int64_t bytes, const std::string& given);
// An input range code, 0 to 7 as the logger's window lists them.
std::uint32_t ValidRangeCode(std::int64_t code, const std::string& given);
// Scans per second per channel in Hz, above 0.
double ValidRate(double rate, const std::string& given);
// A run's channel count: even, 2 to 16.
std::uint32_t ValidChannelCount(std::int64_t channels, const std::string& given);

// The same as typed, named as the programs' options (--buffer-size,
// --range, --rate, --channels). The buffer size decimal, or hexadecimal
// after 0x (as the logger's memo shows it, "DMADataSize = 7800"); the rate
// with a decimal point, as a command line takes numbers whatever the user's
// language.
std::uint32_t BufferSizeFromText(const QString& text);
std::uint32_t RangeCodeFromText(const QString& text);
double RateFromText(const QString& text);
std::uint32_t ChannelCountFromText(const QString& text);

} // namespace logread
