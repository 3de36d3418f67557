// Timing of a waveform as a scope measures it: frequency and period from
// the crossings of the middle level with hysteresis, duty cycle, and rise
// and fall times between the 10 % and 90 % levels. One pass over the
// samples in order, in pieces of any size, so a selection of any length is
// measured without being held in memory.
//
// LEVELS
//   The state levels are given: the lowest and the highest sample of the
//   stretch measured (known beforehand, e.g. from the log's index). The
//   middle level is halfway between them; a crossing counts once the signal
//   has gone past the middle by half the hysteresis band on the far side
//   after having been past it by as much on the near side, so noise around
//   the middle makes no extra edges. An edge's time is where the samples
//   cross the middle level, linearly interpolated between the two samples
//   around it.
//
// TIMES
//   In samples from the first sample given (sample i at time i); the caller
//   divides by the rate. A missing sample (a gap in the log) ends what was
//   under way: no edge, rise or fall is measured across it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace analysis {

struct TWaveOptions {
    // The hysteresis band as a fraction of the distance between the state
    // levels, centred on the middle level.
    double Hysteresis = 0.1;
};

struct TWaveMeasurement {
    double Low = 0, High = 0;  // the state levels, in the samples' unit
    std::uint64_t Samples = 0; // samples seen, missing ones included
    std::uint64_t MissingSamples = 0;
    std::uint64_t RisingEdges = 0;
    std::uint64_t FallingEdges = 0;
    // Mean distance between successive rising edges (falling edges when
    // there are fewer than two rising ones), in samples.
    std::optional<double> Period;
    // High time over period, 0 to 1, over the whole cycles measured.
    std::optional<double> DutyCycle;
    // Mean 10 % to 90 % times of the rising and the falling edges, in samples.
    std::optional<double> RiseTime;
    std::optional<double> FallTime;
    std::uint64_t Rises = 0; // edges whose rise (fall) time was measured
    std::uint64_t Falls = 0;
};

class TWaveMeter {
public:
    // low, high: the state levels (the extremes of the samples to come).
    TWaveMeter(double low, double high, const TWaveOptions& options = {});

    // The next samples in order; missing[i] non-zero marks a missing sample
    // (missing may be null: none is).
    void Add(const float* samples, const std::uint8_t* missing, std::size_t count);

    TWaveMeasurement Result() const;

private:
    struct TCrossing {
        bool Known = false;
        double At = 0; // in samples
    };
    enum class TState { Unknown, Low, High };

    void Gap();
    void Sample(double value, double index);
    // Every comparison Sample makes of a sample with a level, as bits.
    unsigned ClassOf(double value) const {
        return static_cast<unsigned>(value <= FLevel10) |
               static_cast<unsigned>(value < FLevel10) << 1 |
               static_cast<unsigned>(value >= FLevel90) << 2 |
               static_cast<unsigned>(value > FLevel90) << 3 |
               static_cast<unsigned>(value < FMiddle) << 4 |
               static_cast<unsigned>(value >= FUpper) << 5 |
               static_cast<unsigned>(value <= FLower) << 6;
    }
    void Edge(bool rising, double at);

    double FMiddle, FUpper, FLower, FLevel10, FLevel90; // the levels crossed
    bool FFlat; // no distance between the levels: nothing to measure

    std::uint64_t FIndex = 0;
    bool FHavePrevious = false;
    double FPrevious = 0;
    unsigned FPreviousClass = 0; // ClassOf(FPrevious)
    TState FState = TState::Unknown;
    TCrossing FMiddleUp, FMiddleDown; // the latest crossings of the middle level
    // Rise and fall times: armed once the signal is past the far level.
    bool FRiseArmed = false, FFallArmed = false;
    TCrossing FUp10, FDown90;

    TWaveMeasurement FResult;
    TCrossing FLastRise, FLastFall; // since the last gap
    // Distances between successive edges of one kind, with no gap between.
    double FRiseIntervalSum = 0, FFallIntervalSum = 0;
    std::uint64_t FRiseIntervals = 0, FFallIntervals = 0;
    // Whole cycles (rise, fall, rise): their high times and their periods.
    std::optional<double> FPendingHigh; // the last rise to the fall after it
    double FHighSum = 0, FPeriodSum = 0;
    double FRiseSum = 0, FFallSum = 0;
};

} // namespace analysis
