// The drawing: a known signal's extremes land on the rows its lane's scale
// gives them, at every zoom; marks show at every zoom; hidden channels have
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

TDrawn Draw(TPlotModel& model, QSize size = FrameSize) {
    TDrawn drawn{QImage(size, QImage::Format_RGB32), {}};
    QPainter painter(&drawn.Image);
    TPlotRenderer renderer;
    drawn.Frame = renderer.Paint(painter, size, model);
    return drawn;
}

// The first and last row of a column range of a box that hold the colour.
struct TRows {
    std::optional<int> Top;
    std::optional<int> Bottom;
};
TRows RowsOf(const QImage& image, QRect box, QColor colour, int fromX, int toX) {
    TRows rows;
    for (int y = box.top(); y <= box.bottom(); ++y) {
        for (int x = fromX; x <= toX; ++x) {
            if (image.pixelColor(x, y) == colour) {
                rows.Top = rows.Top.value_or(y);
                rows.Bottom = y;
                break;
            }
        }
    }
    return rows;
}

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
    for (TScan scan = 991; scan < 1'010; ++scan) {
        const int x = drawn.Frame.Plot.left() +
                      static_cast<int>(std::lround(model.XOf(static_cast<double>(scan))));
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
    const double volts = 5.0 / 32768;
    EXPECT_LT(lane.Low, -100 * volts);
    EXPECT_GT(lane.High, 300 * volts);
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
        EXPECT_LE(red_columns.back() - red_columns.front(), 2);

        // The overview shows it too, along its bottom.
        const QRect overview = drawn.Frame.Overview;
        int seen = 0;
        for (int ox = overview.left(); ox <= overview.right(); ++ox) {
            seen += drawn.Image.pixelColor(ox, overview.bottom() - 2) == red ? 1 : 0;
        }
        EXPECT_EQ(seen, 1);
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
    EXPECT_EQ(drawn.Frame.Lanes[0].Lane, 1);
    EXPECT_FALSE(RowsOf(drawn.Image, drawn.Frame.Plot, ChannelColour(0), drawn.Frame.Plot.left(),
                        drawn.Frame.Plot.right())
                     .Top);

    model.SetLaneVisible(1, false);
    EXPECT_TRUE(Draw(model).Frame.Lanes.empty());
    TPlotModel empty;
    EXPECT_TRUE(Draw(empty).Frame.Lanes.empty());
}

} // namespace
