// The lanes' scales as laid out: from 1 to 16 lanes and at every window size,
// every lane at least its least height (the rest scrolls), each with three
// value labels at least, and no text of the margin (names, units, labels of
// one lane or of its neighbours) over another.
#include "PlotRenderer.h"
#include "ViewLogs.h"

#include "QtPrinters.h"

#include <QGuiApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace logview;
using namespace viewtest;

std::string Describe(const QRect& box) {
    return std::to_string(box.left()) + "," + std::to_string(box.top()) + " " +
           std::to_string(box.width()) + "x" + std::to_string(box.height());
}

// What is wrong with a lane's texts on their own: too few labels, a label
// twice, a box outside the lane's rows or its column. Empty when nothing.
std::string LaneFaults(const TLaneFrame& lane, const TPlotFrame& frame) {
    std::string faults;
    const auto fault = [&](const std::string& what) { faults += what + "; "; };
    if (lane.Labels.size() < 3) {
        fault(std::to_string(lane.Labels.size()) + " labels");
    }
    for (std::size_t i = 0; i < lane.Labels.size(); ++i) {
        const TLaneText& label = lane.Labels[i];
        const std::string name =
            "label '" + label.Text.toStdString() + "' at " + Describe(label.Box);
        if (label.Box.top() < lane.Box.top() || label.Box.bottom() > lane.Box.bottom()) {
            fault(name + " leaves the lane's rows");
        }
        if (label.Box.left() < frame.LabelLeft || label.Box.right() > frame.LabelRight) {
            fault(name + " leaves the labels' column");
        }
        const double slack = 1e-9 * (lane.High - lane.Low); // a value at an edge, rounded
        if (label.Value < lane.Low - slack || label.Value > lane.High + slack) {
            fault(name + " is off the lane's scale");
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (lane.Labels[j].Text == label.Text) {
                fault(name + " twice");
            }
        }
    }
    for (const TLaneText* text : {&lane.Name, &lane.Unit}) {
        if (text->Text.isEmpty()) {
            continue;
        }
        if (text->Box.left() < frame.NameLeft || text->Box.right() >= frame.LabelLeft ||
            text->Box.top() < lane.Box.top() || text->Box.bottom() > lane.Box.bottom()) {
            fault("'" + text->Text.toStdString() + "' at " + Describe(text->Box) +
                  " leaves its place");
        }
    }
    return faults;
}

// Boxes of the frame's margin that intersect, as text; empty when none do.
std::string Overlaps(const TPlotFrame& frame) {
    struct TBox {
        QString Text;
        QRect Box;
    };
    std::vector<TBox> boxes;
    for (const TLaneFrame& lane : frame.Lanes) {
        for (const TLaneText* text : {&lane.Name, &lane.Unit}) {
            if (!text->Text.isEmpty()) {
                boxes.push_back({text->Text, text->Box});
            }
        }
        for (const TLaneText& label : lane.Labels) {
            boxes.push_back({label.Text, label.Box});
        }
    }
    std::string overlaps;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        if (boxes[i].Box.right() >= frame.Plot.left()) {
            overlaps += "'" + boxes[i].Text.toStdString() + "' reaches the lanes; ";
        }
        for (std::size_t j = 0; j < i; ++j) {
            if (boxes[i].Box.intersects(boxes[j].Box)) {
                overlaps += "'" + boxes[i].Text.toStdString() + "' " + Describe(boxes[i].Box) +
                            " over '" + boxes[j].Text.toStdString() + "' " +
                            Describe(boxes[j].Box) + "; ";
            }
        }
    }
    return overlaps;
}

// A range within the bounds the model keeps a lane's in.
TValueRange Bounded(const TPlotModel& model, double low, double high) {
    const double span = std::clamp(high - low, model.MinLaneSpan(), model.MaxLaneSpan());
    const double middle = std::clamp((low + high) / 2, -model.FullScale(), model.FullScale());
    return {middle - span / 2, middle + span / 2};
}

// A lane range as a function of the range's full scale.
struct TRangeCase {
    const char* Name;
    std::function<TValueRange(const TPlotModel&)> Range;
};

const TRangeCase RangeCases[] = {
    {"full scale",
     [](const TPlotModel& m) {
         return TValueRange{-m.FullScale(), m.FullScale()};
     }},
    // A level of 1.0002 V at +-5 V fitted: five decimals beside the names.
    {"fitted to a flat level",
     [](const TPlotModel& m) {
         const double counts = std::round(0.20004 * 32768);
         return m.FittedRange(counts, counts);
     }},
    {"five decimals near a fifth of full scale",
     [](const TPlotModel& m) {
         const double f = m.FullScale() / 5;
         return Bounded(m, 1.00005 * f, 1.00035 * f);
     }},
    {"a sine's fit off the middle",
     [](const TPlotModel& m) {
         const double f = m.FullScale() / 5;
         return Bounded(m, -2.25 * f, 3.25 * f);
     }},
    {"zoomed in to the deepest",
     [](const TPlotModel& m) {
         const double middle = -0.3 * m.FullScale();
         return TValueRange{middle - m.MinLaneSpan() / 2, middle + m.MinLaneSpan() / 2};
     }},
    {"zoomed out, moved up",
     [](const TPlotModel& m) {
         return TValueRange{-m.FullScale(), 3 * m.FullScale()};
     }},
    {"zoomed out, moved down",
     [](const TPlotModel& m) {
         return TValueRange{-3 * m.FullScale(), m.FullScale()};
     }},
};

// +-5 V, +-12 V, +-0.3125 V and a range without a scale (counts).
const std::uint32_t RangeCodes[] = {1, 0, 5, 6};

TEST(LaneLabels, NoTextOverAnotherFromOneToSixteenLanesAtEveryWindowSize) {
    const QSize sizes[] = {{800, 600},   {1024, 768},  {1280, 800}, {1600, 900},
                           {1920, 1080}, {2560, 1440}, {3840, 2160}};
    const int least = TPlotRenderer::MinLaneHeight();
    for (const std::uint32_t code : RangeCodes) {
        for (int lanes = 1; lanes <= 16; ++lanes) {
            TPlotModel model(MakeLog(lanes, 100, Square(10, -7, 7), {}, 1000, code));
            for (const QSize size : sizes) {
                for (const TRangeCase& range : RangeCases) {
                    SCOPED_TRACE(testing::Message()
                                 << "range code " << code << ", " << lanes << " lanes, "
                                 << size.width() << "x" << size.height() << ", " << range.Name);
                    TPlotFrame frame = TPlotRenderer::Layout(size, model);
                    ASSERT_EQ(frame.Lanes.size(), static_cast<std::size_t>(lanes));
                    for (TLaneFrame& lane : frame.Lanes) {
                        const TValueRange values = range.Range(model);
                        lane.Low = values.Low;
                        lane.High = values.High;
                        TPlotRenderer::PlaceLabels(lane, frame, model);
                        ASSERT_GE(lane.Box.height(), least);
                        ASSERT_EQ(LaneFaults(lane, frame), "");
                    }
                    ASSERT_EQ(Overlaps(frame), "");
                    // Lanes scroll only at their least height; else they
                    // fit the plot's rows.
                    if (frame.Scrolls()) {
                        EXPECT_EQ(frame.LaneHeight, least);
                    } else {
                        EXPECT_LE(frame.LanesHeight, frame.Plot.height());
                    }
                }
            }
        }
    }
}

// The scale of a lane of the least height and a little more, over spans
// from the deepest zoom to the widest and middles across the full scale:
// three labels always, apart, within the lane.
TEST(LaneLabels, ThreeLabelsAtTheLeastHeightWhateverTheRange) {
    const int least = TPlotRenderer::MinLaneHeight();
    for (const std::uint32_t code : RangeCodes) {
        TPlotModel model(MakeLog(2, 100, Square(10, -7, 7), {}, 1000, code));
        const TPlotFrame frame = TPlotRenderer::Layout(QSize(1000, 700), model);
        TLaneFrame lane = frame.Lanes.at(1);
        const double fullScale = model.FullScale();
        int laid = 0;
        for (int height = least; height <= least + 40; ++height) {
            lane.Box.setHeight(height);
            for (int s = 0; s <= 24; ++s) {
                const double span = model.MinLaneSpan() *
                                    std::pow(model.MaxLaneSpan() / model.MinLaneSpan(), s / 24.0);
                for (int m = -4; m <= 4; ++m) {
                    // Off round values by a share of the span, within the
                    // full scale as the model keeps a lane's middle.
                    const double middle =
                        std::clamp(fullScale * m / 4 + (s % 3) * span / 7, -fullScale, fullScale);
                    lane.Low = middle - span / 2;
                    lane.High = middle + span / 2;
                    TPlotRenderer::PlaceLabels(lane, frame, model);
                    TPlotFrame one = frame;
                    one.Lanes = {lane};
                    ASSERT_EQ(LaneFaults(lane, frame) + Overlaps(one), "")
                        << "range code " << code << ", height " << height << ", " << lane.Low
                        << " to " << lane.High;
                    ++laid;
                }
            }
        }
        EXPECT_EQ(laid, 41 * 25 * 9);
    }
}

TEST(LaneLabels, RoundValuesOnTheirRows) {
    // +-5 V in a lane of 250 rows: every volt; in the least height: the full
    // scale's ends and the middle.
    TPlotModel model(MakeLog(1, 100, Square(10, -7, 7)));
    TPlotFrame frame = TPlotRenderer::Layout(QSize(1000, 700), model);
    TLaneFrame& lane = frame.Lanes.at(0);
    lane.Box.setHeight(250);
    TPlotRenderer::PlaceLabels(lane, frame, model);
    // The labels from the lowest value up.
    const auto texts = [&] {
        std::vector<TLaneText> labels = lane.Labels;
        std::sort(labels.begin(), labels.end(),
                  [](const TLaneText& a, const TLaneText& b) { return a.Value < b.Value; });
        QStringList list;
        for (const TLaneText& label : labels) {
            list << label.Text;
            // Centred on the value's row unless moved inward at an edge.
            const int row = static_cast<int>(std::lround(lane.YOf(label.Value)));
            if (label.Box.top() > lane.Box.top() && label.Box.bottom() < lane.Box.bottom()) {
                EXPECT_LE(std::abs(label.Box.center().y() - row), 1) << label.Text.toStdString();
            }
        }
        return list;
    };
    EXPECT_EQ(texts().join(' '), "-5 -4 -3 -2 -1 0 1 2 3 4 5");
    lane.Box.setHeight(TPlotRenderer::MinLaneHeight());
    TPlotRenderer::PlaceLabels(lane, frame, model);
    EXPECT_EQ(texts().join(' '), "-5 0 5");
    // A level of 1.0002 V fitted (16 counts, 0.0024 V): values around it
    // with the decimals that tell them apart.
    const TValueRange fitted = model.FittedRange(6555, 6555);
    lane.Low = fitted.Low;
    lane.High = fitted.High;
    TPlotRenderer::PlaceLabels(lane, frame, model);
    const QStringList around = texts();
    ASSERT_EQ(around.size(), 3);
    EXPECT_LT(around.front().toDouble(), 1.0002);
    EXPECT_GT(around.back().toDouble(), 1.0002);
    for (const QString& text : around) {
        EXPECT_EQ(text.size(), 6) << text.toStdString(); // "1.0002": four decimals
    }
}

} // namespace
