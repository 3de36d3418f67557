#include "ScanRead.h"

#include "logread/ScanReader.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace daqpy {

namespace {

// Scans read at once when the flags or volts are asked for: every lane's
// counts of them are kept meanwhile (8 MiB of 16 channels).
constexpr std::uint64_t PieceScans = 1u << 18;

} // namespace

void ReadScans(std::shared_ptr<const logread::TLogIndex> index, std::uint64_t first,
               std::uint64_t end, const std::vector<std::size_t>& lanes,
               const TScanTarget& target) {
    const logread::TScanReader reader(index);
    const std::vector<std::uint32_t>& ids = reader.ChannelIds();
    std::vector<std::uint32_t> asked;
    for (const std::size_t lane : lanes) {
        asked.push_back(ids[lane]);
    }
    if (end <= first) {
        return;
    }
    if (target.Volts == nullptr && target.Flags == nullptr) {
        // The counts straight into place, on every processor.
        if (target.Counts != nullptr && !asked.empty()) {
            reader.Read(first, end, asked, target.Counts, nullptr);
        }
        return;
    }
    // Every lane's counts and the flags of the scans (the flags tell of
    // every lane), the asked lanes' values taken from them.
    const std::size_t width = lanes.size();
    const std::size_t all = ids.size();
    const double offset = index->VoltsOf(0);
    const double conversion = index->VoltsOf(1) - offset;
    std::vector<std::int16_t> counts;
    std::vector<std::uint32_t> flags;
    for (std::uint64_t from = first; from < end; from += PieceScans) {
        const std::uint64_t to = std::min(end, from + PieceScans);
        const auto rows = static_cast<std::size_t>(to - from);
        const auto row0 = static_cast<std::size_t>(from - first);
        counts.resize(rows * all);
        flags.resize(rows);
        reader.Read(from, to, {}, counts.data(), flags.data());
        for (std::size_t row = 0; row < rows; ++row) {
            for (std::size_t k = 0; k < width; ++k) {
                const std::size_t lane = lanes[k];
                const std::int16_t value = counts[row * all + lane];
                const std::size_t at = (row0 + row) * width + k;
                if (target.Counts != nullptr) {
                    target.Counts[at] = value;
                }
                if (target.Volts != nullptr) {
                    target.Volts[at] = (flags[row] >> lane & 1u) != 0
                                           ? std::numeric_limits<float>::quiet_NaN()
                                           : static_cast<float>(value * conversion + offset);
                }
            }
        }
        if (target.Flags != nullptr) {
            std::copy(flags.begin(), flags.end(), target.Flags + row0);
        }
    }
}

} // namespace daqpy
