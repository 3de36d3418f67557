#include "LogOpener.h"

#include "formats/LogFormats.h"
#include "logread/Identify.h"
#include "logread/LogRead.h"
#include "logread/SettingsText.h"

#include <cmath>
#include <stdexcept>

namespace logview {

namespace {

// The noreturn mark lets ParseLogFormat end in a call to this without a return statement after it.
[[noreturn]] void Refuse(const QString& message) {
    throw std::invalid_argument(message.toStdString());
}

// Makes a sentence of an exception's text: "no such file" becomes "No such file." An empty text
// stays empty, since line[0] needs a first character.
QString LineOf(const std::exception& error) {
    QString line = QString::fromStdString(error.what());
    if (!line.isEmpty()) {
        line[0] = line[0].toUpper();
        if (!line.endsWith(QLatin1Char('.'))) {
            line += QLatin1Char('.');
        }
    }
    return line;
}

} // namespace

TLogLook LookAtLog(const QString& path) {
    TLogLook look;
    try {
        const logread::TLogIdentity identity = logread::IdentifyLog(path);
        look.Format = identity.Format;
        look.Name.Format = identity.Name.Format;
        look.Name.Rate = identity.Name.Rate;
        look.Name.RangeCode = identity.Name.RangeCode;
    } catch (const std::exception& error) {
        look.Error = LineOf(error);
    }
    return look;
}

TRunDescription Describe(const TLogLook& look, const TRunDescription& given) {
    TRunDescription description;
    description.Format = look.Format;
    // A rate in a renamed log's name that cannot be shown tells nothing.
    description.Rate = given.Rate                                     ? given.Rate
                       : look.Name.Rate && RateShown(*look.Name.Rate) ? look.Name.Rate
                                                                      : std::nullopt;
    description.RangeCode = given.RangeCode ? given.RangeCode : look.Name.RangeCode;
    description.BufferSize = given.BufferSize;
    return description;
}

QStringList Missing(const TRunDescription& description) {
    QStringList missing;
    if (!description.Rate) {
        missing << QStringLiteral("rate");
    }
    if (!description.RangeCode) {
        missing << QStringLiteral("range");
    }
    return missing;
}

TOpenedLog OpenLog(const QString& path, const TRunDescription& given, const TOpenOptions& options) {
    TOpenedLog opened;
    const TLogLook look = LookAtLog(path);
    if (!look.Error.isEmpty()) {
        opened.Error = look.Error;
        return opened;
    }
    // The content tells the format; one given otherwise is a mistake.
    if (given.Format && *given.Format != look.Format) {
        // The three strings go in with one arg call, so a path that itself holds "%2" is not
        // filled in by the next value.
        opened.Error = QStringLiteral("'%1' is %2 by its content, not %3.")
                           .arg(path, LogFormatTitle(look.Format), LogFormatTitle(*given.Format));
        return opened;
    }
    const TRunDescription description = Describe(look, given);
    opened.Missing = Missing(description);
    if (!opened.Missing.isEmpty()) {
        opened.Error = QStringLiteral("'%1': its name does not tell the run's %2, as the logger's "
                                      "names do (\"20261216_030502 62500 Hz @ 1 Raw.bin\").")
                           .arg(path, opened.Missing.join(QStringLiteral(" and ")));
        return opened;
    }
    try {
        logread::TIndexSettings settings;
        // The dereferences here and below hold because Describe sets Format, and an empty Missing
        // means that Rate and RangeCode are there.
        settings.Format = *description.Format;
        // 0 stands for a size that was not given; ParseBufferSize cannot return it, as it refuses
        // what is below 2048.
        settings.BufferSize = description.BufferSize.value_or(0);
        settings.RangeCode = description.RangeCode;
        auto index = std::make_shared<logread::TLogIndex>(path, settings, options.Index);
        auto source = std::make_unique<TIndexSource>(std::move(index), *description.Rate,
                                                     *description.RangeCode);
        // With Build off the source goes back before a first Refresh, and the caller has to start
        // Follow. A lost log leaves opened.Source empty, because the source is moved there after
        // this check.
        if (options.Build && source->Refresh() == TRefresh::Lost) {
            opened.Error = source->LostReason();
            return opened;
        }
        opened.Source = std::move(source);
    } catch (const std::exception& error) {
        opened.Error = LineOf(error);
    }
    return opened;
}

bool RateShown(double rate) {
    return rate >= MinRate && rate <= MaxRate;
}

double ParseRate(const QString& text) {
    const double rate = logread::RateFromText(text);
    if (!RateShown(rate)) {
        Refuse(QStringLiteral("--rate '%1' is outside the rates a log is shown at: give the scans "
                              "per second per channel in Hz, from 0.001 to 1e9")
                   .arg(text));
    }
    return rate;
}

std::uint8_t ParseLogFormat(const QString& text) {
    for (const std::uint8_t format : LogFormats) {
        if (text.trimmed() == LogFormatName(format)) {
            return format;
        }
    }
    Refuse(QStringLiteral("unknown format '%1': give raw, all, single or clearall").arg(text));
}

QString LogFormatName(std::uint8_t format) {
    switch (format) {
    case lfAllCSV:
        return QStringLiteral("all");
    case lfSingleCSV:
        return QStringLiteral("single");
    case lfClearAll:
        return QStringLiteral("clearall");
    default:
        return QStringLiteral("raw");
    }
}

QString LogFormatTitle(std::uint8_t format) {
    switch (format) {
    case lfAllCSV:
        return QStringLiteral("an all-channel CSV");
    case lfSingleCSV:
        return QStringLiteral("a single CSV");
    case lfClearAll:
        return QStringLiteral("a Clear All log");
    default:
        return QStringLiteral("a raw log");
    }
}

QString RangeTitle(std::uint32_t rangeCode) {
    return QStringLiteral("%1  %2").arg(rangeCode).arg(
        QString::fromStdString(logread::RangeName(rangeCode)));
}

} // namespace logview
