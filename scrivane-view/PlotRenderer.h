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
#include <QImage>
#include <QRect>
#include <QSize>

#include <optional>
#include <vector>

class QPainter;

namespace logview {

// Where a lane is and which values its top and bottom rows show.
struct TLaneFrame {
    int Lane = 0;
    QRect Box;
    double Low = -1; // the value of the bottom row
    double High = 1; // the value of the top row
    double YOf(double value) const;
    double ValueAt(double y) const;
};

// The geometry of one drawn frame, for finding what is under the pointer.
struct TPlotFrame {
    QSize Size;
    QRect Overview; // the whole log
    QRect Plot;     // the lanes' columns: x from Plot.left() is the model's x
    QRect Marks;    // the marks under the lanes
    QRect Axis;     // time labels
    std::vector<TLaneFrame> Lanes;
    // The lane under a point, if any.
    const TLaneFrame* LaneAt(QPoint point) const;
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

    // The frame's geometry for a size; sets the model's width to the plot's.
    static TPlotFrame Layout(QSize size, TPlotModel& model);
    // Draws a frame filling size (from 0, 0) and returns its geometry.
    TPlotFrame Paint(QPainter& painter, QSize size, TPlotModel& model);

    // The overview strip of a window is kept as an image until the log, the
    // lanes or the size change; an export draws it anew as lines.
    void SetCacheOverview(bool on) { FCacheOverview = on; }

private:
    void PaintOverview(QPainter& painter, const TPlotFrame& frame, const TPlotModel& model);
    void PaintOverviewContent(QPainter& painter, QRect box, const TPlotModel& model);
    void PaintLane(QPainter& painter, TLaneFrame& lane, const TPlotModel& model);
    void PaintTimeAxis(QPainter& painter, const TPlotFrame& frame, const TPlotModel& model);
    void PaintCursors(QPainter& painter, const TPlotFrame& frame, const TPlotModel& model);

    bool FCacheOverview = false;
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
