/*
 * Turns a scan's result into the voltmeter's text: TickOutcome gives either one error line and a
 * request to stop, or a line per channel in channel order.
 */
#include "ImmediateScan.h"

#include "platform/sysutils.h"

namespace quenmore {

std::string ChannelLine(int channel, double volts) {
    std::string number = rtl::IntToStr(channel);
    if (number.size() < 2) {
        // Pads to two places, so that channel 7 lines up with channel 12.
        number.insert(0, 2 - number.size(), ' ');
    }
    std::string line = "Ch " + number + ": ";
    line += rtl::FormatFixed(volts, 10, 7);
    line += " V";
    return line;
}

std::string ScanErrorLine(std::uint32_t code) {
    return "Error " + rtl::UIntToStr(code) + ".";
}

TTickOutcome TickOutcome(const TScanResult& scan) {
    TTickOutcome outcome;
    if (scan.Code != 0) {
        outcome.StopPolling = true;
        outcome.Lines.push_back(ScanErrorLine(scan.Code));
        return outcome;
    }
    outcome.Lines.reserve(scan.Volts.size());
    for (int n = 0; n < ScanChannelCount; ++n) {
        outcome.Lines.push_back(ChannelLine(n, scan.Volts[static_cast<std::size_t>(n)]));
    }
    return outcome;
}

} // namespace quenmore
