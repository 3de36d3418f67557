#include "Arguments.h"

#include "formats/LogFormats.h"
#include "logread/LogFile.h"
#include "logread/LogRead.h"
#include "logread/SettingsText.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <stdexcept>

namespace daqpy {

namespace {

struct TFormatName {
    std::uint8_t Format;
    const char* Name;
    const char* Title;
};
// The names the companion takes for --format, and how its messages name them.
constexpr std::array<TFormatName, 4> FormatNames = {{
    {lfRaw, "raw", "a raw log"},
    {lfAllCSV, "all", "an all-channel CSV"},
    {lfSingleCSV, "single", "a single CSV"},
    {lfClearAll, "clearall", "a Clear All log"},
}};

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

} // namespace

QString PathOf(const py::object& path) {
    const py::bytes native = py::module_::import("os").attr("fsencode")(path);
    return logread::QStringOfNative(std::string(native));
}

double CheckedRate(double rate) {
    return logread::ValidRate(rate, "rate " + NumberText(rate));
}

std::uint32_t CheckedRangeCode(std::int64_t code) {
    return logread::ValidRangeCode(code, std::to_string(code));
}

std::uint32_t CheckedBufferSize(std::int64_t bytes) {
    return logread::ValidBufferSize(bytes, "buffer_size " + std::to_string(bytes));
}

std::uint8_t LogFormatOfName(const std::string& name) {
    for (const TFormatName& format : FormatNames) {
        if (name == format.Name) {
            return format.Format;
        }
    }
    throw std::invalid_argument("unknown format '" + name + "': give raw, all, single or clearall");
}

std::string LogFormatName(std::uint8_t format) {
    for (const TFormatName& entry : FormatNames) {
        if (entry.Format == format) {
            return entry.Name;
        }
    }
    return "none";
}

std::string LogFormatTitle(std::uint8_t format) {
    for (const TFormatName& entry : FormatNames) {
        if (entry.Format == format) {
            return entry.Title;
        }
    }
    return "no log";
}

TScanSpan SpanOf(std::int64_t start, std::optional<std::int64_t> stop, std::uint64_t scans,
                 bool clamp) {
    if (start < 0) {
        throw std::invalid_argument("start " + std::to_string(start) +
                                    " is not a scan: give 0 or more");
    }
    if (stop && *stop < start) {
        throw std::invalid_argument("stop " + std::to_string(*stop) + " is before start " +
                                    std::to_string(start));
    }
    TScanSpan span;
    span.First = static_cast<std::uint64_t>(start);
    span.End = stop ? static_cast<std::uint64_t>(*stop) : std::max(scans, span.First);
    if (clamp) {
        span.End = std::min(span.End, scans);
        span.First = std::min(span.First, span.End);
    }
    return span;
}

std::vector<std::size_t> LanesOf(const std::optional<std::vector<std::int64_t>>& channels,
                                 const std::vector<std::uint32_t>& ids) {
    std::vector<std::size_t> lanes;
    if (!channels) {
        for (std::size_t lane = 0; lane < ids.size(); ++lane) {
            lanes.push_back(lane);
        }
        return lanes;
    }
    for (const std::int64_t channel : *channels) {
        const auto found = std::find(ids.begin(), ids.end(), channel);
        if (channel < 0 || found == ids.end()) {
            std::string list;
            for (const std::uint32_t id : ids) {
                list += (list.empty() ? "" : ", ") + std::to_string(id);
            }
            throw std::invalid_argument("channel " + std::to_string(channel) +
                                        " is not one of the log's (" + list + ")");
        }
        const auto lane = static_cast<std::size_t>(found - ids.begin());
        if (std::find(lanes.begin(), lanes.end(), lane) != lanes.end()) {
            throw std::invalid_argument("channel " + std::to_string(channel) +
                                        " is asked for twice");
        }
        lanes.push_back(lane);
    }
    if (lanes.empty()) {
        throw std::invalid_argument("channels is empty: give at least one, or None for all");
    }
    return lanes;
}

std::string ChannelName(std::uint32_t channel) {
    return std::string("Ch") + HexDigit(static_cast<std::uint8_t>(channel));
}

} // namespace daqpy
