// Values, names and axis steps as the log viewer shows them.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace logview {

// Volts per count of a range code; none for a range without a scale (the
// reserved code 6, codes from 8 up), whose values are shown in counts.
std::optional<double> VoltsPerCount(std::uint32_t rangeCode);

// A channel's name as the logger's All-channel CSV heads its column: "Ch0"
// to "Ch9", "ChA" to "ChF".
QString ChannelName(int channelNumber);

// Round steps (1, 2 or 5 times a power of ten) for an axis from low to high
// with at most maxTicks ticks, and the ticks themselves: the multiples of
// the step within [low, high].
double TickStep(double low, double high, int maxTicks);
std::vector<double> Ticks(double low, double high, double step);
// The round steps in order, by index: index 3k is 10^k, 3k + 1 is 2 10^k,
// 3k + 2 is 5 10^k. The index of the smallest step not below a value
// (above 0).
double NiceStep(int index);
int NiceStepIndexAtLeast(double value);
// Decimals that tell ticks of this step apart.
int StepDecimals(double step);

// A number with a fixed count of decimals, "-0" shown as "0", with the
// process-wide decimal separator.
QString FixedText(double value, int decimals);
// A value with up to a count of significant digits (for readouts), in plain
// notation where that stays short, without trailing zeros.
QString SignificantText(double value, int digits = 6);
// A value with an SI prefix on its unit (p, n, µ, m, k, M, G) and up to a
// count of significant digits: "1.2345 kHz", "250 µs", "0 s".
QString SiText(double value, const QString& unit, int digits = 6);

} // namespace logview
