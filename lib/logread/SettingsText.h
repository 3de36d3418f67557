// The settings a reader of a log may be given, as typed (on a command line,
// in a dialog, from a script), each refused with the one line the user
// gets, naming the option as the programs name it (--buffer-size, --range,
// --rate, --channels).
#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace logread {

// A setting that is not one: what() is the line for the user.
class TSettingError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A run's DMA buffer size in bytes: decimal, or hexadecimal after 0x (as
// the logger's memo shows it, "DMADataSize = 7800"), a multiple of 8 from
// MinDMADataSize to MaxDMADataSize.
std::uint32_t BufferSizeFromText(const QString& text);
// An input range code, 0 to 7 as the logger's window lists them.
std::uint32_t RangeCodeFromText(const QString& text);
// Scans per second per channel in Hz, above 0 (a decimal point, as a
// command line takes numbers whatever the user's language).
double RateFromText(const QString& text);
// A run's channel count: even, 2 to 16.
std::uint32_t ChannelCountFromText(const QString& text);

} // namespace logread
