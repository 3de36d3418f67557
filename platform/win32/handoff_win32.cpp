// The wait word over the system's WaitOnAddress: a waiter sleeps on the
// word's address, and a change wakes it without any lock of ours.
#include "platform/handoff.h"

namespace {

volatile void* Address(std::atomic<std::uint32_t>& word) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    return reinterpret_cast<volatile void*>(&word);
}

} // namespace

void TWaitWord::Advance() {
    FValue.fetch_add(1, std::memory_order_seq_cst);
    if (FWaiters.load(std::memory_order_seq_cst) != 0) {
        WakeByAddressAll(const_cast<void*>(Address(FValue)));
    }
}

bool TWaitWord::WaitWhile(std::uint32_t seen, DWORD milliseconds) {
    const std::uint64_t deadline = milliseconds == INFINITE ? 0 : GetTickCount64() + milliseconds;
    FWaiters.fetch_add(1, std::memory_order_seq_cst);
    while (FValue.load(std::memory_order_seq_cst) == seen) {
        DWORD wait = INFINITE;
        if (milliseconds != INFINITE) {
            const std::uint64_t now = GetTickCount64();
            if (now >= deadline) {
                break;
            }
            wait = static_cast<DWORD>(deadline - now);
        }
        std::uint32_t compare = seen;
        WaitOnAddress(Address(FValue), &compare, sizeof compare, wait);
    }
    FWaiters.fetch_sub(1, std::memory_order_seq_cst);
    return FValue.load(std::memory_order_acquire) != seen;
}
