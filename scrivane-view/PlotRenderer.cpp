#include "PlotRenderer.h"

#include "Units.h"

#include <QFont>
#include <QFontMetrics>
#include <QLine>
#include <QPainter>
#include <QPen>
#include <QPointF>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>

namespace logview {

namespace {

// The frame's parts, in pixels.
constexpr int LeftMargin = 72; // channel names and value labels
constexpr int RightMargin = 14;
constexpr int TopMargin = 6;
constexpr int OverviewHeight = 44;
constexpr int OverviewGap = 10;
constexpr int OverviewMarks = 5; // rows of marks along the overview's bottom
constexpr int MinHeightForOverview = 160;
constexpr int LaneGap = 4;
constexpr int MarksHeight = 8;
constexpr int AxisHeight = 20;
constexpr int FontPixels = 11;
constexpr int MinTickSpacingY = 20;  // pixels between value labels, as a rule
constexpr int MinLabelSpacingY = 12; // and at least
constexpr int MinTickSpacingX = 110; // between time labels

const QColor Background(255, 255, 255);
const QColor FrameColour(150, 150, 150);
const QColor GridColour(232, 232, 232);
const QColor ZeroColour(200, 200, 200);
const QColor TextColour(40, 40, 40);
const QColor ViewColour(0, 90, 200);

QFont LabelFont() {
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(FontPixels);
    return font;
}

// The column bounds of a box `columns` wide showing [start, start + span):
// column i holds the samples at positions ceil(start + i * step) and up.
// Columns of at least SnapColumns buckets of the source begin and end on a
// bucket's edge (moved by an eighth of a column at most), so that no sample
// needs reading: reading the samples at the edges of every column would
// touch memory (or the disk) all over the log.
// A source that answers even columns fastest (an envelope index, which
// moves their edges to its buckets' itself) gets the scans from the first
// to the last column's split evenly.
constexpr double SnapColumns = 4;
void ColumnBounds(double start, double span, int columns, const TViewSource& source,
                  std::vector<TScan>& bounds) {
    bounds.resize(static_cast<std::size_t>(columns) + 1);
    const TScan scans = source.Scans();
    if (source.EvenColumns()) {
        const TScan first =
            std::clamp(static_cast<TScan>(std::ceil(start - 1e-9)), TScan{0}, scans);
        const TScan end =
            std::clamp(static_cast<TScan>(std::ceil(start + span - 1e-9)), first, scans);
        for (int i = 0; i <= columns; ++i) {
            bounds[static_cast<std::size_t>(i)] = first + (end - first) * i / columns;
        }
        return;
    }
    const TScan bucket = source.BucketScans();
    const double step = span / columns;
    const bool snap = bucket > 1 && step >= SnapColumns * static_cast<double>(bucket);
    for (int i = 0; i <= columns; ++i) {
        auto position = static_cast<TScan>(std::ceil(start + i * step - 1e-9));
        if (snap) {
            position = (position + bucket / 2) / bucket * bucket;
        }
        bounds[static_cast<std::size_t>(i)] = std::clamp(position, TScan{0}, scans);
    }
}

// counts -> row, for one lane's scale.
struct TRowOf {
    double Offset;
    double Slope;
    TRowOf(const TLaneFrame& lane, double valuePerCount) {
        const double rows = lane.Box.height() - 1;
        Slope = -rows / (lane.High - lane.Low) * valuePerCount;
        Offset = lane.Box.top() + lane.High / (lane.High - lane.Low) * rows;
    }
    int operator()(double counts) const {
        return static_cast<int>(std::lround(Offset + Slope * counts));
    }
};

} // namespace

double TLaneFrame::YOf(double value) const {
    return Box.top() + (High - value) / (High - Low) * (Box.height() - 1);
}

double TLaneFrame::ValueAt(double y) const {
    return High - (y - Box.top()) / (Box.height() - 1) * (High - Low);
}

const TLaneFrame* TPlotFrame::LaneAt(QPoint point) const {
    for (const TLaneFrame& lane : Lanes) {
        if (lane.Box.contains(point)) {
            return &lane;
        }
    }
    return nullptr;
}

QColor ChannelColour(int channelNumber) {
    static const std::array<QColor, 16> colours = {
        QColor(31, 119, 180), QColor(214, 39, 40),  QColor(44, 160, 44),   QColor(148, 103, 189),
        QColor(255, 127, 14), QColor(140, 86, 75),  QColor(227, 119, 194), QColor(23, 190, 207),
        QColor(0, 0, 0),      QColor(188, 189, 34), QColor(57, 59, 121),   QColor(173, 73, 74),
        QColor(99, 121, 57),  QColor(123, 65, 115), QColor(82, 84, 163),   QColor(140, 109, 49)};
    return colours[static_cast<std::size_t>(channelNumber) % colours.size()];
}

namespace {

// Each kind of mark, the most important first.
struct TMarkLook {
    TMarks Kind;
    QColor Colour;
    const char* Name;
};
const TMarkLook MarkLooks[] = {
    {mkZeroBuffer, QColor(255, 200, 0), "buffer of zeros (data never written)"},
    {mkInvalid, QColor(220, 0, 0), "invalid word"},
    {mkBreak, QColor(255, 140, 0), "break in the channel sequence"},
    {mkGainChange, QColor(0, 110, 90), "gain changed"},
    {mkShortTransfer, QColor(150, 0, 200), "short transfer"},
    {mkPartialTail, QColor(110, 110, 110), "partial tail"},
};
static_assert(std::size(MarkLooks) == MarkKinds);

} // namespace

QColor MarkColour(TMarks marks) {
    for (const TMarkLook& look : MarkLooks) {
        if ((marks & look.Kind) != 0) {
            return look.Colour;
        }
    }
    return MarkLooks[std::size(MarkLooks) - 1].Colour;
}

QString MarkName(TMarks marks) {
    for (const TMarkLook& look : MarkLooks) {
        if ((marks & look.Kind) != 0) {
            return QString::fromLatin1(look.Name);
        }
    }
    return {};
}

QColor CursorColour(TCursor which) {
    return which == TCursor::A ? QColor(0, 70, 220) : QColor(0, 150, 60);
}

TPlotFrame TPlotRenderer::Layout(QSize size, TPlotModel& model) {
    TPlotFrame frame;
    frame.Size = size;
    const int width = std::max(size.width() - LeftMargin - RightMargin, 16);
    int top = TopMargin;
    if (size.height() >= MinHeightForOverview) {
        frame.Overview = QRect(LeftMargin, top, width, OverviewHeight);
        top += OverviewHeight + OverviewGap;
    }
    const int bottom = size.height() - AxisHeight - MarksHeight;
    frame.Plot = QRect(LeftMargin, top, width, std::max(bottom - top, 8));
    frame.Marks = QRect(LeftMargin, frame.Plot.bottom() + 1, width, MarksHeight);
    frame.Axis = QRect(LeftMargin, frame.Marks.bottom() + 1, width, AxisHeight);
    model.SetWidth(width);

    const std::vector<int> lanes = model.VisibleLanes();
    const int count = static_cast<int>(lanes.size());
    if (count > 0) {
        const int height = std::max((frame.Plot.height() - LaneGap * (count - 1)) / count, 4);
        for (int i = 0; i < count; ++i) {
            TLaneFrame lane;
            lane.Lane = lanes[static_cast<std::size_t>(i)];
            lane.Box =
                QRect(frame.Plot.left(), frame.Plot.top() + i * (height + LaneGap), width, height);
            lane.High = model.FullScale();
            lane.Low = -lane.High;
            frame.Lanes.push_back(lane);
        }
    }
    return frame;
}

TPlotFrame TPlotRenderer::Paint(QPainter& painter, QSize size, TPlotModel& model) {
    TPlotFrame frame = Layout(size, model);
    painter.save();
    painter.fillRect(QRect(QPoint(0, 0), size), Background);
    painter.setFont(LabelFont());
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (!model.HasLog()) {
        painter.setPen(TextColour);
        painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, QStringLiteral("No log"));
        painter.restore();
        return frame;
    }

    ColumnBounds(model.ViewStart(), model.ViewSpan(), frame.Plot.width(), *model.Source(), FBounds);
    const double t0 = model.TimeOf(model.ViewStart());
    const double t1 = model.TimeOf(model.ViewEnd());
    const double timeStep = TickStep(t0, t1, std::max(1, frame.Plot.width() / MinTickSpacingX));
    FTimeTicks = Ticks(t0, t1, timeStep);

    if (!frame.Overview.isEmpty()) {
        PaintOverview(painter, frame, model);
    }
    for (TLaneFrame& lane : frame.Lanes) {
        PaintLane(painter, lane, model);
    }
    PaintTimeAxis(painter, frame, model);
    PaintCursors(painter, frame, model);
    painter.restore();
    return frame;
}

void TPlotRenderer::PaintOverview(QPainter& painter, const TPlotFrame& frame,
                                  const TPlotModel& model) {
    const QRect box = frame.Overview;
    if (FCacheOverview) {
        const TOverviewKey key{model.Source(), model.Scans(), box.size(), model.VisibleLanes()};
        if (!(key == FOverviewKey) || FOverview.isNull()) {
            FOverview = QImage(box.size(), QImage::Format_RGB32);
            QPainter cache(&FOverview);
            cache.setFont(painter.font());
            PaintOverviewContent(cache, QRect(QPoint(0, 0), box.size()), model);
            FOverviewKey = key;
        }
        painter.drawImage(box.topLeft(), FOverview);
    } else {
        PaintOverviewContent(painter, box, model);
    }

    // The visible part.
    const double scans = std::max(static_cast<double>(model.Scans()), TPlotModel::MinSpan);
    const int inner = box.width() - 2;
    const int x0 = box.left() + 1 + static_cast<int>(std::floor(model.ViewStart() / scans * inner));
    const int x1 = box.left() + 1 + static_cast<int>(std::ceil(model.ViewEnd() / scans * inner));
    // Above the marks along the bottom, which keep their colours.
    const QRect part(x0, box.top(), std::max(x1 - x0, 2), box.height() - OverviewMarks - 1);
    QColor fill = ViewColour;
    fill.setAlpha(40);
    painter.fillRect(part, fill);
    painter.setPen(ViewColour);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(part.adjusted(0, 0, -1, -1));
}

void TPlotRenderer::PaintOverviewContent(QPainter& painter, QRect box, const TPlotModel& model) {
    painter.fillRect(box, QColor(248, 248, 248));
    painter.setPen(FrameColour);
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    const QRect inner = box.adjusted(1, 1, -1, -1);
    const TScan scans = model.Scans();
    if (scans <= 0 || inner.width() <= 0) {
        return;
    }
    const TViewSource& source = *model.Source();
    std::vector<TScan> bounds;
    ColumnBounds(0, std::max(static_cast<double>(scans), TPlotModel::MinSpan), inner.width(),
                 source, bounds);
    const double fullScale = model.FullScale();
    TLaneFrame scale;
    scale.Box = inner.adjusted(0, 1, 0, -OverviewMarks - 1); // the marks go below
    scale.High = fullScale;
    scale.Low = -fullScale;
    const TRowOf rowOf(scale, model.Value(1));
    std::vector<QLine> lines;
    for (const int lane : model.VisibleLanes()) {
        FColumns.resize(static_cast<std::size_t>(inner.width()));
        source.Envelope(lane, bounds, FColumns);
        lines.clear();
        for (int i = 0; i < inner.width(); ++i) {
            const TEnvelope& column = FColumns[static_cast<std::size_t>(i)];
            if (column.HasSamples) {
                lines.emplace_back(inner.left() + i, rowOf(column.Max), inner.left() + i,
                                   rowOf(column.Min));
            }
        }
        painter.setPen(ChannelColour(source.ChannelNumber(lane)));
        painter.drawLines(lines.data(), static_cast<int>(lines.size()));
    }
    FMarkColumns.resize(static_cast<std::size_t>(inner.width()));
    source.MarkColumns(bounds, FMarkColumns);
    for (int i = 0; i < inner.width(); ++i) {
        const TMarks marks = FMarkColumns[static_cast<std::size_t>(i)];
        if (marks != 0) {
            painter.setPen(MarkColour(marks));
            painter.drawLine(inner.left() + i, inner.bottom() - OverviewMarks + 1, inner.left() + i,
                             inner.bottom());
        }
    }
}

void TPlotRenderer::PaintLane(QPainter& painter, TLaneFrame& lane, const TPlotModel& model) {
    const TViewSource& source = *model.Source();
    const QRect box = lane.Box;
    const int columns = box.width();
    const bool sampleByScan = model.ScansPerPixel() < SampleZoom;
    TScan firstSample = 0;

    // What the lane shows, and its extremes for scaling it.
    bool any = false;
    std::int16_t low = 0;
    std::int16_t high = 0;
    const auto take = [&](std::int16_t min, std::int16_t max) {
        low = any ? std::min(low, min) : min;
        high = any ? std::max(high, max) : max;
        any = true;
    };
    if (sampleByScan) {
        firstSample = static_cast<TScan>(std::floor(model.ViewStart())) - 1;
        const auto count = static_cast<std::size_t>(std::ceil(model.ViewEnd()) -
                                                    static_cast<double>(firstSample)) +
                           2;
        FSamples.resize(count);
        source.Samples(lane.Lane, firstSample, FSamples);
        for (const TSample& sample : FSamples) {
            if (sample.Valid) {
                take(sample.Counts, sample.Counts);
            }
        }
    } else {
        FColumns.resize(static_cast<std::size_t>(columns));
        source.Envelope(lane.Lane, FBounds, FColumns);
        for (const TEnvelope& column : FColumns) {
            if (column.HasSamples) {
                take(column.Min, column.Max);
            }
        }
    }
    if (model.AutoScale() && any) {
        const double pad = std::max((high - low) * 0.05, 1.0);
        lane.Low = model.Value(low - pad);
        lane.High = model.Value(high + pad);
    }

    // Frame, grid and value labels.
    const QFontMetrics metrics(painter.font());
    // At least two labels where the lane has room for them.
    const int labels = std::max(2, box.height() / MinTickSpacingY);
    double valueStep = TickStep(lane.Low, lane.High, labels);
    for (int more = labels + 1; more <= box.height() / MinLabelSpacingY &&
                                Ticks(lane.Low, lane.High, valueStep).size() < 2;
         ++more) {
        valueStep = TickStep(lane.Low, lane.High, more);
    }
    const int decimals = StepDecimals(valueStep);
    painter.setPen(GridColour);
    for (const double t : FTimeTicks) {
        const int x = box.left() + static_cast<int>(std::lround(model.XOf(t * model.Rate())));
        painter.drawLine(x, box.top(), x, box.bottom());
    }
    for (const double value : Ticks(lane.Low, lane.High, valueStep)) {
        const int y = static_cast<int>(std::lround(lane.YOf(value)));
        painter.setPen(value == 0 ? ZeroColour : GridColour);
        painter.drawLine(box.left(), y, box.right(), y);
        painter.setPen(TextColour);
        const QString text = FixedText(value, decimals);
        painter.drawText(QRect(0, y - FontPixels, box.left() - 5, 2 * FontPixels),
                         Qt::AlignRight | Qt::AlignVCenter, text);
    }
    painter.setPen(FrameColour);
    painter.drawRect(box.adjusted(0, 0, -1, -1));

    const int channel = source.ChannelNumber(lane.Lane);
    const QColor colour = ChannelColour(channel);
    QFont bold = painter.font();
    bold.setBold(true);
    painter.save();
    painter.setFont(bold);
    painter.setPen(colour);
    painter.drawText(QRect(4, box.top(), LeftMargin - 8, metrics.height() + 2),
                     Qt::AlignLeft | Qt::AlignTop, ChannelName(channel));
    painter.restore();
    if (box.height() >= 3 * metrics.height()) {
        painter.setPen(FrameColour);
        painter.drawText(
            QRect(4, box.top() + metrics.height() + 1, LeftMargin - 8, metrics.height()),
            Qt::AlignLeft | Qt::AlignTop, model.Unit());
    }

    // The signal.
    const TRowOf rowOf(lane, model.Value(1));
    painter.setPen(colour);
    if (sampleByScan) {
        painter.save();
        painter.setClipRect(box);
        // On whole pixels and without smoothing, as the columns are drawn: a
        // level keeps its row whatever the zoom.
        std::vector<QPoint> points;
        std::vector<QPoint> run;
        const auto flush = [&] {
            if (run.size() > 1) {
                painter.drawPolyline(run.data(), static_cast<int>(run.size()));
            }
            points.insert(points.end(), run.begin(), run.end());
            run.clear();
        };
        for (std::size_t i = 0; i < FSamples.size(); ++i) {
            const TSample& sample = FSamples[i];
            if (!sample.Valid) {
                flush();
                continue;
            }
            const double x =
                box.left() + model.XOf(static_cast<double>(firstSample) + static_cast<double>(i));
            run.emplace_back(static_cast<int>(std::lround(x)), rowOf(sample.Counts));
        }
        flush();
        if (1 / model.ScansPerPixel() >= DotSpacing) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(colour, 5, Qt::SolidLine, Qt::RoundCap));
            painter.drawPoints(points.data(), static_cast<int>(points.size()));
        }
        painter.restore();
        return;
    }
    std::vector<QRect> lines;
    lines.reserve(static_cast<std::size_t>(columns));
    bool previous = false;
    int previousTop = 0;
    int previousBottom = 0;
    for (int i = 0; i < columns; ++i) {
        const TEnvelope& column = FColumns[static_cast<std::size_t>(i)];
        if (!column.HasSamples) {
            previous = false;
            continue;
        }
        const int top = rowOf(column.Max);
        const int bottom = rowOf(column.Min);
        int drawnTop = top;
        int drawnBottom = bottom;
        // Joined to the column before: a step shows as one line.
        if (previous) {
            if (bottom < previousTop) {
                drawnBottom = previousTop;
            } else if (top > previousBottom) {
                drawnTop = previousBottom;
            }
        }
        lines.emplace_back(box.left() + i, drawnTop, 1, drawnBottom - drawnTop + 1);
        previous = true;
        previousTop = top;
        previousBottom = bottom;
    }
    // As one-pixel-wide rectangles: a solid fill is the raster engine's
    // fastest way to a vertical line (about half a line's time).
    painter.save();
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRects(lines.data(), static_cast<int>(lines.size()));
    painter.restore();
    // The channel's own marks, along the lane's bottom.
    for (int i = 0; i < columns; ++i) {
        const TMarks marks = FColumns[static_cast<std::size_t>(i)].Marks;
        if (marks != 0) {
            painter.setPen(MarkColour(marks));
            painter.drawLine(box.left() + i, box.bottom() - 3, box.left() + i, box.bottom());
        }
    }
}

void TPlotRenderer::PaintTimeAxis(QPainter& painter, const TPlotFrame& frame,
                                  const TPlotModel& model) {
    // The marks of the visible part, a line per marked column; at the
    // single-sample zoom three pixels wide, so that one word is seen.
    const QRect marks = frame.Marks;
    FMarkColumns.resize(static_cast<std::size_t>(marks.width()));
    model.Source()->MarkColumns(FBounds, FMarkColumns);
    const bool sampleByScan = model.ScansPerPixel() < SampleZoom;
    for (int i = 0; i < marks.width(); ++i) {
        const TMarks kinds = FMarkColumns[static_cast<std::size_t>(i)];
        if (kinds == 0) {
            continue;
        }
        if (sampleByScan) {
            // A column holds one sample at most: the mark goes where its
            // sample is drawn, three pixels wide.
            const double scan = static_cast<double>(FBounds[static_cast<std::size_t>(i)]);
            const int x = marks.left() + static_cast<int>(std::lround(model.XOf(scan)));
            painter.fillRect(QRect(x - 1, marks.top() + 1, 3, marks.height() - 1),
                             MarkColour(kinds));
        } else {
            painter.fillRect(QRect(marks.left() + i, marks.top() + 1, 1, marks.height() - 1),
                             MarkColour(kinds));
        }
    }

    const QRect axis = frame.Axis;
    const double step = FTimeTicks.size() > 1 ? FTimeTicks[1] - FTimeTicks[0]
                                              : TickStep(model.TimeOf(model.ViewStart()),
                                                         model.TimeOf(model.ViewEnd()), 2);
    const int decimals = StepDecimals(step);
    const QFontMetrics metrics(painter.font());
    painter.setPen(FrameColour);
    painter.drawLine(axis.left(), axis.top(), axis.right(), axis.top());
    for (const double t : FTimeTicks) {
        const int x = axis.left() + static_cast<int>(std::lround(model.XOf(t * model.Rate())));
        painter.setPen(FrameColour);
        painter.drawLine(x, axis.top(), x, axis.top() + 3);
        // A label that would reach into the margins is left out.
        const QString text = FixedText(t, decimals);
        const int half = metrics.horizontalAdvance(text) / 2 + 1;
        if (x - half < axis.left() - 4 || x + half > axis.right() + RightMargin) {
            continue;
        }
        painter.setPen(TextColour);
        painter.drawText(QRect(x - half, axis.top() + 3, 2 * half, axis.height() - 3),
                         Qt::AlignHCenter | Qt::AlignTop, text);
    }
    painter.drawText(QRect(0, axis.top() + 3, LeftMargin - 8, axis.height() - 3),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("time, s"));
}

void TPlotRenderer::PaintCursors(QPainter& painter, const TPlotFrame& frame,
                                 const TPlotModel& model) {
    for (const TCursor which : {TCursor::A, TCursor::B}) {
        const auto scan = model.Cursor(which);
        if (!scan) {
            continue;
        }
        const QColor colour = CursorColour(which);
        const double scans = std::max(static_cast<double>(model.Scans()), TPlotModel::MinSpan);
        if (!frame.Overview.isEmpty()) {
            const int x =
                frame.Overview.left() + 1 +
                static_cast<int>(static_cast<double>(*scan) / scans * (frame.Overview.width() - 2));
            painter.setPen(colour);
            painter.drawLine(x, frame.Overview.top() + 1, x, frame.Overview.bottom() - 1);
        }
        const double x = model.XOf(static_cast<double>(*scan));
        if (x < -0.5 || x > frame.Plot.width() - 0.5) {
            continue;
        }
        const int px = frame.Plot.left() + static_cast<int>(std::lround(x));
        painter.setPen(QPen(colour, 1, Qt::DashLine));
        painter.drawLine(px, frame.Plot.top(), px, frame.Marks.bottom());
        const QString name = which == TCursor::A ? QStringLiteral("A") : QStringLiteral("B");
        const QRect label(px - 6, std::max(frame.Plot.top() - 10, 0), 12, 11);
        painter.fillRect(label, colour);
        painter.setPen(Qt::white);
        painter.drawText(label, Qt::AlignCenter, name);
    }
}

} // namespace logview
