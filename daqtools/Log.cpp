#include "Log.h"

#include "Follow.h"
#include "Interruptible.h"
#include "Measure.h"
#include "ScanRead.h"

#include "export/Export.h"
#include "logread/Identify.h"
#include "logread/LogRead.h"

#include "platform/thread.h"

#include <pybind11/stl.h>

#include <QFileInfo>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace daqpy {

namespace {

// The most envelope columns one call gives.
constexpr std::int64_t MaxColumns = 1 << 24;

// The library's line alone (an errno and a file name would make Python
// write them around it).
[[noreturn]] void RaiseFileNotFound(const std::string& message) {
    PyErr_SetString(PyExc_FileNotFoundError, message.c_str());
    throw py::error_already_set();
}

std::string MarkKindText(std::uint8_t kind) {
    static constexpr std::pair<std::uint8_t, const char*> Names[] = {
        {logread::MarkInvalid, "invalid"},
        {logread::MarkBreak, "break"},
        {logread::MarkShortTransfer, "fill"},
        {logread::MarkPartialTail, "tail"},
    };
    std::string text;
    for (const auto& [bit, name] : Names) {
        if ((kind & bit) != 0) {
            text += (text.empty() ? "" : "+") + std::string(name);
        }
    }
    return text;
}

// A refresh of the index on a worker, so that the caller can wait for it
// without the interpreter's lock and still see Ctrl+C: the first opening of
// a big log reads all of it.
class TRefreshThread : public TThread {
public:
    explicit TRefreshThread(logread::TLogIndex& index) : FIndex(index) {}
    std::atomic<bool> Cancel{false};

protected:
    void Execute() override {
        logread::TRefreshOptions options;
        options.Cancel = &Cancel;
        FIndex.Refresh(options);
    }

private:
    logread::TLogIndex& FIndex;
};

// Refreshes the index; KeyboardInterrupt (or another signal's exception)
// stops the refresh where it is (what was read stays in the index) and is
// raised. Called with the interpreter's lock.
void RefreshInterruptibly(logread::TLogIndex& index) {
    TThreadPtr<TRefreshThread> thread(new TRefreshThread(index));
    RunInterruptibly(*thread, thread->Cancel);
}

template <class T> T* MutableData(py::array_t<T>& array) {
    return static_cast<T*>(array.mutable_data());
}

py::ssize_t Size(std::uint64_t value) {
    return static_cast<py::ssize_t>(value);
}

} // namespace

std::unique_ptr<TLog> TLog::Open(const py::object& path, std::optional<double> rate,
                                 std::optional<std::int64_t> range,
                                 std::optional<std::int64_t> bufferSize,
                                 std::optional<std::string> format) {
    std::unique_ptr<TLog> log(new TLog);
    log->FPath = PathOf(path);
    // The settings given are checked before the file is looked at.
    if (rate) {
        CheckedRate(*rate);
    }
    std::optional<std::uint32_t> rangeCode;
    if (range) {
        rangeCode = CheckedRangeCode(*range);
    }
    if (bufferSize) {
        log->FBufferSize = CheckedBufferSize(*bufferSize);
    }
    std::optional<std::uint8_t> givenFormat;
    if (format) {
        givenFormat = LogFormatOfName(*format);
    }

    const QString& file = log->FPath;
    try {
        logread::TLogIdentity identity;
        {
            py::gil_scoped_release unlocked;
            identity = logread::IdentifyLog(file);
        }
        // The content tells the format; one given otherwise is a mistake.
        if (givenFormat && *givenFormat != identity.Format) {
            throw std::invalid_argument(logread::Quoted(file) + " is " +
                                        LogFormatTitle(identity.Format) + " by its content, not " +
                                        LogFormatTitle(*givenFormat));
        }
        log->FFormat = identity.Format;
        log->FStarted = identity.Name.Started;
        if (!rate) {
            rate = identity.Name.Rate;
            if (!rate) {
                throw std::invalid_argument("the name of " + logread::Quoted(file) +
                                            " does not give the rate (\"... 62500 Hz @ ...\"): "
                                            "give rate=");
            }
        }
        log->FRate = *rate;
        if (!rangeCode) {
            rangeCode = identity.Name.RangeCode;
            if (!rangeCode) {
                throw std::invalid_argument("the name of " + logread::Quoted(file) +
                                            " does not give the input range (\"... @ 1 Raw.bin\"): "
                                            "give range=");
            }
        }
        log->FRangeCode = *rangeCode;

        logread::TIndexSettings settings;
        settings.Format = identity.Format;
        settings.BufferSize = log->FBufferSize;
        settings.RangeCode = rangeCode;
        std::shared_ptr<logread::TLogIndex> index;
        {
            py::gil_scoped_release unlocked;
            index = std::make_shared<logread::TLogIndex>(file, settings);
        }
        RefreshInterruptibly(*index);
        log->FIndex = std::move(index);
    } catch (const logread::TLogError& error) {
        if (error.Kind() == logread::TLogError::BadInput && !QFileInfo(file).exists()) {
            RaiseFileNotFound(error.what());
        }
        throw;
    }
    log->FChannelIds = log->FIndex->ChannelIds();
    return log;
}

std::shared_ptr<logread::TLogIndex> TLog::Index() const {
    if (FIndex == nullptr) {
        throw std::invalid_argument("the log " + logread::Quoted(FPath) + " is closed");
    }
    return FIndex;
}

void TLog::Close() {
    // The index saves its cache as it goes (a call still running on another
    // thread keeps its own reference).
    std::shared_ptr<logread::TLogIndex> index = std::move(FIndex);
    py::gil_scoped_release unlocked;
    index.reset();
}

std::string TLog::RangeText() const {
    return logread::RangeName(FRangeCode);
}

std::vector<std::string> TLog::Names() const {
    std::vector<std::string> names;
    for (const std::uint32_t channel : FChannelIds) {
        names.push_back(ChannelName(channel));
    }
    return names;
}

py::object TLog::StartTime() const {
    if (!FStarted) {
        return py::none();
    }
    const py::module_ datetime = py::module_::import("datetime");
    const QDate date = FStarted->date();
    const QTime time = FStarted->time();
    const py::object zone = datetime.attr("timezone")(
        datetime.attr("timedelta")(py::arg("seconds") = FStarted->offsetFromUtc()));
    return datetime.attr("datetime")(date.year(), date.month(), date.day(), time.hour(),
                                     time.minute(), time.second(), 0, zone);
}

std::optional<std::uint32_t> TLog::BufferSize() const {
    if (FBufferSize == 0) {
        return std::nullopt;
    }
    return FBufferSize;
}

std::string TLog::Repr() const {
    std::string text = "<daqtools.Log " + logread::Quoted(FPath);
    if (Closed()) {
        return text + " closed>";
    }
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, ": %s, %zu channels, %g Hz, range %u (%s), %llu scans>",
                  Format().c_str(), FChannelIds.size(), FRate, FRangeCode, RangeText().c_str(),
                  static_cast<unsigned long long>(Scans()));
    return text + numbers;
}

std::uint64_t TLog::Refresh() {
    const std::shared_ptr<logread::TLogIndex> index = Index();
    RefreshInterruptibly(*index);
    return index->Scans();
}

template <class T>
py::array_t<T> TLog::Read(const TScanSpan& span, const std::vector<std::size_t>& lanes) const {
    const std::shared_ptr<logread::TLogIndex> index = Index();
    py::array_t<T> array({Size(span.Count()), Size(lanes.size())});
    TScanTarget target;
    if constexpr (std::is_same_v<T, float>) {
        target.Volts = MutableData(array);
    } else {
        target.Counts = MutableData(array);
    }
    py::gil_scoped_release unlocked;
    ReadScans(index, span.First, span.End, lanes, target);
    return array;
}

py::array_t<std::int16_t> TLog::Counts(std::int64_t start, std::optional<std::int64_t> stop,
                                       const TChannelList& channels) const {
    return Read<std::int16_t>(Span(start, stop), Lanes(channels));
}

py::array_t<float> TLog::Volts(std::int64_t start, std::optional<std::int64_t> stop,
                               const TChannelList& channels) const {
    return Read<float>(Span(start, stop), Lanes(channels));
}

py::array_t<std::uint32_t> TLog::Flags(std::int64_t start, std::optional<std::int64_t> stop) const {
    const std::shared_ptr<logread::TLogIndex> index = Index();
    const TScanSpan span = Span(start, stop);
    py::array_t<std::uint32_t> flags(Size(span.Count()));
    TScanTarget target;
    target.Flags = MutableData(flags);
    py::gil_scoped_release unlocked;
    ReadScans(index, span.First, span.End, Lanes(std::nullopt), target);
    return flags;
}

py::array_t<double> TLog::Time(std::int64_t start, std::optional<std::int64_t> stop) const {
    const TScanSpan span = Span(start, stop);
    py::array_t<double> times(Size(span.Count()));
    double* out = MutableData(times);
    for (std::uint64_t k = 0; k < span.Count(); ++k) {
        out[k] = static_cast<double>(span.First + k) / FRate;
    }
    return times;
}

std::int64_t TLog::At(double seconds) const {
    if (!(seconds >= 0) || !std::isfinite(seconds)) {
        throw std::invalid_argument("seconds " + std::to_string(seconds) +
                                    " is not a time in the log: give 0 or more");
    }
    const double scan = std::floor(seconds * FRate);
    if (scan > 9.0e18) {
        throw std::invalid_argument("seconds " + std::to_string(seconds) +
                                    " is past any log's end");
    }
    return static_cast<std::int64_t>(scan);
}

py::tuple TLog::Envelope(std::int64_t start, std::optional<std::int64_t> stop, std::int64_t columns,
                         const TChannelList& channels, bool exact) const {
    const std::shared_ptr<logread::TLogIndex> index = Index();
    if (columns < 1 || columns > MaxColumns) {
        throw std::invalid_argument("columns " + std::to_string(columns) + " is not a column " +
                                    "count: give 1 to " + std::to_string(MaxColumns));
    }
    const TScanSpan span = SpanOf(start, stop, index->Scans(), false);
    const std::vector<std::size_t> lanes = Lanes(channels);
    const auto count = static_cast<std::size_t>(columns);
    py::array_t<float> minima({Size(count), Size(lanes.size())});
    py::array_t<float> maxima({Size(count), Size(lanes.size())});
    float* low = MutableData(minima);
    float* high = MutableData(maxima);
    {
        py::gil_scoped_release unlocked;
        const logread::TPrecision precision =
            exact ? logread::TPrecision::Exact : logread::TPrecision::Pixel;
        std::vector<std::vector<logread::TColumn>> envelopes;
        if (lanes.size() == FChannelIds.size()) {
            envelopes = index->Envelopes(span.First, span.End, count, precision);
        } else {
            for (const std::size_t lane : lanes) {
                envelopes.push_back(
                    index->Envelope(FChannelIds[lane], span.First, span.End, count, precision));
            }
        }
        const float none = std::numeric_limits<float>::quiet_NaN();
        for (std::size_t k = 0; k < lanes.size(); ++k) {
            const std::vector<logread::TColumn>& lane =
                envelopes[lanes.size() == FChannelIds.size() ? lanes[k] : k];
            for (std::size_t c = 0; c < count; ++c) {
                const logread::TColumn& column = lane[c];
                low[c * lanes.size() + k] =
                    column.Empty() ? none : static_cast<float>(index->VoltsOf(column.Min));
                high[c * lanes.size() + k] =
                    column.Empty() ? none : static_cast<float>(index->VoltsOf(column.Max));
            }
        }
    }
    return py::make_tuple(minima, maxima);
}

py::dict TLog::Stats(std::int64_t start, std::optional<std::int64_t> stop,
                     const TChannelList& channels) const {
    const std::shared_ptr<logread::TLogIndex> index = Index();
    const TScanSpan span = Span(start, stop);
    const std::vector<std::size_t> lanes = Lanes(channels);
    std::vector<logread::TStatistics> all;
    {
        py::gil_scoped_release unlocked;
        all = index->Statistics(span.First, span.End);
    }
    const auto width = Size(lanes.size());
    py::array_t<std::int64_t> samples(width);
    py::array_t<double> minimum(width), maximum(width), peakPeak(width), mean(width), rms(width);
    const double none = std::numeric_limits<double>::quiet_NaN();
    for (std::size_t k = 0; k < lanes.size(); ++k) {
        const logread::TStatistics& stats = all[lanes[k]];
        const bool empty = stats.Samples == 0;
        MutableData(samples)[k] = static_cast<std::int64_t>(stats.Samples);
        MutableData(minimum)[k] = empty ? none : index->VoltsOf(stats.Minimum);
        MutableData(maximum)[k] = empty ? none : index->VoltsOf(stats.Maximum);
        MutableData(peakPeak)[k] =
            empty ? none : index->VoltsOf(stats.Maximum) - index->VoltsOf(stats.Minimum);
        MutableData(mean)[k] = empty ? none : index->VoltsOf(stats.Mean());
        // Volts are the counts scaled, or a range without a scale's
        // constant: either way the RMS is that of the counts, converted.
        MutableData(rms)[k] = empty ? none : std::abs(index->VoltsOf(stats.Rms()));
    }
    py::dict result;
    std::vector<std::uint32_t> ids;
    for (const std::size_t lane : lanes) {
        ids.push_back(FChannelIds[lane]);
    }
    result["channels"] = py::cast(ids);
    result["samples"] = samples;
    result["min"] = minimum;
    result["max"] = maximum;
    result["peak_peak"] = peakPeak;
    result["mean"] = mean;
    result["rms"] = rms;
    return result;
}

std::vector<logread::TMark> TLog::Marks(std::int64_t start, std::optional<std::int64_t> stop,
                                        std::int64_t limit) const {
    const std::shared_ptr<logread::TLogIndex> index = Index();
    if (limit < 0) {
        throw std::invalid_argument("limit " + std::to_string(limit) +
                                    " is not a count: give 0 or more");
    }
    // Up to the log's end: the partial tail starts after the last scan.
    const TScanSpan span = SpanOf(start, stop, std::numeric_limits<std::uint64_t>::max(), false);
    py::gil_scoped_release unlocked;
    return index->Marks(span.First, span.End, static_cast<std::size_t>(limit));
}

py::tuple TLog::Block(std::uint64_t first, std::uint64_t end, const std::vector<std::size_t>& lanes,
                      bool volts) const {
    const std::shared_ptr<logread::TLogIndex> index = Index();
    end = std::min(end, index->Scans());
    first = std::min(first, end);
    const TScanSpan span{first, end};
    py::array_t<std::uint32_t> flags(Size(span.Count()));
    TScanTarget target;
    target.Flags = MutableData(flags);
    py::object data;
    if (volts) {
        py::array_t<float> values({Size(span.Count()), Size(lanes.size())});
        target.Volts = MutableData(values);
        data = values;
    } else {
        py::array_t<std::int16_t> values({Size(span.Count()), Size(lanes.size())});
        target.Counts = MutableData(values);
        data = values;
    }
    {
        py::gil_scoped_release unlocked;
        ReadScans(index, span.First, span.End, lanes, target);
    }
    return py::make_tuple(first, data, flags);
}

py::object TLog::ToXarray(std::int64_t start, std::optional<std::int64_t> stop,
                          const TChannelList& channels) const {
    py::module_ xarray;
    try {
        xarray = py::module_::import("xarray");
    } catch (py::error_already_set& error) {
        if (!error.matches(PyExc_ImportError)) {
            throw;
        }
        PyErr_SetString(PyExc_ImportError,
                        "to_xarray needs xarray (Debian's python3-xarray), which is not installed");
        throw py::error_already_set();
    }
    const TScanSpan span = Span(start, stop);
    const std::vector<std::size_t> lanes = Lanes(channels);
    const py::tuple block = Block(span.First, span.End, lanes, true);
    std::vector<std::uint32_t> ids;
    for (const std::size_t lane : lanes) {
        ids.push_back(FChannelIds[lane]);
    }
    TExportMetadata metadata = MakeExportMetadata(FRate, FRangeCode, RangeText(), ids,
                                                  QFileInfo(FPath).fileName().toStdString());
    if (FStarted) {
        metadata.StartTime = logread::IsoTime(*FStarted);
    }
    py::dict attributes;
    attributes["conversion"] = metadata.Conversion;
    attributes["offset"] = metadata.Offset;
    attributes["unit"] = metadata.Unit;
    attributes["rate"] = metadata.RateHz;
    attributes["rate_unit"] = "Hz";
    attributes["range_code"] = metadata.RangeCode;
    attributes["range"] = metadata.RangeText;
    attributes["channels"] = py::cast(metadata.Channels);
    attributes["channel_names"] = py::cast(metadata.ChannelNames);
    attributes["start_time"] = metadata.StartTime;
    attributes["source"] = metadata.Source;
    attributes["first_scan"] = span.First;

    py::dict coordinates;
    coordinates["time"] = py::make_tuple(
        "time", Time(static_cast<std::int64_t>(span.First), static_cast<std::int64_t>(span.End)),
        py::dict(py::arg("units") = "s"));
    coordinates["channel"] = py::make_tuple("channel", py::cast(ids));
    coordinates["name"] = py::make_tuple("channel", py::cast(metadata.ChannelNames));
    coordinates["flags"] = py::make_tuple("time", block[2]);
    return xarray.attr("DataArray")(block[1], py::arg("dims") = py::make_tuple("time", "channel"),
                                    py::arg("coords") = coordinates, py::arg("name") = "volts",
                                    py::arg("attrs") = attributes);
}

} // namespace daqpy

namespace daqpy {

namespace {

// log.blocks(): the scans of a log in pieces of `scans`, read as they are
// asked for, so that a log of any size takes one piece of memory.
class TBlocks {
public:
    TBlocks(py::object log, std::uint64_t first, std::uint64_t end, std::uint64_t step,
            std::vector<std::size_t> lanes, bool volts)
        : FLog(std::move(log)), FNext(first), FEnd(end), FStep(step), FLanes(std::move(lanes)),
          FVolts(volts) {}

    py::tuple Next() {
        const TLog& log = FLog.cast<const TLog&>();
        const std::uint64_t end = std::min(FEnd, log.Index()->Scans());
        if (FNext >= end) {
            throw py::stop_iteration();
        }
        const std::uint64_t to = std::min(end, FNext + FStep);
        py::tuple block = log.Block(FNext, to, FLanes, FVolts);
        FNext = to;
        return block;
    }

private:
    py::object FLog;
    std::uint64_t FNext;
    std::uint64_t FEnd;
    std::uint64_t FStep;
    std::vector<std::size_t> FLanes;
    bool FVolts;
};

constexpr const char* PositionsDoc = "Positions are scans: start up to, not including, stop "
                                     "(None: the log's end).";

} // namespace

void BindLog(py::module_& module) {
    py::class_<logread::TMark>(module, "Mark",
                               "A mark in a log: invalid words, a break in the channel "
                               "sequence, zero fill of a short transfer, or the partial tail.")
        .def_readonly("scan", &logread::TMark::Scan, "The scan it starts in.")
        .def_readonly("word", &logread::TMark::Word, "Its first word's position in the log.")
        .def_readonly("words", &logread::TMark::Words, "The words it spans.")
        .def_property_readonly(
            "kind", [](const logread::TMark& mark) { return MarkKindText(mark.Kind); },
            "'invalid', 'break', 'fill' or 'tail'; for an approximate mark every kind of its "
            "bucket, joined by '+'.")
        .def_property_readonly(
            "found",
            [](const logread::TMark& mark) -> std::optional<int> {
                return mark.Found < 0 ? std::nullopt : std::optional<int>(mark.Found);
            },
            "A break: the channel found (else None).")
        .def_property_readonly(
            "expected",
            [](const logread::TMark& mark) -> std::optional<int> {
                return mark.Expected < 0 ? std::nullopt : std::optional<int>(mark.Expected);
            },
            "A break: the channel due (else None).")
        .def_readonly("lost", &logread::TMark::Lost,
                      "A break where words were lost: how many (the lanes set right again "
                      "there); else 0.")
        .def_readonly("approximate", &logread::TMark::Approximate,
                      "Beyond the marks listed one by one: the whole bucket of 64 scans.")
        .def("__repr__", [](const logread::TMark& mark) {
            std::string text = "<daqtools.Mark " + MarkKindText(mark.Kind) + " at scan " +
                               std::to_string(mark.Scan) + " (word " + std::to_string(mark.Word) +
                               ", " + std::to_string(mark.Words) + " words";
            if (mark.Found >= 0) {
                text += ", channel " + std::to_string(mark.Found) + " where " +
                        std::to_string(mark.Expected) + " was due";
            }
            if (mark.Lost != 0) {
                text += ", " + std::to_string(mark.Lost) + " lost";
            }
            return text + (mark.Approximate ? ", approximate)>" : ")>");
        });

    py::class_<TBlocks>(module, "Blocks", "What log.blocks() returns: an iterator of pieces.")
        .def("__iter__", [](TBlocks& self) -> TBlocks& { return self; })
        .def("__next__", &TBlocks::Next);

    py::class_<TLog>(module, "Log",
                     "A log of the logger, opened with daqtools.open(). Nothing of it is held "
                     "in memory but its envelope index's coarse levels; every read goes to the "
                     "file. A with block closes it.")
        .def_property_readonly("path", &TLog::Path, "The log's path.")
        .def_property_readonly("rate", &TLog::Rate, "Scans per second per channel, in Hz.")
        .def_property_readonly("range", &TLog::RangeCode,
                               "The input range's code, 0 to 7, as the logger's window lists "
                               "them.")
        .def_property_readonly("range_text", &TLog::RangeText, "The input range, as '±5V'.")
        .def_property_readonly("channels", &TLog::Channels,
                               "The run's channel ids (the logger's numbers 0 to 15), "
                               "ascending: the columns of every array.")
        .def_property_readonly("names", &TLog::Names, "The channels' names, 'Ch0' to 'ChF'.")
        .def_property_readonly("scans", &TLog::Scans,
                               "The log's length in scans (a partial last scan counts).")
        .def_property_readonly("duration", &TLog::Duration, "scans / rate, in seconds.")
        .def_property_readonly("start_time", &TLog::StartTime,
                               "When the run started, from the log's name, as a datetime "
                               "with the local UTC offset; None when the name does not say.")
        .def_property_readonly("format", &TLog::Format,
                               "'raw', 'all', 'single' or 'clearall' (from the content).")
        .def_property_readonly("buffer_size", &TLog::BufferSize,
                               "The run's DMA buffer size in bytes, as given to open(); None "
                               "when not given.")
        .def_property_readonly("closed", &TLog::Closed)
        .def("__repr__", &TLog::Repr)
        .def("__enter__", [](py::object self) { return self; })
        .def("__exit__", [](TLog& self, const py::args&) { self.Close(); })
        .def("close", &TLog::Close, "Closes the log (its index is kept in the cache).")
        .def("refresh", &TLog::Refresh,
             "Reads what the log has gained since it was opened or last refreshed; returns "
             "the scans it has now.")
        .def("counts", &TLog::Counts, py::arg("start") = 0, py::arg("stop") = py::none(),
             py::arg("channels") = py::none(),
             (std::string("counts(start=0, stop=None, channels=None) -> int16 array of shape "
                          "(scans, channels): row s is scan s, columns in channel order (or "
                          "the channels listed). A missing sample (see flags()) is 0. ") +
              PositionsDoc)
                 .c_str())
        .def("volts", &TLog::Volts, py::arg("start") = 0, py::arg("stop") = py::none(),
             py::arg("channels") = py::none(),
             (std::string("volts(start=0, stop=None, channels=None) -> float32 array as "
                          "counts(), in volts; NaN where a sample is missing. ") +
              PositionsDoc)
                 .c_str())
        .def("flags", &TLog::Flags, py::arg("start") = 0, py::arg("stop") = py::none(),
             "flags(start=0, stop=None) -> uint32 per scan, with the exports' bits: bit j, "
             "channel channels[j] has no sample in the scan; FLAG_INVALID_WORD, "
             "FLAG_SEQUENCE_BREAK, FLAG_SHORT_TRANSFER, FLAG_CHANNEL_OUTSIDE_RUN, "
             "FLAG_ZERO_BUFFER, FLAG_GAIN_CHANGE for an invalid word, a break in the channel "
             "sequence, the zero fill of a short transfer, a sample of a channel outside the "
             "run's, a buffer of zeros and a word of another gain in it; FLAG_PARTIAL_TAIL and "
             "FLAG_BEYOND_LOG_END where the log ends.")
        .def("time", &TLog::Time, py::arg("start") = 0, py::arg("stop") = py::none(),
             "time(start=0, stop=None) -> float64 seconds of the scans from the run's start "
             "(scan / rate).")
        .def("at", &TLog::At, py::arg("seconds"),
             "at(seconds) -> the scan at that time from the run's start (the last one that "
             "starts at or before it).")
        .def("envelope", &TLog::Envelope, py::arg("start") = 0, py::arg("stop") = py::none(),
             py::arg("columns") = 2000, py::arg("channels") = py::none(), py::kw_only(),
             py::arg("exact") = false,
             "envelope(start=0, stop=None, columns=2000, channels=None, *, exact=False) -> "
             "(min, max), float32 volts of shape (columns, channels): [start, stop) split into "
             "equal columns, each one's lowest and highest sample, NaN for a column without "
             "one. From the index, in milliseconds at any zoom, as the viewer draws; with "
             "exact=False a column's edges may move by a quarter of a column to the index's "
             "buckets when columns are at least 128 scans wide, exact=True gives each column "
             "exactly its scans (it reads the log at the edges).")
        .def("stats", &TLog::Stats, py::arg("start") = 0, py::arg("stop") = py::none(),
             py::arg("channels") = py::none(),
             "stats(start=0, stop=None, channels=None) -> dict of arrays, one value per "
             "channel: 'channels', 'samples', and in volts 'min', 'max', 'peak_peak', 'mean', "
             "'rms' (NaN without a sample); exact, from the index's sums.")
        .def("measure", &MeasureOf, py::arg("start") = 0, py::arg("stop") = py::none(),
             py::arg("window") = "hann", py::arg("channels") = py::none(), py::kw_only(),
             py::arg("spectrum") = true,
             R"(measure(start=0, stop=None, window="hann", channels=None, *, spectrum=True) -> dict

The timing and spectrum of the scans per channel, as the viewer measures a
selection between its cursors. Arrays of one value per channel (NaN where a
value cannot be measured: no edges, no whole cycle):
  channels                     the channels, in the order of the values
  samples, missing             the samples, and those missing (a gap)
  low, high                    the state levels: the lowest and highest
                               sample, in volts
  frequency, period            Hz and s, from the rising crossings of the
                               middle level (with hysteresis)
  duty_cycle                   high time over period, 0 to 1
  rise_time, fall_time         the mean 10 % to 90 % times, in s
  rising_edges, falling_edges  the edges counted
  spectrum                     None without one (fewer than two scans,
                               spectrum=False, or a build without FFTW);
                               else a dict: 'frequency' (Hz per bin),
                               'level_db' (channels x bins, the RMS level
                               in dBV), 'peak_frequency' and 'peak_db' per
                               channel, 'window', 'segment_length' and
                               'segments' (more than 65536 scans are
                               averaged over half-overlapping segments)
window: 'rectangular', 'hann', 'blackman-harris' or 'flat-top'. Ctrl+C stops
it with KeyboardInterrupt.)")
        .def("marks", &TLog::Marks, py::arg("start") = 0, py::arg("stop") = py::none(),
             py::arg("limit") = 1000,
             "marks(start=0, stop=None, limit=1000) -> list of Mark that start in the scans, "
             "in order, at most limit.")
        .def(
            "blocks",
            [](py::object self, std::int64_t scans, std::int64_t start,
               std::optional<std::int64_t> stop, const TChannelList& channels, bool volts) {
                const TLog& log = self.cast<const TLog&>();
                if (scans < 1) {
                    throw std::invalid_argument("scans " + std::to_string(scans) +
                                                " is not a block size: give 1 or more");
                }
                const TScanSpan span = SpanOf(start, stop, log.Scans(), true);
                return TBlocks(self, span.First, span.End, static_cast<std::uint64_t>(scans),
                               log.Lanes(channels), volts);
            },
            py::arg("scans") = 1 << 16, py::arg("start") = 0, py::arg("stop") = py::none(),
            py::arg("channels") = py::none(), py::arg("volts") = false,
            "blocks(scans=65536, start=0, stop=None, channels=None, volts=False) -> iterator "
            "of (first, data, flags): the log in pieces of `scans` scans, data as counts() (or "
            "volts()) gives it and flags as flags(); memory for one piece whatever the log's "
            "size.")
        .def(
            "follow",
            [](const TLog& self, std::optional<std::int64_t> start, std::optional<double> timeout,
               double quiet) {
                const std::shared_ptr<logread::TLogIndex> index = self.Index();
                const std::uint64_t from =
                    start ? SpanOf(*start, std::nullopt, 0, false).First : index->Scans();
                return std::make_unique<TFollow>(index, from, quiet, timeout);
            },
            py::arg("start") = py::none(), py::arg("timeout") = py::none(), py::arg("quiet") = 2.0,
            "follow(start=None, timeout=None, quiet=2.0) -> iterator of (first, end): the "
            "scans the log gains while it is written, from start (None: its scans now), as "
            "the viewer follows a log. It ends when the log has not grown for `quiet` "
            "seconds (its writer has stopped), or after `timeout` seconds (None: no limit); "
            "Ctrl+C ends the wait. Read each piece with counts(first, end) or volts().")
        .def("to_xarray", &TLog::ToXarray, py::arg("start") = 0, py::arg("stop") = py::none(),
             py::arg("channels") = py::none(),
             "to_xarray(start=0, stop=None, channels=None) -> xarray.DataArray of volts, "
             "dimensions time (seconds) and channel (ids; 'name' and the scans' 'flags' as "
             "coordinates), with the HDF5 export's attributes. Needs xarray.");
}

} // namespace daqpy
