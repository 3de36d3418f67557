// daqtools.record(): a logging run through the run driver the companion's
// record uses (lib/run THeadlessRun), on a thread of its own: the same
// checks and messages, start and stop sequences and log names. No Python
// runs on the run's threads; every wait here is made without the
// interpreter's lock, in short slices with a look at the signals between
// them, so Ctrl+C reaches the script.
#pragma once

#include "run/HeadlessRun.h"

#include <pybind11/pybind11.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace daqpy {

namespace py = pybind11;

// What record() is given, as Python gives it.
struct TRecordRequest {
    std::int64_t Board = 0;
    std::int64_t Channels = 16;
    double Rate = 62500;
    std::int64_t Range = 1;
    bool Differential = false;
    std::string Format = "all";
    py::object Folder;
    std::optional<double> Seconds;
    std::optional<std::int64_t> Buffers;
};

class TRecording {
public:
    // Checks the settings as the companion does (ValueError for what is not
    // a setting or a board the list does not have, FileNotFoundError or
    // OSError for a folder no log can be made in), then starts the run and
    // returns once its start sequence has ended: also when the board
    // refused a setting (End says so, the lines why).
    static std::unique_ptr<TRecording> Start(const TRecordRequest& request);
    // A run still on goes on to its end (its seconds, its buffers, a stop);
    // runs still on when the interpreter ends are stopped then.
    ~TRecording();
    TRecording(const TRecording&) = delete;
    TRecording& operator=(const TRecording&) = delete;

    // The log's path (None while there is no file).
    py::object Log() const;
    py::list Lines() const;
    std::int64_t Backlog() { return FRun->TakeBacklog(); }
    std::optional<std::uint32_t> BufferSize() const;
    // None while the run is on.
    std::optional<THeadlessEnd> End() const;
    TRunTotals Written() const { return FRun->Totals(); }

    // Waits for the end up to timeout seconds (None: no limit); true once
    // the run has ended. Ctrl+C (any exception a signal handler raises)
    // stops the run, waits for its end and is raised then.
    bool Wait(std::optional<double> timeout);
    // Stops the run as the window's Stop does and returns once it has ended,
    // its log complete.
    std::optional<THeadlessEnd> Stop();
    std::string Repr() const;

    // Stops every run still on and waits for their ends (at the
    // interpreter's exit).
    static void StopAll();

private:
    explicit TRecording(std::shared_ptr<THeadlessRun> run) : FRun(std::move(run)) {}
    // Waits without the interpreter's lock until the run has ended.
    void WaitForEnd() const;

    std::shared_ptr<THeadlessRun> FRun;
};

// The classes Run, RunEnd, Written and the enum EndKind, and record().
void BindRecord(py::module_& module);

} // namespace daqpy
