// Measuring a range of a log's scans: its rows read in blocks and fed to a
// TSelectionMeter (Measure.h), so a selection of any length is measured
// holding a block of rows and one spectrum segment per channel. MeasureLog
// reads a log through its envelope index (lib/logread), the extremes of
// each channel exact from the index's statistics; MeasureRows takes rows
// from any reader (a log held in memory). The log viewer's window, its
// image command and the Python module measure through these.
//
// A run reports its progress after every block and can be stopped from
// another thread between blocks (TMeasureControl).
#pragma once

#include "analysis/Measure.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace logread {
class TLogIndex;
}

namespace analysis {

// Rows read and measured at a time.
inline constexpr std::size_t MeasureBlockRows = 65536;

struct TMeasureControl {
    // The part measured, 0 to 1, after each block (on the measuring thread).
    std::function<void(double done)> Progress;
    // Set from another thread: the run stops before its next block.
    const std::atomic<bool>* Cancel = nullptr;
};

// Rows [first, first + rows) of a selection, from 0: counts row by row, one
// column per channel measured, and a flags word per row whose bit j marks
// column j's sample missing.
using TRowReader = std::function<void(std::uint64_t first, std::size_t rows, std::int16_t* counts,
                                      std::uint32_t* flags)>;

// Measures `scans` rows read through `read`, per column: levels (one per
// column) are the extremes of the columns' samples. None when cancelled.
// Each block is read while the one before it is measured, so read is
// called on another thread than the caller's, one call at a time, in
// order. What read raises goes through.
std::optional<std::vector<TChannelMeasurement>>
MeasureRows(const TRowReader& read, std::uint64_t scans, double rateHz, double unitsPerCount,
            const std::vector<TChannelLevels>& levels, const TMeasureOptions& options = {},
            const TMeasureControl& control = {});

struct TLogSelection {
    std::uint64_t First = 0; // scans [First, End)
    std::uint64_t End = 0;
    // The logger's channel numbers, in the order of the results; empty:
    // every channel of the run (the index's ChannelIds()).
    std::vector<std::uint32_t> Channels;
    double RateHz = 0; // scans per second (0: times are left out)
    // The unit of the results per count: volts per count of the run's
    // range, or 1 for counts.
    double UnitsPerCount = 1;
};

// The measurements of a selection of a log as far as its index reaches,
// per channel; none when cancelled. The rows come from the log library's
// scan reader over the index (logread/ScanReader.h): a sample missing in
// its scan (an invalid word, fill, a word of another channel in its place,
// a scan past the index) is left out, a scan that holds a channel twice
// gives its first. Raises std::invalid_argument for a channel not of the
// run, logread::TLogError when the log cannot be read.
std::optional<std::vector<TChannelMeasurement>>
MeasureLog(std::shared_ptr<const logread::TLogIndex> index, const TLogSelection& selection,
           const TMeasureOptions& options = {}, const TMeasureControl& control = {});

} // namespace analysis
