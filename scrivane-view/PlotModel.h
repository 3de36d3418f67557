// What the log viewer shows of a log, without a window: the visible part
// (zoom and pan), the channels shown, how lanes are scaled (each lane fitted
// to its signal or at full scale, or zoomed by hand), the two cursors with
// what they measure, and following a log that grows.
//
// The visible part is ViewSpan() scans from ViewStart() (fractions of a
// scan allowed), spread over Width() pixel columns; x is in pixels from the
// plot's left edge. Sample s sits at position s, at time s / rate: pixel
// column i shows the samples at positions ScanAt(i) <= s < ScanAt(i + 1).
#pragma once

#include "ViewSource.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace logview {

enum class TCursor { A = 0, B = 1 };

// The values a lane shows, from its bottom row (Low) to its top row (High),
// in the lane's unit.
struct TValueRange {
    double Low = -1;
    double High = 1;
    double Span() const { return High - Low; }
    bool operator==(const TValueRange&) const = default;
};

// One shown channel at the cursors: the values there and, between them (both
// cursors' scans included), its valid samples' statistics, in the lane's
// unit (volts, or counts for a range without a scale).
struct TLaneReadout {
    int Lane = 0;
    int Channel = 0;
    std::optional<double> AtA;
    std::optional<double> AtB;
    std::int64_t Count = 0;                                     // valid samples between the cursors
    double Min = 0, Max = 0, PeakToPeak = 0, Mean = 0, Rms = 0; // meaningful when Count > 0
};

struct TCursorReadout {
    std::optional<double> TimeA; // seconds from the run's start
    std::optional<double> TimeB;
    std::optional<double> Delta;     // B - A, seconds
    std::optional<double> Frequency; // 1 / |Delta|, Hz; none when Delta is 0
    std::vector<TLaneReadout> Lanes; // with both cursors set
};

class TPlotModel {
public:
    // Fewest scans across the plot: the deepest zoom.
    static constexpr double MinSpan = 8;

    TPlotModel() = default;
    explicit TPlotModel(std::unique_ptr<TViewSource> source) { SetSource(std::move(source)); }

    // Shows a log whole, every channel, no cursor; following when asked.
    void SetSource(std::unique_ptr<TViewSource> source);
    TViewSource* Source() const { return FSource.get(); }
    bool HasLog() const { return FSource != nullptr; }
    TScan Scans() const { return FSource ? FSource->Scans() : 0; }
    double Rate() const { return FSource ? FSource->Rate() : 1.0; }

    // Values: counts in the lane's unit.
    double Value(double counts) const;
    // "V", or "counts" for a range without a scale.
    QString Unit() const;
    // The range's full scale in the unit: values lie in [-FullScale, FullScale).
    double FullScale() const;

    // The visible part.
    void SetWidth(int columns);
    int Width() const { return FWidth; }
    double ViewStart() const { return FStart; }
    double ViewSpan() const { return FSpan; }
    double ViewEnd() const { return FStart + FSpan; }
    double ScansPerPixel() const { return FSpan / FWidth; }
    double ScanAt(double x) const { return FStart + x * ScansPerPixel(); }
    double XOf(double scan) const { return (scan - FStart) / ScansPerPixel(); }
    double TimeOf(double scan) const { return scan / Rate(); }

    // Zooms by factor (above 1: in) keeping the scan under x in place; while
    // following, keeping the newest data at the right edge.
    void ZoomAt(double x, double factor);
    // Zooms around the middle (keys + and -).
    void Zoom(double factor) { ZoomAt(FWidth / 2.0, factor); }
    // Moves the signal by dx pixels (positive: to the right, to earlier scans).
    void PanPixels(double dx);
    // Moves the view by a fraction of its span (positive: to later scans).
    void PanFraction(double fraction);
    // Shows the scans between two positions (a zoom box).
    void ZoomTo(double scanA, double scanB);
    // The whole log (key F).
    void ShowAll();
    // The log's start or end at the same zoom (Home, End).
    void GoToStart();
    void GoToEnd();
    // Puts a time (seconds from the run's start) in the middle.
    void GoToTime(double seconds);
    // Puts the next (previous) mark after (before) the middle in the middle
    // (from the log's start or end, the first or last in view); false when
    // there is none.
    bool GoToNextMark();
    bool GoToPreviousMark();

    // Channels.
    int Lanes() const { return static_cast<int>(FVisible.size()); }
    bool LaneVisible(int lane) const { return FVisible.at(static_cast<std::size_t>(lane)); }
    void SetLaneVisible(int lane, bool visible) {
        FVisible.at(static_cast<std::size_t>(lane)) = visible;
    }
    std::vector<int> VisibleLanes() const;

    // Lanes scaled to what they show, else to the range's full scale.
    bool AutoScale() const { return FAutoScale; }
    void SetAutoScale(bool on) { FAutoScale = on; }
    // The range fitted to a lane's extremes (counts): a twentieth of their
    // spread (a count at least) above and below, and MinLaneSpan() at least.
    TValueRange FittedRange(double lowCounts, double highCounts) const;

    // A lane's own vertical zoom and offset, set by hand; it holds until
    // reset, whatever the auto-scaling. None: the lane is scaled as all are.
    std::optional<TValueRange> LaneRange(int lane) const;
    // Zooms a lane by factor (above 1: in) keeping `value` on its row; from
    // `shown`, the range the lane shows now, unless it is zoomed already.
    void ZoomLane(int lane, const TValueRange& shown, double value, double factor);
    // Moves a lane's range by a fraction of its span (positive: to higher
    // values, the signal goes down).
    void PanLane(int lane, const TValueRange& shown, double fraction);
    // Every lane back to the scale of all.
    void ResetLaneZoom();
    bool AnyLaneZoomed() const;
    // The bounds of a lane's range: at least MinLaneSpan() (sixteen steps of
    // the labels' finest step, and sixteen counts), at most twice the full
    // scale's span, its middle within the full scale.
    double MinLaneSpan() const;
    double MaxLaneSpan() const { return 4 * FullScale(); }
    // The finest step between value labels: the logger's last decimal,
    // 0.00001 V, or a count.
    double LabelResolution() const;

    // The cursors, on scans.
    std::optional<TScan> Cursor(TCursor which) const { return FCursors[Index(which)]; }
    void SetCursor(TCursor which, TScan scan);
    // The cursor on the scan nearest to x.
    void SetCursorAt(TCursor which, double x);
    void ClearCursors();
    TCursorReadout CursorReadout() const;

    // Following: the newest data at the right edge after every Poll. Paused
    // by moving away from the end; resumed by SetFollowing(true).
    bool Following() const { return FFollowing; }
    void SetFollowing(bool on);
    // Picks up growth or a cut of the log; keeps the view and the cursors
    // within it. After Lost the log stays shown as it was.
    TRefresh Poll();

private:
    static std::size_t Index(TCursor which) { return static_cast<std::size_t>(which); }
    // Keeps span and start within the log.
    void Clamp();
    void Place(double start, double span);
    void CentreOn(double scan);
    // Where a jump to the next (forward) or previous mark starts from.
    TScan MarkSearchStart(bool forward) const;
    double MaxSpan() const;

    std::unique_ptr<TViewSource> FSource;
    int FWidth = 1;
    double FStart = 0;
    double FSpan = MinSpan;
    bool FShowingAll = true; // the whole log, also as it grows
    std::vector<bool> FVisible;
    bool FAutoScale = true;
    std::vector<std::optional<TValueRange>> FLaneRanges; // per lane, by hand
    TValueRange LimitLaneRange(double middle, double span) const;
    std::optional<TScan> FCursors[2];
    bool FFollowing = false;
    // The mark the view was last moved to: the next jump goes on from it
    // while it is in view (a mark near an end cannot be centred).
    std::optional<TScan> FMark;
};

} // namespace logview
