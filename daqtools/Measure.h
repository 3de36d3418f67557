// log.measure(): the timing and spectrum of a range of a log's scans per
// channel, through the log library's one function for it
// (analysis/LogMeasure.h), which the viewer's cursors and its image
// command use too. It runs on a worker without the interpreter's lock, so
// Ctrl+C stops it between its blocks.
#pragma once

#include "Log.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>
#include <string>

namespace daqpy {

namespace py = pybind11;

py::dict MeasureOf(const TLog& log, std::int64_t start, std::optional<std::int64_t> stop,
                   const std::string& window, const TChannelList& channels, bool spectrum);

} // namespace daqpy
