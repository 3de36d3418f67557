// Scans of a log as rows, through the log library's scan reader
// (logread/ScanReader.h): per scan, the counts of the asked lanes and the
// row's flags with the exports' bit meanings (export/Export.h: bit j, lane j
// has no sample in the scan; the bits above what the scan holds).
#pragma once

#include "logread/LogIndex.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace daqpy {

// Where to put what is read: counts (int16, 0 where a sample is missing),
// volts (float32, NaN where a sample is missing) or neither, and the flags
// (or none); each row of `lanes.size()` values, row 0 for scan `first`.
struct TScanTarget {
    std::int16_t* Counts = nullptr;
    float* Volts = nullptr;
    std::uint32_t* Flags = nullptr;
};

// Reads scans [first, end) of the index's log; the flags tell of every lane,
// whichever lanes the values are of. No Python involved, so it runs without
// the interpreter's lock.
void ReadScans(std::shared_ptr<const logread::TLogIndex> index, std::uint64_t first,
               std::uint64_t end, const std::vector<std::size_t>& lanes, const TScanTarget& target);

} // namespace daqpy
