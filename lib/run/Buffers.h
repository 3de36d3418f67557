// The DMA buffers of a run, the pool they come from and go back to, and the
// counts the run's threads keep for its owner.
#pragma once

#include "platform/handoff.h"
#include "platform/kernel.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

// Releases a block of the local heap.
struct TLocalFree {
    void operator()(void* block) const { LocalFree(block); }
};
// A DMA buffer: a zero-filled block of the local heap, owned by whoever holds
// this pointer (the acquisition thread, then the writer's queue, then the
// writer, then the pool again).
using TDMABuffer = std::unique_ptr<void, TLocalFree>;
// A zero-filled DMA buffer of the given size; null when memory runs out.
TDMABuffer NewDMABuffer(std::size_t bytes);

// The buffers of one run. The acquisition thread takes zero-filled buffers;
// the log writer gives each back, zero-filled again, once it has used it.
// Buffers go round without a heap call and without a lock, so the
// time-critical thread never waits for the allocator or for the writer; the
// pool grows only while the backlog is deeper than ever before in the run.
class TBufferPool {
public:
    // Allocates the first buffers now; raises std::bad_alloc when memory for
    // them cannot be had. Keeps up to capacity buffers; one given back
    // beyond that is released.
    TBufferPool(std::size_t bufferSize, std::size_t firstBuffers, std::size_t capacity);
    TBufferPool(const TBufferPool&) = delete;
    TBufferPool& operator=(const TBufferPool&) = delete;

    std::size_t BufferSize() const { return FBufferSize; }
    // The acquisition thread: a zero-filled buffer from the pool, or a new
    // one when the pool is empty; null when memory runs out.
    TDMABuffer Take();
    // The log writer: gives a used buffer back, zero-filling it first.
    void Return(TDMABuffer buffer);
    // Buffers made for the run so far.
    std::size_t Made() const { return FMade.load(std::memory_order_relaxed); }

private:
    const std::size_t FBufferSize;
    TSpscRing<TDMABuffer> FFree;
    std::atomic<std::size_t> FMade{0};
};

// What a run has done so far, counted by its threads and read by its owner
// at any time.
struct TRunCounters {
    // Buffers handed to the log writer.
    std::atomic<std::uint64_t> BuffersQueued{0};
    // Buffers whose bytes are in the log file (all of them, header and
    // whole blocks only).
    std::atomic<std::uint64_t> BuffersWritten{0};
    std::atomic<std::uint64_t> BytesWritten{0};
    // Buffers waiting for the writer, and the deepest backlog since the
    // owner last looked (TakeBacklogPeak).
    std::atomic<std::int64_t> Backlog{0};
    std::atomic<std::int64_t> BacklogPeak{0};
    // The system error code of the failure that stopped the log writer; 0
    // while none has.
    std::atomic<DWORD> WriterFailure{0};

    // The deepest backlog since the last call, and no less than the present.
    std::int64_t TakeBacklogPeak() {
        const std::int64_t now = Backlog.load(std::memory_order_relaxed);
        const std::int64_t peak = BacklogPeak.exchange(now, std::memory_order_relaxed);
        return peak > now ? peak : now;
    }
    // The writer's queue grew to depth.
    void NoteBacklog(std::int64_t depth) {
        std::int64_t peak = BacklogPeak.load(std::memory_order_relaxed);
        while (depth > peak &&
               !BacklogPeak.compare_exchange_weak(peak, depth, std::memory_order_relaxed)) {
        }
    }
};
