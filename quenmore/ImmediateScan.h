// The lines that the voltmeter window shows for one immediate scan of the
// board's 16 analog inputs, and what a timer tick does with the scan's
// result. Nothing here needs a window or a board.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace quenmore {

inline constexpr int ScanChannelCount = 16;
using TScanVolts = std::array<double, ScanChannelCount>;

struct TScanResult {
    std::uint32_t Code = 0; // system error code of the scan, 0 for success
    TScanVolts Volts{};     // channel n in volts; meaningful only when Code is 0
};

// "Ch %2d: %10.7f V" with the process-wide decimal separator.
std::string ChannelLine(int channel, double volts);

// "Error " + the code in unsigned decimal + ".".
std::string ScanErrorLine(std::uint32_t code);

// What one timer tick does with a scan's result.
struct TTickOutcome {
    // A failed scan: polling stops, and Lines holds only the error line,
    // which replaces the whole list.
    bool StopPolling = false;
    // On success one line per channel, written in place over the list's first
    // lines (the list is first lengthened to hold them).
    std::vector<std::string> Lines;
};
TTickOutcome TickOutcome(const TScanResult& scan);

} // namespace quenmore
