// Work on a thread of its own for a caller that holds the interpreter's
// lock, so that the caller can wait for it and still see Ctrl+C.
#pragma once

#include "platform/thread.h"

#include <atomic>

namespace daqpy {

// Starts worker and waits for its end in slices without the interpreter's
// lock (other Python threads run meanwhile), looking at the signals between
// slices. A signal's exception (KeyboardInterrupt) sets cancel, which the
// worker looks at, waits for the worker's end and is raised; so is the
// exception that ended the worker. The worker has ended once this returns
// or raises. Called with the interpreter's lock.
void RunInterruptibly(TThread& worker, std::atomic<bool>& cancel);

} // namespace daqpy
