// The daqtools module: the logger's logs and runs from Python.
#include "Boards.h"
#include "Follow.h"
#include "Log.h"
#include "Record.h"

#include "export/Export.h"
#include "logread/LogRead.h"

#include "DaqVersion.h"

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

namespace py = pybind11;

PYBIND11_MODULE(daqtools, module) {
    // Each docstring starts with its own signature line.
    py::options options;
    options.disable_function_signatures();

    module.doc() =
        "The data-acquisition board's logs and logging runs from Python.\n\n"
        "open(path) reads a log of the logger (raw or text, of any size) through the log "
        "library's envelope index: counts, volts, flags, envelopes and statistics as NumPy "
        "arrays, marks, measurements (timing and spectrum), blocks and following a growing log. "
        "boards() lists the boards, and record() starts a logging run as the logger's Go does.";
    module.attr("__version__") = DaqToolsVersion;

    // A file that is not a log, or that cannot be read, with the companion's
    // one line.
    py::register_exception<logread::TLogError>(module, "LogError");

    module.attr("FLAG_EMPTY_COLUMNS") = RowEmptyColumns;
    module.attr("FLAG_INVALID_WORD") = RowInvalidWord;
    module.attr("FLAG_SEQUENCE_BREAK") = RowSequenceBreak;
    module.attr("FLAG_SHORT_TRANSFER") = RowShortTransfer;
    module.attr("FLAG_CHANNEL_OUTSIDE_RUN") = RowOtherChannel;
    module.attr("FLAG_ZERO_BUFFER") = RowZeroBuffer;
    module.attr("FLAG_GAIN_CHANGE") = RowGainChange;
    module.attr("FLAG_PARTIAL_TAIL") = RowPartialTail;
    module.attr("FLAG_BEYOND_LOG_END") = RowBeyondLogEnd;

    daqpy::BindLog(module);
    daqpy::BindFollow(module);
    daqpy::BindRecord(module);

    module.def("open", &daqpy::TLog::Open, py::arg("path"), py::kw_only(),
               py::arg("rate") = py::none(), py::arg("range") = py::none(),
               py::arg("buffer_size") = py::none(), py::arg("format") = py::none(),
               R"(open(path, *, rate=None, range=None, buffer_size=None, format=None) -> Log

Opens a log of the logger: raw (.bin), all-channel CSV, single CSV or Clear
All, of any size. The format comes from the content, the channel count from
the first words, the rate and range from the name as the logger names its
logs ("20261216_030502 62500 Hz @ 1 Raw.bin"). What is given overrides the
name:
  rate         scans per second per channel, in Hz
  range        the input range's code, 0 to 7 (0 ±12V, 1 ±5V, ...)
  buffer_size  the run's DMA buffer size in bytes (the logger's memo shows it
               as "DMADataSize = " in hexadecimal), so that short transfers
               and a partial last buffer are told exactly
  format       'raw', 'all', 'single' or 'clearall': must be the content's

The first opening builds the log's envelope index (on every processor) and
keeps it in the user's cache folder; the next opening takes it from there.

Raises FileNotFoundError for a missing file, daqtools.LogError for a file
that is not a log or cannot be read (a folder, an empty file, ...), ValueError
for a bad setting or one the name does not give.)");

    module.def(
        "boards",
        [] {
            py::gil_scoped_release unlocked;
            return daqpy::BoardLines();
        },
        "boards() -> list of str: the board list as the windows show it, one line per board, "
        "'[k] name' (a name that cannot be read keeps its line, with the error in its place).");
}
