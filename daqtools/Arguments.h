// What Python callers give, checked and turned into the library's terms:
// paths, the settings that describe a run, scan positions and channel
// lists. Every refusal is a ValueError (std::invalid_argument) with one line
// that names the argument, as the companion names its options.
#pragma once

#include <pybind11/pybind11.h>

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace daqpy {

namespace py = pybind11;

// A str, bytes or os.PathLike path as the system's file name bytes, then as
// the library takes it (lib/logread's NativePath in reverse). Raises what
// os.fsencode raises for anything else (TypeError).
QString PathOf(const py::object& path);

// The settings as Python gives them; each raises std::invalid_argument.
double CheckedRate(double rate);                       // Hz, above 0
std::uint32_t CheckedRangeCode(std::int64_t code);     // 0 to 7
std::uint32_t CheckedBufferSize(std::int64_t bytes);   // a run's DMA buffer size
std::uint8_t LogFormatOfName(const std::string& name); // raw, all, single, clearall
std::string LogFormatName(std::uint8_t format);        // back
std::string LogFormatTitle(std::uint8_t format);       // "a raw log", ...

// Scans [First, End) from start and stop as given; stop none: `scans`.
// Raises for a negative position or a stop before the start. With clamp the
// end is cut to `scans` (and the start with it).
struct TScanSpan {
    std::uint64_t First = 0;
    std::uint64_t End = 0;
    std::uint64_t Count() const { return End - First; }
};
TScanSpan SpanOf(std::int64_t start, std::optional<std::int64_t> stop, std::uint64_t scans,
                 bool clamp);

// Places of the channels asked for among the log's channel ids (the lanes);
// none asked: every lane. Raises for a channel the log does not have, and
// for one asked twice.
std::vector<std::size_t> LanesOf(const std::optional<std::vector<std::int64_t>>& channels,
                                 const std::vector<std::uint32_t>& ids);

// "Ch0" .. "ChF", as the all-channel CSV and the exports name the channels.
std::string ChannelName(std::uint32_t channel);

} // namespace daqpy
