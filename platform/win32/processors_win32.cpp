// The processors this process may use, on Windows: its affinity mask.
#include "platform/parallel.h"

#include <windows.h>

#include <bit>
#include <cstdint>
#include <thread>

namespace rtl {

unsigned ProcessorCount() {
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) != 0 && process != 0) {
        return static_cast<unsigned>(std::popcount(static_cast<std::uintptr_t>(process)));
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

} // namespace rtl
