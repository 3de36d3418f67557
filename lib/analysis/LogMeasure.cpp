#include "analysis/LogMeasure.h"

#include "logread/LogIndex.h"
#include "logread/ScanReader.h"

#include "platform/parallel.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace analysis {

std::optional<std::vector<TChannelMeasurement>>
MeasureRows(const TRowReader& read, std::uint64_t scans, double rateHz, double unitsPerCount,
            const std::vector<TChannelLevels>& levels, const TMeasureOptions& options,
            const TMeasureControl& control) {
    const std::size_t columns = levels.size();
    TSelectionMeter meter(scans, rateHz, unitsPerCount, 0, levels, options);
    const auto cancelled = [&] {
        return control.Cancel != nullptr && control.Cancel->load(std::memory_order_relaxed);
    };
    const std::size_t block = static_cast<std::size_t>(
        std::min<std::uint64_t>(MeasureBlockRows, std::max<std::uint64_t>(scans, 1)));
    // Two blocks: while the meter takes one, the next is read beside it.
    std::vector<std::int16_t> counts[2] = {std::vector<std::int16_t>(block * columns),
                                           std::vector<std::int16_t>(block * columns)};
    std::vector<std::uint32_t> flags[2] = {std::vector<std::uint32_t>(block),
                                           std::vector<std::uint32_t>(block)};
    const auto rowsAt = [&](std::uint64_t at) {
        return static_cast<std::size_t>(std::min<std::uint64_t>(block, scans - at));
    };
    if (scans > 0 && !cancelled()) {
        read(0, rowsAt(0), counts[0].data(), flags[0].data());
    }
    std::size_t current = 0;
    for (std::uint64_t at = 0; at < scans;) {
        if (cancelled()) {
            return std::nullopt;
        }
        const std::size_t rows = rowsAt(at);
        const std::uint64_t next = at + rows;
        const std::size_t other = 1 - current;
        rtl::ParallelFor(next < scans ? 2 : 1, 2, [&](std::size_t task) {
            if (task == 0) {
                meter.Add(counts[current].data(), flags[current].data(), rows);
            } else {
                read(next, rowsAt(next), counts[other].data(), flags[other].data());
            }
        });
        current = other;
        at = next;
        if (control.Progress) {
            control.Progress(static_cast<double>(at) / static_cast<double>(scans));
        }
    }
    if (cancelled()) {
        return std::nullopt;
    }
    return meter.Result();
}

namespace {

// Each channel's column, -1 for a channel not asked for.
std::array<int, 16> ColumnsOf(const logread::TLogIndex& index,
                              std::span<const std::uint32_t> channels) {
    std::array<int, 16> columnOf{};
    columnOf.fill(-1);
    const std::vector<std::uint32_t>& run = index.ChannelIds();
    for (std::size_t column = 0; column < channels.size(); ++column) {
        const std::uint32_t channel = channels[column];
        if (channel >= 16 || std::find(run.begin(), run.end(), channel) == run.end()) {
            throw std::invalid_argument("channel " + std::to_string(channel) +
                                        " is not one of the run");
        }
        if (columnOf[channel] >= 0) {
            throw std::invalid_argument("channel " + std::to_string(channel) + " is asked twice");
        }
        columnOf[channel] = static_cast<int>(column);
    }
    return columnOf;
}

} // namespace

std::optional<std::vector<TChannelMeasurement>>
MeasureLog(std::shared_ptr<const logread::TLogIndex> index, const TLogSelection& selection,
           const TMeasureOptions& options, const TMeasureControl& control) {
    const std::vector<std::uint32_t> channels =
        selection.Channels.empty() ? index->ChannelIds() : selection.Channels;
    const std::array<int, 16> columnOf = ColumnsOf(*index, channels);
    const logread::TScanReader reader(index);
    const std::uint64_t end = std::min(selection.End, index->Scans());
    const std::uint64_t first = std::min(selection.First, end);
    // The state levels: each channel's extremes over the selection, exact.
    const std::vector<logread::TStatistics> statistics = index->Statistics(first, end);
    std::vector<TChannelLevels> levels(channels.size(), {32767, -32768});
    const std::vector<std::uint32_t>& run = index->ChannelIds();
    for (std::size_t lane = 0; lane < run.size() && lane < statistics.size(); ++lane) {
        const int column = columnOf[run[lane] % 16];
        if (column >= 0 && statistics[lane].Samples > 0) {
            levels[static_cast<std::size_t>(column)] = {statistics[lane].Minimum,
                                                        statistics[lane].Maximum};
        }
    }
    // One thread for the reading: the meter takes the processors beside it.
    const TRowReader read = [&](std::uint64_t at, std::size_t rows, std::int16_t* counts,
                                std::uint32_t* flags) {
        reader.Read(first + at, first + at + rows, channels, counts, flags, 1);
    };
    return MeasureRows(read, end - first, selection.RateHz, selection.UnitsPerCount, levels,
                       options, control);
}

} // namespace analysis
