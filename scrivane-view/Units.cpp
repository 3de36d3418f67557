#include "Units.h"

#include "formats/LogFormats.h"
#include "platform/sysutils.h"

#include <algorithm>
#include <cmath>

namespace logview {

std::optional<double> VoltsPerCount(std::uint32_t rangeCode) {
    const double fullScale = -CountsToVolts(-32768, rangeCode);
    // An exact comparison is enough, since the no-scale constant is only negated on its way here.
    if (fullScale == -NoScaleVolts) {
        return std::nullopt;
    }
    return fullScale / 32768.0;
}

QString ChannelName(int channelNumber) {
    return QStringLiteral("Ch") + QChar(HexDigit(static_cast<std::uint8_t>(channelNumber)));
}

double TickStep(double low, double high, int maxTicks) {
    const double span = high - low;
    // Written as !(span > 0) so that NaN is refused too. The 0 returned makes Ticks give an empty
    // list and StepDecimals give 0.
    if (!(span > 0) || maxTicks < 1 || !std::isfinite(span)) {
        return 0;
    }
    const double rough = span / maxTicks;
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    // A span of 7 with 5 ticks gives rough 1.4 and power 1, so factor 2 is the first to reach it.
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= rough) {
            return factor * power;
        }
    }
    return 10 * power;
}

std::vector<double> Ticks(double low, double high, double step) {
    std::vector<double> ticks;
    if (!(step > 0) || !(high >= low)) {
        return ticks;
    }
    const double first = std::ceil(low / step - 1e-9);
    // The tolerance keeps a tick at the edge: 0.3 / 0.1 comes out just below 3, and a bare floor
    // would lose it.
    const double last = std::floor(high / step + 1e-9);
    for (double k = first; k <= last && ticks.size() < 1000; ++k) {
        ticks.push_back(k * step);
    }
    return ticks;
}

double NiceStep(int index) {
    static constexpr double Factors[] = {1, 2, 5};
    const int power = index >= 0 ? index / 3 : -((-index + 2) / 3);
    const double factor = Factors[index - 3 * power];
    // Divided by an exact power of ten, so that 0.00001 is the double nearest it.
    return power >= 0 ? factor * std::pow(10.0, power) : factor / std::pow(10.0, -power);
}

int NiceStepIndexAtLeast(double value) {
    if (!(value > 0) || !std::isfinite(value)) {
        return 0;
    }
    int index = 3 * static_cast<int>(std::floor(std::log10(value))) - 3;
    while (NiceStep(index) < value * (1 - 1e-12)) {
        ++index;
    }
    return index;
}

int StepDecimals(double step) {
    if (!(step > 0)) {
        return 0;
    }
    // Step 0.02 gives 1.7, so 2 decimals; step 20 gives a negative count, clamped to 0.
    const int decimals = static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
    return std::clamp(decimals, 0, 12);
}

QString FixedText(double value, int decimals) {
    QString text = QString::number(value, 'f', decimals);
    // A tick at zero computed as -1e-17 must not read "-0.00".
    bool zero = true;
    for (const QChar c : text) {
        if (c.isDigit() && c != QLatin1Char('0')) {
            zero = false;
            break;
        }
    }
    if (zero && text.startsWith(QLatin1Char('-'))) {
        text.remove(0, 1);
    }
    // The process-wide number format, as every window shows numbers.
    text.replace(QLatin1Char('.'), QLatin1Char(rtl::FormatSettings.DecimalSeparator));
    return text;
}

QString SignificantText(double value, int digits) {
    if (value == 0 || !std::isfinite(value)) {
        return QString::number(value == 0 ? 0.0 : value);
    }
    const int magnitude = static_cast<int>(std::floor(std::log10(std::fabs(value))));
    if (magnitude < -4 || magnitude >= digits + 3) {
        return QString::number(value, 'g', digits)
            .replace(QLatin1Char('.'), QLatin1Char(rtl::FormatSettings.DecimalSeparator));
    }
    // With 6 digits, 1234.56789 has magnitude 3 and gets 2 decimals: 1234.57.
    QString text = FixedText(value, std::max(0, digits - 1 - magnitude));
    // Without trailing zeros: 20 s, not 20.0000000 s.
    const QChar separator = QLatin1Char(rtl::FormatSettings.DecimalSeparator);
    // Without this check 1200000 would lose the zeros that carry its size.
    if (text.contains(separator)) {
        while (text.endsWith(QLatin1Char('0'))) {
            text.chop(1);
        }
        if (text.endsWith(separator)) {
            text.chop(1);
        }
    }
    return text;
}

QString SiText(double value, const QString& unit, int digits) {
    static const char* const prefixes[] = {"p", "n", "µ", "m", "", "k", "M", "G"};
    int power = 0; // of 1000
    if (value != 0 && std::isfinite(value)) {
        power = static_cast<int>(std::floor(std::log10(std::fabs(value)) / 3));
        power = std::clamp(power, -4, 3);
    }
    const double scaled = value / std::pow(1000.0, power);
    return SignificantText(scaled, digits) + QLatin1Char(' ') +
           QString::fromUtf8(prefixes[power + 4]) + unit;
}

} // namespace logview
