#include "SelectionMeasure.h"

#include "Units.h"

#include <QStringList>

#include <algorithm>
#include <exception>

namespace logview {

namespace {

constexpr double NothingDb = -400;
const QString None = QStringLiteral("-");

QString Si(const std::optional<double>& value, const QString& unit) {
    return value ? SiText(*value, unit) : None;
}

// A number for a program: all its digits that count, '.' as the point.
QString Plain(const std::optional<double>& value) {
    return value ? QString::number(*value, 'g', 10) : QString();
}

bool HasPeak(const analysis::TChannelMeasurement& values) {
    return values.Spectrum && values.Spectrum->PeakDb > NothingDb;
}

} // namespace

QString LevelUnit(const TViewSource& source) {
    return VoltsPerCount(source.RangeCode()) ? QStringLiteral("dBV") : QStringLiteral("dB");
}

QString FrequencyText(const analysis::TChannelMeasurement& values) {
    return Si(values.FrequencyHz, QStringLiteral("Hz"));
}

QString PeriodText(const analysis::TChannelMeasurement& values) {
    return Si(values.PeriodS, QStringLiteral("s"));
}

QString DutyText(const analysis::TChannelMeasurement& values) {
    return values.Wave.DutyCycle ? SignificantText(*values.Wave.DutyCycle * 100, 6) + " %" : None;
}

QString RiseText(const analysis::TChannelMeasurement& values) {
    return Si(values.RiseTimeS, QStringLiteral("s"));
}

QString FallText(const analysis::TChannelMeasurement& values) {
    return Si(values.FallTimeS, QStringLiteral("s"));
}

QString PeakText(const analysis::TChannelMeasurement& values) {
    return HasPeak(values) ? SiText(values.Spectrum->PeakHz, QStringLiteral("Hz")) : None;
}

QString PeakLevelText(const analysis::TChannelMeasurement& values, const QString& levelUnit) {
    return HasPeak(values) ? FixedText(values.Spectrum->PeakDb, 2) + " " + levelUnit : None;
}

QString SelectionLine(const TSelectionMeasurement& measurement, const TViewSource& source) {
    const TMeasureRequest& request = measurement.Request;
    const double rate = source.Rate();
    const TScan scans = request.End - request.First;
    QString line =
        QStringLiteral("%1 scans from %2 to %3")
            .arg(scans)
            .arg(SiText(static_cast<double>(request.First) / rate, QStringLiteral("s"), 9),
                 SiText(static_cast<double>(std::max(request.End - 1, request.First)) / rate,
                        QStringLiteral("s"), 9));
    const analysis::TSpectrum* spectrum = nullptr;
    for (const TLaneMeasurement& lane : measurement.Lanes) {
        if (lane.Values.Spectrum) {
            spectrum = &*lane.Values.Spectrum;
            break;
        }
    }
    if (spectrum != nullptr) {
        line +=
            QStringLiteral("; spectrum: %1 window, %2, %3 a bin")
                .arg(
                    QString::fromLatin1(analysis::WindowName(spectrum->Window)),
                    spectrum->Segments == 1
                        ? QStringLiteral("one transform of %1 samples").arg(spectrum->SegmentLength)
                        : QStringLiteral("%1 segments of %2 samples averaged")
                              .arg(spectrum->Segments)
                              .arg(spectrum->SegmentLength),
                    SiText(spectrum->BinHz, QStringLiteral("Hz")));
    } else if (!analysis::SpectrumAvailable()) {
        line += QStringLiteral("; no spectrum: this build has no FFT library");
    }
    return line;
}

QString MeasurementReport(const TSelectionMeasurement& measurement, const TViewSource& source,
                          bool csv) {
    const bool volts = VoltsPerCount(source.RangeCode()).has_value();
    const QString unit = volts ? QStringLiteral("V") : QStringLiteral("counts");
    const QString levelUnit = LevelUnit(source);
    QStringList lines;
    if (csv) {
        const QString u = unit.toLower();
        lines << QStringLiteral("channel,frequency_hz,period_s,duty_cycle,rise_time_s,fall_time_s,"
                                "peak_hz,peak_%1,low_%2,high_%2,samples,missing_samples")
                     .arg(levelUnit.toLower(), u);
        for (const TLaneMeasurement& lane : measurement.Lanes) {
            const analysis::TChannelMeasurement& v = lane.Values;
            const bool peak = HasPeak(v);
            const bool levels = v.Wave.Samples > v.Wave.MissingSamples;
            lines << QStringList{ChannelName(lane.Channel),
                                 Plain(v.FrequencyHz),
                                 Plain(v.PeriodS),
                                 Plain(v.Wave.DutyCycle),
                                 Plain(v.RiseTimeS),
                                 Plain(v.FallTimeS),
                                 peak ? Plain(v.Spectrum->PeakHz) : QString(),
                                 peak ? Plain(v.Spectrum->PeakDb) : QString(),
                                 levels ? Plain(v.Wave.Low) : QString(),
                                 levels ? Plain(v.Wave.High) : QString(),
                                 QString::number(v.Wave.Samples),
                                 QString::number(v.Wave.MissingSamples)}
                         .join(QLatin1Char(','));
        }
        return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    }
    lines
        << QStringLiteral("Log: %1, %2 Hz").arg(source.Title(), SignificantText(source.Rate(), 9));
    lines << QStringLiteral("Selection: %1").arg(SelectionLine(measurement, source));
    std::vector<QStringList> rows;
    rows.push_back({QStringLiteral("Channel"), QStringLiteral("Frequency"),
                    QStringLiteral("Period"), QStringLiteral("Duty cycle"),
                    QStringLiteral("Rise time"), QStringLiteral("Fall time"),
                    QStringLiteral("Peak"), QStringLiteral("Peak level"), QStringLiteral("Low"),
                    QStringLiteral("High"), QStringLiteral("Missing")});
    for (const TLaneMeasurement& lane : measurement.Lanes) {
        const analysis::TChannelMeasurement& v = lane.Values;
        const bool levels = v.Wave.Samples > v.Wave.MissingSamples;
        const auto level = [&](double value) {
            return levels ? SignificantText(value, 6) + " " + unit : None;
        };
        rows.push_back({ChannelName(lane.Channel), FrequencyText(v), PeriodText(v), DutyText(v),
                        RiseText(v), FallText(v), PeakText(v), PeakLevelText(v, levelUnit),
                        level(v.Wave.Low), level(v.Wave.High),
                        QString::number(v.Wave.MissingSamples)});
    }
    // Columns as wide as their widest text, two spaces apart.
    std::vector<qsizetype> widths(static_cast<std::size_t>(rows.front().size()), 0);
    for (const QStringList& row : rows) {
        for (qsizetype column = 0; column < row.size(); ++column) {
            widths[static_cast<std::size_t>(column)] =
                std::max(widths[static_cast<std::size_t>(column)], row[column].size());
        }
    }
    for (const QStringList& row : rows) {
        QString line;
        for (qsizetype column = 0; column < row.size(); ++column) {
            line += column + 1 < row.size()
                        ? row[column].leftJustified(widths[static_cast<std::size_t>(column)] + 2)
                        : row[column];
        }
        lines << line;
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

TMeasureWorker::TMeasureWorker(TMeasureJob job, std::function<void()> finished)
    : FJob(std::move(job)), FFinished(std::move(finished)) {}

void TMeasureWorker::Execute() {
    analysis::TMeasureControl control;
    control.Cancel = &FCancel;
    control.Progress = [this](double done) { FPermille.store(static_cast<unsigned>(done * 1000)); };
    try {
        if (!FCancel.load()) {
            FResult = FJob(control);
        }
    } catch (const std::exception& error) {
        FError = QString::fromStdString(error.what());
    } catch (...) {
        FError = QStringLiteral("the measuring failed");
    }
    FEnded.store(true);
    if (FFinished) {
        FFinished();
    }
}

void TMeasureWorker::BeforeDestruction() {
    FCancel.store(true);
    TThread::BeforeDestruction();
}

TSelectionMeasurer::TSelectionMeasurer(std::function<void()> finished)
    : FFinished(std::move(finished)) {}

TSelectionMeasurer::~TSelectionMeasurer() {
    FWorker.reset();
}

void TSelectionMeasurer::Measure(const TMeasureRequest& request, const TViewSource& source) {
    if (FRequest == request) {
        return;
    }
    FRequest = request;
    FResult.reset();
    analysis::TMeasureOptions options;
    options.SpectrumOptions.Window = request.Window;
    FPending = source.MeasureJob(request.Lanes, request.First, request.End, options);
    FPendingChannels.clear();
    for (const int lane : request.Lanes) {
        FPendingChannels.push_back(source.ChannelNumber(lane));
    }
    if (FWorker) {
        FWorker->Stop(); // Take starts the request once it has ended
        return;
    }
    StartPending();
}

void TSelectionMeasurer::Clear() {
    FRequest.reset();
    FResult.reset();
    FPending = nullptr;
    if (FWorker) {
        FWorker->Stop();
    }
}

void TSelectionMeasurer::StartPending() {
    if (!FPending || !FRequest) {
        return;
    }
    FRunning = *FRequest;
    FRunningChannels = std::move(FPendingChannels);
    FWorker.reset(new TMeasureWorker(std::move(FPending), FFinished));
    FPending = nullptr;
    FWorker->Start();
}

bool TSelectionMeasurer::Take() {
    if (!FWorker || !FWorker->Ended()) {
        return false;
    }
    FWorker->WaitFor();
    bool changed = false;
    if (FRequest == FRunning && !FWorker->Stopped()) {
        TSelectionMeasurement measurement;
        measurement.Request = FRunning;
        if (!FWorker->Error().isEmpty()) {
            measurement.Error = FWorker->Error();
        } else if (FWorker->Result()) {
            const std::vector<analysis::TChannelMeasurement>& values = *FWorker->Result();
            for (std::size_t k = 0; k < values.size() && k < FRunning.Lanes.size(); ++k) {
                measurement.Lanes.push_back({FRunning.Lanes[k], FRunningChannels.at(k), values[k]});
            }
        }
        FResult = std::make_shared<const TSelectionMeasurement>(std::move(measurement));
        changed = true;
    }
    FWorker.reset();
    StartPending();
    return changed;
}

std::optional<double> TSelectionMeasurer::Progress() const {
    if (!FRequest || FResult) {
        return std::nullopt;
    }
    if (FWorker && FRunning == *FRequest && !FWorker->Stopped()) {
        return FWorker->Done();
    }
    return 0.0;
}

} // namespace logview
