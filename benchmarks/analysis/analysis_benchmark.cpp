// The measurements of a selection held in memory: 10^6 scans of 16 channels
// (sines and square waves in counts), timing and spectrum of every channel,
// fed in blocks of 65536 scans as a log reader gives them. Goal: 0.5 s for
// the spectrum of such a selection, reading included (the viewer's figure
// end to end is in its own benchmark); this is the measuring's share.
#include "analysis/Measure.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr std::size_t Scans = 1000000;
constexpr std::size_t Channels = 16;

const std::vector<std::int16_t>& Counts() {
    static const std::vector<std::int16_t> counts = [] {
        std::vector<std::int16_t> values(Scans * Channels);
        for (std::size_t s = 0; s < Scans; ++s) {
            for (std::size_t c = 0; c < Channels; ++c) {
                const double phase = 2 * std::numbers::pi * static_cast<double>(s) /
                                     (50.0 + 13.0 * static_cast<double>(c));
                values[s * Channels + c] =
                    c % 2 == 0 ? static_cast<std::int16_t>(std::lround(20000 * std::sin(phase)))
                               : static_cast<std::int16_t>(std::sin(phase) > 0.2 ? 15000 : -15000);
            }
        }
        return values;
    }();
    return counts;
}

void Measure(benchmark::State& state, bool spectrum, unsigned threads) {
    const auto& counts = Counts();
    const std::vector<std::uint32_t> flags(Scans);
    const std::vector<analysis::TChannelLevels> levels(Channels, {-20000, 20000});
    for (auto _ : state) {
        analysis::TMeasureOptions options;
        options.Spectrum = spectrum;
        options.Threads = threads;
        analysis::TSelectionMeter meter(Scans, 62500, 5.0 / 32768, 0, levels, options);
        for (std::size_t at = 0; at < Scans; at += 65536) {
            const std::size_t rows = std::min<std::size_t>(65536, Scans - at);
            meter.Add(counts.data() + at * Channels, flags.data() + at, rows);
        }
        benchmark::DoNotOptimize(meter.Result());
    }
    state.counters["goal_s"] = 0.5;
}

} // namespace

BENCHMARK_CAPTURE(Measure, TimingAndSpectrum_AllProcessors, true, 0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Measure, TimingAndSpectrum_TwoThreads, true, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(Measure, TimingOnly_TwoThreads, false, 2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
