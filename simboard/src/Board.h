// The virtual board: registers, digital lines, analog inputs and the DMA
// engine. Every member is guarded by StateLock unless said otherwise.
#pragma once

#include "Signals.h"
#include "Sync.h"
#include "simboard/Pattern.h"

#include "platform/kernel.h"

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace simboard {

// The monotonic clock in ticks, and ticks per second.
std::int64_t Now();
double TicksPerSecond();
// Whole scans converted between two clock readings at a rate (0 for a rate
// that is not positive); kept far below 2^64.
std::uint64_t ScansSince(std::int64_t start, std::int64_t now, double rate);

enum class DmaMode : std::uint32_t { Realtime = 0, Unpaced = 1, Stepped = 2, Replay = 3 };

struct Transfer {
    std::uint8_t* Buffer = nullptr;
    std::uint32_t Words = 0; // capacity in whole words
    std::uint32_t Bytes = 0; // size the caller gave
    OVERLAPPED* Overlapped = nullptr;
    std::uint32_t Written = 0; // words filled so far
    bool Busy = false;         // the engine is filling it outside the lock
};

struct CompletionFault {
    std::uint32_t Remaining; // completions until it applies (1: the next)
    std::uint32_t Code;
    std::uint32_t Bytes;
};

struct DigitalScript {
    std::uint32_t Mask = 0;
    std::vector<std::uint32_t> Levels;
    std::vector<std::uint32_t> DurationsMs;
    std::uint64_t StartMs = 0;
};

// Settings that belong to the simulation, not to the board's hardware
// state: a board reset keeps them.
struct BoardSettings {
    std::string Name;
    std::uint32_t NameLength = 0xFFFFFFFFu;         // reported length; all ones: the name's own
    std::uint32_t Register32ReadBack = 0xFFFFFFFFu; // all ones: echo
    std::uint32_t IdleStopCode = 0;                 // answer to a stop while DMA is stopped
    std::array<Signal, ChannelCount> Signals{};
    std::uint32_t InvalidPeriod = 0;
    std::uint32_t InvalidPhase = 0;
    DmaMode Mode = DmaMode::Realtime;
    std::shared_ptr<const std::vector<std::uint32_t>> Replay;
    bool ReplayPaced = false;
    bool ReplayLoop = false;
    std::uint32_t FifoDepth = 262144;
    std::uint32_t LagMs = 500;
    bool Loopback = false;
    std::uint32_t ExternalMask = 0;
    std::uint32_t ExternalLevels = 0;
    DigitalScript Script;
    double InitialRate = 1000.0;
    std::uint32_t InitialRange = 0;
};

BoardSettings DefaultSettings(std::uint32_t index);

class Board {
public:
    explicit Board(std::uint32_t index);
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    const std::uint32_t Index;
    HANDLE Device; // manual-reset event, signalled by every completion

    // Serialises DMA start and stop, resets and engine threads; taken before
    // StateLock, never by the engine.
    Lock ControlLock;
    Lock StateLock;
    Condition Changed; // any change a waiter may look for

    BoardSettings Settings;

    // ---- hardware state (BRD_Reset restores it) ----
    std::map<std::uint32_t, std::uint32_t> Registers; // written values by offset
    std::array<std::array<std::uint32_t, 8>, 2> Ranges{};
    double RateHz = 1000.0;
    std::uint64_t ImmediateScans = 0;

    bool DmaStarted = false;
    DmaMode ActiveMode = DmaMode::Realtime;
    std::deque<Transfer> Pending;
    std::vector<CompletionFault> CompletionFaults;

    bool Converting = false;
    voxtrelsim::Layout RunLayout;
    std::int64_t ConversionStart = 0; // QueryPerformanceCounter ticks
    std::uint64_t BaseScans = 0;      // scans due at ConversionStart
    std::uint64_t Delivered = 0;      // position of the next word of the run
    bool EmptyValid = false;          // no transfer queued since DueAtEmpty
    std::uint64_t DueAtEmpty = 0;
    bool OverrunPending = false;
    std::uint64_t OverrunAt = 0;

    // statistics since the last reset
    std::uint64_t TransfersQueued = 0;
    std::uint64_t TransfersCompleted = 0;
    std::uint64_t WordsLost = 0;
    std::uint32_t Overruns = 0;

    // engine thread (ControlLock for the handle; EngineQuit under StateLock)
    HANDLE Engine = nullptr;
    bool EngineQuit = false;

    // ---- operations, StateLock held ----
    std::uint32_t ReadRegister(std::uint32_t offset);
    void WriteRegister(std::uint32_t offset, std::uint32_t value);
    std::uint32_t DigitalLevels();
    std::uint32_t Register(std::uint32_t offset) const;
    void HardwareDefaults();
    void SetRate(double rate);
    voxtrelsim::Layout CurrentLayout() const;
    StreamSource Source() const;

    // DMA, StateLock held
    DmaMode Mode() const { return DmaStarted ? ActiveMode : Settings.Mode; }
    // Words come at the conversion rate (real time, paced replay).
    bool Paced() const;
    std::uint64_t DueWords(std::int64_t now) const; // UINT64_MAX: unlimited
    void CheckOverrun(std::int64_t now);
    std::uint32_t Queue(void* buffer, std::uint32_t size, OVERLAPPED* overlapped);
    // Completes the oldest transfer with a code (0, a system error code or
    // VOXTREL_SIM_FAIL_WITHOUT_CODE) and byte count; a completion fault that
    // falls due replaces them unless the code is explicit.
    void CompleteFront(std::uint32_t code, std::uint32_t bytes, bool explicitCode);
    // Completes every queued transfer with 995.
    void AbortAll();
    // Peeks at a completion fault that applies to the next completion.
    const CompletionFault* NextCompletionFault() const;

    // With ControlLock held (takes StateLock itself).
    std::uint32_t StartDma();
    // False when DMA was not started.
    bool StopDma();
    void Reset();           // BRD_Reset
    void RestoreDefaults(); // simulation settings too

private:
    void ConversionChanged();
    void StartConversion(voxtrelsim::Layout layout);
    static DWORD WINAPI EngineMain(void* self);
    void RunEngine();
};

} // namespace simboard
