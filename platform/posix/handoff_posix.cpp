// The wait word over the kernel's futex: a waiter sleeps in the kernel on the
// word's address, and a change wakes it without any lock in user space.
#include "platform/handoff.h"

#include "futex_posix.h"

void TWaitWord::Advance() {
    FValue.fetch_add(1, std::memory_order_seq_cst);
    if (FWaiters.load(std::memory_order_seq_cst) != 0) {
        futex::WakeAll(FValue);
    }
}

bool TWaitWord::WaitWhile(std::uint32_t seen, DWORD milliseconds) {
    const timespec deadline = futex::DeadlineIn(milliseconds == INFINITE ? 0 : milliseconds);
    // Counted first, so that an Advance after this sees a waiter; the
    // kernel compares the word with seen before it sleeps, so an Advance in
    // between is not missed.
    FWaiters.fetch_add(1, std::memory_order_seq_cst);
    while (FValue.load(std::memory_order_seq_cst) == seen) {
        if (!futex::WaitWhile(FValue, seen, milliseconds == INFINITE ? nullptr : &deadline)) {
            break;
        }
    }
    FWaiters.fetch_sub(1, std::memory_order_seq_cst);
    return FValue.load(std::memory_order_acquire) != seen;
}
