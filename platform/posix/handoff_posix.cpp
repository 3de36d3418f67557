// The wait word over the kernel's futex: a waiter sleeps in the kernel on the
// word's address, and a change wakes it without any lock in user space.
#include "platform/handoff.h"

#include <cerrno>
#include <climits>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

std::uint32_t* Address(std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&word);
}

} // namespace

void TWaitWord::Advance() {
    FValue.fetch_add(1, std::memory_order_seq_cst);
    if (FWaiters.load(std::memory_order_seq_cst) != 0) {
        syscall(SYS_futex, Address(FValue), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
    }
}

bool TWaitWord::WaitWhile(std::uint32_t seen, DWORD milliseconds) {
    const std::uint64_t deadline = milliseconds == INFINITE ? 0 : GetTickCount64() + milliseconds;
    // Counted first, so that an Advance after this sees a waiter; the
    // kernel compares the word with seen before it sleeps, so an Advance in
    // between is not missed.
    FWaiters.fetch_add(1, std::memory_order_seq_cst);
    while (FValue.load(std::memory_order_seq_cst) == seen) {
        timespec timeout{};
        if (milliseconds != INFINITE) {
            const std::uint64_t now = GetTickCount64();
            if (now >= deadline) {
                break;
            }
            const std::uint64_t left = deadline - now;
            timeout.tv_sec = static_cast<time_t>(left / 1000);
            timeout.tv_nsec = static_cast<long>(left % 1000) * 1000000L;
        }
        syscall(SYS_futex, Address(FValue), FUTEX_WAIT_PRIVATE, seen,
                milliseconds == INFINITE ? nullptr : &timeout, nullptr, 0);
    }
    FWaiters.fetch_sub(1, std::memory_order_seq_cst);
    return FValue.load(std::memory_order_acquire) != seen;
}
