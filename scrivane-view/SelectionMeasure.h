// Measuring the selection between the cursors on a worker thread, for the
// window: the timing and the spectrum of the shown lanes (the log library's
// measurements, analysis/LogMeasure.h), while the window stays responsive.
//
// A request names the selection (the log shown, the scans, the lanes, the
// spectrum's window). The measurer runs one job at a time on its worker;
// a new request stops the run under way (between two blocks of rows) and
// starts once that run has ended, so the window thread never waits for a
// measuring. The worker tells of the end of a run through a callback on its
// own thread; the window posts it on to its own thread and calls Take
// there. Only the last request's results are kept.
#pragma once

#include "ViewSource.h"

#include "platform/thread.h"

#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace logview {

struct TMeasureRequest {
    // Which log, as the window counts the logs it shows (a log cut back
    // counts as another): a request of another log is another request.
    std::uint64_t Log = 0;
    TScan First = 0; // scans First <= s < End
    TScan End = 0;
    std::vector<int> Lanes;
    analysis::TWindow Window = analysis::TWindow::Hann;
    bool operator==(const TMeasureRequest&) const = default;
};

struct TLaneMeasurement {
    int Lane = 0;
    int Channel = 0; // the logger's number
    analysis::TChannelMeasurement Values;
};

struct TSelectionMeasurement {
    TMeasureRequest Request;
    std::vector<TLaneMeasurement> Lanes; // in the request's order
    QString Error;                       // why it could not be measured; then no lanes
};

// The measurements as a report, one line per lane after a few lines that
// name the log and the selection: text for people (units with SI
// prefixes, "-" for none) or CSV for programs (a header line, plain numbers
// in seconds, hertz and the lanes' unit with '.' as the decimal point,
// empty fields for none).
QString MeasurementReport(const TSelectionMeasurement& measurement, const TViewSource& source,
                          bool csv);
// The line that says what was measured: the scans, their times, and how
// the spectrum was taken.
QString SelectionLine(const TSelectionMeasurement& measurement, const TViewSource& source);
// dBV for volts, dB (of a count) for counts.
QString LevelUnit(const TViewSource& source);
// A lane's values as the viewer shows them; "-" for none.
QString FrequencyText(const analysis::TChannelMeasurement& values);
QString PeriodText(const analysis::TChannelMeasurement& values);
QString DutyText(const analysis::TChannelMeasurement& values);
QString RiseText(const analysis::TChannelMeasurement& values);
QString FallText(const analysis::TChannelMeasurement& values);
QString PeakText(const analysis::TChannelMeasurement& values);
QString PeakLevelText(const analysis::TChannelMeasurement& values, const QString& levelUnit);

// Runs one measuring job, once started; ended early by Stop or by being
// freed.
class TMeasureWorker : public TThread {
public:
    // finished: called on the worker's thread once the job has returned.
    TMeasureWorker(TMeasureJob job, std::function<void()> finished);

    // Asks the job to end (before its next block of rows).
    void Stop() { FCancel.store(true); }
    bool Stopped() const { return FCancel.load(); }
    // Whether the job has returned (the thread is about to end).
    bool Ended() const { return FEnded.load(); }
    // The part measured, 0 to 1.
    double Done() const { return FPermille.load() / 1000.0; }
    // Once WaitFor has returned: what the job gave (none when stopped or
    // failed), and why it failed.
    const TMeasured& Result() const { return FResult; }
    const QString& Error() const { return FError; }

protected:
    void Execute() override;
    void BeforeDestruction() override;

private:
    TMeasureJob FJob;
    std::function<void()> FFinished;
    std::atomic<bool> FCancel{false};
    std::atomic<bool> FEnded{false};
    std::atomic<unsigned> FPermille{0};
    TMeasured FResult;
    QString FError;
};

class TSelectionMeasurer {
public:
    // finished: called on the worker's thread when a run ends.
    explicit TSelectionMeasurer(std::function<void()> finished);
    // Stops a run under way and waits for it.
    ~TSelectionMeasurer();
    TSelectionMeasurer(const TSelectionMeasurer&) = delete;
    TSelectionMeasurer& operator=(const TSelectionMeasurer&) = delete;

    // Measures a request of the source unless it is the one measured or
    // under way. The job is made now, on the caller's thread.
    void Measure(const TMeasureRequest& request, const TViewSource& source);
    // Nothing to measure: stops what runs and forgets the results.
    void Clear();
    // After the worker told of the end of a run: takes its results if they
    // are the request's, starts the request's run if it waits. True when
    // Result() changed.
    bool Take();

    const std::optional<TMeasureRequest>& Request() const { return FRequest; }
    // The request's run under way (or waiting for the one before): the
    // part of it done.
    std::optional<double> Progress() const;
    // The request's results, once measured (kept as they are while shared).
    const std::shared_ptr<const TSelectionMeasurement>& Result() const { return FResult; }

private:
    void StartPending();

    std::function<void()> FFinished;
    std::optional<TMeasureRequest> FRequest;
    std::shared_ptr<const TSelectionMeasurement> FResult;
    // The run under way and its request; the job of the request that waits
    // for it to end.
    TThreadPtr<TMeasureWorker> FWorker;
    TMeasureRequest FRunning;
    std::vector<int> FRunningChannels; // the logger's numbers of its lanes
    TMeasureJob FPending;
    std::vector<int> FPendingChannels;
};

} // namespace logview
