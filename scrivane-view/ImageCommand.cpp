#include "ImageCommand.h"

#include "LogOpener.h"
#include "PlotModel.h"
#include "PlotRenderer.h"
#include "SelectionExport.h"
#include "SelectionMeasure.h"
#include "SpectrumRenderer.h"
#include "Units.h"

#include "logread/SettingsText.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QPainter>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace logview;

namespace {

// Both limits are themselves allowed sizes, and the refusal in ParseImageSize quotes them, so a
// change here also changes the message.
constexpr int MinImageSide = 200;
constexpr int MaxImageSide = 16384;

[[noreturn]] void Refuse(const QString& message) {
    throw std::invalid_argument(message.toStdString());
}

} // namespace

double ParseSeconds(const QString& option, const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(seconds) || seconds < 0) {
        Refuse(QStringLiteral("--%1 '%2' is not a time: give seconds from the run's start, "
                              "such as 1.5")
                   .arg(option, text));
    }
    return seconds;
}

std::vector<int> ParseChannelList(const QString& text) {
    static const QRegularExpression item(QStringLiteral("^\\s*(\\d+)\\s*(?:-\\s*(\\d+)\\s*)?$"));
    std::vector<int> channels;
    for (const QString& part : text.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = item.match(part);
        bool firstRead = false;
        bool lastRead = true;
        const int first = match.captured(1).toInt(&firstRead);
        const int last = match.captured(2).isEmpty() ? first : match.captured(2).toInt(&lastRead);
        if (!match.hasMatch() || !firstRead || !lastRead || first > 15 || last > 15 ||
            last < first) {
            Refuse(QStringLiteral("--channels '%1' is not a list of channels: give the logger's "
                                  "channel numbers 0 to 15, such as 0,1,8-11")
                       .arg(text));
        }
        for (int channel = first; channel <= last; ++channel) {
            if (std::find(channels.begin(), channels.end(), channel) == channels.end()) {
                channels.push_back(channel);
            }
        }
    }
    return channels;
}

QSize ParseImageSize(const QString& text) {
    // At most six digits are taken for a side, so toInt cannot overflow and the range test below
    // sees the number as typed.
    static const QRegularExpression size(
        QStringLiteral("^\\s*(\\d{1,6})\\s*[xX]\\s*(\\d{1,6})\\s*$"));
    const QRegularExpressionMatch match = size.match(text);
    const int width = match.captured(1).toInt();
    const int height = match.captured(2).toInt();
    if (!match.hasMatch() || width < MinImageSide || height < MinImageSide ||
        width > MaxImageSide || height > MaxImageSide) {
        Refuse(QStringLiteral("--size '%1' is not an image size: give width x height in pixels, "
                              "each from %2 to %3, such as 1920x1080")
                   .arg(text)
                   .arg(MinImageSide)
                   .arg(MaxImageSide));
    }
    return {width, height};
}

analysis::TWindow ParseWindow(const QString& text) {
    const auto window = analysis::WindowOfName(text.trimmed().toLower().toStdString());
    if (!window) {
        Refuse(QStringLiteral("--window '%1' is not a window function: give hann, rectangular, "
                              "blackman-harris or flat-top")
                   .arg(text));
    }
    return *window;
}

namespace {

// The report to a file (replaced whole, or left as it was) or to standard
// output ("-").
QString WriteReport(const QString& path, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    if (path == QLatin1String("-")) {
        if (std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout) !=
                static_cast<std::size_t>(bytes.size()) ||
            std::fflush(stdout) != 0) {
            return QStringLiteral("--measure: the report could not be written to standard output.");
        }
        return {};
    }
    return WriteWholeFile(path, bytes);
}

// The measurements of scans first <= s < end of the lanes drawn, and what
// the settings ask of them.
QString WriteMeasurements(const TImageSettings& settings, TPlotModel& model, TScan first,
                          TScan end) {
    const TViewSource& source = *model.Source();
    TSelectionMeasurement measurement;
    measurement.Request.First = first;
    measurement.Request.End = end;
    measurement.Request.Lanes = model.VisibleLanes();
    measurement.Request.Window = settings.Window;
    analysis::TMeasureOptions options;
    options.SpectrumOptions.Window = settings.Window;
    TMeasured measured;
    try {
        measured = source.MeasureJob(measurement.Request.Lanes, first, end, options)({});
    } catch (const std::exception& error) {
        return QStringLiteral("'%1' could not be measured: %2.")
            .arg(settings.Log, QString::fromStdString(error.what()));
    }
    for (std::size_t k = 0; measured && k < measured->size(); ++k) {
        const int lane = measurement.Request.Lanes[k];
        measurement.Lanes.push_back({lane, source.ChannelNumber(lane), (*measured)[k]});
    }
    if (!settings.Measure.isEmpty()) {
        const bool csv = QFileInfo(settings.Measure).suffix().toLower() == QLatin1String("csv");
        if (const QString error =
                WriteReport(settings.Measure, MeasurementReport(measurement, source, csv));
            !error.isEmpty()) {
            return error;
        }
    }
    if (!settings.Spectrum.isEmpty()) {
        TSpectrumPicture picture;
        picture.LogFrequency = settings.LogFrequency;
        picture.Unit = LevelUnit(source);
        picture.Title =
            QStringLiteral("%1: %2").arg(source.Title(), SelectionLine(measurement, source));
        picture.Message = QStringLiteral("No spectrum: the selection holds fewer than two scans.");
        for (const TLaneMeasurement& lane : measurement.Lanes) {
            if (lane.Values.Spectrum) {
                picture.Curves.push_back({lane.Channel, &*lane.Values.Spectrum});
            }
        }
        const QSize size = settings.Size.value_or(DefaultImageSize);
        return SavePicture(settings.Spectrum, size, source.Title(), [&](QPainter& painter) {
            TSpectrumRenderer::Paint(painter, size, picture);
        });
    }
    return {};
}

} // namespace

QString DrawLogImage(const TImageSettings& settings) {
    if (settings.Output.isEmpty() && settings.Measure.isEmpty() && settings.Spectrum.isEmpty()) {
        return QStringLiteral("Give --image, --measure or --spectrum: what to write.");
    }
    if (!settings.Output.isEmpty() && !ImageFormatOf(settings.Output)) {
        return QStringLiteral("--image '%1': an image's name ends in .png or .svg.")
            .arg(settings.Output);
    }
    if (!settings.Spectrum.isEmpty() && !ImageFormatOf(settings.Spectrum)) {
        return QStringLiteral("--spectrum '%1': an image's name ends in .png or .svg.")
            .arg(settings.Spectrum);
    }
    if (!settings.Spectrum.isEmpty() && !analysis::SpectrumAvailable()) {
        return QStringLiteral("--spectrum: this build has no spectrum (it was built without "
                              "the FFT library).");
    }
    TOpenedLog opened = OpenLog(settings.Log, settings.Run, settings.Open);
    if (!opened.Missing.isEmpty()) {
        QStringList options;
        for (const QString& missing : opened.Missing) {
            options << QStringLiteral("--") + missing;
        }
        return QStringLiteral("'%1': its name does not tell the run's %2, as the logger's names "
                              "do (\"20261216_030502 62500 Hz @ 1 Raw.bin\"): give %3.")
            .arg(settings.Log, opened.Missing.join(QStringLiteral(" and ")),
                 options.join(QStringLiteral(" and ")));
    }
    if (!opened.Source) {
        return opened.Error;
    }
    TPlotModel model(std::move(opened.Source));
    const TViewSource& source = *model.Source();
    if (settings.Channels) {
        QStringList present;
        for (int lane = 0; lane < model.Lanes(); ++lane) {
            present << QString::number(source.ChannelNumber(lane));
        }
        for (int lane = 0; lane < model.Lanes(); ++lane) {
            const auto& wanted = *settings.Channels;
            model.SetLaneVisible(lane, std::find(wanted.begin(), wanted.end(),
                                                 source.ChannelNumber(lane)) != wanted.end());
        }
        for (const int channel : *settings.Channels) {
            bool found = false;
            for (int lane = 0; lane < model.Lanes(); ++lane) {
                found = found || source.ChannelNumber(lane) == channel;
            }
            if (!found) {
                return QStringLiteral("--channels: the log has no channel %1 (it has %2).")
                    .arg(channel)
                    .arg(present.join(QLatin1Char(',')));
            }
        }
    }
    const double end = model.TimeOf(static_cast<double>(model.Scans()));
    const double from = settings.From.value_or(0);
    const double to = settings.To.value_or(end);
    if (settings.From && from >= end) {
        return QStringLiteral("--from %1 s is past the log's end (%2 s).")
            .arg(SignificantText(from, 9), SignificantText(end, 9));
    }
    if (to <= from) {
        return QStringLiteral("--to must come after --from.");
    }
    if (!settings.Output.isEmpty()) {
        const int lanes = static_cast<int>(model.VisibleLanes().size());
        const QSize size = settings.Size.value_or(QSize(
            DefaultImageSize.width(), TPlotRenderer::HeightForLanes(DefaultImageSize, lanes)));
        if (const int needed = TPlotRenderer::HeightForLanes(size, lanes); needed > size.height()) {
            return QStringLiteral("--size %1x%2 leaves too few rows for %3 lanes, each with its "
                                  "scale: give a height of %4 pixels at least, or fewer "
                                  "--channels.")
                .arg(size.width())
                .arg(size.height())
                .arg(lanes)
                .arg(needed);
        }
        model.SetAutoScale(!settings.FullScale);
        if (settings.From || settings.To) {
            model.ZoomTo(from * source.Rate(), std::min(to, end) * source.Rate());
        }
        if (const QString error = SaveImage(settings.Output, size, model); !error.isEmpty()) {
            return error;
        }
    }
    if (settings.Measure.isEmpty() && settings.Spectrum.isEmpty()) {
        return {};
    }
    // The scans whose times lie from --from to --to, both included.
    const double rate = source.Rate();
    const TScan first = std::max<TScan>(0, static_cast<TScan>(std::ceil(from * rate - 1e-6)));
    const TScan last =
        settings.To ? std::min<TScan>(model.Scans() - 1,
                                      static_cast<TScan>(std::floor(*settings.To * rate + 1e-6)))
                    : model.Scans() - 1;
    if (last < first) {
        return QStringLiteral("--from %1 s to --to %2 s holds no scan (one every %3 s).")
            .arg(SignificantText(from, 9), SignificantText(to, 9), SignificantText(1 / rate, 9));
    }
    return WriteMeasurements(settings, model, first, last + 1);
}

TImageOptions::TImageOptions(QCommandLineParser& parser)
    : Image(QStringLiteral("image"),
            QStringLiteral("Draw the log into <file> (.png or .svg) and exit, without a window."),
            QStringLiteral("file")),
      From(QStringLiteral("from"),
           QStringLiteral("With --image, --measure or --spectrum: from <seconds> after the run's "
                          "start (default 0)."),
           QStringLiteral("seconds")),
      To(QStringLiteral("to"),
         QStringLiteral("With --image, --measure or --spectrum: up to <seconds> after the run's "
                        "start (default: the end)."),
         QStringLiteral("seconds")),
      Channels(QStringLiteral("channels"),
               QStringLiteral("With --image, --measure or --spectrum: the channels to draw or "
                              "measure, by the logger's numbers, such as 0,1,8-11 (default: "
                              "all)."),
               QStringLiteral("list")),
      Size(QStringLiteral("size"),
           QStringLiteral("With --image or --spectrum: the image's size in pixels (default "
                          "1600x900, for --image higher where its lanes need it)."),
           QStringLiteral("WxH")),
      FullScale(QStringLiteral("full-scale"),
                QStringLiteral("With --image: every lane at the input range's full scale, not "
                               "fitted to its signal.")),
      Measure(QStringLiteral("measure"),
              QStringLiteral("Write the measurements of the channels from --from to --to "
                             "(default: the whole log) into <file> and exit, without a window: "
                             "per channel frequency, period, duty cycle, rise and fall time "
                             "(10-90 %), the spectrum's peak and its level. A name ending in "
                             ".csv gets CSV, another text; - writes the text to standard "
                             "output."),
              QStringLiteral("file")),
      Spectrum(QStringLiteral("spectrum"),
               QStringLiteral("Draw the spectrum of the channels from --from to --to into "
                              "<file> (.png or .svg) and exit, without a window."),
               QStringLiteral("file")),
      Window(QStringLiteral("window"),
             QStringLiteral("With --measure or --spectrum: the spectrum's window function: hann "
                            "(default), rectangular, blackman-harris or flat-top (the truest "
                            "levels between bins)."),
             QStringLiteral("name")),
      LogFrequency(QStringLiteral("log-frequency"),
                   QStringLiteral("With --spectrum: a logarithmic frequency axis.")),
      Rate(QStringLiteral("rate"),
           QStringLiteral("The run's scans per second per channel, in Hz, 0.001 to 1e9. Default: "
                          "the rate in the log's name (\"... 62500 Hz @ 1 Raw.bin\")."),
           QStringLiteral("Hz")),
      Range(QStringList{QStringLiteral("r"), QStringLiteral("range")},
            QStringLiteral("Input range code of the run: %1. Default: the range in the log's "
                           "name (\"... @ 1 Raw.bin\").")
                .arg(QString::fromStdString(logread::RangeList())),
            QStringLiteral("code")),
      BufferSize(QStringList{QStringLiteral("b"), QStringLiteral("buffer-size")},
                 QStringLiteral("The run's DMA buffer size in bytes (decimal, or hexadecimal with "
                                "0x; the logger's memo shows it as \"DMADataSize = 7800\", which "
                                "is 0x7800, 30720 bytes). Optional: with it, short transfers and "
                                "a partial last buffer are told exactly."),
                 QStringLiteral("bytes")),
      Format(QStringList{QStringLiteral("f"), QStringLiteral("format")},
             QStringLiteral("The log's format: raw, all, single or clearall. Default: as its "
                            "content shows."),
             QStringLiteral("format")) {
    parser.addOptions({Image, Measure, Spectrum, Window, LogFrequency, From, To, Channels, Size,
                       FullScale, Rate, Range, BufferSize, Format});
    parser.addPositionalArgument(QStringLiteral("log"), QStringLiteral("The log to show."),
                                 QStringLiteral("[log]"));
}

TRunDescription TImageOptions::RunDescription(const QCommandLineParser& parser) const {
    TRunDescription run;
    if (parser.isSet(Rate)) {
        run.Rate = ParseRate(parser.value(Rate));
    }
    if (parser.isSet(Range)) {
        run.RangeCode = logread::RangeCodeFromText(parser.value(Range));
    }
    if (parser.isSet(BufferSize)) {
        run.BufferSize = logread::BufferSizeFromText(parser.value(BufferSize));
    }
    if (parser.isSet(Format)) {
        run.Format = ParseLogFormat(parser.value(Format));
    }
    return run;
}

bool TImageOptions::Requested(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--") == 0) {
            break;
        }
        for (const char* option : {"--image", "--measure", "--spectrum"}) {
            const std::size_t length = std::strlen(option);
            if (std::strncmp(argv[index], option, length) == 0 &&
                (argv[index][length] == '\0' || argv[index][length] == '=')) {
                return true;
            }
        }
    }
    return false;
}

void ReportCommandLineError(const QString& message) {
    std::fprintf(stderr, "scrivane-view: %s\n", message.toLocal8Bit().constData());
}

int RunImageCommand(QCommandLineParser& parser, const TImageOptions& options, int argc,
                    char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication application(argc, argv);
    parser.process(application);
    try {
        TImageSettings settings;
        settings.Output = parser.value(options.Image);
        settings.Measure = parser.value(options.Measure);
        settings.Spectrum = parser.value(options.Spectrum);
        const QStringList logs = parser.positionalArguments();
        if (logs.size() != 1) {
            Refuse(parser.isSet(options.Image)     ? QStringLiteral("--image needs one log to draw")
                   : parser.isSet(options.Measure) ? QStringLiteral("--measure needs one log")
                                                   : QStringLiteral("--spectrum needs one log"));
        }
        if (parser.isSet(options.Window)) {
            settings.Window = ParseWindow(parser.value(options.Window));
        }
        settings.LogFrequency = parser.isSet(options.LogFrequency);
        settings.Log = logs.front();
        if (parser.isSet(options.From)) {
            settings.From = ParseSeconds(QStringLiteral("from"), parser.value(options.From));
        }
        if (parser.isSet(options.To)) {
            settings.To = ParseSeconds(QStringLiteral("to"), parser.value(options.To));
        }
        if (parser.isSet(options.Channels)) {
            settings.Channels = ParseChannelList(parser.value(options.Channels));
        }
        if (parser.isSet(options.Size)) {
            settings.Size = ParseImageSize(parser.value(options.Size));
        }
        settings.FullScale = parser.isSet(options.FullScale);
        settings.Run = options.RunDescription(parser);
        const QString error = DrawLogImage(settings);
        if (!error.isEmpty()) {
            ReportCommandLineError(error);
            return 1;
        }
        return 0;
    } catch (const std::exception& error) {
        ReportCommandLineError(QString::fromStdString(error.what()));
        return 1;
    }
}
