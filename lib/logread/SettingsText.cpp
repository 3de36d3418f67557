#include "logread/SettingsText.h"

#include "logread/LogRead.h"

#include "formats/LogFormats.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace logread {

namespace {

// A run's buffer sizes come in steps of a pair of words.
constexpr std::uint32_t BufferSizeStep = 8;
// A number that no check takes, for text that is no number.
constexpr std::int64_t NoNumber = std::numeric_limits<std::int64_t>::min();

std::string Typed(const char* option, const QString& text) {
    return std::string(option) + " '" + text.toStdString() + "'";
}

std::int64_t WholeNumber(const QString& text, int base = 10) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok, base);
    return ok ? value : NoNumber;
}

} // namespace

std::uint32_t ValidBufferSize(std::int64_t bytes, const std::string& given) {
    if (bytes % BufferSizeStep != 0 || bytes < MinDMADataSize || bytes > MaxDMADataSize) {
        throw TSettingError(given +
                            " is not a run's DMA buffer size: give the bytes of one buffer, a "
                            "multiple of " +
                            std::to_string(BufferSizeStep) + " from " +
                            std::to_string(MinDMADataSize) + " to " +
                            std::to_string(MaxDMADataSize) +
                            " (the logger's memo shows it as \"DMADataSize = \" in hexadecimal)");
    }
    return static_cast<std::uint32_t>(bytes);
}

std::uint32_t ValidRangeCode(std::int64_t code, const std::string& given) {
    if (code < 0 || code >= static_cast<std::int64_t>(RangeCodeCount)) {
        throw TSettingError("unknown range " + given + ": give a range code (" + RangeList() + ")");
    }
    return static_cast<std::uint32_t>(code);
}

double ValidRate(double rate, const std::string& given) {
    if (!(rate > 0) || !std::isfinite(rate)) {
        throw TSettingError(given + " is not a rate: give the scans per second per channel in Hz");
    }
    return rate;
}

std::uint32_t ValidChannelCount(std::int64_t channels, const std::string& given) {
    if (channels < 2 || channels > 16 || channels % 2 != 0) {
        throw TSettingError(given + " is not a channel count: give an even number, 2 to 16");
    }
    return static_cast<std::uint32_t>(channels);
}

std::uint32_t BufferSizeFromText(const QString& text) {
    const QString trimmed = text.trimmed();
    const bool hex = trimmed.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive);
    return ValidBufferSize(WholeNumber(hex ? trimmed.mid(2) : trimmed, hex ? 16 : 10),
                           Typed("--buffer-size", text));
}

std::uint32_t RangeCodeFromText(const QString& text) {
    return ValidRangeCode(WholeNumber(text), "'" + text.toStdString() + "'");
}

double RateFromText(const QString& text) {
    bool ok = false;
    const double rate = QLocale::c().toDouble(text.trimmed(), &ok);
    return ValidRate(ok ? rate : std::nan(""), Typed("--rate", text));
}

std::uint32_t ChannelCountFromText(const QString& text) {
    return ValidChannelCount(WholeNumber(text), Typed("--channels", text));
}

} // namespace logread
