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
constexpr int NameLeft = 4;     // the lanes' names from here
constexpr int ColumnGap = 8;    // between the names and the value labels
constexpr int LabelGap = 5;     // between the value labels and the lanes
constexpr int RightMargin = 16; // room for the lanes' scroll bar
constexpr int TopMargin = 6;
constexpr int OverviewHeight = 44;
constexpr int OverviewGap = 10;
constexpr int OverviewMarks = 5; // rows of marks along the overview's bottom
constexpr int MinHeightForOverview = 160;
constexpr int LaneMarksHeight = 3; // a lane's own marks, under its frame
constexpr int LaneGap = 5;         // from a lane's frame to the next: its marks, then space
constexpr int MarksHeight = 8;
constexpr int AxisHeight = 20;
constexpr int FontPixels = 11;
constexpr int MinTickSpacingY = 20;  // pixels between value labels, as a rule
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
    // A size in pixels, not points, so that the text fits the pixel constants above whatever the
    // device's resolution.
    font.setPixelSize(FontPixels);
    return font;
}

QFont NameFont() {
    QFont font = LabelFont();
    font.setBold(true);
    return font;
}

} // namespace

TMarginMetrics::TMarginMetrics() : Label(LabelFont()), Name(NameFont()) {}

namespace {

// Rows from the top of the frame to the lanes, and from the lanes to the
// bottom.
int RowsAbove(QSize size) {
    return TopMargin + (size.height() >= MinHeightForOverview ? OverviewHeight + OverviewGap : 0);
}
constexpr int RowsBelow = MarksHeight + AxisHeight;

// A value label's box: centred on its row, moved within the lane's rows.
QRect LabelBox(int row, int width, const TLaneFrame& lane, const TPlotFrame& frame, int height) {
    const int top = std::clamp(row - height / 2, lane.Box.top(), lane.Box.bottom() - height + 1);
    return QRect(frame.LabelRight - width + 1, top, width, height);
}

bool Apart(const std::vector<TLaneText>& labels) {
    for (std::size_t i = 1; i < labels.size(); ++i) {
        if (labels[i - 1].Box.intersects(labels[i].Box)) {
            return false;
        }
    }
    return true;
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
    // One bound more than columns: column i covers bounds[i] up to but not including bounds[i +
    // 1], and equal neighbours make an empty column.
    bounds.resize(static_cast<std::size_t>(columns) + 1);
    const TScan scans = source.Scans();
    if (source.EvenColumns()) {
        // The 1e-9 absorbs floating-point noise: a start of 5.0000000001 still gives scan 5, where
        // a bare ceil would skip to 6.
        const TScan first =
            std::clamp(static_cast<TScan>(std::ceil(start - 1e-9)), TScan{0}, scans);
        // The lower limit is first, which is itself at most scans, so the range given to clamp is
        // valid and end cannot fall before first.
        const TScan end =
            std::clamp(static_cast<TScan>(std::ceil(start + span - 1e-9)), first, scans);
        for (int i = 0; i <= columns; ++i) {
            // Multiplying before dividing spreads the remainder over the columns: 10 scans in 4
            // columns give the bounds 0, 2, 5, 7, 10, and the last is exactly end.
            bounds[static_cast<std::size_t>(i)] = first + (end - first) * i / columns;
        }
        return;
    }
    const TScan bucket = source.BucketScans();
    const double step = span / columns;
    const bool snap = bucket > 1 && step >= SnapColumns * static_cast<double>(bucket);
    for (int i = 0; i <= columns; ++i) {
        // Each bound is computed from start, not from the bound before, so rounding errors do not
        // add up across the plot.
        auto position = static_cast<TScan>(std::ceil(start + i * step - 1e-9));
        if (snap) {
            // Rounds to the nearest multiple of bucket: with 64 scans per bucket, 300 becomes (300
            // + 32) / 64 * 64 = 320.
            position = (position + bucket / 2) / bucket * bucket;
        }
        // Positions before the log or past its end collapse onto 0 or scans and leave empty
        // columns there. Rounding and clamping both keep the bounds in ascending order.
        bounds[static_cast<std::size_t>(i)] = std::clamp(position, TScan{0}, scans);
    }
}

// counts -> row, for one lane's scale.
struct TRowOf {
    double Offset;
    double Slope;
    // The map of TLaneFrame::YOf folded into one multiplication and one addition, as it runs for
    // every column or sample. It takes Value(1) as the size of a count, so it holds only while
    // Value is a plain scaling without an offset. For a lane from -10 to 10 with 101 rows from row
    // 0, Slope is -5 rows per unit and Offset 50: value 10 lands on row 0, value -10 on row 100.
    TRowOf(const TLaneFrame& lane, double valuePerCount) {
        const double rows = lane.Box.height() - 1;
        Slope = -rows / (lane.High - lane.Low) * valuePerCount;
        Offset = lane.Box.top() + lane.High / (lane.High - lane.Low) * rows;
    }
    // Higher counts give smaller row numbers. The result is not clamped to the lane's box.
    int operator()(double counts) const {
        return static_cast<int>(std::lround(Offset + Slope * counts));
    }
};

} // namespace

// Returns a fractional row, which the caller rounds. The height minus 1 puts High on the top row
// and Low on the bottom row, both inside the box.
double TLaneFrame::YOf(double value) const {
    return Box.top() + (High - value) / (High - Low) * (Box.height() - 1);
}

// The inverse of YOf. It needs a box more than one row high; Layout makes lanes of at least 4.
double TLaneFrame::ValueAt(double y) const {
    return High - (y - Box.top()) / (Box.height() - 1) * (High - Low);
}

const TLaneFrame* TPlotFrame::LaneAt(QPoint point) const {
    if (!Plot.contains(point)) {
        return nullptr; // a lane scrolled out of view is not there
    }
    for (const TLaneFrame& lane : Lanes) {
        if (lane.Box.contains(point)) {
            return &lane;
        }
    }
    return nullptr;
}

// Colours repeat after 16 channels: channel 17 looks like channel 1. The cast to unsigned comes
// before the remainder, so a negative number also gives an index within the table.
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

namespace {

// Three labels, the outer two at the lane's edges, a row between each.
int LeastLaneHeight(const QFontMetrics& label) {
    return 3 * label.height() + 4;
}

} // namespace

int TPlotRenderer::MinLaneHeight() {
    return LeastLaneHeight(QFontMetrics(LabelFont()));
}

int TPlotRenderer::HeightForLanes(QSize size, int lanes) {
    const int needed = RowsAbove(size) + lanes * (MinLaneHeight() + LaneGap) + RowsBelow;
    return std::max(size.height(), needed);
}

TPlotFrame TPlotRenderer::Layout(QSize size, TPlotModel& model, int laneScroll) {
    TPlotFrame frame = LayOut(size, model, laneScroll);
    const TMarginMetrics metrics;
    for (TLaneFrame& lane : frame.Lanes) {
        PlaceLabels(lane, frame, model, metrics);
    }
    return frame;
}

TPlotFrame TPlotRenderer::LayOut(QSize size, TPlotModel& model, int laneScroll) {
    TPlotFrame frame;
    frame.Size = size;
    const std::vector<int> lanes = model.VisibleLanes();
    const int count = static_cast<int>(lanes.size());

    // The left margin: the names' column as wide as the widest name or the
    // unit, then the value labels' as wide as the widest label a lane can
    // have (its range's middle within the full scale, its span twice the
    // full scale's at most, five decimals at most), so that the lanes keep
    // their place whatever the zoom.
    const TMarginMetrics margin;
    const QFontMetrics& metrics = margin.Label;
    const QFontMetrics& nameMetrics = margin.Name;
    int nameWidth = metrics.horizontalAdvance(model.Unit());
    for (const int lane : lanes) {
        nameWidth = std::max(nameWidth, nameMetrics.horizontalAdvance(
                                            ChannelName(model.Source()->ChannelNumber(lane))));
    }
    const int decimals = StepDecimals(model.LabelResolution());
    const int labelWidth = metrics.horizontalAdvance(
        FixedText(-(model.FullScale() + model.MaxLaneSpan() / 2), decimals));
    frame.NameLeft = NameLeft;
    frame.LabelLeft = NameLeft + nameWidth + ColumnGap;
    frame.LabelRight = frame.LabelLeft + labelWidth - 1;
    const int left = frame.LabelRight + 1 + LabelGap;

    const int width = std::max(size.width() - left - RightMargin, 16);
    int top = TopMargin;
    if (size.height() >= MinHeightForOverview) {
        frame.Overview = QRect(left, top, width, OverviewHeight);
        top += OverviewHeight + OverviewGap;
    }
    const int bottom = size.height() - RowsBelow;
    frame.Plot = QRect(left, top, width, std::max(bottom - top, 8));
    frame.Marks = QRect(left, frame.Plot.bottom() + 1, width, MarksHeight);
    frame.Axis = QRect(left, frame.Marks.bottom() + 1, width, AxisHeight);
    model.SetWidth(width);
    if (count == 0) {
        return frame;
    }

    // The lanes share the plot's rows; below their least height they keep it
    // and scroll.
    frame.LaneHeight = std::max(frame.Plot.height() / count - LaneGap, LeastLaneHeight(metrics));
    frame.LanesHeight = count * (frame.LaneHeight + LaneGap);
    frame.LaneScroll =
        std::clamp(laneScroll, 0, std::max(frame.LanesHeight - frame.Plot.height(), 0));
    for (int i = 0; i < count; ++i) {
        TLaneFrame lane;
        lane.Lane = lanes[static_cast<std::size_t>(i)];
        lane.Box =
            QRect(left, frame.Plot.top() - frame.LaneScroll + i * (frame.LaneHeight + LaneGap),
                  width, frame.LaneHeight);
        lane.Marks = QRect(left, lane.Box.bottom() + 1, width, LaneMarksHeight);
        const TValueRange range =
            model.LaneRange(lane.Lane).value_or(TValueRange{-model.FullScale(), model.FullScale()});
        lane.Low = range.Low;
        lane.High = range.High;
        frame.Lanes.push_back(std::move(lane));
    }
    return frame;
}

void TPlotRenderer::PlaceLabels(TLaneFrame& lane, const TPlotFrame& frame,
                                const TPlotModel& model) {
    PlaceLabels(lane, frame, model, TMarginMetrics());
}

void TPlotRenderer::PlaceLabels(TLaneFrame& lane, const TPlotFrame& frame, const TPlotModel& model,
                                const TMarginMetrics& margin) {
    const QFontMetrics& metrics = margin.Label;
    const int height = metrics.height();
    const QRect box = lane.Box;
    lane.Labels.clear();
    lane.Name = {ChannelName(model.Source()->ChannelNumber(lane.Lane)), {}, 0};
    lane.Name.Box =
        QRect(frame.NameLeft, box.top(), margin.Name.horizontalAdvance(lane.Name.Text), height);
    lane.Unit = {};
    if (box.height() >= 2 * height + 1) {
        lane.Unit = {model.Unit(),
                     QRect(frame.NameLeft, box.top() + height + 1,
                           metrics.horizontalAdvance(model.Unit()), height),
                     0};
    }
    const double span = lane.High - lane.Low;
    if (box.height() < height || !(span > 0)) {
        return;
    }
    const auto label = [&](double value, int decimals) {
        TLaneText text;
        text.Value = value;
        text.Text = FixedText(value, decimals);
        text.Box = LabelBox(static_cast<int>(std::lround(lane.YOf(value))),
                            metrics.horizontalAdvance(text.Text), lane, frame, height);
        return text;
    };
    const double pixelsPerValue = (box.height() - 1) / span;
    const int finest = NiceStepIndexAtLeast(model.LabelResolution());

    // Every multiple of the finest step whose labels are a good spacing
    // apart (one and a half labels at least: those moved inward at the
    // lane's edges then still clear their neighbours).
    const double spacing = std::max<double>(MinTickSpacingY, 1.5 * height + 1);
    const int every = std::max(NiceStepIndexAtLeast(spacing / pixelsPerValue), finest);
    const double everyStep = NiceStep(every);
    const std::vector<double> ticks = Ticks(lane.Low, lane.High, everyStep);
    if (ticks.size() >= 3) {
        for (const double value : ticks) {
            lane.Labels.push_back(label(value, StepDecimals(everyStep)));
        }
        return;
    }
    // Too few: three labels, the highest and lowest multiples of a step and
    // between them the roundest value near the middle, of the coarsest step
    // that has them apart.
    for (int index = every; index >= finest; --index) {
        const double step = NiceStep(index);
        const double first = std::ceil(lane.Low / step - 1e-9);
        const double last = std::floor(lane.High / step + 1e-9);
        if (last - first < 2) {
            continue;
        }
        const int decimals = StepDecimals(step);
        const TLaneText top = label(last * step, decimals);
        const TLaneText bottom = label(first * step, decimals);
        for (int round = every; round >= index; --round) {
            const double roundStep = NiceStep(round);
            const double centre = (lane.Low + lane.High) / 2 / roundStep;
            // The multiples of roundStep between the two, nearest the middle first.
            const double from = std::floor(first * step / roundStep + 1e-9) + 1;
            const double to = std::ceil(last * step / roundStep - 1e-9) - 1;
            for (const double k : {std::round(centre), std::floor(centre), std::ceil(centre)}) {
                if (k < from || k > to) {
                    continue;
                }
                std::vector<TLaneText> three = {top, label(k * roundStep, decimals), bottom};
                if (Apart(three)) {
                    lane.Labels = std::move(three);
                    return;
                }
            }
        }
    }
    // A lane lower than its least height: the one label nearest its middle.
    const double step = NiceStep(every);
    lane.Labels.push_back(
        label(std::round((lane.Low + lane.High) / 2 / step) * step, StepDecimals(step)));
}

TPlotFrame TPlotRenderer::Paint(QPainter& painter, QSize size, TPlotModel& model, int laneScroll) {
    // The labels are placed as each lane is drawn, once it is fitted; a lane
    // scrolled out of view keeps none.
    TPlotFrame frame = LayOut(size, model, laneScroll);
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
    // Scrolled lanes show within the plot's rows (and the margin beside them).
    painter.save();
    const QRect lanesRows(0, frame.Plot.top(), size.width(), frame.Plot.height());
    if (frame.Scrolls()) {
        painter.setClipRect(lanesRows);
    }
    for (TLaneFrame& lane : frame.Lanes) {
        if (lane.Box.bottom() >= lanesRows.top() && lane.Box.top() <= lanesRows.bottom()) {
            PaintLane(painter, lane, frame, model);
        }
    }
    painter.restore();
    PaintTimeAxis(painter, frame, model);
    PaintCursors(painter, frame, model);
    painter.restore();
    return frame;
}

// Only the strip's content is cached. The rectangle of the visible part moves with each pan or
// zoom and is drawn over the content every time.
void TPlotRenderer::PaintOverview(QPainter& painter, const TPlotFrame& frame,
                                  const TPlotModel& model) {
    const QRect box = frame.Overview;
    if (FCacheOverview) {
        // The key holds what the content is redrawn for; a growing log changes Scans and so renews
        // the image. Anything new that the content comes to depend on has to join the key.
        const TOverviewKey key{model.Source(), model.Scans(), box.size(), model.VisibleLanes()};
        if (!(key == FOverviewKey) || FOverview.isNull()) {
            // The pixels of a new QImage are uninitialised; PaintOverviewContent fills the whole
            // box before drawing on it.
            FOverview = QImage(box.size(), QImage::Format_RGB32);
            // This painter ends with the block, before the image is drawn below.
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
    // Rounded outwards, so the rectangle covers at least the visible part: with 1000 scans over
    // 712 inner pixels, a view from 250 to 500 runs from pixel 178 to 356. The minimum width of 2
    // below keeps a deep zoom into a long log visible.
    const int x0 = box.left() + 1 + static_cast<int>(std::floor(model.ViewStart() / scans * inner));
    const int x1 = box.left() + 1 + static_cast<int>(std::ceil(model.ViewEnd() / scans * inner));
    // Above the marks along the bottom, which keep their colours.
    const QRect part(x0, box.top(), std::max(x1 - x0, 2), box.height() - OverviewMarks - 1);
    QColor fill = ViewColour;
    fill.setAlpha(40);
    painter.fillRect(part, fill);
    painter.setPen(ViewColour);
    painter.setBrush(Qt::NoBrush);
    // With a one-pixel pen drawRect covers one pixel more than the rectangle's width and height,
    // hence the -1.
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
    // Columns as one-pixel-wide rectangles, as the lanes draw theirs.
    std::vector<QRect> lines;
    painter.save();
    painter.setPen(Qt::NoPen);
    for (const int lane : model.VisibleLanes()) {
        FColumns.resize(static_cast<std::size_t>(inner.width()));
        source.Envelope(lane, bounds, FColumns);
        lines.clear();
        for (int i = 0; i < inner.width(); ++i) {
            const TEnvelope& column = FColumns[static_cast<std::size_t>(i)];
            if (column.HasSamples) {
                const int top = rowOf(column.Max);
                lines.emplace_back(inner.left() + i, top, 1, rowOf(column.Min) - top + 1);
            }
        }
        painter.setBrush(ChannelColour(source.ChannelNumber(lane)));
        painter.drawRects(lines.data(), static_cast<int>(lines.size()));
    }
    painter.restore();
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

void TPlotRenderer::PaintLane(QPainter& painter, TLaneFrame& lane, const TPlotFrame& frame,
                              const TPlotModel& model) {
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
    // Its own zoom, else fitted to what it shows, else at full scale (as laid out).
    if (const auto range = model.LaneRange(lane.Lane)) {
        lane.Low = range->Low;
        lane.High = range->High;
    } else if (model.AutoScale() && any) {
        const TValueRange fitted = model.FittedRange(low, high);
        lane.Low = fitted.Low;
        lane.High = fitted.High;
    }
    PlaceLabels(lane, frame, model, FMargin);

    // Frame, grid and the scale.
    painter.setPen(GridColour);
    for (const double t : FTimeTicks) {
        const int x = box.left() + static_cast<int>(std::lround(model.XOf(t * model.Rate())));
        painter.drawLine(x, box.top(), x, box.bottom());
    }
    for (const TLaneText& label : lane.Labels) {
        const int y = static_cast<int>(std::lround(lane.YOf(label.Value)));
        painter.setPen(label.Value == 0 ? ZeroColour : GridColour);
        painter.drawLine(box.left(), y, box.right(), y);
        painter.setPen(TextColour);
        painter.drawText(label.Box, Qt::AlignRight | Qt::AlignVCenter, label.Text);
    }
    painter.setPen(FrameColour);
    painter.drawRect(box.adjusted(0, 0, -1, -1));

    const int channel = source.ChannelNumber(lane.Lane);
    const QColor colour = ChannelColour(channel);
    painter.save();
    painter.setFont(NameFont());
    painter.setPen(colour);
    painter.drawText(lane.Name.Box, Qt::AlignLeft | Qt::AlignVCenter, lane.Name.Text);
    painter.restore();
    if (!lane.Unit.Text.isEmpty()) {
        painter.setPen(FrameColour);
        painter.drawText(lane.Unit.Box, Qt::AlignLeft | Qt::AlignVCenter, lane.Unit.Text);
    }

    // The signal.
    const TRowOf rowOf(lane, model.Value(1));
    painter.setPen(colour);
    if (sampleByScan) {
        painter.save();
        // Within the plot's rows too, where the lanes scroll.
        painter.setClipRect(box.intersected(frame.Plot));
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
    // The channel's own marks, under the lane's frame, where they hide no
    // sample.
    const QRect strip = lane.Marks;
    for (int i = 0; i < columns; ++i) {
        const TMarks marks = FColumns[static_cast<std::size_t>(i)].Marks;
        if (marks != 0) {
            painter.fillRect(QRect(strip.left() + i, strip.top(), 1, strip.height()),
                             MarkColour(marks));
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
    painter.drawText(QRect(0, axis.top() + 3, axis.left() - LabelGap, axis.height() - 3),
                     Qt::AlignRight | Qt::AlignTop, QStringLiteral("time, s"));
}

void TPlotRenderer::PaintCursors(QPainter& painter, const TPlotFrame& frame,
                                 const TPlotModel& model) {
    // B is drawn after A and covers it where both are on the same scan.
    for (const TCursor which : {TCursor::A, TCursor::B}) {
        const auto scan = model.Cursor(which);
        if (!scan) {
            continue;
        }
        const QColor colour = CursorColour(which);
        const double scans = std::max(static_cast<double>(model.Scans()), TPlotModel::MinSpan);
        // The overview shows a cursor anywhere in the log, also when the test further down leaves
        // it out of the lanes.
        if (!frame.Overview.isEmpty()) {
            const int x =
                frame.Overview.left() + 1 +
                static_cast<int>(static_cast<double>(*scan) / scans * (frame.Overview.width() - 2));
            painter.setPen(colour);
            painter.drawLine(x, frame.Overview.top() + 1, x, frame.Overview.bottom() - 1);
        }
        const double x = model.XOf(static_cast<double>(*scan));
        // Half a pixel of tolerance, because x is rounded next: -0.4 still belongs to column 0,
        // and in a plot 714 wide 713.4 belongs to column 713.
        if (x < -0.5 || x > frame.Plot.width() - 0.5) {
            continue;
        }
        const int px = frame.Plot.left() + static_cast<int>(std::lround(x));
        painter.setPen(QPen(colour, 1, Qt::DashLine));
        painter.drawLine(px, frame.Plot.top(), px, frame.Marks.bottom());
        const QString name = which == TCursor::A ? QStringLiteral("A") : QStringLiteral("B");
        // The label sits in the gap below the overview and touches the plot's first row: with the
        // plot at row 60 it takes rows 50 to 60. Without an overview the plot starts at row 6, and
        // the label is held at row 0 and covers the top of the first lane.
        const QRect label(px - 6, std::max(frame.Plot.top() - 10, 0), 12, 11);
        painter.fillRect(label, colour);
        painter.setPen(Qt::white);
        painter.drawText(label, Qt::AlignCenter, name);
    }
}

} // namespace logview
