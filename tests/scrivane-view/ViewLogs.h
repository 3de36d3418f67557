// Logs in memory for the viewer's tests: known signals, marks where asked.
#pragma once

#include "MemorySource.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace viewtest {

using logview::TMarks;
using logview::TMemorySource;
using logview::TSample;
using logview::TScan;

// counts(lane, scan) -> the sample; marks(scan) -> its marks.
using TSignal = std::function<TSample(int lane, TScan scan)>;
using TMarkAt = std::function<TMarks(TScan scan)>;

inline void AppendSignal(TMemorySource& source, TScan from, TScan to, const TSignal& signal,
                         const TMarkAt& marks = {}) {
    std::vector<TSample> samples;
    std::vector<TMarks> scanMarks;
    for (TScan scan = from; scan < to; ++scan) {
        for (int lane = 0; lane < source.Lanes(); ++lane) {
            samples.push_back(signal(lane, scan));
        }
        scanMarks.push_back(marks ? marks(scan) : TMarks{0});
    }
    source.Append(samples, scanMarks);
}

// A log of `lanes` channels (numbered as the logger numbers a run of that
// many: 0, 8, 1, 9, ...) holding `scans` scans of the signal, refreshed.
inline std::unique_ptr<TMemorySource> MakeLog(int lanes, TScan scans, const TSignal& signal,
                                              const TMarkAt& marks = {}, double rate = 1000,
                                              std::uint32_t rangeCode = 1) {
    std::vector<int> numbers;
    for (int lane = 0; lane < lanes; ++lane) {
        numbers.push_back(lane % 2 == 0 ? lane / 2 : 8 + lane / 2);
    }
    auto source = std::make_unique<TMemorySource>("test log", rate, rangeCode, numbers);
    AppendSignal(*source, 0, scans, signal, marks);
    source->Refresh();
    return source;
}

// A square wave: `high` for half a period, `low` for the other half.
inline TSignal Square(TScan period, std::int16_t low, std::int16_t high) {
    return [=](int, TScan scan) { return TSample{scan % period < period / 2 ? high : low, true}; };
}

// A deterministic pseudo-random signal per lane.
inline TSignal Noise(std::uint32_t seed) {
    return [=](int lane, TScan scan) {
        std::uint64_t x =
            (static_cast<std::uint64_t>(scan) * 16 + static_cast<std::uint64_t>(lane)) *
                0x9E3779B97F4A7C15ull +
            seed;
        x ^= x >> 29;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 32;
        return TSample{static_cast<std::int16_t>(static_cast<std::uint16_t>(x)),
                       (x >> 20) % 97 != 0};
    };
}

} // namespace viewtest
