// The kernel's futex, for the waits that must not hold a user-space lock: a
// thread sleeps on a word's address while the word has the value it saw,
// and whoever changes the word wakes it. The kernel compares the word before
// it sleeps, so a change made in between is never missed.
#pragma once

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace futex {

inline std::uint32_t* Address(std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<std::uint32_t*>(&word);
}

// The monotonic clock's time milliseconds from now.
inline timespec DeadlineIn(std::uint32_t milliseconds) {
    timespec at{};
    clock_gettime(CLOCK_MONOTONIC, &at);
    at.tv_sec += static_cast<time_t>(milliseconds / 1000u);
    at.tv_nsec += static_cast<long>(milliseconds % 1000u) * 1000000L;
    if (at.tv_nsec >= 1000000000L) {
        at.tv_sec += 1;
        at.tv_nsec -= 1000000000L;
    }
    return at;
}

// Sleeps while word holds seen, until woken or the monotonic clock reaches
// deadline (null: no limit). False once the deadline has passed; true
// otherwise, also for a wake-up that changed nothing: the caller looks at
// the word again.
inline bool WaitWhile(std::atomic<std::uint32_t>& word, std::uint32_t seen,
                      const timespec* deadline) {
    // The bitset form takes an absolute time on the monotonic clock, so a
    // wait that is woken early needs no new reckoning of what is left.
    const long result = syscall(SYS_futex, Address(word), FUTEX_WAIT_BITSET_PRIVATE, seen, deadline,
                                nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(result != 0 && errno == ETIMEDOUT);
}

// Wakes every thread sleeping on word.
inline void WakeAll(std::atomic<std::uint32_t>& word) {
    syscall(SYS_futex, Address(word), FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

} // namespace futex
