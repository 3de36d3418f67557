// log.follow(): the scans a growing log gains, through the follower the
// viewer uses (lib/logread's TLogFollower on a worker thread). The follower
// runs no Python; the iterator waits for it in short slices without the
// interpreter's lock, so Ctrl+C ends the wait.
#pragma once

#include "logread/LogFollower.h"

#include <pybind11/pybind11.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace daqpy {

namespace py = pybind11;

class TFollow {
public:
    // Yields (first, end) for the scans past `from` as they come; ends once
    // the log has not grown for `quiet` seconds (its writer has stopped), or
    // after `timeout` seconds in all.
    TFollow(std::shared_ptr<logread::TLogIndex> index, std::uint64_t from, double quiet,
            std::optional<double> timeout);
    ~TFollow();
    TFollow(const TFollow&) = delete;
    TFollow& operator=(const TFollow&) = delete;

    // The next piece; raises StopIteration at the end, LogError when the log
    // can no longer be read.
    py::tuple Next();
    // Stops the follower (also at the end and on destruction).
    void Close();

private:
    struct TShared;
    static double Now();

    std::shared_ptr<logread::TLogIndex> FIndex;
    std::shared_ptr<TShared> FShared;
    TThreadPtr<logread::TLogFollower> FFollower;
    std::uint64_t FNext;
    double FQuiet;
    std::optional<double> FTimeout;
    double FStarted;
    double FLastGrowth;
    bool FEnded = false;
};

void BindFollow(py::module_& module);

} // namespace daqpy
