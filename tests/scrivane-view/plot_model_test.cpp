// The view model: zoom, pan and the other moves keep the right part of the
// log in view; a lane's own vertical zoom stays within its bounds; cursors
// measure through the log's interface; following keeps the newest data at
// the right edge and survives a cut.
#include "PlotModel.h"
#include "ViewLogs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace {

using namespace logview;
using namespace viewtest;

constexpr int Width = 1000;

class PlotModel : public testing::Test {
protected:
    // A log of 100,000 scans at 1 kHz, shown whole over 1000 pixels.
    void Open(TScan scans = 100'000, const TMarkAt& marks = {}) {
        auto log = MakeLog(2, scans, Square(100, -1000, 1000), marks);
        Log = log.get();
        Model.SetSource(std::move(log));
        Model.SetWidth(Width);
        Model.SetFollowing(false);
    }

    TPlotModel Model;
    TMemorySource* Log = nullptr;
};

TEST_F(PlotModel, WheelZoomKeepsTheScanUnderThePointer) {
    Open();
    const struct {
        double X;
        double Factor;
    } cases[] = {{0, 2}, {250, 4}, {999, 10}, {500, 1.25}, {10, 0.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "x " << c.X << ", factor " << c.Factor);
        Model.ZoomAt(500, 8); // from a view that has room on both sides
        const double before = Model.ScanAt(c.X);
        const double span = Model.ViewSpan();
        Model.ZoomAt(c.X, c.Factor);
        EXPECT_NEAR(Model.ViewSpan(), span / c.Factor, 1e-6);
        EXPECT_NEAR(Model.ScanAt(c.X), before, 1e-6);
        Model.ShowAll();
    }
}

TEST_F(PlotModel, ZoomStopsAtASampleScaleAndAtTheWholeLog) {
    Open();
    Model.ZoomAt(300, 1e9);
    EXPECT_EQ(Model.ViewSpan(), TPlotModel::MinSpan);
    Model.ZoomAt(300, 1e-9);
    EXPECT_EQ(Model.ViewSpan(), 100'000);
    EXPECT_EQ(Model.ViewStart(), 0);

    // A log shorter than the deepest zoom is shown from its start.
    Open(3);
    EXPECT_EQ(Model.ViewSpan(), TPlotModel::MinSpan);
    EXPECT_EQ(Model.ViewStart(), 0);
}

TEST_F(PlotModel, PanAndKeysMoveWithinTheLog) {
    Open();
    Model.ZoomTo(40'000, 50'000);
    EXPECT_DOUBLE_EQ(Model.ViewStart(), 40'000);
    EXPECT_DOUBLE_EQ(Model.ViewSpan(), 10'000);
    EXPECT_DOUBLE_EQ(Model.ScansPerPixel(), 10);

    Model.PanPixels(100); // the signal moves right: earlier scans come in
    EXPECT_DOUBLE_EQ(Model.ViewStart(), 39'000);
    Model.PanFraction(0.5);
    EXPECT_DOUBLE_EQ(Model.ViewStart(), 44'000);
    Model.PanPixels(1e9);
    EXPECT_EQ(Model.ViewStart(), 0);
    Model.PanFraction(1e6);
    EXPECT_EQ(Model.ViewEnd(), 100'000);
    Model.GoToStart();
    EXPECT_EQ(Model.ViewStart(), 0);
    EXPECT_DOUBLE_EQ(Model.ViewSpan(), 10'000);
    Model.GoToEnd();
    EXPECT_EQ(Model.ViewEnd(), 100'000);

    Model.GoToTime(30.0); // seconds at 1 kHz
    EXPECT_DOUBLE_EQ(Model.ViewStart() + Model.ViewSpan() / 2, 30'000);
    Model.ZoomTo(500, 501); // a box narrower than the deepest zoom
    EXPECT_EQ(Model.ViewSpan(), TPlotModel::MinSpan);
    EXPECT_DOUBLE_EQ(Model.ViewStart() + Model.ViewSpan() / 2, 500.5);
    Model.ShowAll();
    EXPECT_EQ(Model.ViewStart(), 0);
    EXPECT_EQ(Model.ViewSpan(), 100'000);
}

TEST_F(PlotModel, JumpsFromMarkToMark) {
    Open(100'000, [](TScan scan) -> TMarks {
        return scan == 10 || scan == 20 || scan == 60'000 ? mkInvalid : 0;
    });
    Model.ZoomTo(0, 1'000);
    Model.GoToStart();
    // From the log's start the first mark is the next one, though the marks
    // near the start cannot be put in the middle; the jumps visit each one
    // in turn.
    ASSERT_TRUE(Model.GoToNextMark());
    EXPECT_EQ(Model.ViewStart(), 0);
    ASSERT_TRUE(Model.GoToNextMark());
    ASSERT_TRUE(Model.GoToNextMark());
    EXPECT_DOUBLE_EQ(Model.ViewStart() + Model.ViewSpan() / 2, 60'000);
    EXPECT_FALSE(Model.GoToNextMark());
    ASSERT_TRUE(Model.GoToPreviousMark());
    EXPECT_EQ(Model.ViewStart(), 0);
    ASSERT_TRUE(Model.GoToPreviousMark());
    EXPECT_FALSE(Model.GoToPreviousMark());
}

TEST_F(PlotModel, CursorsMeasureBetweenThemselves) {
    // Lane 0 counts 0, 1, 2, ... 999; lane 1 a square wave of +-1000 counts
    // with an invalid sample at scan 150. Range 1: 5 V full scale.
    auto log = MakeLog(2, 1'000, [](int lane, TScan scan) {
        if (lane == 0) {
            return TSample{static_cast<std::int16_t>(scan), true};
        }
        return TSample{static_cast<std::int16_t>(scan % 100 < 50 ? 1000 : -1000), scan != 150};
    });
    Model.SetSource(std::move(log));
    Model.SetWidth(Width);
    const double volts = 5.0 / 32768;

    Model.SetCursorAt(TCursor::A, 100.4); // one scan per pixel: scan 100
    Model.SetCursor(TCursor::B, 199);
    const TCursorReadout readout = Model.CursorReadout();
    EXPECT_DOUBLE_EQ(*readout.TimeA, 0.100);
    EXPECT_DOUBLE_EQ(*readout.TimeB, 0.199);
    EXPECT_NEAR(*readout.Delta, 0.099, 1e-12);
    EXPECT_NEAR(*readout.Frequency, 1 / 0.099, 1e-9);
    ASSERT_EQ(readout.Lanes.size(), 2u);

    const TLaneReadout& ramp = readout.Lanes[0];
    EXPECT_DOUBLE_EQ(*ramp.AtA, 100 * volts);
    EXPECT_DOUBLE_EQ(*ramp.AtB, 199 * volts);
    EXPECT_EQ(ramp.Count, 100); // both cursors' scans included
    EXPECT_DOUBLE_EQ(ramp.Min, 100 * volts);
    EXPECT_DOUBLE_EQ(ramp.Max, 199 * volts);
    EXPECT_DOUBLE_EQ(ramp.PeakToPeak, 99 * volts);
    EXPECT_DOUBLE_EQ(ramp.Mean, 149.5 * volts);
    double squares = 0;
    for (int n = 100; n <= 199; ++n) {
        squares += n * n;
    }
    EXPECT_NEAR(ramp.Rms, std::sqrt(squares / 100) * volts, 1e-12);

    const TLaneReadout& square = readout.Lanes[1];
    EXPECT_EQ(square.Channel, 8);
    EXPECT_EQ(square.Count, 99) << "the invalid sample is left out";
    EXPECT_DOUBLE_EQ(square.Mean, (50.0 * 1000 - 49 * 1000) / 99 * volts);
    EXPECT_DOUBLE_EQ(square.Rms, 1000 * volts);
    EXPECT_DOUBLE_EQ(square.PeakToPeak, 2000 * volts);

    // B before A: a negative interval, the same frequency and statistics.
    Model.SetCursor(TCursor::A, 199);
    Model.SetCursor(TCursor::B, 100);
    const TCursorReadout swapped = Model.CursorReadout();
    EXPECT_NEAR(*swapped.Delta, -0.099, 1e-12);
    EXPECT_NEAR(*swapped.Frequency, 1 / 0.099, 1e-9);
    EXPECT_EQ(swapped.Lanes[0].Count, 100);

    // One place: no frequency; an invalid sample under a cursor: no value.
    Model.SetCursor(TCursor::A, 150);
    Model.SetCursor(TCursor::B, 150);
    const TCursorReadout single = Model.CursorReadout();
    EXPECT_EQ(*single.Delta, 0);
    EXPECT_FALSE(single.Frequency);
    EXPECT_FALSE(single.Lanes[1].AtA);
    EXPECT_EQ(single.Lanes[1].Count, 0);

    // Only the shown channels are measured; cursors stay inside the log.
    Model.SetLaneVisible(0, false);
    EXPECT_EQ(Model.CursorReadout().Lanes.size(), 1u);
    Model.SetCursor(TCursor::A, 5'000);
    EXPECT_EQ(Model.Cursor(TCursor::A), 999);
    Model.SetCursorAt(TCursor::B, -50);
    EXPECT_EQ(Model.Cursor(TCursor::B), 0);
}

TEST_F(PlotModel, RangeWithoutAScaleShowsCounts) {
    Model.SetSource(MakeLog(1, 100, Square(10, -7, 7), {}, 1000, 6));
    EXPECT_EQ(Model.Unit(), "counts");
    EXPECT_EQ(Model.FullScale(), 32768);
    Model.SetCursor(TCursor::A, 0);
    EXPECT_EQ(*Model.CursorReadout().Lanes[0].AtA, 7);
}

TEST_F(PlotModel, ALanesOwnZoomKeepsTheValueUnderThePointerWithinItsBounds) {
    Open(); // range 1: +-5 V
    const TValueRange full{-5, 5};
    EXPECT_FALSE(Model.LaneRange(0));

    // Zoomed in around a value: it keeps its place between bottom and top.
    Model.ZoomLane(0, full, 2.5, 4);
    ASSERT_TRUE(Model.LaneRange(0));
    EXPECT_NEAR(Model.LaneRange(0)->Span(), 2.5, 1e-12);
    EXPECT_NEAR((2.5 - Model.LaneRange(0)->Low) / 2.5, 0.75, 1e-12);
    EXPECT_FALSE(Model.LaneRange(1)) << "the other lane keeps the common scale";
    // Once zoomed, the lane's own range is the start, not the one shown.
    Model.ZoomLane(0, full, 2.5, 0.5);
    EXPECT_NEAR(Model.LaneRange(0)->Span(), 5, 1e-12);
    // Moved by a fraction of its span: up to higher values.
    const TValueRange before = *Model.LaneRange(0);
    Model.PanLane(0, full, 0.1);
    EXPECT_NEAR(Model.LaneRange(0)->Low, before.Low + 0.5, 1e-12);
    EXPECT_NEAR(Model.LaneRange(0)->High, before.High + 0.5, 1e-12);

    // The bounds: sixteen counts deep, twice the full scale wide, the middle
    // within the full scale however far it is moved.
    const struct {
        const char* Move;
        std::function<void()> Do;
        double Span;
        double Middle;
    } bounds[] = {
        {"deepest", [&] { Model.ZoomLane(1, full, 0, 1e9); }, 16 * 5.0 / 32768, 0},
        {"widest", [&] { Model.ZoomLane(1, full, 0, 1e-9); }, 20, 0},
        {"up", [&] { Model.PanLane(1, full, 1e6); }, 20, 5},
        {"down", [&] { Model.PanLane(1, full, -1e6); }, 20, -5},
    };
    for (const auto& bound : bounds) {
        SCOPED_TRACE(bound.Move);
        bound.Do();
        const TValueRange range = *Model.LaneRange(1);
        EXPECT_NEAR(range.Span(), bound.Span, 1e-12);
        EXPECT_NEAR((range.Low + range.High) / 2, bound.Middle, 1e-12);
    }
    EXPECT_EQ(Model.MinLaneSpan(), 16 * 5.0 / 32768);
    EXPECT_EQ(Model.MaxLaneSpan(), 20);

    EXPECT_TRUE(Model.AnyLaneZoomed());
    Model.ResetLaneZoom();
    EXPECT_FALSE(Model.AnyLaneZoomed());
    EXPECT_FALSE(Model.LaneRange(0));
    Model.ZoomLane(0, full, 0, 2);
    Open(); // another log: lanes at the common scale again
    EXPECT_FALSE(Model.AnyLaneZoomed());
}

TEST_F(PlotModel, AFittedLaneSpansSixteenCountsAtLeast) {
    Open();
    const double volts = 5.0 / 32768;
    // A flat signal gets the least span around it, a wide one its spread
    // and a twentieth of it on both sides.
    const TValueRange flat = Model.FittedRange(6554, 6554);
    EXPECT_NEAR(flat.Span(), 16 * volts, 1e-15);
    EXPECT_NEAR((flat.Low + flat.High) / 2, 6554 * volts, 1e-15);
    const TValueRange wide = Model.FittedRange(-100, 300);
    EXPECT_NEAR(wide.Low, -120 * volts, 1e-15);
    EXPECT_NEAR(wide.High, 320 * volts, 1e-15);
}

TEST_F(PlotModel, FollowingKeepsTheNewestDataAtTheRightEdge) {
    auto log = MakeLog(2, 10'000, Noise(1));
    TMemorySource& source = *log;
    Model.SetSource(std::move(log));
    Model.SetWidth(Width);
    EXPECT_TRUE(Model.Following()) << "a log opened is followed";

    // The whole log stays whole as it grows.
    AppendSignal(source, 10'000, 12'000, Noise(1));
    EXPECT_EQ(Model.Poll(), TRefresh::Grew);
    EXPECT_EQ(Model.ViewStart(), 0);
    EXPECT_EQ(Model.ViewSpan(), 12'000);

    // Zoomed in at the end, the span stays and the view moves along.
    Model.ZoomAt(Width, 12);
    EXPECT_TRUE(Model.Following());
    EXPECT_EQ(Model.ViewSpan(), 1'000);
    AppendSignal(source, 12'000, 15'000, Noise(1));
    Model.Poll();
    EXPECT_EQ(Model.ViewEnd(), 15'000);
    EXPECT_EQ(Model.ViewSpan(), 1'000);

    // Moving away pauses; the view then stays where it is.
    Model.PanPixels(100);
    EXPECT_FALSE(Model.Following());
    const double start = Model.ViewStart();
    AppendSignal(source, 15'000, 16'000, Noise(1));
    Model.Poll();
    EXPECT_EQ(Model.ViewStart(), start);

    // Resumed: the end again; End resumes too.
    Model.SetFollowing(true);
    EXPECT_EQ(Model.ViewEnd(), 16'000);
    Model.SetFollowing(false);
    Model.GoToStart();
    Model.GoToEnd();
    EXPECT_TRUE(Model.Following());

    // Paused at the end, the picture holds still while the log grows.
    Model.SetFollowing(false);
    AppendSignal(source, 16'000, 17'000, Noise(1));
    Model.Poll();
    EXPECT_EQ(Model.ViewEnd(), 16'000);
}

TEST_F(PlotModel, ACutLogKeepsViewAndCursorsInside) {
    const struct {
        bool Following;
        TScan CutTo;
    } cases[] = {{true, 4'000}, {false, 4'000}, {false, 0}, {true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "following " << c.Following << ", cut to " << c.CutTo);
        auto log = MakeLog(1, 10'000, Noise(2));
        TMemorySource& source = *log;
        Model.SetSource(std::move(log));
        Model.SetWidth(Width);
        Model.ZoomTo(6'000, 8'000);
        Model.SetFollowing(c.Following);
        Model.SetCursor(TCursor::A, 1'000);
        Model.SetCursor(TCursor::B, 9'000);

        source.Truncate(c.CutTo);
        EXPECT_EQ(Model.Poll(), TRefresh::Shrank);
        EXPECT_GE(Model.ViewStart(), 0);
        EXPECT_LE(Model.ViewEnd(), std::max(static_cast<double>(c.CutTo), TPlotModel::MinSpan));
        if (c.CutTo > 0) {
            EXPECT_EQ(Model.Cursor(TCursor::A), 1'000);
            EXPECT_EQ(Model.Cursor(TCursor::B), c.CutTo - 1);
        } else {
            EXPECT_FALSE(Model.Cursor(TCursor::A));
            EXPECT_FALSE(Model.Cursor(TCursor::B));
        }
        // It may grow again from there.
        AppendSignal(source, c.CutTo, c.CutTo + 500, Noise(2));
        EXPECT_EQ(Model.Poll(), TRefresh::Grew);
        if (c.Following) {
            EXPECT_EQ(Model.ViewEnd(), c.CutTo + 500);
        }
    }
}

TEST_F(PlotModel, ALostLogStaysShownAsItWas) {
    Open();
    Model.ZoomTo(1'000, 2'000);
    Log->Lose("The log was removed.");
    EXPECT_EQ(Model.Poll(), TRefresh::Lost);
    EXPECT_EQ(Model.ViewStart(), 1'000);
    EXPECT_EQ(Model.Scans(), 100'000);
}

} // namespace
