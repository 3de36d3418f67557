#include "logread/LogRead.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace logread {

namespace {

constexpr std::array<const char*, RangeCodeCount> RangeNames = {
    "±12V", "±5V", "±2.5V", "±1.25V", "±.625V", "±.3125V", "reserved", "±10V"};

constexpr std::uint32_t MaxConverterChannels = 8;

struct TEnding {
    const char* Text;
    std::uint8_t Format;
};
constexpr TEnding Endings[] = {{" Raw.bin", lfRaw},
                               {" All.csv", lfAllCSV},
                               {" Single.csv", lfSingleCSV},
                               {" Clear All.txt", lfClearAll}};

} // namespace

std::string Quoted(const QString& path) {
    return "'" + QDir::toNativeSeparators(path).toStdString() + "'";
}

std::string RangeName(std::uint32_t rangeCode) {
    return rangeCode < RangeNames.size() ? RangeNames[rangeCode] : "none";
}

std::string RangeList() {
    std::string list;
    for (std::uint32_t code = 0; code < RangeNames.size(); ++code) {
        list += (code == 0 ? "" : ", ") + std::to_string(code) + " " + RangeNames[code];
    }
    return list;
}

double CountsToVoltsExact(double counts, std::uint32_t rangeCode) {
    if (CountsToVolts(0, rangeCode) == NoScaleVolts) {
        return NoScaleVolts;
    }
    // CountsToVolts of 16384 counts is exactly half the full scale.
    return counts / 32768.0 * 2.0 * CountsToVolts(16384, rangeCode);
}

TLogName ParseLogName(const QString& path) {
    TLogName name;
    // A byte of the name that is not UTF-8 is held in the path as a lone
    // surrogate (QStringOfNative), which a regular expression does not match
    // at all; it is text to skip here.
    QString stem = QFileInfo(QString::fromUtf8(path.toUtf8())).fileName();
    for (const TEnding& ending : Endings) {
        if (stem.endsWith(QLatin1String(ending.Text))) {
            name.Format = ending.Format;
            stem.chop(static_cast<qsizetype>(std::strlen(ending.Text)));
            break;
        }
    }
    if (!name.Format) {
        const qsizetype dot = stem.lastIndexOf(QLatin1Char('.'));
        if (dot > 0) {
            stem.truncate(dot);
        }
    }
    static const QRegularExpression stamp(
        QStringLiteral("^(\\d{4})(\\d{2})(\\d{2})_(\\d{2})(\\d{2})(\\d{2})(?:-(\\d+))?(?: |$)"));
    if (const QRegularExpressionMatch match = stamp.match(stem); match.hasMatch()) {
        const QDate date(match.captured(1).toInt(), match.captured(2).toInt(),
                         match.captured(3).toInt());
        const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                         match.captured(6).toInt());
        if (date.isValid() && time.isValid()) {
            name.Started = QDateTime(date, time);
        }
        if (match.hasCaptured(7)) {
            bool ok = false;
            const uint counter = match.captured(7).toUInt(&ok);
            if (ok) {
                name.Counter = counter;
            }
        }
    }
    static const QRegularExpression rate(
        QStringLiteral("(?:^| )([0-9]+(?:[.,][0-9]+)?(?:E-?[0-9]+)?) Hz(?: |$)"));
    if (const QRegularExpressionMatch match = rate.match(stem); match.hasMatch()) {
        QString text = match.captured(1);
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double value = text.toDouble(&ok);
        if (ok && std::isfinite(value) && value > 0) {
            name.Rate = value;
        }
    }
    static const QRegularExpression range(QStringLiteral("(?:^| )@ ([0-7])(D?)$"));
    if (const QRegularExpressionMatch match = range.match(stem); match.hasMatch()) {
        name.RangeCode = match.captured(1).toUInt();
        name.Differential = !match.captured(2).isEmpty();
    }
    return name;
}

std::string IsoTime(const QDateTime& time) {
    // The offset always as +hh:mm (Qt writes a zero one as "Z").
    const int offset = time.offsetFromUtc();
    const int minutes = std::abs(offset) / 60;
    const QString local =
        time.toString(time.time().msec() != 0 ? QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")
                                              : QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    return (local + QStringLiteral("%1%2:%3")
                        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
                        .arg(minutes % 60, 2, 10, QLatin1Char('0')))
        .toStdString();
}

std::vector<std::uint32_t> RunChannels(std::uint32_t channels) {
    std::vector<std::uint32_t> list;
    for (std::uint32_t k = 0; k < channels / 2; ++k) {
        list.push_back(k);
    }
    for (std::uint32_t k = 0; k < channels / 2; ++k) {
        list.push_back(8 + k);
    }
    return list;
}

namespace {

std::uint32_t ChannelsOfWords(const std::uint32_t* words, std::size_t count, bool skipZeros) {
    std::int32_t previous = -1;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < count && seen < MaxConverterChannels; i += 2) {
        const std::uint32_t word = words[i];
        if (IsInvalidWord(word) || (skipZeros && word == 0)) {
            continue;
        }
        const auto channel = static_cast<std::int32_t>(ConverterChannel(word));
        if (previous >= 0 && channel <= previous) {
            return 2 * (static_cast<std::uint32_t>(previous) + 1);
        }
        previous = channel;
        ++seen;
    }
    return 2 * (seen >= MaxConverterChannels || previous < 0
                    ? MaxConverterChannels
                    : static_cast<std::uint32_t>(previous) + 1);
}

// The gain most of the words carry; ties go to the lower gain.
std::uint8_t MostCommon(const std::array<std::uint32_t, 16>& counts) {
    std::size_t best = 0;
    for (std::size_t gain = 1; gain < counts.size(); ++gain) {
        if (counts[gain] > counts[best]) {
            best = gain;
        }
    }
    return static_cast<std::uint8_t>(best);
}

} // namespace

std::uint32_t ChannelsFromWords(const std::uint32_t* words, std::size_t count) {
    bool nonZero = false;
    for (std::size_t i = 0; i < count && !nonZero; i += 2) {
        nonZero = words[i] != 0 && !IsInvalidWord(words[i]);
    }
    return ChannelsOfWords(words, count, nonZero);
}

TRunStart RunStartFromWords(const std::uint32_t* words, std::size_t count, std::uint32_t channels) {
    TRunStart start;
    start.Channels = channels != 0 ? channels : count != 0 ? ChannelsFromWords(words, count) : 0;
    std::array<std::array<std::uint32_t, 16>, 16> perChannel{};
    std::array<std::uint32_t, 16> all{};
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint32_t word = words[i];
        if (IsInvalidWord(word) || word == 0) {
            continue;
        }
        const std::uint32_t channel =
            ConverterChannel(word) + 8 * static_cast<std::uint32_t>(i & 1u);
        ++perChannel[channel][GainOf(word)];
        ++all[GainOf(word)];
    }
    const std::uint8_t common = MostCommon(all);
    for (std::size_t channel = 0; channel < 16; ++channel) {
        const bool any = std::any_of(perChannel[channel].begin(), perChannel[channel].end(),
                                     [](std::uint32_t n) { return n != 0; });
        start.Gains[channel] = any ? MostCommon(perChannel[channel]) : common;
    }
    return start;
}

} // namespace logread
