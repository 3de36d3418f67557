// Drawing what a TPlotModel shows into any QPainter (a window, a PNG image,
// an SVG file): the overview strip of the whole log with the visible part,
// one lane per shown channel with its value axis, the shared time axis with
// the log's marks, and the cursors.
//
// Each lane draws, per pixel column, one vertical line from the lowest to
// the highest sample of the column (joined to the column before, so that a
// step is drawn whole); with fewer than about one sample per pixel, lines
// between the samples and, where there is room, the samples as dots.
#pragma once

#include "PlotModel.h"

#include <QColor>
#include <QFontMetrics>
#include <QImage>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

class QPainter;

namespace logview {

// A text drawn beside a lane (its name, its unit, a value of its scale) and
// the box it fills.
struct TLaneText {
    QString Text;
    QRect Box;
    double Value = 0; // of a value label: the value of its row
};

// Where a lane is and which values its top and bottom rows show.
struct TLaneFrame {
    int Lane = 0;
    QRect Box;                     // the signal's rows and columns, framed
    QRect Marks;                   // the lane's own marks, just under its frame
    double Low = -1;               // the value of the bottom row
    double High = 1;               // the value of the top row
    TLaneText Name;                // "Ch8", in the names' column
    TLaneText Unit;                // "V" under it (empty where the lane has no room)
    std::vector<TLaneText> Labels; // the scale: round values, on their rows
    double YOf(double value) const;
    double ValueAt(double y) const;
    TValueRange Range() const { return {Low, High}; }
};

// The geometry of one drawn frame, for finding what is under the pointer.
struct TPlotFrame {
    QSize Size;
    QRect Overview; // the whole log
    QRect Plot;     // the lanes' columns: x from Plot.left() is the model's x;
                    // its rows show the lanes, scrolled when they do not fit
    QRect Marks;    // the marks under the lanes
    QRect Axis;     // time labels
    // The left margin's columns: the lanes' names and units from NameLeft,
    // the value labels right-aligned up to LabelRight.
    int NameLeft = 0;
    int LabelLeft = 0;
    int LabelRight = 0;
    int LaneHeight = 0;  // each lane's box
    int LanesHeight = 0; // all lanes with their marks and gaps
    int LaneScroll = 0;  // rows of the lanes scrolled out above Plot
    std::vector<TLaneFrame> Lanes;
    // Whether the lanes are taller than Plot (a scroll bar shows the rest).
    bool Scrolls() const { return LanesHeight > Plot.height(); }
    // The lane under a point, if any (among the rows shown).
    const TLaneFrame* LaneAt(QPoint point) const;
};

// The fonts of the left margin: the value labels' and the lanes' names'.
struct TMarginMetrics {
    TMarginMetrics();
    QFontMetrics Label;
    QFontMetrics Name;
};

// Colours: a channel's (by its number), a mark kind's, a cursor's.
QColor ChannelColour(int channelNumber);
QColor MarkColour(TMarks marks); // of the most important kind among marks
QColor CursorColour(TCursor which);
// The name of the most important mark kind among marks ("invalid word", ...).
QString MarkName(TMarks marks);

class TPlotRenderer {
public:
    // Below this many scans per pixel, samples are drawn one by one.
    static constexpr double SampleZoom = 1.0;
    // Dots on the samples from this many pixels between samples.
    static constexpr double DotSpacing = 5.0;

    // The least height of a lane: three value labels one above the other.
    static int MinLaneHeight();
    // The least frame height, from size's, that shows `lanes` lanes whole,
    // each MinLaneHeight() high or more.
    static int HeightForLanes(QSize size, int lanes);

    // The frame's geometry for a size, the lanes scrolled by laneScroll rows
    // (kept within what there is to scroll); sets the model's width to the
    // plot's. Lanes at their full scale or their own zoom.
    static TPlotFrame Layout(QSize size, TPlotModel& model, int laneScroll = 0);
    // A lane's name, unit and value labels for its Low and High: round
    // values on their rows, every box within the lane's rows and its column
    // of the margin, none over another; three at least in a lane of
    // MinLaneHeight() or more.
    static void PlaceLabels(TLaneFrame& lane, const TPlotFrame& frame, const TPlotModel& model);
    // Draws a frame filling size (from 0, 0) and returns its geometry.
    TPlotFrame Paint(QPainter& painter, QSize size, TPlotModel& model, int laneScroll = 0);

    // The overview strip of a window is kept as an image until the log, the
    // lanes or the size change; an export draws it anew as lines.
    void SetCacheOverview(bool on) { FCacheOverview = on; }

private:
    // The frame without its labels.
    static TPlotFrame LayOut(QSize size, TPlotModel& model, int laneScroll);
    static void PlaceLabels(TLaneFrame& lane, const TPlotFrame& frame, const TPlotModel& model,
                            const TMarginMetrics& margin);
    void PaintOverview(QPainter& painter, const TPlotFrame& frame, const TPlotModel& model);
    void PaintOverviewContent(QPainter& painter, QRect box, const TPlotModel& model);
    void PaintLane(QPainter& painter, TLaneFrame& lane, const TPlotFrame& frame,
                   const TPlotModel& model);
    void PaintTimeAxis(QPainter& painter, const TPlotFrame& frame, const TPlotModel& model);
    void PaintCursors(QPainter& painter, const TPlotFrame& frame, const TPlotModel& model);

    bool FCacheOverview = false;
    TMarginMetrics FMargin;
    struct TOverviewKey {
        const TViewSource* Source = nullptr;
        TScan Scans = -1;
        QSize Size;
        std::vector<int> Lanes;
        bool operator==(const TOverviewKey&) const = default;
    };
    TOverviewKey FOverviewKey;
    QImage FOverview;
    // Reused between frames: the column bounds of the visible part, the
    // time ticks, a lane's columns or samples, the marks' columns.
    std::vector<TScan> FBounds;
    std::vector<double> FTimeTicks;
    std::vector<TEnvelope> FColumns;
    std::vector<TMarks> FMarkColumns;
    std::vector<TSample> FSamples;
};

} // namespace logview
