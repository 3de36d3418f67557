#include "PlotModel.h"

#include "Units.h"

#include <algorithm>
#include <cmath>

namespace logview {

void TPlotModel::SetSource(std::unique_ptr<TViewSource> source) {
    FSource = std::move(source);
    FVisible.assign(FSource ? static_cast<std::size_t>(FSource->Lanes()) : 0, true);
    FLaneRanges.assign(FVisible.size(), std::nullopt);
    ClearCursors();
    FFollowing = true;
    FMark.reset();
    ShowAll();
}

// A pure factor without an offset, so it also holds for differences and for the mean and rms.
// Without a known scale the counts pass unchanged, and Unit makes the same lookup so that the two
// agree.
double TPlotModel::Value(double counts) const {
    const auto perCount = FSource ? VoltsPerCount(FSource->RangeCode()) : std::nullopt;
    return perCount ? counts * *perCount : counts;
}

QString TPlotModel::Unit() const {
    const auto perCount = FSource ? VoltsPerCount(FSource->RangeCode()) : std::nullopt;
    return perCount ? QStringLiteral("V") : QStringLiteral("counts");
}

double TPlotModel::FullScale() const {
    return Value(32768);
}

double TPlotModel::LabelResolution() const {
    return Unit() == QLatin1String("V") ? 1e-5 : 1.0;
}

double TPlotModel::MinLaneSpan() const {
    return std::max(16 * LabelResolution(), std::fabs(Value(16)));
}

TValueRange TPlotModel::FittedRange(double lowCounts, double highCounts) const {
    const double pad = std::max((highCounts - lowCounts) * 0.05, 1.0);
    TValueRange range{Value(lowCounts - pad), Value(highCounts + pad)};
    if (range.Low > range.High) {
        std::swap(range.Low, range.High);
    }
    const double minimum = MinLaneSpan();
    if (range.Span() < minimum) {
        const double middle = (range.Low + range.High) / 2;
        range = {middle - minimum / 2, middle + minimum / 2};
    }
    return range;
}

TValueRange TPlotModel::LimitLaneRange(double middle, double span) const {
    span = std::clamp(span, MinLaneSpan(), MaxLaneSpan());
    const double fullScale = FullScale();
    middle = std::clamp(middle, -fullScale, fullScale);
    return {middle - span / 2, middle + span / 2};
}

std::optional<TValueRange> TPlotModel::LaneRange(int lane) const {
    return FLaneRanges.at(static_cast<std::size_t>(lane));
}

void TPlotModel::ZoomLane(int lane, const TValueRange& shown, double value, double factor) {
    auto& range = FLaneRanges.at(static_cast<std::size_t>(lane));
    const TValueRange from = range.value_or(shown);
    if (!(factor > 0) || !(from.Span() > 0)) {
        return;
    }
    const double span = std::clamp(from.Span() / factor, MinLaneSpan(), MaxLaneSpan());
    // The value keeps its place between the lane's bottom and top.
    const double place = std::clamp((value - from.Low) / from.Span(), 0.0, 1.0);
    const double low = value - place * span;
    range = LimitLaneRange(low + span / 2, span);
}

void TPlotModel::PanLane(int lane, const TValueRange& shown, double fraction) {
    auto& range = FLaneRanges.at(static_cast<std::size_t>(lane));
    const TValueRange from = range.value_or(shown);
    if (!(from.Span() > 0)) {
        return;
    }
    range = LimitLaneRange((from.Low + from.High) / 2 + fraction * from.Span(), from.Span());
}

void TPlotModel::ResetLaneZoom() {
    std::fill(FLaneRanges.begin(), FLaneRanges.end(), std::nullopt);
}

bool TPlotModel::AnyLaneZoomed() const {
    return std::any_of(FLaneRanges.begin(), FLaneRanges.end(),
                       [](const auto& range) { return range.has_value(); });
}

// At least 1, as ZoomAt divides by it.
void TPlotModel::SetWidth(int columns) {
    FWidth = std::max(columns, 1);
}

// Never below MinSpan, even for an empty log, since std::clamp needs its lower limit not to exceed
// the upper one.
double TPlotModel::MaxSpan() const {
    return std::max(MinSpan, static_cast<double>(Scans()));
}

// The span comes first because the limit of the start depends on it: in 1000 scans, a start of 900
// with a span of 300 moves to 700.
void TPlotModel::Clamp() {
    FSpan = std::clamp(FSpan, MinSpan, MaxSpan());
    FStart = std::clamp(FStart, 0.0, std::max(0.0, static_cast<double>(Scans()) - FSpan));
}

// Can pause following but never resumes it; GoToEnd and SetFollowing do that. The small tolerance
// keeps rounding in the view's end from counting as leaving it.
void TPlotModel::Place(double start, double span) {
    FStart = start;
    FSpan = span;
    Clamp();
    FShowingAll = FStart == 0 && FSpan >= MaxSpan();
    // Following means the newest data at the right edge; a view that leaves
    // the end pauses it.
    if (FFollowing && ViewEnd() < static_cast<double>(Scans()) - 1e-6 * FSpan) {
        FFollowing = false;
    }
}

// Keeps the scan under x in place: at x 250 of 1000 columns, a view of 0 to 10000 zoomed by 2
// becomes 1250 to 6250, with scan 2500 still a quarter of the way in. The span is limited before
// the start is worked out, or the view would drift once the zoom is at its limit.
void TPlotModel::ZoomAt(double x, double factor) {
    if (!(factor > 0)) {
        return;
    }
    const double anchor = ScanAt(x);
    const double span = std::clamp(FSpan / factor, MinSpan, MaxSpan());
    Place(anchor - x / FWidth * span, span);
}

void TPlotModel::PanPixels(double dx) {
    Place(FStart - dx * ScansPerPixel(), FSpan);
}

void TPlotModel::PanFraction(double fraction) {
    Place(FStart + fraction * FSpan, FSpan);
}

// The ends may come in either order, and a stretch shorter than MinSpan is widened about its
// middle.
void TPlotModel::ZoomTo(double scanA, double scanB) {
    const double low = std::min(scanA, scanB);
    const double high = std::max(scanA, scanB);
    const double span = std::max(high - low, MinSpan);
    Place((low + high) / 2 - span / 2, span);
}

void TPlotModel::ShowAll() {
    Place(0, MaxSpan());
}

void TPlotModel::GoToStart() {
    Place(0, FSpan);
}

void TPlotModel::GoToEnd() {
    FFollowing = true;
    Place(static_cast<double>(Scans()) - FSpan, FSpan);
}

void TPlotModel::CentreOn(double scan) {
    Place(scan - FSpan / 2, FSpan);
}

void TPlotModel::GoToTime(double seconds) {
    CentreOn(seconds * Rate());
}

TScan TPlotModel::MarkSearchStart(bool forward) const {
    // Near the log's ends CentreOn cannot centre a mark, so the last one found is remembered. With
    // a mark at 50 and a view of 0 to 400, searching from the middle would skip a mark at 100.
    if (FMark && static_cast<double>(*FMark) >= FStart && static_cast<double>(*FMark) < ViewEnd()) {
        return *FMark;
    }
    // At the log's start (end) every mark in view is a next (previous) one.
    if (forward && FStart <= 0) {
        return -1;
    }
    if (!forward && ViewEnd() >= static_cast<double>(Scans())) {
        return Scans();
    }
    return static_cast<TScan>(std::llround(FStart + FSpan / 2));
}

bool TPlotModel::GoToNextMark() {
    const auto mark = FSource ? FSource->NextMark(MarkSearchStart(true)) : std::nullopt;
    if (!mark) {
        return false;
    }
    CentreOn(static_cast<double>(mark->Scan));
    FMark = mark->Scan;
    return true;
}

bool TPlotModel::GoToPreviousMark() {
    const auto mark = FSource ? FSource->PreviousMark(MarkSearchStart(false)) : std::nullopt;
    if (!mark) {
        return false;
    }
    CentreOn(static_cast<double>(mark->Scan));
    FMark = mark->Scan;
    return true;
}

std::vector<int> TPlotModel::VisibleLanes() const {
    std::vector<int> lanes;
    for (std::size_t lane = 0; lane < FVisible.size(); ++lane) {
        if (FVisible[lane]) {
            lanes.push_back(static_cast<int>(lane));
        }
    }
    return lanes;
}

// A cursor stays on an existing scan; in an empty log it is removed.
void TPlotModel::SetCursor(TCursor which, TScan scan) {
    const TScan scans = Scans();
    if (scans <= 0) {
        FCursors[Index(which)].reset();
        return;
    }
    FCursors[Index(which)] = std::clamp<TScan>(scan, 0, scans - 1);
}

void TPlotModel::SetCursorAt(TCursor which, double x) {
    SetCursor(which, static_cast<TScan>(std::llround(ScanAt(x))));
}

void TPlotModel::ClearCursors() {
    FCursors[0].reset();
    FCursors[1].reset();
}

TCursorReadout TPlotModel::CursorReadout() const {
    TCursorReadout readout;
    const auto a = Cursor(TCursor::A);
    const auto b = Cursor(TCursor::B);
    if (a) {
        readout.TimeA = TimeOf(static_cast<double>(*a));
    }
    if (b) {
        readout.TimeB = TimeOf(static_cast<double>(*b));
    }
    if (a && b) {
        // Delta keeps its sign, B minus A, while the frequency does not: at 1000 scans a second, A
        // at 100 and B at 350 give 0.25 s and 4 Hz. On the same scan there is no frequency, as it
        // would divide by zero.
        readout.Delta = static_cast<double>(*b - *a) / Rate();
        if (*b != *a) {
            readout.Frequency = 1 / std::fabs(*readout.Delta);
        }
    }
    if (!FSource || (!a && !b)) {
        return readout;
    }
    const auto valueAt = [this](int lane, std::optional<TScan> scan) -> std::optional<double> {
        if (!scan) {
            return std::nullopt;
        }
        TSample sample;
        FSource->Samples(lane, *scan, std::span(&sample, 1));
        return sample.Valid ? std::optional(Value(sample.Counts)) : std::nullopt;
    };
    for (const int lane : VisibleLanes()) {
        TLaneReadout line;
        line.Lane = lane;
        line.Channel = FSource->ChannelNumber(lane);
        line.AtA = valueAt(lane, a);
        line.AtB = valueAt(lane, b);
        if (a && b) {
            // Stats leaves out its last scan, so 1 is added to count both cursors' scans,
            // whichever comes first.
            const TStats stats = FSource->Stats(lane, std::min(*a, *b), std::max(*a, *b) + 1);
            line.Count = stats.Count;
            if (stats.Count > 0) {
                const auto count = static_cast<double>(stats.Count);
                line.Min = Value(stats.Min);
                line.Max = Value(stats.Max);
                line.PeakToPeak = Value(stats.Max - stats.Min);
                line.Mean = Value(static_cast<double>(stats.Sum) / count);
                line.Rms = std::fabs(Value(std::sqrt(stats.SquaresSum() / count)));
            }
        }
        readout.Lanes.push_back(line);
    }
    return readout;
}

void TPlotModel::SetFollowing(bool on) {
    FFollowing = on;
    if (on) {
        const double span = FShowingAll ? MaxSpan() : FSpan;
        Place(static_cast<double>(Scans()) - span, span);
    }
}

// While following, a view of the whole log widens with it and any other keeps its span: 8000 to
// 10000 becomes 8500 to 10500 when 500 scans arrive. Otherwise the view moves only if the log no
// longer reaches it. Cursors past a cut go to the last scan.
TRefresh TPlotModel::Poll() {
    if (!FSource) {
        return TRefresh::Unchanged;
    }
    const TRefresh change = FSource->Refresh();
    if (change == TRefresh::Unchanged || change == TRefresh::Lost) {
        return change;
    }
    const TScan scans = Scans();
    for (auto& cursor : FCursors) {
        if (cursor && *cursor >= scans) {
            cursor = scans > 0 ? std::optional(scans - 1) : std::nullopt;
        }
    }
    if (FFollowing) {
        const double span = FShowingAll ? MaxSpan() : FSpan;
        Place(static_cast<double>(scans) - span, span);
    } else {
        Clamp();
        FShowingAll = FStart == 0 && FSpan >= MaxSpan();
    }
    return change;
}

} // namespace logview
