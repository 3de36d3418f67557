// Handing data from one thread to another without a lock: a bounded ring of
// one producer and one consumer, and a word that a thread sleeps on until
// another changes it. Neither side ever waits for a lock the other may hold,
// so a time-critical producer is never held up by a consumer of lower
// priority that the system has preempted.
#pragma once

#include "platform/kernel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// A 32-bit word that threads wait on until another thread changes it
// (posix/: the kernel's futex; win32/: WaitOnAddress).
class TWaitWord {
public:
    TWaitWord() = default;
    TWaitWord(const TWaitWord&) = delete;
    TWaitWord& operator=(const TWaitWord&) = delete;

    std::uint32_t Value() const { return FValue.load(std::memory_order_acquire); }
    // Changes the word and wakes every thread that waits on it. Never
    // blocks; enters the system only when a thread is waiting.
    void Advance();
    // Waits until the word is no longer seen, or the time has run out
    // (INFINITE: no limit). True when it has changed.
    bool WaitWhile(std::uint32_t seen, DWORD milliseconds);

private:
    std::atomic<std::uint32_t> FValue{0};
    std::atomic<std::uint32_t> FWaiters{0};
};

// A bounded first-in, first-out ring between exactly one producer thread and
// one consumer thread. Neither side blocks: a push to a full ring and a pop
// from an empty one fail at once.
template <class T> class TSpscRing {
public:
    // Holds up to capacity items (at least 1).
    explicit TSpscRing(std::size_t capacity) : FSlots(capacity == 0 ? 1 : capacity) {}
    TSpscRing(const TSpscRing&) = delete;
    TSpscRing& operator=(const TSpscRing&) = delete;

    std::size_t Capacity() const { return FSlots.size(); }

    // Producer: moves the item in; false (the item left as it was) when full.
    bool TryPush(T& item) {
        const std::size_t tail = FTail.load(std::memory_order_relaxed);
        if (tail - FHead.load(std::memory_order_acquire) >= FSlots.size()) {
            return false;
        }
        FSlots[tail % FSlots.size()] = std::move(item);
        FTail.store(tail + 1, std::memory_order_release);
        return true;
    }
    // Consumer: moves the oldest item out; false when empty.
    bool TryPop(T& item) {
        const std::size_t head = FHead.load(std::memory_order_relaxed);
        if (head == FTail.load(std::memory_order_acquire)) {
            return false;
        }
        T& slot = FSlots[head % FSlots.size()];
        item = std::move(slot);
        slot = T();
        FHead.store(head + 1, std::memory_order_release);
        return true;
    }
    // The items in the ring, as one side or the other last left it.
    std::size_t Size() const {
        const std::size_t head = FHead.load(std::memory_order_acquire);
        return FTail.load(std::memory_order_acquire) - head;
    }

private:
    // The two ends on cache lines of their own, so that the producer and
    // the consumer do not take the line from each other on every item.
    static constexpr std::size_t LineSize = 64;
    std::vector<T> FSlots;
    alignas(LineSize) std::atomic<std::size_t> FHead{0}; // next to pop
    alignas(LineSize) std::atomic<std::size_t> FTail{0}; // next to push
};
