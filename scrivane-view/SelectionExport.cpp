#include "SelectionExport.h"

#include "PlotRenderer.h"

#include "export/Export.h"
#include "formats/LogFormats.h"
#include "logread/LogFile.h"
#include "logread/LogRead.h"
#include "platform/sysutils.h"

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QRegularExpression>
#include <QSaveFile>

#ifdef DAQ_HAVE_QT_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

namespace logview {

namespace {

// With the system's separators, as the log library quotes a path.
QString Quoted(const QString& path) {
    return QStringLiteral("'") + QDir::toNativeSeparators(path) + QStringLiteral("'");
}

QString WriteFailure(const QString& path, const QSaveFile& file) {
    // The system's reason as one sentence: some of Qt's texts end in a full
    // stop of their own.
    QString reason = file.errorString();
    while (reason.endsWith(QLatin1Char('.'))) {
        reason.chop(1);
    }
    return QStringLiteral("Cannot write %1: %2.").arg(Quoted(path), reason);
}

bool WriteText(QSaveFile& file, const std::string& text) {
    return file.write(text.data(), static_cast<qint64>(text.size())) ==
           static_cast<qint64>(text.size());
}

} // namespace

std::optional<TImageFormat> ImageFormatOf(const QString& path) {
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("png")) {
        return TImageFormat::Png;
    }
    if (suffix == QLatin1String("svg")) {
        return TImageFormat::Svg;
    }
    return std::nullopt;
}

bool SvgAvailable() {
#ifdef DAQ_HAVE_QT_SVG
    return true;
#else
    return false;
#endif
}

QString SaveImage(const QString& path, QSize size, TPlotModel& model) {
    TPlotRenderer renderer;
    return SavePicture(path, size, model.Source() != nullptr ? model.Source()->Title() : QString(),
                       [&](QPainter& painter) { renderer.Paint(painter, size, model); });
}

QString WriteWholeFile(const QString& path, const QByteArray& bytes) {
    const QFileInfo target(path);
    if (target.exists() && !target.isFile() && !target.isDir()) {
        // A device or a pipe (/dev/stdout, a FIFO): written to as it is,
        // never replaced by a file of the same name.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() ||
            !file.flush()) {
            return QStringLiteral("Cannot write %1: %2.").arg(Quoted(path), file.errorString());
        }
        return {};
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return WriteFailure(path, file);
    }
    if (file.write(bytes) != bytes.size()) {
        const QString failure = WriteFailure(path, file);
        file.cancelWriting();
        return failure;
    }
    if (!file.commit()) {
        return WriteFailure(path, file);
    }
    return {};
}

QString SavePicture(const QString& path, QSize size, const QString& title,
                    const std::function<void(QPainter& painter)>& paint) {
    const auto format = ImageFormatOf(path);
    if (!format) {
        return QStringLiteral("%1: an image's name ends in .png or .svg.").arg(Quoted(path));
    }
    if (*format == TImageFormat::Svg && !SvgAvailable()) {
        return QStringLiteral("This build cannot write SVG drawings; save a .png image instead.");
    }
    // Drawn in memory, then written whole.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (*format == TImageFormat::Png) {
        QImage image(size, QImage::Format_RGB32);
        {
            QPainter painter(&image);
            paint(painter);
        }
        if (!image.save(&buffer, "PNG")) {
            return QStringLiteral("Cannot write %1: the image could not be encoded.")
                .arg(Quoted(path));
        }
    } else {
#ifdef DAQ_HAVE_QT_SVG
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(title);
        svg.setDescription(QStringLiteral("Log Viewer"));
        QPainter painter(&svg);
        paint(painter);
        painter.end();
#else
        static_cast<void>(title);
#endif
    }
    buffer.close();
    return WriteWholeFile(path, bytes);
}

QString ExportCsv(const QString& path, const TViewSource& source, const std::vector<int>& lanes,
                  TScan first, TScan last) {
    first = std::max<TScan>(first, 0);
    last = std::min(last, source.Scans() - 1);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return WriteFailure(path, file);
    }
    const TVoltsTable volts(source.RangeCode(), rtl::FormatSettings.DecimalSeparator);
    // The lanes of each column, -1 for a column not written.
    std::array<int, 16> laneOfColumn;
    laneOfColumn.fill(-1);
    for (const int lane : lanes) {
        laneOfColumn[static_cast<std::size_t>(source.ChannelNumber(lane)) % 16] = lane;
    }

    constexpr TScan ChunkScans = 8192;
    std::vector<std::vector<TSample>> samples(16);
    std::string text = LogHeaderLine(lfAllCSV);
    std::int64_t rowNo = 0;
    for (TScan chunk = first; chunk <= last; chunk += ChunkScans) {
        const TScan count = std::min(ChunkScans, last + 1 - chunk);
        for (std::size_t column = 0; column < 16; ++column) {
            if (laneOfColumn[column] >= 0) {
                samples[column].resize(static_cast<std::size_t>(count));
                source.Samples(laneOfColumn[column], chunk, samples[column]);
            }
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            text += std::to_string(rowNo++);
            for (std::size_t column = 0; column < 16; ++column) {
                text += ',';
                if (laneOfColumn[column] >= 0 && samples[column][i].Valid) {
                    text += volts.Text(samples[column][i].Counts);
                }
            }
            text += "\r\n";
        }
        if (!WriteText(file, text)) {
            const QString failure = WriteFailure(path, file);
            file.cancelWriting();
            return failure;
        }
        text.clear();
    }
    if (!WriteText(file, text)) {
        const QString failure = WriteFailure(path, file);
        file.cancelWriting();
        return failure;
    }
    if (!file.commit()) {
        return WriteFailure(path, file);
    }
    return {};
}

namespace {

TExportFormat ExportFormatOf(TDataFormat format) {
    switch (format) {
    case TDataFormat::Hdf5:
        return TExportFormat::Hdf5;
    case TDataFormat::Npy:
        return TExportFormat::Npy;
    case TDataFormat::Npz:
        return TExportFormat::Npz;
    default:
        return TExportFormat::Sigrok;
    }
}

} // namespace

const std::vector<TDataFormatEntry>& DataFormats() {
    static const std::vector<TDataFormatEntry> formats = {
        {TDataFormat::AllCsv, "All-channel CSV", ".csv"},
        {TDataFormat::Hdf5, "HDF5", ".h5"},
        {TDataFormat::Npy, "NumPy array", ".npy"},
        {TDataFormat::Npz, "NumPy archive", ".npz"},
        {TDataFormat::Sigrok, "sigrok session", ".sr"},
    };
    return formats;
}

std::optional<TDataFormat> DataFormatOf(const QString& path) {
    for (const TDataFormatEntry& entry : DataFormats()) {
        if (path.endsWith(QLatin1String(entry.Ending), Qt::CaseInsensitive)) {
            return entry.Format;
        }
    }
    return std::nullopt;
}

QString ProposedFileName(const QString& logPath, const QString& title, const QString& ending) {
    const QFileInfo log(logPath.isEmpty() ? title : logPath);
    QString stem = log.fileName();
    bool logger = false;
    for (const std::uint8_t format : {lfRaw, lfAllCSV, lfSingleCSV, lfClearAll}) {
        const QString own = QString::fromStdString(LogFileEnding(format));
        if (stem.endsWith(own)) {
            stem.chop(own.size());
            logger = true;
            break;
        }
    }
    if (!logger) {
        stem = log.completeBaseName();
    }
    const QDir folder = logPath.isEmpty() ? QDir() : log.absoluteDir();
    const auto path = [&](const QString& name) {
        return logPath.isEmpty() ? name : folder.filePath(name);
    };
    QString proposed = path(stem + ending);
    static const QRegularExpression stamp(QStringLiteral("^(\\d{8}_\\d{6})(?:-(\\d+))?(.*)$"));
    const QRegularExpressionMatch match = stamp.match(stem);
    int counter = match.hasMatch() && !match.captured(2).isEmpty() ? match.captured(2).toInt() : 1;
    while (QFileInfo::exists(proposed) && counter < 1'000'000) {
        ++counter;
        const QString number = QString::number(counter);
        proposed = path((match.hasMatch() ? QStringLiteral("%1-%2%3").arg(match.captured(1), number,
                                                                          match.captured(3))
                                          : QStringLiteral("%1-%2").arg(stem, number)) +
                        ending);
    }
    return proposed;
}

QString ProposedExportName(const QString& logPath, const QString& title, TDataFormat format) {
    const QString ending =
        format == TDataFormat::AllCsv
            ? QString::fromStdString(LogFileEnding(lfAllCSV))
            : QString::fromLatin1(DataFormats()[static_cast<std::size_t>(format)].Ending);
    return ProposedFileName(logPath, title, ending);
}

QString DataFormatUnavailable(TDataFormat format) {
    if (format == TDataFormat::AllCsv) {
        return {};
    }
    const auto reason = ExportUnavailable(ExportFormatOf(format));
    return reason ? QString::fromStdString(*reason) : QString();
}

QString ExportData(TDataFormat format, const QString& path, const TViewSource& source,
                   const std::vector<int>& lanes, TScan first, TScan last) {
    if (format == TDataFormat::AllCsv) {
        return ExportCsv(path, source, lanes, first, last);
    }
    if (const QString reason = DataFormatUnavailable(format); !reason.isEmpty()) {
        return QStringLiteral("This build cannot write %1 files: %2.")
            .arg(QString::fromLatin1(DataFormats()[static_cast<std::size_t>(format)].Title),
                 reason);
    }
    if (first > last) {
        std::swap(first, last);
    }
    first = std::max<TScan>(first, 0);
    last = std::min(last, source.Scans() - 1);
    if (first > last) {
        return QStringLiteral("Nothing to write: the cursors are past the log's end.");
    }
    // Columns in channel order, as convert writes them.
    std::vector<int> columns = lanes;
    std::sort(columns.begin(), columns.end(), [&source](int a, int b) {
        return source.ChannelNumber(a) < source.ChannelNumber(b);
    });
    std::vector<std::uint32_t> channels;
    for (const int lane : columns) {
        channels.push_back(static_cast<std::uint32_t>(source.ChannelNumber(lane)));
    }
    TExportMetadata metadata = MakeExportMetadata(source.Rate(), source.RangeCode(),
                                                  logread::RangeName(source.RangeCode()), channels,
                                                  source.Title().toStdString());
    if (const auto started = logread::ParseLogName(source.Title()).Started) {
        metadata.StartTime = logread::IsoTime(started->addMSecs(static_cast<qint64>(
            std::llround(1000.0 * static_cast<double>(first) / source.Rate()))));
    }
    TExportOptions options;
    options.Replace = true; // the save dialog asked
    try {
        const std::unique_ptr<TScanSource> rows = source.Rows(columns, first, last + 1);
        ExportScans(ExportFormatOf(format), logread::NativePath(path), metadata, options, *rows);
    } catch (const std::exception& error) {
        QString line = QString::fromStdString(error.what());
        if (!line.isEmpty()) {
            line[0] = line[0].toUpper();
        }
        return line.endsWith(QLatin1Char('.')) ? line : line + QLatin1Char('.');
    }
    return {};
}

} // namespace logview
