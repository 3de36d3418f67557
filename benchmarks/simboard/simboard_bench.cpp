// Throughput of the simulated board: words per second an unpaced DMA
// stream delivers to a consumer that keeps four transfers in flight (as the
// logger's acquisition thread does), per signal source; the cost of making
// the words alone, per source; and the cost of a register call.
#include "board/Voxtrel.h"
#include "platform/kernel.h"
#include "simboard/VoxtrelSim.h"

#include <benchmark/benchmark.h>

#include <array>
#include <vector>

namespace {

constexpr std::uint32_t BufferWords = 7680; // the logger's 30720-byte buffers

struct Slot {
    std::vector<std::uint32_t> Words = std::vector<std::uint32_t>(BufferWords);
    OVERLAPPED Overlapped{};
};

void Stream(benchmark::State& state, bool pattern) {
    VoxtrelSim_Reset();
    VoxtrelSim_SetRecordCapacity(0);
    if (pattern) {
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    }
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_UNPACED);
    std::uint8_t start = 0x11;
    std::uint32_t count = 1;
    PIO_DMAPiongControl(0, &start, 1, &count);
    VoxtrelSim_StartConversion(0, 16, 0);
    std::array<Slot, 4> slots;
    for (Slot& slot : slots) {
        slot.Overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        PIO_DMAPiongIn(0, slot.Words.data(), BufferWords * 4, &slot.Overlapped);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        Slot& slot = slots[next];
        DWORD bytes = 0;
        if (!GetOverlappedResult(nullptr, &slot.Overlapped, &bytes, TRUE)) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(slot.Words[BufferWords - 1]);
        PIO_DMAPiongIn(0, slot.Words.data(), BufferWords * 4, &slot.Overlapped);
        next = (next + 1) % slots.size();
    }
    std::uint8_t stop = 0x10;
    PIO_DMAPiongControl(0, &stop, 1, &count);
    for (Slot& slot : slots) {
        CloseHandle(slot.Overlapped.hEvent);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * BufferWords);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * BufferWords * 4);
    VoxtrelSim_Reset();
}

void BM_UnpacedStreamSine(benchmark::State& state) {
    Stream(state, false);
}
void BM_UnpacedStreamPattern(benchmark::State& state) {
    Stream(state, true);
}
BENCHMARK(BM_UnpacedStreamSine)->UseRealTime();
BENCHMARK(BM_UnpacedStreamPattern)->UseRealTime();

// The cost of making the words alone, without the engine thread: a stepped
// board completes each transfer with a buffer of the words it would convert
// next (16 channels at 62500 Hz), on the calling thread.
void Generate(benchmark::State& state, bool pattern) {
    VoxtrelSim_Reset();
    VoxtrelSim_SetRecordCapacity(0);
    if (pattern) {
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    }
    ADC_SetRate(0, 0, 62500.0);
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
    std::uint8_t start = 0x11;
    std::uint32_t count = 1;
    PIO_DMAPiongControl(0, &start, 1, &count);
    VoxtrelSim_StartConversion(0, 16, 0);
    Slot slot;
    slot.Overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    for (auto _ : state) {
        PIO_DMAPiongIn(0, slot.Words.data(), BufferWords * 4, &slot.Overlapped);
        VoxtrelSim_CompleteNextGenerated(0, 0);
        DWORD bytes = 0;
        if (!GetOverlappedResult(nullptr, &slot.Overlapped, &bytes, TRUE)) {
            state.SkipWithError("transfer failed");
            break;
        }
        benchmark::DoNotOptimize(slot.Words[BufferWords - 1]);
    }
    std::uint8_t stop = 0x10;
    PIO_DMAPiongControl(0, &stop, 1, &count);
    CloseHandle(slot.Overlapped.hEvent);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * BufferWords);
    VoxtrelSim_Reset();
}

void BM_GeneratedBufferSine(benchmark::State& state) {
    Generate(state, false);
}
void BM_GeneratedBufferPattern(benchmark::State& state) {
    Generate(state, true);
}
BENCHMARK(BM_GeneratedBufferSine);
BENCHMARK(BM_GeneratedBufferPattern);

void BM_RegisterRead(benchmark::State& state) {
    VoxtrelSim_Reset();
    for (auto _ : state) {
        benchmark::DoNotOptimize(PIO_In32(0, 68));
    }
    VoxtrelSim_Reset();
}
BENCHMARK(BM_RegisterRead);

void BM_ImmediateScan(benchmark::State& state) {
    VoxtrelSim_Reset();
    std::array<double, 16> volts{};
    for (auto _ : state) {
        benchmark::DoNotOptimize(ADC_GetImmediateScanV(0, volts.data(), 1));
    }
    VoxtrelSim_Reset();
}
BENCHMARK(BM_ImmediateScan);

} // namespace

BENCHMARK_MAIN();
