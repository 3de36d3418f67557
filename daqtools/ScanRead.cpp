#include "ScanRead.h"

#include "export/Export.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daqpy {

namespace {

// Scans read at once: the words of a piece as TSampleWord take 16 bytes
// each, so a piece of 16 channels is 16 MiB at most.
constexpr std::uint64_t PieceScans = 1u << 16;

} // namespace

void ReadScans(const logread::TLogIndex& index, std::uint64_t first, std::uint64_t end,
               const std::vector<std::size_t>& lanes, const TScanTarget& target) {
    const std::uint32_t channels = index.Channels();
    const std::vector<std::uint32_t>& ids = index.ChannelIds();
    // Channel -> place among the asked lanes (-1: not asked), and -> lane.
    std::array<int, 16> columnOf{};
    std::array<int, 16> laneOf{};
    columnOf.fill(-1);
    laneOf.fill(-1);
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        columnOf[ids[lanes[k]]] = static_cast<int>(k);
    }
    for (std::size_t lane = 0; lane < ids.size(); ++lane) {
        laneOf[ids[lane]] = static_cast<int>(lane);
    }
    const std::size_t width = lanes.size();
    const double offset = index.VoltsOf(0);
    const double conversion = index.VoltsOf(1) - offset;
    const std::uint32_t allLanes = (1u << ids.size()) - 1u;

    std::vector<std::uint32_t> present;
    for (std::uint64_t from = first; from < end; from += PieceScans) {
        const std::uint64_t to = std::min(end, from + PieceScans);
        const std::size_t rows = static_cast<std::size_t>(to - from);
        const std::size_t row0 = static_cast<std::size_t>(from - first);
        if (target.Counts != nullptr) {
            std::fill_n(target.Counts + row0 * width, rows * width, std::int16_t{0});
        }
        if (target.Volts != nullptr) {
            std::fill_n(target.Volts + row0 * width, rows * width,
                        std::numeric_limits<float>::quiet_NaN());
        }
        present.assign(rows, 0);
        std::vector<std::uint32_t> marks(rows, 0);
        for (const logread::TSampleWord& word : index.Samples(from, to)) {
            const std::size_t row = static_cast<std::size_t>(word.Word / channels - from);
            if (row >= rows) {
                continue;
            }
            if (word.Kind == logread::TSampleWord::Invalid) {
                marks[row] |= RowInvalidWord;
                continue;
            }
            if (word.Kind == logread::TSampleWord::Fill) {
                marks[row] |= RowShortTransfer;
                continue;
            }
            const int lane = laneOf[word.Channel & 15u];
            if (lane < 0) {
                continue;
            }
            present[row] |= 1u << lane;
            const int column = columnOf[word.Channel & 15u];
            if (column < 0) {
                continue;
            }
            const std::size_t at = (row0 + row) * width + static_cast<std::size_t>(column);
            if (target.Counts != nullptr) {
                target.Counts[at] = word.Counts;
            }
            if (target.Volts != nullptr) {
                target.Volts[at] = static_cast<float>(word.Counts * conversion + offset);
            }
        }
        if (target.Flags == nullptr) {
            continue;
        }
        for (const logread::TMark& mark : index.Marks(from, to, rows * channels + 1)) {
            if ((mark.Kind & logread::MarkBreak) == 0) {
                continue;
            }
            const std::uint64_t last =
                mark.Approximate ? mark.Scan + logread::BucketScans : mark.Scan + 1;
            for (std::uint64_t scan = std::max(mark.Scan, from); scan < std::min(last, to);
                 ++scan) {
                marks[static_cast<std::size_t>(scan - from)] |= RowSequenceBreak;
            }
        }
        for (std::size_t row = 0; row < rows; ++row) {
            target.Flags[row0 + row] = marks[row] | (~present[row] & allLanes);
        }
    }
}

} // namespace daqpy
