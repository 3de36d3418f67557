// daqtools.Log: a log of the logger opened through its envelope index
// (lib/logread). Every query is the index's; the interpreter's lock is let go
// while the library works, so other Python threads run meanwhile.
#pragma once

#include "Arguments.h"

#include "logread/LogIndex.h"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <QDateTime>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace daqpy {

namespace py = pybind11;

using TChannelList = std::optional<std::vector<std::int64_t>>;

class TLog {
public:
    // daqtools.open: the log at path, what its name and first words tell,
    // overridden by what is given. Raises FileNotFoundError, LogError (not a
    // log, or unreadable) and ValueError (bad or missing settings).
    static std::unique_ptr<TLog> Open(const py::object& path, std::optional<double> rate,
                                      std::optional<std::int64_t> range,
                                      std::optional<std::int64_t> bufferSize,
                                      std::optional<std::string> format);

    // The index; raises ValueError once the log is closed.
    std::shared_ptr<logread::TLogIndex> Index() const;
    void Close();
    bool Closed() const { return FIndex == nullptr; }

    std::string Path() const { return FPath.toStdString(); }
    double Rate() const { return FRate; }
    std::uint32_t RangeCode() const { return FRangeCode; }
    std::string RangeText() const;
    std::vector<std::uint32_t> Channels() const { return FChannelIds; }
    std::vector<std::string> Names() const;
    std::uint64_t Scans() const { return Index()->Scans(); }
    double Duration() const { return static_cast<double>(Scans()) / FRate; }
    py::object StartTime() const;
    std::string Format() const { return LogFormatName(FFormat); }
    std::optional<std::uint32_t> BufferSize() const;
    std::string Repr() const;

    // Reads what the log has gained; the scans it has now.
    std::uint64_t Refresh();

    py::array_t<std::int16_t> Counts(std::int64_t start, std::optional<std::int64_t> stop,
                                     const TChannelList& channels) const;
    py::array_t<float> Volts(std::int64_t start, std::optional<std::int64_t> stop,
                             const TChannelList& channels) const;
    py::array_t<std::uint32_t> Flags(std::int64_t start, std::optional<std::int64_t> stop) const;
    py::array_t<double> Time(std::int64_t start, std::optional<std::int64_t> stop) const;
    std::int64_t At(double seconds) const;

    py::tuple Envelope(std::int64_t start, std::optional<std::int64_t> stop, std::int64_t columns,
                       const TChannelList& channels, bool exact) const;
    py::dict Stats(std::int64_t start, std::optional<std::int64_t> stop,
                   const TChannelList& channels) const;
    std::vector<logread::TMark> Marks(std::int64_t start, std::optional<std::int64_t> stop,
                                      std::int64_t limit) const;

    py::object ToXarray(std::int64_t start, std::optional<std::int64_t> stop,
                        const TChannelList& channels) const;

    // One piece of blocks(): scans [first, end) as (start, data, flags).
    py::tuple Block(std::uint64_t first, std::uint64_t end, const std::vector<std::size_t>& lanes,
                    bool volts) const;
    std::vector<std::size_t> Lanes(const TChannelList& channels) const {
        return LanesOf(channels, FChannelIds);
    }

private:
    TLog() = default;
    // The scans asked for, cut to the log as it is now.
    TScanSpan Span(std::int64_t start, std::optional<std::int64_t> stop) const {
        return SpanOf(start, stop, Scans(), true);
    }
    template <class T>
    py::array_t<T> Read(const TScanSpan& span, const std::vector<std::size_t>& lanes) const;

    QString FPath;
    std::shared_ptr<logread::TLogIndex> FIndex;
    std::uint8_t FFormat = 0;
    double FRate = 0;
    std::uint32_t FRangeCode = 0;
    std::uint32_t FBufferSize = 0;
    std::optional<QDateTime> FStarted;
    std::vector<std::uint32_t> FChannelIds;
};

// The classes Log, Mark and the blocks' iterator, on the module.
void BindLog(py::module_& module);

} // namespace daqpy
