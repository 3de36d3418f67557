// The measurements of a selection of a log, per channel: timing (Waveform.h)
// and spectrum (Spectrum.h), in one pass over the selection's scans, fed in
// blocks as a log reader gives them, the channels measured on every
// processor at once. What a viewer shows between its cursors, the image
// command's report and the Python module's Log give.
#pragma once

#include "analysis/Spectrum.h"
#include "analysis/Waveform.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace analysis {

struct TChannelLevels {
    std::int32_t Minimum = 0; // counts: the lowest and highest sample of the selection
    std::int32_t Maximum = 0;
};

struct TMeasureOptions {
    bool Spectrum = true;
    TSpectrumOptions SpectrumOptions;
    TWaveOptions WaveOptions;
    unsigned Threads = 0; // 0: the processors the process may use
};

struct TChannelMeasurement {
    // Times in seconds, levels in volts.
    TWaveMeasurement Wave;
    std::optional<double> FrequencyHz;
    std::optional<double> PeriodS;
    std::optional<double> RiseTimeS;
    std::optional<double> FallTimeS;
    std::optional<TSpectrum> Spectrum; // in dBV; none for fewer than two scans or when not asked
};

class TSelectionMeter {
public:
    // scans: the selection's length; levels: per column, the extremes of its
    // samples (columns with Minimum > Maximum have none). Volts are
    // counts * conversion + offset.
    TSelectionMeter(std::uint64_t scans, double rateHz, double conversion, double offset,
                    const std::vector<TChannelLevels>& levels, const TMeasureOptions& options = {});
    ~TSelectionMeter();
    TSelectionMeter(const TSelectionMeter&) = delete;
    TSelectionMeter& operator=(const TSelectionMeter&) = delete;

    // The next rows of scans: counts row by row (columns per row, one
    // column per channel), and per row a flags word whose bit j marks
    // column j's sample missing.
    void Add(const std::int16_t* counts, const std::uint32_t* rowFlags, std::size_t rows);

    std::vector<TChannelMeasurement> Result() const;

private:
    struct TChannel;
    double FRate, FConversion, FOffset;
    TMeasureOptions FOptions;
    std::unique_ptr<TSpectrumPlan> FPlan;
    std::vector<std::unique_ptr<TChannel>> FChannels;
};

} // namespace analysis
