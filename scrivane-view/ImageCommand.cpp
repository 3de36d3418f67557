#include "ImageCommand.h"

#include "LogOpener.h"
#include "PlotModel.h"
#include "PlotRenderer.h"
#include "SelectionExport.h"
#include "Units.h"

#include "logread/SettingsText.h"

#include <QGuiApplication>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

using namespace logview;

namespace {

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

QString DrawLogImage(const TImageSettings& settings) {
    if (!ImageFormatOf(settings.Output)) {
        return QStringLiteral("--image '%1': an image's name ends in .png or .svg.")
            .arg(settings.Output);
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
    const int lanes = static_cast<int>(model.VisibleLanes().size());
    const QSize size = settings.Size.value_or(
        QSize(DefaultImageSize.width(), TPlotRenderer::HeightForLanes(DefaultImageSize, lanes)));
    if (const int needed = TPlotRenderer::HeightForLanes(size, lanes); needed > size.height()) {
        return QStringLiteral("--size %1x%2 leaves too few rows for %3 lanes, each with its "
                              "scale: give a height of %4 pixels at least, or fewer --channels.")
            .arg(size.width())
            .arg(size.height())
            .arg(lanes)
            .arg(needed);
    }
    model.SetAutoScale(!settings.FullScale);
    if (settings.From || settings.To) {
        model.ZoomTo(from * source.Rate(), std::min(to, end) * source.Rate());
    }
    return SaveImage(settings.Output, size, model);
}

TImageOptions::TImageOptions(QCommandLineParser& parser)
    : Image(QStringLiteral("image"),
            QStringLiteral("Draw the log into <file> (.png or .svg) and exit, without a window."),
            QStringLiteral("file")),
      From(QStringLiteral("from"),
           QStringLiteral("With --image: from <seconds> after the run's start (default 0)."),
           QStringLiteral("seconds")),
      To(QStringLiteral("to"),
         QStringLiteral("With --image: up to <seconds> after the run's start (default: the end)."),
         QStringLiteral("seconds")),
      Channels(QStringLiteral("channels"),
               QStringLiteral("With --image: the channels to draw, by the logger's numbers, such "
                              "as 0,1,8-11 (default: all)."),
               QStringLiteral("list")),
      Size(QStringLiteral("size"),
           QStringLiteral("With --image: the image's size in pixels (default 1600x900, higher "
                          "where its lanes need it)."),
           QStringLiteral("WxH")),
      FullScale(QStringLiteral("full-scale"),
                QStringLiteral("With --image: every lane at the input range's full scale, not "
                               "fitted to its signal.")),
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
    parser.addOptions(
        {Image, From, To, Channels, Size, FullScale, Rate, Range, BufferSize, Format});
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
        if (std::strcmp(argv[index], "--image") == 0 ||
            std::strncmp(argv[index], "--image=", 8) == 0) {
            return true;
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
        const QStringList logs = parser.positionalArguments();
        if (logs.size() != 1) {
            Refuse(QStringLiteral("--image needs one log to draw"));
        }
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
