// The processors this process may use, on Linux: its affinity, and its
// cgroup's CPU quota.
#include "platform/parallel.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sched.h>
#include <string>
#include <thread>
#include <unistd.h>

namespace rtl {

namespace {

// A small file of /proc or /sys, whole; empty when it cannot be read.
std::string ReadSmallFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return {};
    }
    std::string text;
    char buffer[4096];
    while (text.size() < 65536) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The processors of the calling thread's affinity (which the process's
// threads inherit); 0 when it cannot be read.
unsigned AffinityCount() {
    // The mask may be wider than a cpu_set_t on machines of many processors.
    for (int processors = 1024; processors <= (1 << 20); processors *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(processors));
        if (set == nullptr) {
            return 0;
        }
        const std::size_t bytes = CPU_ALLOC_SIZE(static_cast<std::size_t>(processors));
        CPU_ZERO_S(bytes, set);
        if (sched_getaffinity(0, bytes, set) == 0) {
            const int count = CPU_COUNT_S(bytes, set);
            CPU_FREE(set);
            return count > 0 ? static_cast<unsigned>(count) : 0;
        }
        const int error = errno;
        CPU_FREE(set);
        if (error != EINVAL) {
            return 0;
        }
    }
    return 0;
}

// The least quota of the process's cgroup and the cgroups above it, in
// processors; 0 for none.
unsigned CgroupQuota() {
    const std::string groups = ReadSmallFile("/proc/self/cgroup");
    unsigned least = 0;
    const auto take = [&least](unsigned processors) {
        if (processors != 0 && (least == 0 || processors < least)) {
            least = processors;
        }
    };
    std::size_t start = 0;
    while (start < groups.size()) {
        std::size_t end = groups.find('\n', start);
        if (end == std::string::npos) {
            end = groups.size();
        }
        // "0::/path" (v2) or "4:cpu,cpuacct:/path" (v1).
        const std::string line = groups.substr(start, end - start);
        start = end + 1;
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string controllers = line.substr(first + 1, second - first - 1);
        std::string path = line.substr(second + 1);
        const bool v2 = line.compare(0, first, "0") == 0 && controllers.empty();
        const std::string list = "," + controllers + ",";
        if (!v2 && list.find(",cpu,") == std::string::npos) {
            continue;
        }
        // From the process's own cgroup up to the root of the hierarchy (a
        // container's own root: its path as the container sees it may not
        // be there).
        while (true) {
            if (v2) {
                take(ProcessorsOfCpuMax(ReadSmallFile("/sys/fs/cgroup" + path + "/cpu.max")));
            } else {
                for (const char* root : {"/sys/fs/cgroup/cpu,cpuacct", "/sys/fs/cgroup/cpu"}) {
                    const std::string folder = root + path;
                    take(ProcessorsOfCfsQuota(ReadSmallFile(folder + "/cpu.cfs_quota_us"),
                                              ReadSmallFile(folder + "/cpu.cfs_period_us")));
                }
            }
            if (path.empty() || path == "/") {
                break;
            }
            const auto slash = path.find_last_of('/');
            path =
                slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
        }
    }
    return least;
}

} // namespace

unsigned ProcessorCount() {
    unsigned count = AffinityCount();
    if (count == 0) {
        count = std::thread::hardware_concurrency();
    }
    if (const unsigned quota = CgroupQuota(); quota != 0) {
        count = count == 0 ? quota : std::min(count, quota);
    }
    return std::max(count, 1u);
}

} // namespace rtl
