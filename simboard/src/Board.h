// The virtual board: registers, digital lines, analog inputs and the DMA
// engine.
#pragma once

#include "Signals.h"
#include "Sync.h"
#include "simboard/Pattern.h"
#include "simboard/VoxtrelSim.h"

#include "platform/kernel.h"

#include <array>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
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
    bool StopEndsTransfers = true;                  // a DMA stop completes what is pending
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

    // Every public member takes the locks it needs itself; none may be
    // called with one of them held.

    // The manual-reset event signalled by every completion; it lives as
    // long as the board.
    HANDLE Device() const { return FDevice; }

    // ---- the board operations ----
    struct ReportedName {
        std::string Name;
        std::uint32_t Length; // VOXTREL_SIM_TRUE_LENGTH: the name's own
    };
    ReportedName Name() const;
    // BRD_Reset: stops DMA and restores the hardware state.
    void Reset();
    // Sets the range code of the channels in a mask (bit k: channel k) of a
    // converter.
    void SetRanges(std::uint32_t converter, std::uint32_t channelMask, std::uint32_t rangeCode);
    void SetRate(double rate);
    // The signals of an immediate scan and its number since the last reset.
    struct ImmediateScan {
        std::array<Signal, ChannelCount> Signals;
        std::uint64_t Number;
    };
    ImmediateScan NextImmediateScan();
    std::uint32_t ReadRegister(std::uint32_t offset);
    void WriteRegister(std::uint32_t offset, std::uint32_t value);
    // Writes registers in order, as one change.
    void WriteRegisters(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> writes);
    // ERROR_IO_PENDING, or why the transfer was not queued.
    std::uint32_t Queue(void* buffer, std::uint32_t size, OVERLAPPED* overlapped);
    // Carries out DMA control commands in order, stopping at the first that
    // fails; returns its code or ERROR_SUCCESS.
    std::uint32_t DmaControl(const std::uint8_t* commands, std::uint32_t count);

    // ---- the simulation's control ----
    // Changes the simulation settings (the change must not call the board).
    template <class Change> void ChangeSettings(Change change) {
        Guard state(FStateLock);
        change(FSettings);
        FChanged.WakeAll();
    }
    // The rate and range after a reset, applied now too.
    void SetInitialRate(double rate);
    void SetInitialRange(std::uint32_t rangeCode);
    void AddCompletionFault(CompletionFault fault);
    void ClearCompletionFaults();
    // False when DMA was not started.
    bool StopDma();
    // Reset, and the simulation settings, faults and statistics as well.
    void RestoreDefaults();
    std::uint32_t PendingCount() const;
    // Waits until at least count transfers are queued; false when the time
    // ran out first.
    bool WaitPending(std::uint32_t count, std::uint32_t timeoutMs);
    // Completes the oldest transfer with the words given (at most its
    // capacity), or with words the conversion produces, and a code (0, a
    // system error code or VOXTREL_SIM_FAIL_WITHOUT_CODE);
    // VOXTREL_SIM_ERROR_NOTHING_PENDING when no transfer is waiting.
    std::uint32_t CompleteNext(const std::uint32_t* words, std::uint32_t count, std::uint32_t code);
    std::uint32_t CompleteNextGenerated(std::uint32_t code);
    VoxtrelSimStats Stats() const;

private:
    // Lock order: FControlLock before FStateLock. FControlLock serialises
    // DMA start and stop, resets and the engine thread's handle; the engine
    // takes only FStateLock. FStateLock guards everything else below unless
    // said otherwise; FChanged is signalled on any change a waiter may look
    // for.
    mutable Lock FControlLock;
    mutable Lock FStateLock;
    Condition FChanged;

    const std::uint32_t FIndex;
    const HANDLE FDevice;

    BoardSettings FSettings;

    // ---- hardware state (a reset restores it) ----
    std::map<std::uint32_t, std::uint32_t> FRegisters; // written values by offset
    std::array<std::array<std::uint32_t, 8>, 2> FRanges{};
    double FRateHz = 1000.0;
    std::uint64_t FImmediateScans = 0;

    bool FDmaStarted = false;
    DmaMode FActiveMode = DmaMode::Realtime;
    std::deque<Transfer> FPending;
    std::uint32_t FPendingWaiters = 0; // in WaitPending
    std::vector<CompletionFault> FCompletionFaults;

    bool FConverting = false;
    voxtrelsim::Layout FRunLayout;
    std::int64_t FConversionStart = 0; // QueryPerformanceCounter ticks
    std::uint64_t FBaseScans = 0;      // scans due at FConversionStart
    std::uint64_t FDelivered = 0;      // position of the next word of the run
    bool FEmptyValid = false;          // no transfer queued since FDueAtEmpty
    std::uint64_t FDueAtEmpty = 0;
    bool FOverrunPending = false;
    std::uint64_t FOverrunAt = 0;

    // statistics since the last reset
    std::uint64_t FTransfersQueued = 0;
    std::uint64_t FTransfersCompleted = 0;
    std::uint64_t FWordsLost = 0;
    std::uint32_t FOverruns = 0;

    // engine thread (FControlLock for the handle; FEngineQuit under FStateLock)
    HANDLE FEngine = nullptr;
    bool FEngineQuit = false;

    // ---- FStateLock held ----
    std::uint32_t ReadRegisterLocked(std::uint32_t offset);
    void WriteRegisterLocked(std::uint32_t offset, std::uint32_t value);
    std::uint32_t DigitalLevels();
    std::uint32_t Register(std::uint32_t offset) const;
    void HardwareDefaults();
    void SetRateLocked(double rate);
    voxtrelsim::Layout CurrentLayout() const;
    StreamSource Source() const;
    void ConversionChanged();
    void StartConversion(voxtrelsim::Layout layout);

    DmaMode Mode() const { return FDmaStarted ? FActiveMode : FSettings.Mode; }
    // Words come at the conversion rate (real time, paced replay).
    bool Paced() const;
    std::uint64_t DueWords(std::int64_t now) const; // UINT64_MAX: unlimited
    void CheckOverrun(std::int64_t now);
    // Completes the oldest transfer with a code (0, a system error code or
    // VOXTREL_SIM_FAIL_WITHOUT_CODE) and byte count; a completion fault that
    // falls due replaces them unless the code is explicit.
    void CompleteFront(std::uint32_t code, std::uint32_t bytes, bool explicitCode);
    // The oldest transfer when no completion is under way: null when none
    // is queued or the engine is filling it.
    Transfer* IdleFront();
    // Completes every queued transfer with 995.
    void AbortAll();
    // Peeks at a completion fault that applies to the next completion.
    const CompletionFault* NextCompletionFault() const;

    // ---- FControlLock held (these take FStateLock themselves) ----
    std::uint32_t StartDmaLocked();
    bool StopDmaLocked();

    static DWORD WINAPI EngineMain(void* self);
    void RunEngine();
};

} // namespace simboard
