// Work spread over the processors: a loop whose passes run on several
// threads at once, for work that splits into independent pieces (reading a
// large file in parts, say). The threads live only for the call: each call
// starts its helpers, and returns once they have ended.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace rtl {

// The number of processors this process may run its threads on (at least 1):
// those its affinity allows (taskset, a job's processors; on Windows the
// process affinity mask), and on Linux no more than its cgroup's CPU quota
// (cpu.max of cgroup v2, or cpu.cfs_quota_us of v1), rounded up.
unsigned ProcessorCount();

// The processors a cgroup v2 CPU quota allows, rounded up: its cpu.max text,
// "150000 100000" (2 processors) or "max 100000" (no quota: 0); 0 for text
// that is no quota.
unsigned ProcessorsOfCpuMax(const std::string& text);
// The same of a cgroup v1 quota: cpu.cfs_quota_us (-1: none) and
// cpu.cfs_period_us.
unsigned ProcessorsOfCfsQuota(const std::string& quota, const std::string& period);

// Runs task(i) once for every i from 0 to count - 1, on the calling thread
// and up to threads - 1 helper threads (threads 0: ProcessorCount()). The
// indices are handed out in increasing order, one at a time, to whichever
// thread is free, so passes of unequal length balance out; passes may run at
// the same time and may end in any order. Returns once every pass has
// returned and every helper has ended. When a pass raises an exception, no
// further index is handed out and the first exception is raised again here,
// once the passes already running have returned.
void ParallelFor(std::size_t count, unsigned threads,
                 const std::function<void(std::size_t index)>& task);

} // namespace rtl
