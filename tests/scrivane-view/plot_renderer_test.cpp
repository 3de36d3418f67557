// The drawing: a known signal's extremes land on the rows its lane's scale
// gives them, at every zoom and at a lane's own zoom; marks show at every
// zoom and hide no sample; lanes that do not fit scroll; hidden channels have
// no lane.
#include "PlotRenderer.h"
#include "ViewLogs.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <optional>

namespace {

using namespace logview;
using namespace viewtest;

const QSize FrameSize(1000, 600);

struct TDrawn {
    QImage Image;
    TPlotFrame Frame;
};

TDrawn Draw(TPlotModel& model, QSize size = FrameSize, int laneScroll = 0) {
    TDrawn drawn{QImage(size, QImage::Format_RGB32), {}};
    QPainter painter(&drawn.Image);
    TPlotRenderer renderer;
    drawn.Frame = renderer.Paint(painter, size, model, laneScroll);
    return drawn;
}

// The first and last row of a column range of a box that hold the colour.
struct TRows {
    // Both stay empty when the colour is nowhere in the range; one hit sets both.
    std::optional<int> Top;
    std::optional<int> Bottom;
};
// Only exact matches count, so a blended pixel is not a hit. fromX and toX are both included,
// which lets one column be asked for with x, x.
TRows RowsOf(const QImage& image, QRect box, QColor colour, int fromX, int toX) {
    TRows rows;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = fromX; x <= toX; ++x) {
            if (image.pixelColor(x, y) == colour) {
                // value_or keeps the first hit, while Bottom moves on with each later one.
                rows.Top = rows.Top.value_or(y);
                rows.Bottom = y;
                break;
            }
        }
    }
    return rows;
}

// Rounds to the nearest row; the tests expect the renderer to put a value on exactly this pixel
// row.
int Row(const TLaneFrame& lane, double value) {
    return static_cast<int>(std::lround(lane.YOf(value)));
}

// A square wave of +-2.5 V (16384 counts at range 1) with a period of 1000
// scans on channel 0, noise on channel 8.
std::unique_ptr<TMemorySource> SquareLog() {
    const TSignal square = Square(1'000, -16'384, 16'384);
    const TSignal noise = Noise(5);
    return MakeLog(2, 100'000, [&](int lane, TScan scan) {
        return lane == 0 ? square(0, scan) : noise(1, scan);
    });
}

TEST(PlotRenderer, SquareWaveExtremesOnTheirRowsAtEveryZoom) {
    // Even the narrowest range, 70,100 to 72,100, covers two periods of 1,000 scans, so both
    // extremes are on show at each zoom.
    const struct {
        const char* Zoom;
        double First;
        double Last;
    } zooms[] = {
        {"whole log", 0, 100'000},
        {"100 scans a pixel", 20'000, 20'000 + 100'000.0 * 1'000 / 1'000},
        {"10 scans a pixel", 50'000, 60'000},
        {"2 scans a pixel", 70'100, 72'100},
    };
    TPlotModel model(SquareLog());
    // With auto scale off the lane keeps the fixed scale of +-5 V checked below, so the expected
    // rows do not depend on the data in view.
    model.SetAutoScale(false);
    const QColor colour = ChannelColour(0);
    for (const auto& zoom : zooms) {
        SCOPED_TRACE(zoom.Zoom);
        TPlotRenderer::Layout(FrameSize, model);
        model.ZoomTo(zoom.First, zoom.Last);
        const TDrawn drawn = Draw(model);
        const TLaneFrame& lane = drawn.Frame.Lanes.at(0);
        ASSERT_EQ(lane.Lane, 0);
        EXPECT_DOUBLE_EQ(lane.High, 5.0);
        EXPECT_DOUBLE_EQ(lane.Low, -5.0);
        const QRect box = lane.Box;
        const TRows rows = RowsOf(drawn.Image, box, colour, box.left() + 1, box.right() - 1);
        EXPECT_EQ(rows.Top, Row(lane, 2.5));
        EXPECT_EQ(rows.Bottom, Row(lane, -2.5));
        // Each column shows a level; none leaves a gap or a stray row.
        for (int x = box.left() + 1; x < box.right(); ++x) {
            const TRows column = RowsOf(drawn.Image, box, colour, x, x);
            ASSERT_TRUE(column.Top) << "column " << x;
            // Between edges a column holds one level only: at 10 scans a pixel, half a period is
            // about 50 columns. So either extreme will do, while a trace lying wholly between the
            // two rows fails.
            EXPECT_TRUE(*column.Top == Row(lane, 2.5) || *column.Bottom == Row(lane, -2.5))
                << "column " << x;
        }
    }
}

TEST(PlotRenderer, SamplesAsDotsAtTheSingleSampleZoom) {
    TPlotModel model(SquareLog());
    model.SetAutoScale(false);
    TPlotRenderer::Layout(FrameSize, model);
    model.ZoomTo(990, 1'010); // 20 scans across: 46 pixels a sample
    const TDrawn drawn = Draw(model);
    const TLaneFrame& lane = drawn.Frame.Lanes.at(0);
    // The scans at both ends of the range, 990 and 1,010, are left out, as their dots sit on the
    // plot's edge.
    for (TScan scan = 991; scan < 1'010; ++scan) {
        const int x = drawn.Frame.Plot.left() +
                      static_cast<int>(std::lround(model.XOf(static_cast<double>(scan))));
        // The wave steps up at scan 1,000, in mid-range, so both levels are checked.
        const double volts = scan < 1'000 ? -2.5 : 2.5;
        EXPECT_EQ(drawn.Image.pixelColor(x, Row(lane, volts)), ChannelColour(0)) << "scan " << scan;
    }
}

TEST(PlotRenderer, AutoScaleFitsTheLaneToWhatItShows) {
    TPlotModel model(MakeLog(1, 10'000, [](int, TScan scan) {
        return TSample{static_cast<std::int16_t>(scan % 2 == 0 ? -100 : 300), true};
    }));
    ASSERT_TRUE(model.AutoScale());
    const TDrawn drawn = Draw(model);
    const TLaneFrame& lane = drawn.Frame.Lanes.at(0);
    // Volts per count at range 1: 300 counts are about 0.046 V.
    const double volts = 5.0 / 32768;
    EXPECT_LT(lane.Low, -100 * volts);
    EXPECT_GT(lane.High, 300 * volts);
    // The signal spans 400 counts, so the margins above and below it must together stay under 100.
    EXPECT_LT(lane.High - lane.Low, 500 * volts);
    const QRect box = lane.Box;
    const TRows rows = RowsOf(drawn.Image, box, ChannelColour(0), box.left() + 1, box.right() - 1);
    EXPECT_EQ(rows.Top, Row(lane, 300 * volts));
    EXPECT_EQ(rows.Bottom, Row(lane, -100 * volts));
    EXPECT_LT(*rows.Top - box.top(), box.height() / 10);
    EXPECT_LT(box.bottom() - *rows.Bottom, box.height() / 10);
}

TEST(PlotRenderer, OneInvalidWordIsSeenAtEveryZoom) {
    constexpr TScan Invalid = 654'321;
    TPlotModel model(MakeLog(1, 1'000'000, Square(64, -100, 100), [](TScan scan) -> TMarks {
        return scan == Invalid ? mkInvalid : TMarks{0};
    }));
    const QColor red = MarkColour(mkInvalid);
    const struct {
        const char* Zoom;
        double Span;
    } zooms[] = {{"whole log", 1e6}, {"middle", 5e4}, {"samples", 40}};
    for (const auto& zoom : zooms) {
        SCOPED_TRACE(zoom.Zoom);
        TPlotRenderer::Layout(FrameSize, model);
        // Puts the invalid scan a third of the way across: a span of 40 runs from about 654,307.7
        // to 654,347.7.
        model.ZoomTo(Invalid - zoom.Span / 3, Invalid + zoom.Span * 2 / 3);
        const TDrawn drawn = Draw(model);
        const QRect marks = drawn.Frame.Marks;
        const int y = marks.top() + marks.height() / 2;
        std::vector<int> red_columns;
        for (int x = marks.left(); x <= marks.right(); ++x) {
            if (drawn.Image.pixelColor(x, y) == red) {
                red_columns.push_back(x);
            }
        }
        ASSERT_FALSE(red_columns.empty());
        const double x = marks.left() + model.XOf(static_cast<double>(Invalid));
        EXPECT_LE(std::fabs(red_columns.front() - x), 1.5);
        // The mark stays at most three columns wide, even where a single sample covers some 20
        // pixels.
        EXPECT_LE(red_columns.back() - red_columns.front(), 2);

        // The overview shows it too, along its bottom.
        const QRect overview = drawn.Frame.Overview;
        int seen = 0;
        for (int ox = overview.left(); ox <= overview.right(); ++ox) {
            seen += drawn.Image.pixelColor(ox, overview.bottom() - 2) == red ? 1 : 0;
        }
        // Exactly one column at each zoom of the plot.
        EXPECT_EQ(seen, 1);
    }
}

TEST(PlotRenderer, ALanesOwnMarksHideNoSample) {
    // A signal along the lane's bottom rows at full scale, one invalid word.
    constexpr TScan Invalid = 50'000;
    TPlotModel model(MakeLog(1, 100'000, Square(2, -32'768, -32'000), [](TScan scan) -> TMarks {
        return scan == Invalid ? mkInvalid : TMarks{0};
    }));
    model.SetAutoScale(false);
    const TDrawn drawn = Draw(model);
    const QRect box = drawn.Frame.Lanes.at(0).Box;
    const QColor red = MarkColour(mkInvalid);
    const int lowest = Row(drawn.Frame.Lanes[0], -5.0);
    std::vector<int> under; // the columns marked under the lane
    for (int x = box.left(); x <= box.right(); ++x) {
        for (int y = box.top(); y <= box.bottom(); ++y) {
            ASSERT_NE(drawn.Image.pixelColor(x, y), red) << "over the lane at " << x << "," << y;
        }
        if (drawn.Image.pixelColor(x, box.bottom() + 2) == red) {
            under.push_back(x);
        }
    }
    ASSERT_EQ(under.size(), 1u);
    EXPECT_LE(std::fabs(under[0] - box.left() - model.XOf(static_cast<double>(Invalid))), 1);
    EXPECT_EQ(drawn.Image.pixelColor(under[0], lowest), ChannelColour(0))
        << "the samples of the marked column are drawn";
}

TEST(PlotRenderer, LanesThatDoNotFitScrollWithinTheirRows) {
    TPlotModel model(MakeLog(16, 10'000, Noise(3)));
    const TPlotFrame top = TPlotRenderer::Layout(FrameSize, model);
    ASSERT_TRUE(top.Scrolls());
    EXPECT_EQ(top.LaneHeight, TPlotRenderer::MinLaneHeight());
    EXPECT_EQ(top.Lanes.front().Box.top(), top.Plot.top());
    EXPECT_EQ(top.LaneAt(top.Lanes.back().Box.center()), nullptr) << "out of view";

    // Scrolled as far as it goes: the last lane and its marks at the bottom.
    const TDrawn drawn = Draw(model, FrameSize, 1'000'000);
    const TPlotFrame& frame = drawn.Frame;
    EXPECT_EQ(frame.LaneScroll, frame.LanesHeight - frame.Plot.height());
    EXPECT_LE(frame.Lanes.back().Marks.bottom(), frame.Plot.bottom());
    EXPECT_GE(frame.Lanes.back().Box.top(), frame.Plot.top());
    EXPECT_EQ(frame.LaneAt(frame.Lanes.back().Box.center())->Lane, 15);
    EXPECT_LT(frame.Lanes.front().Box.bottom(), frame.Plot.top());
    // Nothing of the lanes scrolled out is drawn above the plot's rows,
    // in the lanes' columns or in the margin.
    for (int x = 0; x < FrameSize.width(); ++x) {
        ASSERT_EQ(drawn.Image.pixelColor(x, frame.Plot.top() - 1), QColor(255, 255, 255))
            << "column " << x;
    }
    // The lanes fit a frame as high as HeightForLanes gives.
    const int height = TPlotRenderer::HeightForLanes(FrameSize, 16);
    EXPECT_FALSE(TPlotRenderer::Layout(QSize(FrameSize.width(), height), model).Scrolls());
    EXPECT_TRUE(TPlotRenderer::Layout(QSize(FrameSize.width(), height - 1), model).Scrolls());
}

TEST(PlotRenderer, ALaneZoomedByHandShowsItsOwnRange) {
    TPlotModel model(SquareLog()); // +-2.5 V on channel 0
    for (const bool autoScale : {false, true}) {
        SCOPED_TRACE(autoScale ? "auto-scaled" : "full scale");
        model.SetAutoScale(autoScale);
        model.ResetLaneZoom();
        model.ZoomLane(0, {-5, 5}, 0, 1.6); // +-3.125 V
        const TDrawn drawn = Draw(model);
        const TLaneFrame& lane = drawn.Frame.Lanes.at(0);
        EXPECT_DOUBLE_EQ(lane.High, 3.125);
        EXPECT_DOUBLE_EQ(lane.Low, -3.125);
        const QRect box = lane.Box;
        const TRows rows =
            RowsOf(drawn.Image, box, ChannelColour(0), box.left() + 1, box.right() - 1);
        EXPECT_EQ(rows.Top, Row(lane, 2.5));
        EXPECT_EQ(rows.Bottom, Row(lane, -2.5));
        // The other lane keeps the common scale.
        EXPECT_EQ(drawn.Frame.Lanes.at(1).High == 5.0, !autoScale);
    }
}

// Every kind of mark has a colour and a name of its own, and shows in the
// strip where it is.
TEST(PlotRenderer, EveryMarkKindShowsInItsOwnColour) {
    constexpr TScan Marked = 400'000;
    std::vector<QColor> colours;
    std::vector<QString> names;
    for (int k = 0; k < MarkKinds; ++k) {
        const auto kind = static_cast<TMarks>(1u << k);
        SCOPED_TRACE(MarkName(kind).toStdString());
        colours.push_back(MarkColour(kind));
        names.push_back(MarkName(kind));
        EXPECT_FALSE(names.back().isEmpty());
        TPlotModel model(MakeLog(1, 1'000'000, Square(64, -100, 100),
                                 [kind](TScan scan) { return scan == Marked ? kind : TMarks{0}; }));
        TPlotRenderer::Layout(FrameSize, model);
        const TDrawn drawn = Draw(model);
        const QRect marks = drawn.Frame.Marks;
        const int x = marks.left() + static_cast<int>(model.XOf(static_cast<double>(Marked)));
        int seen = 0;
        for (int dx = -1; dx <= 1; ++dx) {
            seen +=
                drawn.Image.pixelColor(x + dx, marks.top() + marks.height() / 2) == colours.back()
                    ? 1
                    : 0;
        }
        EXPECT_GT(seen, 0);
    }
    for (std::size_t a = 0; a < colours.size(); ++a) {
        for (std::size_t b = a + 1; b < colours.size(); ++b) {
            EXPECT_NE(colours[a], colours[b]) << names[a].toStdString();
            EXPECT_NE(names[a], names[b]);
        }
    }
}

TEST(PlotRenderer, HiddenChannelsHaveNoLane) {
    TPlotModel model(SquareLog());
    model.SetLaneVisible(0, false);
    const TDrawn drawn = Draw(model);
    ASSERT_EQ(drawn.Frame.Lanes.size(), 1u);
    // Lane is the model's number, not the position in the list, so the remaining entry still says
    // 1.
    EXPECT_EQ(drawn.Frame.Lanes[0].Lane, 1);
    // Searches the whole plot, because a hidden channel has no box of its own to look in.
    EXPECT_FALSE(RowsOf(drawn.Image, drawn.Frame.Plot, ChannelColour(0), drawn.Frame.Plot.left(),
                        drawn.Frame.Plot.right())
                     .Top);

    model.SetLaneVisible(1, false);
    EXPECT_TRUE(Draw(model).Frame.Lanes.empty());
    // A model without a log must draw too, with no lanes.
    TPlotModel empty;
    EXPECT_TRUE(Draw(empty).Frame.Lanes.empty());
}

} // namespace
