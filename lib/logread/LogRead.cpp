#include "logread/LogRead.h"

#include "logread/LogFile.h"
#include "logread/LogScan.h"
#include "logread/TextLog.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <array>
#include <cmath>

namespace logread {

namespace {

constexpr std::array<const char*, RangeCodeCount> RangeNames = {
    "±12V", "±5V", "±2.5V", "±1.25V", "±.625V", "±.3125V", "reserved", "±10V"};

constexpr std::uint32_t MaxConverterChannels = 8;

// Bytes IdentifyLog looks at.
constexpr std::size_t LookBytes = 64u << 10;
// Words of a raw log's start judged for being a log at all.
constexpr std::size_t LookWords = 1024;

struct TEnding {
    const char* Text;
    std::uint8_t Format;
};
constexpr TEnding Endings[] = {{" Raw.bin", lfRaw},
                               {" All.csv", lfAllCSV},
                               {" Single.csv", lfSingleCSV},
                               {" Clear All.txt", lfClearAll}};

const char* FormatWords(std::uint8_t format) {
    switch (format) {
    case lfAllCSV:
        return "an all-channel CSV";
    case lfSingleCSV:
        return "a single CSV";
    case lfClearAll:
        return "a Clear All log";
    default:
        return "a raw log";
    }
}

// A sink that only keeps the totals.
class TTotalsSink : public TScanSink {
public:
    void Apply(const TChunkResult& chunk) override { Totals = chunk.Totals; }
    TScanTotals Totals;
};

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
    QString stem = QFileInfo(path).fileName();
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

std::uint32_t ChannelsFromWords(const std::uint32_t* words, std::size_t count) {
    std::int32_t previous = -1;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < count && seen < MaxConverterChannels; i += 2) {
        const std::uint32_t word = words[i];
        if (IsInvalidWord(word)) {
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

TLogIdentity IdentifyLog(const QString& path) {
    const TLogFile file(path);
    TLogIdentity identity;
    identity.Name = ParseLogName(path);
    identity.Bytes = file.OpenedSize();
    std::vector<char> start(
        static_cast<std::size_t>(std::min<std::uint64_t>(LookBytes, identity.Bytes)));
    start.resize(file.ReadAt(0, start.data(), start.size()));

    const std::optional<text::THeader> header = text::HeaderOf(start.data(), start.size());
    identity.Format = header ? header->Format : std::uint8_t{lfRaw};
    if (identity.Name.Format && *identity.Name.Format != identity.Format) {
        if (IsTextFormat(*identity.Name.Format) && !header) {
            throw TLogError(TLogError::BadInput,
                            Quoted(path) + " is not a log: its name says " +
                                FormatWords(*identity.Name.Format) +
                                ", but its first line is not that format's header line");
        }
        identity.NameDisagrees = true;
    }

    std::vector<std::uint32_t> words;
    if (header) {
        // The first whole lines after the header.
        const std::size_t from = header->Bytes;
        std::size_t end = from;
        while (const std::optional<std::size_t> next =
                   text::LineEnd(start.data(), start.size(), end)) {
            end = *next;
            if (end - from > LookBytes / 2) {
                break;
            }
        }
        text::TParsedText parsed;
        const text::TTextParser parser(identity.Format, identity.Name.RangeCode.value_or(1u));
        parser.Parse(start.data() + from, end - from, parsed);
        if (parsed.Lines != 0 && parsed.BadLines * 2 > parsed.Lines) {
            throw TLogError(TLogError::BadInput, Quoted(path) +
                                                     " is not a log: its lines are not those of " +
                                                     FormatWords(identity.Format));
        }
        if (identity.Format == lfAllCSV) {
            // Every row holds each channel of the run at most once: the
            // channels of the first full row tell the count.
            for (const text::TRow& row : parsed.Rows) {
                if (row.Kind == text::TRow::Data) {
                    const auto present = static_cast<std::uint32_t>(std::popcount(row.Mask));
                    identity.Channels = std::max(identity.Channels, present + present % 2);
                }
            }
            return identity;
        }
        words = parsed.Words;
    } else {
        words.resize(start.size() / 4);
        for (std::size_t i = 0; i < words.size(); ++i) {
            const auto* bytes = reinterpret_cast<const unsigned char*>(start.data() + 4 * i);
            words[i] = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                       std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
        }
    }
    if (words.empty()) {
        return identity; // a text log without a line yet, or a raw one without a word
    }
    identity.Channels = ChannelsFromWords(words.data(), words.size());

    // A log's first words keep to a channel sequence; other data breaks it at
    // nearly every word.
    words.resize(std::min(words.size(), LookWords));
    TLogSettings settings;
    settings.Format = identity.Format;
    const TScanShape shape(settings, identity.Channels, 0);
    TChunkResult result;
    ProcessWords(shape, words.data(), words.size(), 0, TScanState{}, true, result);
    const std::uint64_t valid = words.size() - result.Totals.InvalidWords;
    if (valid == 0 || result.Totals.Breaks * 4 > valid) {
        throw TLogError(TLogError::BadInput,
                        Quoted(path) + " is not a log: its first words are not sample words "
                                       "in a channel sequence");
    }
    return identity;
}

} // namespace logread
