#include "Export.h"

#include "PlotRenderer.h"

#include "platform/sysutils.h"
#include "scrivane/formats/LogFormats.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>

#ifdef DAQ_HAVE_QT_SVG
#include <QSvgGenerator>
#endif

#include <algorithm>
#include <array>
#include <string>

namespace logview {

namespace {

QString Quoted(const QString& path) {
    return QStringLiteral("'") + path + QStringLiteral("'");
}

QString WriteFailure(const QString& path, const QSaveFile& file) {
    return QStringLiteral("Cannot write %1: %2.").arg(Quoted(path), file.errorString());
}

bool WriteText(QSaveFile& file, const std::string& text) {
    // A partial write counts as a failure too.
    return file.write(text.data(), static_cast<qint64>(text.size())) ==
           static_cast<qint64>(text.size());
}

} // namespace

std::optional<TImageFormat> ImageFormatOf(const QString& path) {
    // Only the part after the last dot counts, in either case: "plot.v2.PNG" is a PNG.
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
    const auto format = ImageFormatOf(path);
    if (!format) {
        return QStringLiteral("%1: an image's name ends in .png or .svg.").arg(Quoted(path));
    }
    // This must come before the file is opened: without Qt SVG the drawing branch below is empty,
    // and commit would save an empty file.
    if (*format == TImageFormat::Svg && !SvgAvailable()) {
        return QStringLiteral("This build cannot write SVG drawings; save a .png image instead.");
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return WriteFailure(path, file);
    }
    TPlotRenderer renderer;
    if (*format == TImageFormat::Png) {
        QImage image(size, QImage::Format_RGB32);
        {
            // The inner block ends the painter before the image is encoded.
            QPainter painter(&image);
            renderer.Paint(painter, size, model);
        }
        if (!image.save(&file, "PNG")) {
            const QString failure = WriteFailure(path, file);
            // Drops what was written so far, leaving a file already at path as it was.
            file.cancelWriting();
            return failure;
        }
    } else {
#ifdef DAQ_HAVE_QT_SVG
        QSvgGenerator svg;
        svg.setOutputDevice(&file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(model.Source() != nullptr ? model.Source()->Title() : QString());
        svg.setDescription(QStringLiteral("Log Viewer"));
        // Declared after svg, so it is destroyed first; that ends the drawing, and the generator
        // finishes its output before commit.
        QPainter painter(&svg);
        renderer.Paint(painter, size, model);
#endif
    }
    // SVG drawing reports no write errors of its own, so a failed write surfaces here.
    if (!file.commit()) {
        return WriteFailure(path, file);
    }
    return {};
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
        // The channel number picks the column, whatever the order of lanes: channel 9 fills column
        // 9. If two lanes share a channel, the later one wins.
        laneOfColumn[static_cast<std::size_t>(source.ChannelNumber(lane)) % 16] = lane;
    }

    constexpr TScan ChunkScans = 8192;
    std::vector<std::vector<TSample>> samples(16);
    std::string text = LogHeaderLine(lfAllCSV);
    std::int64_t rowNo = 0;
    for (TScan chunk = first; chunk <= last; chunk += ChunkScans) {
        // The last chunk is shortened: scans 0 to 9999 are read as 8192 and then 1808.
        const TScan count = std::min(ChunkScans, last + 1 - chunk);
        for (std::size_t column = 0; column < 16; ++column) {
            if (laneOfColumn[column] >= 0) {
                // Samples gets no count, so the vector is sized to the chunk first.
                samples[column].resize(static_cast<std::size_t>(count));
                source.Samples(laneOfColumn[column], chunk, samples[column]);
            }
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i) {
            // Rows are numbered from 0 at the first exported scan, not by their position in the
            // log.
            text += std::to_string(rowNo++);
            for (std::size_t column = 0; column < 16; ++column) {
                text += ',';
                // A channel without a lane, or a sample that is not valid, leaves its field empty;
                // the comma is written regardless, so later columns don't shift.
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
    // After at least one chunk, text is empty here. With no scans in range it still holds the
    // header, which then makes up the whole file.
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

} // namespace logview
