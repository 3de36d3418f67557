/*
 * Keeps the simulated state of one DAQ board: its registers, digital lines, input ranges and
 * conversion clock. The public methods here take FStateLock and pass the work to private helpers
 * that expect it to be held. A register write is stored first; one to the clock or scan control
 * register then lets ConversionChanged decide whether a run starts, restarts or ends. The scans of
 * a run are FBaseScans plus what ScansSince counts from FConversionStart, so a rate change has to
 * move both. FSettings supplies the values that HardwareDefaults restores.
 */
#include "Board.h"

#include "simboard/VoxtrelSim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace simboard {

BoardSettings DefaultSettings(std::uint32_t index) {
    BoardSettings settings;
    settings.Name = "Simulated DAQ board " + std::to_string(index);
    for (std::uint32_t channel = 0; channel < ChannelCount; ++channel) {
        settings.Signals[channel] = DefaultSignal(channel);
    }
    return settings;
}

Board::Board(std::uint32_t index)
    : FIndex(index), FDevice(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
      FSettings(DefaultSettings(index)) {
    HardwareDefaults();
}

Board::~Board() {
    // DMA stops first because completions signal FDevice, which must still be open then.
    StopDma();
    CloseHandle(FDevice);
}

Board::ReportedName Board::Name() const {
    Guard state(FStateLock);
    return ReportedName{FSettings.Name, FSettings.NameLength};
}

void Board::SetRanges(std::uint32_t converter, std::uint32_t channelMask, std::uint32_t rangeCode) {
    Guard state(FStateLock);
    for (std::uint32_t channel = 0; channel < FRanges[converter].size(); ++channel) {
        if ((channelMask >> channel) & 1u) {
            FRanges[converter][channel] = rangeCode;
        }
    }
}

void Board::SetRate(double rate) {
    Guard state(FStateLock);
    SetRateLocked(rate);
}

Board::ImmediateScan Board::NextImmediateScan() {
    Guard state(FStateLock);
    return ImmediateScan{FSettings.Signals, FImmediateScans++};
}

std::uint32_t Board::ReadRegister(std::uint32_t offset) {
    Guard state(FStateLock);
    return ReadRegisterLocked(offset);
}

void Board::WriteRegister(std::uint32_t offset, std::uint32_t value) {
    Guard state(FStateLock);
    WriteRegisterLocked(offset, value);
}

// The lock is held across the whole list, so other threads never see a state between two writes.
// Each write still takes effect at once, so the order decides at which one a run starts and with
// which layout.
void Board::WriteRegisters(std::initializer_list<std::pair<std::uint32_t, std::uint32_t>> writes) {
    Guard state(FStateLock);
    for (const auto& [offset, value] : writes) {
        WriteRegisterLocked(offset, value);
    }
}

void Board::SetInitialRate(double rate) {
    Guard state(FStateLock);
    FSettings.InitialRate = rate;
    SetRateLocked(rate);
}

void Board::SetInitialRange(std::uint32_t rangeCode) {
    Guard state(FStateLock);
    FSettings.InitialRange = rangeCode;
    for (auto& converter : FRanges) {
        converter.fill(rangeCode);
    }
    FChanged.WakeAll();
}

VoxtrelSimStats Board::Stats() const {
    Guard state(FStateLock);
    VoxtrelSimStats stats{};
    stats.WordsDelivered = FDelivered;
    stats.WordsLost = FWordsLost;
    stats.TransfersQueued = FTransfersQueued;
    stats.TransfersCompleted = FTransfersCompleted;
    stats.Overruns = FOverruns;
    stats.Pending = static_cast<std::uint32_t>(FPending.size());
    stats.DmaStarted = FDmaStarted ? 1 : 0;
    stats.Converting = FConverting ? 1 : 0;
    const voxtrelsim::Layout layout = CurrentLayout();
    stats.Channels = layout.Channels;
    stats.Differential = layout.Differential ? 1 : 0;
    stats.RateHz = FRateHz;
    return stats;
}

std::uint32_t Board::Register(std::uint32_t offset) const {
    const auto found = FRegisters.find(offset);
    return found == FRegisters.end() ? 0u : found->second;
}

// Leaves the transfer queue, the transfer counts and FSettings as they are. The constructor calls
// it without the lock, when no other thread can know the board yet.
void Board::HardwareDefaults() {
    FRegisters.clear();
    for (auto& converter : FRanges) {
        converter.fill(FSettings.InitialRange);
    }
    FRateHz = FSettings.InitialRate;
    FConverting = false;
    FRunLayout = voxtrelsim::Layout{};
    FConversionStart = Now();
    FBaseScans = 0;
    FDelivered = 0;
    FEmptyValid = false;
    FDueAtEmpty = 0;
    FOverrunPending = false;
    FOverrunAt = 0;
}

// Builds the levels in layers: an input reads 1 by default, ExternalMask replaces the lines it
// covers, then the script replaces its own and so wins where the masks overlap. Port A is the low
// byte, port B the high one.
std::uint32_t Board::DigitalLevels() {
    const std::uint32_t direction = Register(board::RegPortDirections);
    const std::uint32_t driven = Register(board::RegDigitalLevels);
    std::uint32_t inputs = 0xFFFFu;
    inputs =
        (inputs & ~FSettings.ExternalMask) | (FSettings.ExternalLevels & FSettings.ExternalMask);
    const DigitalScript& script = FSettings.Script;
    if (!script.Levels.empty()) {
        std::uint64_t total = 0;
        for (const std::uint32_t duration : script.DurationsMs) {
            total += duration;
        }
        std::size_t step = 0;
        if (total > 0) {
            // The script repeats. With durations of 100 and 50 ms, 270 ms after the start gives
            // 270 % 150 = 120; taking off 100 leaves 20, so step 1 applies. The position is below
            // the total, which ends the loop within the durations; each needs a level at the same
            // index.
            std::uint64_t position = (GetTickCount64() - script.StartMs) % total;
            while (position >= script.DurationsMs[step]) {
                position -= script.DurationsMs[step];
                ++step;
            }
        }
        inputs = (inputs & ~script.Mask) | (script.Levels[step] & script.Mask);
    }
    const std::uint32_t portA =
        (direction & board::PortAOutput) != 0 ? (driven & 0xFFu) : (inputs & 0xFFu);
    std::uint32_t portB;
    if ((direction & board::PortBOutput) != 0) {
        portB = (driven >> 8) & 0xFFu;
    } else if (FSettings.Loopback) {
        portB = portA;
    } else {
        portB = (inputs >> 8) & 0xFFu;
    }
    return portA | (portB << 8);
}

std::uint32_t Board::ReadRegisterLocked(std::uint32_t offset) {
    switch (offset) {
    case board::RegDmaBufferSize:
        return FSettings.Register32ReadBack == VOXTREL_SIM_ECHO ? Register(board::RegDmaBufferSize)
                                                                : FSettings.Register32ReadBack;
    case board::RegDigitalLevels:
        return (Register(board::RegDigitalLevels) & 0xFFFF0000u) | DigitalLevels();
    default:
        return Register(offset);
    }
}

void Board::WriteRegisterLocked(std::uint32_t offset, std::uint32_t value) {
    // Stored before ConversionChanged runs, because that reads the new value back through
    // Register.
    FRegisters[offset] = value;
    if (offset == board::RegConversionClock || offset == board::RegScanControl) {
        ConversionChanged();
    }
    FChanged.WakeAll();
}

// During a run the layout stays as it was at the start. Otherwise a valid control word decides,
// and without one FRunLayout still answers.
voxtrelsim::Layout Board::CurrentLayout() const {
    if (FConverting) {
        return FRunLayout;
    }
    const std::uint32_t w = Register(board::RegScanControl) & 0xFFFFu;
    return (w & board::ScanWordValid) != 0 ? board::LayoutOfControlWord(w) : FRunLayout;
}

void Board::ConversionChanged() {
    const std::uint32_t control = Register(board::RegScanControl);
    const bool run = (Register(board::RegConversionClock) & board::ConversionClockOn) != 0 &&
                     ((control >> board::ScanControlModeShift) & board::ScanControlModeMask) ==
                         (board::ScanControlRun >> board::ScanControlModeShift);
    const std::int64_t now = Now();
    if (run) {
        const voxtrelsim::Layout layout = board::LayoutOfControlWord(control & 0xFFFFu);
        // Writing the same run settings again must not restart the run and zero its counters.
        if (!FConverting || layout.Channels != FRunLayout.Channels ||
            layout.Differential != FRunLayout.Differential) {
            StartConversion(layout);
        }
    } else if (FConverting) {
        // The overrun check comes first, while FConverting, FBaseScans and FConversionStart still
        // describe the run. Its scans are then banked in FBaseScans.
        CheckOverrun(now);
        FBaseScans += ScansSince(FConversionStart, now, FRateHz);
        FConversionStart = now;
        FConverting = false;
    }
}

void Board::StartConversion(voxtrelsim::Layout layout) {
    FConverting = true;
    FRunLayout = layout;
    FConversionStart = Now();
    FBaseScans = 0;
    FDelivered = 0;
    FOverrunPending = false;
    FEmptyValid = FPending.empty();
    FDueAtEmpty = 0;
}

void Board::SetRateLocked(double rate) {
    // Banks the scans made at the old rate; otherwise the time already passed would be counted
    // again at the new one. 2 s at 1000 Hz and then 1 s at 500 Hz give 2000 + 500 = 2500 scans.
    if (FConverting) {
        const std::int64_t now = Now();
        CheckOverrun(now);
        FBaseScans += ScansSince(FConversionStart, now, FRateHz);
        FConversionStart = now;
    }
    FRateHz = rate;
    FChanged.WakeAll();
}

StreamSource Board::Source() const {
    StreamSource source;
    source.Signals = FSettings.Signals;
    source.Ranges = FRanges;
    const voxtrelsim::Layout layout = CurrentLayout();
    source.Channels = layout.Channels;
    source.Differential = layout.Differential;
    source.RateHz = FRateHz;
    source.InvalidPeriod = FSettings.InvalidPeriod;
    source.InvalidPhase = FSettings.InvalidPhase;
    // While DMA runs its active mode counts, so a mode changed in the settings shows here only
    // once DMA has stopped.
    const DmaMode mode = FDmaStarted ? FActiveMode : FSettings.Mode;
    if (mode == DmaMode::Replay) {
        // Without replay words an empty vector is used, so Replay is not null in this mode.
        source.Replay = FSettings.Replay ? FSettings.Replay
                                         : std::make_shared<const std::vector<std::uint32_t>>();
        source.ReplayLoop = FSettings.ReplayLoop;
    }
    return source;
}

} // namespace simboard
