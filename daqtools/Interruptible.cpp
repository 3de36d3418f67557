#include "Interruptible.h"

#include <pybind11/pybind11.h>

#include <exception>

namespace py = pybind11;

namespace daqpy {

namespace {

// How long the caller waits between looks at the signals.
constexpr DWORD SliceMs = 50;

} // namespace

void RunInterruptibly(TThread& worker, std::atomic<bool>& cancel) {
    worker.Start();
    for (;;) {
        DWORD waited = WAIT_TIMEOUT;
        {
            py::gil_scoped_release unlocked;
            waited = WaitForSingleObject(worker.Handle(), SliceMs);
        }
        if (waited != WAIT_TIMEOUT) {
            break;
        }
        if (PyErr_CheckSignals() != 0) {
            py::error_already_set interrupted;
            cancel.store(true);
            {
                py::gil_scoped_release unlocked;
                worker.WaitFor();
            }
            throw interrupted;
        }
    }
    {
        py::gil_scoped_release unlocked;
        worker.WaitFor();
    }
    if (const std::exception_ptr failure = worker.FatalException()) {
        std::rethrow_exception(failure);
    }
}

} // namespace daqpy
