#include "Record.h"

#include "Arguments.h"

#include "logread/LogFile.h"
#include "logread/LogRead.h"
#include "run/RunControl.h"

#include "board/Voxtrel.h"
#include "platform/kernel.h"
#include "platform/stopsignals.h"
#include "platform/sysutils.h"

#include <pybind11/stl.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <stdexcept>

namespace daqpy {

namespace {

// The longest a wait goes without a look at the signals.
constexpr DWORD SliceMs = 50;

// What reached the disk, as the companion's summary tells it.
struct TWritten {
    std::uint64_t Buffers = 0;
    std::uint64_t Bytes = 0;
    std::uint64_t SampleWords = 0;
};

// The runs still on, whether or not a Run object still refers to them: a
// run goes on to its end like a process started from a script. Touched
// only with the interpreter's lock held; never destroyed, so that nothing
// of it is left to the process's own exit.
std::vector<std::shared_ptr<THeadlessRun>>& RunsOn() {
    static auto* runs = new std::vector<std::shared_ptr<THeadlessRun>>;
    return *runs;
}

// The run driver needs a Qt application object; the interpreter's process
// has none unless another module made one. Made once and kept: it has no
// event loop of its own to run, and each run's thread runs its own. Qt sets
// the process's C locale from the environment when it makes the object;
// the interpreter's (its LC_NUMERIC "C", which C code's number formatting
// depends on) is put back.
void EnsureApplication() {
    if (QCoreApplication::instance() != nullptr) {
        return;
    }
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string locale = current != nullptr ? current : "C";
    static int argc = 1;
    static char name[] = "python3";
    static char* argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
    std::setlocale(LC_ALL, locale.c_str());
}

[[noreturn]] void RaiseOSError(PyObject* kind, const std::string& message) {
    PyErr_SetString(kind, message.c_str());
    throw py::error_already_set();
}

// The folder as the run takes it (absolute, its name's own bytes), once it
// is known that a file can be made in it: the companion's checks of its
// --folder.
std::string CheckedFolder(const py::object& given) {
    const QString folder = PathOf(given);
    if (!QFileInfo(folder).isDir()) {
        RaiseOSError(PyExc_FileNotFoundError,
                     "cannot log into " + logread::Quoted(folder) + ": no such folder");
    }
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".daqtools-XXXXXX")));
    if (!probe.open()) {
        RaiseOSError(PyExc_OSError, "cannot log into " + logread::Quoted(folder) +
                                        ": no file can be made there (" +
                                        probe.errorString().toStdString() + ")");
    }
    probe.close();
    probe.remove();
    return logread::NativePath(QDir(folder).absolutePath());
}

std::string NumberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Text the run gives (its lines carry the system's messages), never a
// UnicodeDecodeError.
py::str TextOf(const std::string& text) {
    PyObject* decoded =
        PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
    if (decoded == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::str>(decoded);
}

const char* EndKindName(THeadlessEndKind kind) {
    switch (kind) {
    case THeadlessEndKind::None:
        break;
    case THeadlessEndKind::NotStarted:
        return "NOT_STARTED";
    case THeadlessEndKind::Stopped:
        return "STOPPED";
    case THeadlessEndKind::BacklogHalt:
        return "BACKLOG_HALT";
    case THeadlessEndKind::BoardFailure:
        return "BOARD_FAILURE";
    case THeadlessEndKind::FileFailure:
        return "FILE_FAILURE";
    case THeadlessEndKind::Failure:
        return "FAILURE";
    case THeadlessEndKind::StopFailed:
        return "STOP_FAILED";
    }
    return "NONE";
}

} // namespace

std::unique_ptr<TRecording> TRecording::Start(const TRecordRequest& request) {
    // The companion's own settings first, in its order: nothing has touched
    // the board yet.
    THeadlessSettings settings;
    settings.Run.Format = LogFormatOfName(request.Format);
    if (request.Board < 0) {
        throw std::invalid_argument("board " + std::to_string(request.Board) +
                                    " is not a board: give its index from the board list "
                                    "(daqtools.boards())");
    }
    std::int64_t boards = 0;
    {
        py::gil_scoped_release unlocked;
        boards = std::max<std::int64_t>(BRD_GetHighestBoardIndex() + std::int64_t{1}, 0);
    }
    if (request.Board >= boards) {
        throw std::invalid_argument("No board " + std::to_string(request.Board) +
                                    " (the list has " + std::to_string(boards) + ").");
    }
    const std::uint32_t rangeCode = CheckedRangeCode(request.Range);
    if (request.Seconds) {
        if (!(*request.Seconds > 0) || !std::isfinite(*request.Seconds)) {
            throw std::invalid_argument("seconds " + NumberText(*request.Seconds) +
                                        " is not a duration: give the seconds to log, above 0");
        }
        settings.Seconds = request.Seconds;
    }
    if (request.Buffers) {
        if (*request.Buffers < 1) {
            throw std::invalid_argument("buffers " + std::to_string(*request.Buffers) +
                                        " is not a buffer count: give the buffers to log, 1 or "
                                        "more");
        }
        settings.Run.BufferLimit = static_cast<std::uint64_t>(*request.Buffers);
    }
    const std::string folder = CheckedFolder(request.Folder);
    EnsureApplication();

    // Then Go's own checks, after its board reset, with its messages.
    {
        py::gil_scoped_release unlocked;
        TRun::ResetBoard(request.Board);
    }
    const std::uint8_t format = settings.Run.Format;
    const std::uint64_t limit = settings.Run.BufferLimit;
    try {
        settings.Run =
            CheckedRunSettings(request.Board, rangeCode, request.Differential,
                               std::to_string(request.Channels), rtl::FloatToStr(request.Rate));
    } catch (const rtl::Exception& error) {
        throw std::invalid_argument(error.what());
    }
    settings.Run.Format = format;
    settings.Run.BufferLimit = limit;
    settings.Run.Folder = folder;

    auto run = std::make_shared<THeadlessRun>();
    std::vector<std::shared_ptr<THeadlessRun>> ended;
    std::vector<std::shared_ptr<THeadlessRun>>& runs = RunsOn();
    for (auto it = runs.begin(); it != runs.end();) {
        if ((*it)->Ended()) {
            ended.push_back(std::move(*it));
            it = runs.erase(it);
        } else {
            ++it;
        }
    }
    {
        py::gil_scoped_release unlocked;
        ended.clear(); // their threads end with them
        // The run's threads, and the board's, never take the stop signals:
        // they reach the interpreter's own handlers.
        TStopSignals::WithSignalsBlocked([&] { run->Start(settings); });
    }
    if (!run->Ended()) {
        runs.push_back(run);
    }
    return std::unique_ptr<TRecording>(new TRecording(std::move(run)));
}

TRecording::~TRecording() {
    // The last holder of a run that has ended waits for its thread's end.
    if (PyGILState_Check() != 0 && _Py_IsFinalizing() == 0) {
        py::gil_scoped_release unlocked;
        FRun.reset();
    }
}

py::object TRecording::Log() const {
    // The run's folder was given absolute: the file's name is its path.
    const std::string name = FRun->Totals().FileName;
    if (name.empty()) {
        return py::none();
    }
    return py::module_::import("os").attr("fsdecode")(py::bytes(name));
}

py::list TRecording::Lines() const {
    py::list lines;
    for (const std::string& line : FRun->Lines()) {
        lines.append(TextOf(line));
    }
    return lines;
}

std::optional<std::uint32_t> TRecording::BufferSize() const {
    const std::uint32_t bytes = FRun->BufferSize();
    if (bytes == 0) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<THeadlessEnd> TRecording::End() const {
    const THeadlessEnd end = FRun->End();
    if (end.Kind == THeadlessEndKind::None) {
        return std::nullopt;
    }
    return end;
}

void TRecording::WaitForEnd() const {
    // The stop sequence is bounded: every wait of the run's threads ends.
    py::gil_scoped_release unlocked;
    FRun->WaitEnd(INFINITE);
}

bool TRecording::Wait(std::optional<double> timeout) {
    if (timeout && (!(*timeout >= 0) || std::isnan(*timeout))) {
        throw std::invalid_argument("timeout " + NumberText(*timeout) +
                                    " is not a time: give the seconds, 0 or more, or None");
    }
    const std::uint64_t started = GetTickCount64();
    for (;;) {
        DWORD slice = SliceMs;
        if (timeout) {
            const double left = *timeout * 1000.0 - static_cast<double>(GetTickCount64() - started);
            if (left <= 0) {
                return FRun->Ended();
            }
            slice = std::min<DWORD>(slice, static_cast<DWORD>(std::ceil(left)));
        }
        bool ended = false;
        {
            py::gil_scoped_release unlocked;
            ended = FRun->WaitEnd(slice);
        }
        if (ended) {
            return true;
        }
        if (PyErr_CheckSignals() != 0) {
            // As Ctrl+C stops the companion's run: the stop sequence, a
            // complete log, then the script hears of it.
            py::error_already_set interrupted;
            FRun->Stop();
            WaitForEnd();
            throw interrupted;
        }
    }
}

std::optional<THeadlessEnd> TRecording::Stop() {
    FRun->Stop();
    WaitForEnd();
    return End();
}

std::string TRecording::Repr() const {
    const std::string log = FRun->Totals().FileName;
    std::string text =
        "<daqtools.Run " + (log.empty() ? std::string("without a log")
                                        : logread::Quoted(logread::QStringOfNative(log)));
    const THeadlessEnd end = FRun->End();
    return text + (end.Kind == THeadlessEndKind::None
                       ? ": on>"
                       : ": ended, " + std::string(EndKindName(end.Kind)) + ">");
}

void TRecording::StopAll() {
    std::vector<std::shared_ptr<THeadlessRun>> runs = std::move(RunsOn());
    RunsOn().clear();
    py::gil_scoped_release unlocked;
    for (const std::shared_ptr<THeadlessRun>& run : runs) {
        run->Stop();
    }
    for (const std::shared_ptr<THeadlessRun>& run : runs) {
        run->WaitEnd(INFINITE);
    }
    runs.clear();
}

void BindRecord(py::module_& module) {
    py::enum_<THeadlessEndKind>(module, "EndKind", "How a run ended (RunEnd.kind).")
        .value("NOT_STARTED", THeadlessEndKind::NotStarted,
               "The start sequence ended early: a setting the board refused, a failure to "
               "start; the lines tell why. No log.")
        .value("STOPPED", THeadlessEndKind::Stopped,
               "Stopped as asked: stop(), Ctrl+C, its seconds or its buffers.")
        .value("BACKLOG_HALT", THeadlessEndKind::BacklogHalt,
               "Halted: the log writer fell 256 buffers behind.")
        .value("BOARD_FAILURE", THeadlessEndKind::BoardFailure,
               "A transfer or a board call failed (code: the error).")
        .value("FILE_FAILURE", THeadlessEndKind::FileFailure,
               "The log could not be made or written, a full disk say (code: the error).")
        .value("FAILURE", THeadlessEndKind::Failure, "Anything else (memory, the system).")
        .value("STOP_FAILED", THeadlessEndKind::StopFailed,
               "DMA could not be stopped; the run's thread was ended all the same and the log "
               "is complete.");

    py::class_<THeadlessEnd>(module, "RunEnd", "How a run ended: kind and code.")
        .def_readonly("kind", &THeadlessEnd::Kind, "An EndKind.")
        .def_readonly("code", &THeadlessEnd::Code,
                      "The system or board error code behind it ('Error N ...'); 0 when it has "
                      "none.")
        .def("__eq__",
             [](const THeadlessEnd& self, const THeadlessEnd& other) {
                 return self.Kind == other.Kind && self.Code == other.Code;
             })
        .def("__repr__", [](const THeadlessEnd& end) {
            std::string text = "RunEnd(EndKind." + std::string(EndKindName(end.Kind));
            if (end.Code != 0) {
                text += ", code=" + std::to_string(end.Code);
            }
            return text + ")";
        });

    py::class_<TWritten>(module, "Written", "What reached a run's log.")
        .def_readonly("buffers", &TWritten::Buffers,
                      "Whole buffers in the file (a full disk's last one is not counted).")
        .def_readonly("bytes", &TWritten::Bytes, "The bytes written, a text log's header included.")
        .def_readonly("sample_words", &TWritten::SampleWords,
                      "The sample words of those buffers (buffers * buffer_size / 4).")
        .def("__repr__", [](const TWritten& written) {
            return "Written(buffers=" + std::to_string(written.Buffers) +
                   ", bytes=" + std::to_string(written.Bytes) +
                   ", sample_words=" + std::to_string(written.SampleWords) + ")";
        });

    py::class_<TRecording>(
        module, "Run",
        "A logging run that record() started. It goes on to its end (its seconds, its buffers, "
        "stop(), Ctrl+C in wait(), or a failure) whether or not the object is kept; a with "
        "block stops it at the block's end, and the interpreter's exit stops a run still on. "
        "Every stop goes through the stop sequence, so the log is complete.")
        .def_property_readonly("log", &TRecording::Log,
                               "The log's path, as the logger names it; None while there is no "
                               "file (a run that did not start).")
        .def_property_readonly("lines", &TRecording::Lines,
                               "The run's lines so far, as the logger's memo shows them "
                               "('DMADataSize = 7800', ..., 'Done.').")
        .def_property_readonly("backlog", &TRecording::Backlog,
                               "The log writer's deepest backlog in buffers since the last look "
                               "(0 once the run has ended).")
        .def_property_readonly("buffer_size", &TRecording::BufferSize,
                               "The run's DMA buffer size in bytes (for daqtools.open's "
                               "buffer_size); None if the start sequence did not read it.")
        .def_property_readonly("end", &TRecording::End,
                               "How the run ended, a RunEnd (kind, code); None while it is on.")
        .def_property_readonly(
            "written",
            [](const TRecording& self) {
                const TRunTotals totals = self.Written();
                const std::uint64_t bufferSize = self.BufferSize().value_or(0);
                return TWritten{totals.BuffersWritten, totals.BytesWritten,
                                totals.BuffersWritten * (bufferSize / 4)};
            },
            "What has reached the log (a Written): live while the run is on, final at its end.")
        .def("wait", &TRecording::Wait, py::arg("timeout") = py::none(),
             "wait(timeout=None) -> bool: waits for the run's end, up to timeout seconds (None: "
             "no limit); True once it has ended. Ctrl+C stops the run as Ctrl+C stops the "
             "companion's record (its log complete) and raises KeyboardInterrupt then. Other "
             "Python threads run meanwhile.")
        .def("stop", &TRecording::Stop,
             "stop() -> RunEnd: stops the run as the logger's Stop does and returns once it has "
             "ended, its log complete (at once if it has ended already).")
        .def("__enter__", [](TRecording& self) -> TRecording& { return self; })
        .def("__exit__", [](TRecording& self, const py::args&) { self.Stop(); })
        .def("__repr__", &TRecording::Repr);

    module.def(
        "record",
        [](std::int64_t board, std::int64_t channels, double rate, std::int64_t range,
           bool differential, const std::string& format, const py::object& folder,
           std::optional<double> seconds, std::optional<std::int64_t> buffers) {
            TRecordRequest request;
            request.Board = board;
            request.Channels = channels;
            request.Rate = rate;
            request.Range = range;
            request.Differential = differential;
            request.Format = format;
            request.Folder = folder;
            request.Seconds = seconds;
            request.Buffers = buffers;
            return TRecording::Start(request);
        },
        py::arg("board") = 0, py::arg("channels") = 16, py::arg("rate") = 62500.0,
        py::arg("range") = 1, py::arg("differential") = false, py::arg("format") = "all",
        py::arg("folder") = ".", py::arg("seconds") = py::none(), py::arg("buffers") = py::none(),
        R"(record(board=0, channels=16, rate=62500, range=1, differential=False, format="all", folder=".", seconds=None, buffers=None) -> Run

Starts one logging run, as the logger's Go and the companion's record start
it: the same run object, threads, start and stop sequences, checks of the
settings (with the window's messages) and log names, and returns once the
start sequence has ended:
  board         the board's index in daqtools.boards()
  channels      even, 2 to 16 (2 to 8 differential)
  rate          scans per second per channel, in Hz
  range         the input range's code, 0 to 7 (0 ±12V, 1 ±5V, ...)
  differential  differential inputs
  format        the log's format: 'raw', 'all' (all-channel CSV), 'single'
                or 'clearall'
  folder        where the log is made (the current folder is left alone)
  seconds       ends the run after this many seconds
  buffers       ends the run once this many buffers are logged
Without seconds or buffers the run goes on until stop().

Raises ValueError for a setting that is not one or a board the list does
not have ("No board 7 (the list has 2)."), FileNotFoundError or OSError for
a folder no log can be made in; nothing has touched the board then. A range
or rate the board refuses ends the run before it starts, as Go does:
run.end is EndKind.NOT_STARTED with the board's code and run.lines say why
("Error 87 setting the rate."), and no log is made.

    with daqtools.record(format="raw", seconds=5, folder="logs") as run:
        run.wait()
    log = daqtools.open(run.log, buffer_size=run.buffer_size))");

    // A run still on when the interpreter ends is stopped, its log whole.
    py::module_::import("atexit").attr("register")(py::cpp_function(&TRecording::StopAll));
}

} // namespace daqpy
