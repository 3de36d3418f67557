#include "run/Buffers.h"

#include <cstring>
#include <new>

TDMABuffer NewDMABuffer(std::size_t bytes) {
    return TDMABuffer(LocalAlloc(LMEM_ZEROINIT, bytes));
}

TBufferPool::TBufferPool(std::size_t bufferSize, std::size_t firstBuffers, std::size_t capacity)
    : FBufferSize(bufferSize), FFree(capacity) {
    for (std::size_t n = 0; n < firstBuffers && n < capacity; ++n) {
        TDMABuffer buffer = NewDMABuffer(bufferSize);
        if (buffer == nullptr) {
            throw std::bad_alloc();
        }
        FFree.TryPush(buffer);
        FMade.fetch_add(1, std::memory_order_relaxed);
    }
}

TDMABuffer TBufferPool::Take() {
    TDMABuffer buffer;
    if (FFree.TryPop(buffer)) {
        return buffer;
    }
    buffer = NewDMABuffer(FBufferSize);
    if (buffer != nullptr) {
        FMade.fetch_add(1, std::memory_order_relaxed);
    }
    return buffer;
}

void TBufferPool::Return(TDMABuffer buffer) {
    if (buffer == nullptr) {
        return;
    }
    std::memset(buffer.get(), 0, FBufferSize);
    FFree.TryPush(buffer); // a full pool leaves it here, to be released
}
