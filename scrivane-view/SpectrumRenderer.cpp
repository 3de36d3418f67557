#include "SpectrumRenderer.h"

#include "PlotRenderer.h"
#include "Units.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace logview {

using analysis::TSpectrum;

namespace {

constexpr int FontPixels = 11;
constexpr int Margin = 8;
constexpr double NothingDb = -400; // a bin with nothing at all
constexpr double MinSpanDb = 40;
constexpr double MaxSpanDb = 200;

const QColor Background(255, 255, 255);
const QColor FrameColour(150, 150, 150);
const QColor GridColour(232, 232, 232);
const QColor MinorGridColour(244, 244, 244);
const QColor TextColour(40, 40, 40);

QFont TextFont(bool bold = false) {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FontPixels);
    font.setBold(bold);
    return font;
}

// The highest frequency any curve reaches, and its finest bin.
double TopHz(const TSpectrumPicture& picture) {
    double top = 0;
    for (const TSpectrumCurve& curve : picture.Curves) {
        if (curve.Spectrum != nullptr) {
            top = std::max(top, curve.Spectrum->BinHz *
                                    static_cast<double>(curve.Spectrum->LevelDb.size() - 1));
        }
    }
    return top;
}

double FinestBinHz(const TSpectrumPicture& picture) {
    double bin = 0;
    for (const TSpectrumCurve& curve : picture.Curves) {
        if (curve.Spectrum != nullptr && curve.Spectrum->BinHz > 0) {
            bin = bin > 0 ? std::min(bin, curve.Spectrum->BinHz) : curve.Spectrum->BinHz;
        }
    }
    return bin;
}

// The levels shown: from 10 dB above the highest peak (rounded up to 10 dB)
// down to 10 dB below the level that 2 % of the bins are under.
std::pair<double, double> LevelRange(const TSpectrumPicture& picture) {
    std::vector<double> levels;
    double top = NothingDb;
    for (const TSpectrumCurve& curve : picture.Curves) {
        if (curve.Spectrum == nullptr) {
            continue;
        }
        const std::vector<double>& db = curve.Spectrum->LevelDb;
        for (std::size_t k = 1; k < db.size(); ++k) {
            if (db[k] > NothingDb) {
                levels.push_back(db[k]);
                top = std::max(top, db[k]);
            }
        }
    }
    if (levels.empty()) {
        return {-120, 0};
    }
    const double high = std::ceil((top + 10) / 10) * 10;
    const std::size_t at = levels.size() / 50;
    std::nth_element(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(at),
                     levels.end());
    double low = std::floor((levels[at] - 10) / 10) * 10;
    low = std::clamp(low, high - MaxSpanDb, high - MinSpanDb);
    return {low, high};
}

QString LegendLine(const TSpectrum& spectrum, const QString& unit) {
    if (spectrum.PeakDb <= NothingDb) {
        return QStringLiteral("no peak");
    }
    return QStringLiteral("%1  %2 %3")
        .arg(SiText(spectrum.PeakHz, QStringLiteral("Hz")), FixedText(spectrum.PeakDb, 2), unit);
}

} // namespace

double TSpectrumFrame::XOf(double hz) const {
    double part = 0;
    if (LogFrequency) {
        part = std::log(std::max(hz, LowHz * 1e-3) / LowHz) / std::log(HighHz / LowHz);
    } else {
        part = (hz - LowHz) / (HighHz - LowHz);
    }
    return Plot.left() + part * Plot.width();
}

double TSpectrumFrame::FrequencyAt(double x) const {
    const double part = (x - Plot.left()) / Plot.width();
    return LogFrequency ? LowHz * std::pow(HighHz / LowHz, part) : LowHz + part * (HighHz - LowHz);
}

double TSpectrumFrame::YOf(double db) const {
    return Plot.top() + (HighDb - db) / (HighDb - LowDb) * Plot.height();
}

double TSpectrumFrame::LevelAt(double y) const {
    return HighDb - (y - Plot.top()) / Plot.height() * (HighDb - LowDb);
}

TSpectrumFrame TSpectrumRenderer::Layout(QSize size, const TSpectrumPicture& picture) {
    TSpectrumFrame frame;
    const QFontMetrics text(TextFont());
    const QFontMetrics bold(TextFont(true));
    const int line = text.height();
    // No title: no row for it.
    frame.Title = QRect(Margin, Margin / 2, size.width() - 2 * Margin,
                        picture.Title.isEmpty() ? 0 : line + 4);

    // The legend's column: the widest line of it.
    int legendWidth = 0;
    for (const TSpectrumCurve& curve : picture.Curves) {
        if (curve.Spectrum != nullptr) {
            legendWidth = std::max(
                legendWidth, 24 + bold.horizontalAdvance(QStringLiteral("ChF  ")) +
                                 text.horizontalAdvance(LegendLine(*curve.Spectrum, picture.Unit)));
        }
    }
    legendWidth = legendWidth > 0 ? legendWidth + Margin : 0;
    const int scaleWidth = text.horizontalAdvance(QStringLiteral("-000 ")) + Margin;
    // Under the title a row for the levels' unit, above the top label.
    const int top = frame.Title.bottom() + 2 + line + line / 2 + 4;
    const int bottom = size.height() - Margin - 2 * line;
    const int left = Margin + scaleWidth;
    const int right = size.width() - Margin - legendWidth;
    frame.Plot = QRect(left, top, std::max(right - left, 10), std::max(bottom - top, 10));
    frame.Legend = QRect(frame.Plot.right() + Margin, top, legendWidth, frame.Plot.height());

    frame.LogFrequency = picture.LogFrequency;
    const double topHz = TopHz(picture);
    const double bin = FinestBinHz(picture);
    if (topHz > 0 && bin > 0) {
        frame.HighHz = topHz;
        frame.LowHz = picture.LogFrequency ? std::min(bin, topHz / 10) : 0;
    } else {
        frame.LowHz = picture.LogFrequency ? 1 : 0;
        frame.HighHz = picture.LogFrequency ? 1000 : 1;
    }
    std::tie(frame.LowDb, frame.HighDb) = LevelRange(picture);
    return frame;
}

TSpectrumFrame TSpectrumRenderer::Paint(QPainter& painter, QSize size,
                                        const TSpectrumPicture& picture) {
    const TSpectrumFrame frame = Layout(size, picture);
    painter.save();
    painter.fillRect(QRect(QPoint(0, 0), size), Background);
    painter.setFont(TextFont());
    const QFontMetrics metrics(painter.font());
    painter.setPen(TextColour);
    painter.drawText(frame.Title, Qt::AlignLeft | Qt::AlignVCenter,
                     metrics.elidedText(picture.Title, Qt::ElideRight, frame.Title.width()));
    const QRect plot = frame.Plot;

    // Levels: grid lines and labels, the unit above them.
    const double dbStep = TickStep(frame.LowDb, frame.HighDb, std::max(2, plot.height() / 40));
    for (const double db : Ticks(frame.LowDb, frame.HighDb, dbStep)) {
        const int y = static_cast<int>(std::lround(frame.YOf(db)));
        painter.setPen(GridColour);
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(TextColour);
        const QRect label(0, y - metrics.height() / 2, plot.left() - 4, metrics.height());
        painter.drawText(label, Qt::AlignRight | Qt::AlignVCenter, FixedText(db, 0));
    }
    painter.drawText(QRect(0, frame.Title.bottom() + 2, plot.left() - 4, metrics.height()),
                     Qt::AlignRight | Qt::AlignVCenter, picture.Unit);

    // Frequencies: decades (and their 2..9 lines) on a log axis, round
    // steps on a linear one.
    const int labelY = plot.bottom() + 4;
    const auto frequencyLabel = [&](double hz, bool major) {
        const int x = static_cast<int>(std::lround(frame.XOf(hz)));
        painter.setPen(major ? GridColour : MinorGridColour);
        painter.drawLine(x, plot.top(), x, plot.bottom());
        if (major) {
            painter.setPen(TextColour);
            const QString text = SiText(hz, QStringLiteral("Hz"), 4);
            const int width = metrics.horizontalAdvance(text);
            const int left = std::clamp(x - width / 2, 0, size.width() - width);
            painter.drawText(QRect(left, labelY, width, metrics.height()), Qt::AlignCenter, text);
        }
    };
    if (frame.LogFrequency) {
        const int first = static_cast<int>(std::floor(std::log10(frame.LowHz)));
        const int last = static_cast<int>(std::ceil(std::log10(frame.HighHz)));
        for (int decade = first; decade <= last; ++decade) {
            for (int step = 1; step <= 9; ++step) {
                const double hz = step * std::pow(10.0, decade);
                if (hz >= frame.LowHz * (1 - 1e-9) && hz <= frame.HighHz * (1 + 1e-9)) {
                    frequencyLabel(hz, step == 1);
                }
            }
        }
    } else {
        const double step = TickStep(frame.LowHz, frame.HighHz, std::max(2, plot.width() / 110));
        for (const double hz : Ticks(frame.LowHz, frame.HighHz, step)) {
            frequencyLabel(hz, true);
        }
    }
    painter.setPen(FrameColour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot.adjusted(0, 0, -1, -1));

    bool any = false;
    painter.setClipRect(plot.adjusted(1, 1, -1, -1));
    painter.setRenderHint(QPainter::Antialiasing, true);
    for (const TSpectrumCurve& curve : picture.Curves) {
        if (curve.Spectrum == nullptr || curve.Spectrum->LevelDb.size() < 2) {
            continue;
        }
        any = true;
        const TSpectrum& spectrum = *curve.Spectrum;
        // The highest level of the bins of each pixel column, in order.
        QPolygonF points;
        int column = 0;
        bool open = false;
        double columnDb = 0;
        double columnX = 0;
        for (std::size_t k = frame.LogFrequency ? 1 : 0; k < spectrum.LevelDb.size(); ++k) {
            const double x = frame.XOf(static_cast<double>(k) * spectrum.BinHz);
            const int at = static_cast<int>(std::floor(x));
            const double db = std::max(spectrum.LevelDb[k], frame.LowDb - 10);
            if (open && at == column) {
                columnDb = std::max(columnDb, db);
                continue;
            }
            if (open) {
                points << QPointF(columnX, frame.YOf(columnDb));
            }
            open = true;
            column = at;
            columnDb = db;
            columnX = x;
        }
        if (open) {
            points << QPointF(columnX, frame.YOf(columnDb));
        }
        const QColor colour = ChannelColour(curve.Channel);
        QPen pen(colour, 1);
        pen.setCosmetic(true);
        painter.setPen(pen);
        painter.drawPolyline(points);
        if (spectrum.PeakDb > NothingDb) {
            // The peak: a triangle pointing down at it.
            const QPointF tip(frame.XOf(spectrum.PeakHz), frame.YOf(spectrum.PeakDb) - 2);
            QPolygonF mark;
            mark << tip << tip + QPointF(-5, -8) << tip + QPointF(5, -8);
            painter.setBrush(colour);
            painter.drawPolygon(mark);
            painter.setBrush(Qt::NoBrush);
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setClipping(false);
    if (!any) {
        painter.setPen(TextColour);
        painter.drawText(plot, Qt::AlignCenter | Qt::TextWordWrap, picture.Message);
    }

    // The legend: each lane's colour, name and peak.
    const int line = metrics.height() + 3;
    int y = frame.Legend.top();
    const QFont bold = TextFont(true);
    const QFontMetrics boldMetrics(bold);
    for (const TSpectrumCurve& curve : picture.Curves) {
        if (curve.Spectrum == nullptr || y + line > frame.Legend.bottom()) {
            continue;
        }
        const QColor colour = ChannelColour(curve.Channel);
        const int middle = y + line / 2;
        painter.setPen(QPen(colour, 2));
        painter.drawLine(frame.Legend.left(), middle, frame.Legend.left() + 16, middle);
        painter.setFont(bold);
        painter.setPen(TextColour);
        const QString name = ChannelName(curve.Channel);
        const int nameLeft = frame.Legend.left() + 22;
        painter.drawText(QRect(nameLeft, y, frame.Legend.width(), line),
                         Qt::AlignLeft | Qt::AlignVCenter, name);
        painter.setFont(TextFont());
        const int valueLeft = nameLeft + boldMetrics.horizontalAdvance(QStringLiteral("ChF  "));
        painter.drawText(QRect(valueLeft, y, frame.Legend.right() - valueLeft, line),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         LegendLine(*curve.Spectrum, picture.Unit));
        y += line;
    }
    painter.restore();
    return frame;
}

} // namespace logview
