#include "logread/SettingsText.h"

#include "logread/LogRead.h"

#include "formats/LogFormats.h"

#include <QLocale>

#include <cmath>
#include <string>

namespace logread {

namespace {

// A setting's bytes and a run's buffer sizes come in steps of a pair of
// words.
constexpr std::uint32_t BufferSizeStep = 8;

[[noreturn]] void Refuse(const std::string& line) {
    throw TSettingError(line);
}

} // namespace

std::uint32_t BufferSizeFromText(const QString& text) {
    bool ok = false;
    const QString trimmed = text.trimmed();
    const qulonglong size = trimmed.startsWith(QStringLiteral("0x"), Qt::CaseInsensitive)
                                ? trimmed.mid(2).toULongLong(&ok, 16)
                                : trimmed.toULongLong(&ok, 10);
    if (!ok || size % BufferSizeStep != 0 || size < MinDMADataSize || size > MaxDMADataSize) {
        Refuse("--buffer-size '" + text.toStdString() +
               "' is not a run's DMA buffer size: give the bytes of one buffer, a multiple of " +
               std::to_string(BufferSizeStep) + " from " + std::to_string(MinDMADataSize) + " to " +
               std::to_string(MaxDMADataSize) +
               " (the logger's memo shows it as \"DMADataSize = \" in hexadecimal)");
    }
    return static_cast<std::uint32_t>(size);
}

std::uint32_t RangeCodeFromText(const QString& text) {
    bool ok = false;
    const uint code = text.trimmed().toUInt(&ok, 10);
    if (!ok || code >= RangeCodeCount) {
        Refuse("unknown range '" + text.toStdString() + "': give a range code (" + RangeList() +
               ")");
    }
    return code;
}

double RateFromText(const QString& text) {
    bool ok = false;
    const double rate = QLocale::c().toDouble(text.trimmed(), &ok);
    if (!ok || !(rate > 0) || !std::isfinite(rate)) {
        Refuse("--rate '" + text.toStdString() +
               "' is not a rate: give the scans per second per channel in Hz");
    }
    return rate;
}

std::uint32_t ChannelCountFromText(const QString& text) {
    bool ok = false;
    const uint channels = text.trimmed().toUInt(&ok, 10);
    if (!ok || channels < 2 || channels > 16 || channels % 2 != 0) {
        Refuse("--channels '" + text.toStdString() +
               "' is not a channel count: give an even number, 2 to 16");
    }
    return channels;
}

} // namespace logread
