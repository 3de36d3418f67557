#include "Measure.h"

#include "Interruptible.h"

#include "analysis/LogMeasure.h"

#include "platform/thread.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace daqpy {

namespace {

constexpr double None = std::numeric_limits<double>::quiet_NaN();

// The measurement on a worker: the caller waits for it in slices and looks
// at the signals between them.
class TMeasureThread : public TThread {
public:
    TMeasureThread(std::shared_ptr<const logread::TLogIndex> index,
                   analysis::TLogSelection selection, analysis::TMeasureOptions options)
        : FIndex(std::move(index)), FSelection(std::move(selection)), FOptions(std::move(options)) {
    }

    std::atomic<bool> Cancel{false};
    std::optional<std::vector<analysis::TChannelMeasurement>> Result;

protected:
    void Execute() override {
        analysis::TMeasureControl control;
        control.Cancel = &Cancel;
        Result = analysis::MeasureLog(FIndex, FSelection, FOptions, control);
    }

private:
    const std::shared_ptr<const logread::TLogIndex> FIndex;
    const analysis::TLogSelection FSelection;
    const analysis::TMeasureOptions FOptions;
};

std::vector<analysis::TChannelMeasurement> Measured(TThreadPtr<TMeasureThread> thread) {
    RunInterruptibly(*thread, thread->Cancel);
    return std::move(*thread->Result);
}

std::string WindowNames() {
    std::string names;
    for (const analysis::TWindow window :
         {analysis::TWindow::Rectangular, analysis::TWindow::Hann,
          analysis::TWindow::BlackmanHarris, analysis::TWindow::FlatTop}) {
        names += (names.empty() ? "" : ", ") + std::string(analysis::WindowName(window));
    }
    return names;
}

double Or(const std::optional<double>& value) {
    return value ? *value : None;
}

} // namespace

py::dict MeasureOf(const TLog& log, std::int64_t start, std::optional<std::int64_t> stop,
                   const std::string& window, const TChannelList& channels, bool spectrum) {
    const std::shared_ptr<logread::TLogIndex> index = log.Index();
    const std::optional<analysis::TWindow> shape = analysis::WindowOfName(window);
    if (!shape) {
        throw std::invalid_argument("unknown window '" + window + "': give " + WindowNames());
    }
    const TScanSpan span = SpanOf(start, stop, index->Scans(), true);
    const std::vector<std::size_t> lanes = log.Lanes(channels);
    const std::vector<std::uint32_t> ids = log.Channels();

    analysis::TLogSelection selection;
    selection.First = span.First;
    selection.End = span.End;
    for (const std::size_t lane : lanes) {
        selection.Channels.push_back(ids[lane]);
    }
    selection.RateHz = log.Rate();
    selection.UnitsPerCount = index->VoltsOf(1) - index->VoltsOf(0);
    analysis::TMeasureOptions options;
    options.Spectrum = spectrum && analysis::SpectrumAvailable() && span.Count() >= 2;
    options.SpectrumOptions.Window = *shape;

    const std::vector<analysis::TChannelMeasurement> measured =
        Measured(TThreadPtr<TMeasureThread>(new TMeasureThread(index, selection, options)));

    const auto width = static_cast<py::ssize_t>(measured.size());
    py::array_t<std::int64_t> samples(width), missing(width), rising(width), falling(width);
    py::array_t<double> low(width), high(width), frequency(width), period(width), duty(width),
        rise(width), fall(width);
    for (py::ssize_t j = 0; j < width; ++j) {
        const analysis::TChannelMeasurement& channel = measured[static_cast<std::size_t>(j)];
        samples.mutable_at(j) = static_cast<std::int64_t>(channel.Wave.Samples);
        missing.mutable_at(j) = static_cast<std::int64_t>(channel.Wave.MissingSamples);
        rising.mutable_at(j) = static_cast<std::int64_t>(channel.Wave.RisingEdges);
        falling.mutable_at(j) = static_cast<std::int64_t>(channel.Wave.FallingEdges);
        low.mutable_at(j) = channel.Wave.Low;
        high.mutable_at(j) = channel.Wave.High;
        frequency.mutable_at(j) = Or(channel.FrequencyHz);
        period.mutable_at(j) = Or(channel.PeriodS);
        duty.mutable_at(j) = Or(channel.Wave.DutyCycle);
        rise.mutable_at(j) = Or(channel.RiseTimeS);
        fall.mutable_at(j) = Or(channel.FallTimeS);
    }
    py::dict result;
    result["channels"] = py::cast(selection.Channels);
    result["samples"] = samples;
    result["missing"] = missing;
    result["low"] = low;
    result["high"] = high;
    result["frequency"] = frequency;
    result["period"] = period;
    result["duty_cycle"] = duty;
    result["rise_time"] = rise;
    result["fall_time"] = fall;
    result["rising_edges"] = rising;
    result["falling_edges"] = falling;
    result["spectrum"] = py::none();
    if (measured.empty() || !measured.front().Spectrum) {
        return result;
    }
    const analysis::TSpectrum& first = *measured.front().Spectrum;
    const auto bins = static_cast<py::ssize_t>(first.LevelDb.size());
    py::array_t<double> binHz(bins);
    for (py::ssize_t k = 0; k < bins; ++k) {
        binHz.mutable_at(k) = static_cast<double>(k) * first.BinHz;
    }
    py::array_t<double> levels({width, bins});
    py::array_t<double> peakHz(width), peakDb(width);
    for (py::ssize_t j = 0; j < width; ++j) {
        const analysis::TSpectrum& one = *measured[static_cast<std::size_t>(j)].Spectrum;
        for (py::ssize_t k = 0; k < bins; ++k) {
            levels.mutable_at(j, k) = one.LevelDb[static_cast<std::size_t>(k)];
        }
        peakHz.mutable_at(j) = one.PeakHz;
        peakDb.mutable_at(j) = one.PeakDb;
    }
    py::dict spectrumResult;
    spectrumResult["frequency"] = binHz;
    spectrumResult["level_db"] = levels;
    spectrumResult["peak_frequency"] = peakHz;
    spectrumResult["peak_db"] = peakDb;
    spectrumResult["window"] = analysis::WindowName(first.Window);
    spectrumResult["segment_length"] = first.SegmentLength;
    spectrumResult["segments"] = first.Segments;
    result["spectrum"] = spectrumResult;
    return result;
}

} // namespace daqpy
