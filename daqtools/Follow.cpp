#include "Follow.h"

#include "logread/LogRead.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace daqpy {

namespace {

// How often the follower looks at the log (as the viewer's), and the
// longest the iterator waits without looking at Ctrl+C.
constexpr DWORD IntervalMs = 100;
constexpr double SliceSeconds = 0.05;

} // namespace

// What the follower's thread tells the iterator: a change (the event), and
// the first failure, written once and then published.
struct TFollow::TShared {
    HANDLE Changed = nullptr;
    std::atomic<int> FailureState{0}; // 0 none, 1 being written, 2 written
    std::string Failure;

    TShared() {
        Changed = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (Changed == nullptr) {
            throw std::runtime_error("Event creation error: " + std::to_string(GetLastError()));
        }
    }
    ~TShared() { CloseHandle(Changed); }
    void Report(const std::string& error) {
        int none = 0;
        if (!error.empty() && FailureState.compare_exchange_strong(none, 1)) {
            Failure = error;
            FailureState.store(2);
        }
        SetEvent(Changed);
    }
};

double TFollow::Now() {
    return static_cast<double>(GetTickCount64()) / 1000.0;
}

TFollow::TFollow(std::shared_ptr<logread::TLogIndex> index, std::uint64_t from, double quiet,
                 std::optional<double> timeout)
    : FIndex(std::move(index)), FShared(std::make_shared<TShared>()), FNext(from), FQuiet(quiet),
      FTimeout(timeout), FStarted(Now()), FLastGrowth(FStarted) {
    if (!(quiet > 0) || !std::isfinite(quiet)) {
        throw std::invalid_argument("quiet " + std::to_string(quiet) +
                                    " is not a time: give the seconds, above 0");
    }
    if (timeout && (!(*timeout >= 0) || std::isnan(*timeout))) {
        throw std::invalid_argument("timeout " + std::to_string(*timeout) +
                                    " is not a time: give the seconds, 0 or more, or None");
    }
    std::shared_ptr<TShared> shared = FShared;
    FFollower.reset(new logread::TLogFollower(
        FIndex, IntervalMs,
        [shared](logread::TRefreshOutcome, const std::string& error) { shared->Report(error); }));
    FFollower->Start();
}

TFollow::~TFollow() {
    Close();
}

void TFollow::Close() {
    FEnded = true;
    // Taken while the interpreter's lock is held, so that only one caller
    // stops the follower; waited for without it.
    TThreadPtr<logread::TLogFollower> follower = std::move(FFollower);
    py::gil_scoped_release unlocked;
    follower.reset();
}

py::tuple TFollow::Next() {
    while (!FEnded) {
        const std::uint64_t scans = FIndex->Scans();
        const double now = Now();
        if (scans < FNext) {
            // The log was cut back: what follows comes from its new end.
            FNext = scans;
        }
        if (scans > FNext) {
            const py::tuple piece = py::make_tuple(FNext, scans);
            FNext = scans;
            FLastGrowth = now;
            return piece;
        }
        if (FShared->FailureState.load() == 2) {
            Close();
            throw logread::TLogError(logread::TLogError::Failure, FShared->Failure);
        }
        double wait = FLastGrowth + FQuiet - now;
        if (FTimeout) {
            wait = std::min(wait, FStarted + *FTimeout - now);
        }
        if (wait <= 0) {
            break;
        }
        {
            py::gil_scoped_release unlocked;
            WaitForSingleObject(FShared->Changed,
                                static_cast<DWORD>(std::ceil(std::min(wait, SliceSeconds) * 1000)));
        }
        if (PyErr_CheckSignals() != 0) {
            Close();
            throw py::error_already_set();
        }
    }
    Close();
    throw py::stop_iteration();
}

void BindFollow(py::module_& module) {
    py::class_<TFollow>(module, "Follow",
                        "What log.follow() returns: an iterator of (first, end) scan ranges that "
                        "the log gains, also a context manager that stops following.")
        .def("__iter__", [](TFollow& self) -> TFollow& { return self; })
        .def("__next__", &TFollow::Next)
        .def("close", &TFollow::Close, "Stops following.")
        .def("__enter__", [](TFollow& self) -> TFollow& { return self; })
        .def("__exit__", [](TFollow& self, const py::args&) { self.Close(); });
}

} // namespace daqpy
