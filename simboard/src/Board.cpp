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

Board::Board(std::uint32_t index) : Index(index), Settings(DefaultSettings(index)) {
    Device = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HardwareDefaults();
}

Board::~Board() {
    {
        Guard control(ControlLock);
        StopDma();
    }
    CloseHandle(Device);
}

std::uint32_t Board::Register(std::uint32_t offset) const {
    const auto found = Registers.find(offset);
    return found == Registers.end() ? 0u : found->second;
}

void Board::HardwareDefaults() {
    Registers.clear();
    for (auto& converter : Ranges) {
        converter.fill(Settings.InitialRange);
    }
    RateHz = Settings.InitialRate;
    Converting = false;
    RunLayout = voxtrelsim::Layout{};
    ConversionStart = Now();
    BaseScans = 0;
    Delivered = 0;
    EmptyValid = false;
    DueAtEmpty = 0;
    OverrunPending = false;
    OverrunAt = 0;
}

std::uint32_t Board::DigitalLevels() {
    const std::uint32_t direction = Register(board::RegPortDirections);
    const std::uint32_t driven = Register(board::RegDigitalLevels);
    std::uint32_t inputs = 0xFFFFu;
    inputs = (inputs & ~Settings.ExternalMask) | (Settings.ExternalLevels & Settings.ExternalMask);
    const DigitalScript& script = Settings.Script;
    if (!script.Levels.empty()) {
        std::uint64_t total = 0;
        for (const std::uint32_t duration : script.DurationsMs) {
            total += duration;
        }
        std::size_t step = 0;
        if (total > 0) {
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
    } else if (Settings.Loopback) {
        portB = portA;
    } else {
        portB = (inputs >> 8) & 0xFFu;
    }
    return portA | (portB << 8);
}

std::uint32_t Board::ReadRegister(std::uint32_t offset) {
    switch (offset) {
    case board::RegDmaBufferSize:
        return Settings.Register32ReadBack == VOXTREL_SIM_ECHO ? Register(board::RegDmaBufferSize)
                                                               : Settings.Register32ReadBack;
    case board::RegDigitalLevels:
        return (Register(board::RegDigitalLevels) & 0xFFFF0000u) | DigitalLevels();
    default:
        return Register(offset);
    }
}

void Board::WriteRegister(std::uint32_t offset, std::uint32_t value) {
    Registers[offset] = value;
    if (offset == board::RegConversionClock || offset == board::RegScanControl) {
        ConversionChanged();
    }
    Changed.WakeAll();
}

voxtrelsim::Layout Board::CurrentLayout() const {
    if (Converting) {
        return RunLayout;
    }
    const std::uint32_t w = Register(board::RegScanControl) & 0xFFFFu;
    return (w & board::ScanWordValid) != 0 ? board::LayoutOfControlWord(w) : RunLayout;
}

void Board::ConversionChanged() {
    const std::uint32_t control = Register(board::RegScanControl);
    const bool run = (Register(board::RegConversionClock) & board::ConversionClockOn) != 0 &&
                     ((control >> board::ScanControlModeShift) & board::ScanControlModeMask) ==
                         (board::ScanControlRun >> board::ScanControlModeShift);
    const std::int64_t now = Now();
    if (run) {
        const voxtrelsim::Layout layout = board::LayoutOfControlWord(control & 0xFFFFu);
        if (!Converting || layout.Channels != RunLayout.Channels ||
            layout.Differential != RunLayout.Differential) {
            StartConversion(layout);
        }
    } else if (Converting) {
        CheckOverrun(now);
        BaseScans += ScansSince(ConversionStart, now, RateHz);
        ConversionStart = now;
        Converting = false;
    }
}

void Board::StartConversion(voxtrelsim::Layout layout) {
    Converting = true;
    RunLayout = layout;
    ConversionStart = Now();
    BaseScans = 0;
    Delivered = 0;
    OverrunPending = false;
    EmptyValid = Pending.empty();
    DueAtEmpty = 0;
}

void Board::SetRate(double rate) {
    if (Converting) {
        const std::int64_t now = Now();
        CheckOverrun(now);
        BaseScans += ScansSince(ConversionStart, now, RateHz);
        ConversionStart = now;
    }
    RateHz = rate;
    Changed.WakeAll();
}

StreamSource Board::Source() const {
    StreamSource source;
    source.Signals = Settings.Signals;
    source.Ranges = Ranges;
    const voxtrelsim::Layout layout = CurrentLayout();
    source.Channels = layout.Channels;
    source.Differential = layout.Differential;
    source.RateHz = RateHz;
    source.InvalidPeriod = Settings.InvalidPeriod;
    source.InvalidPhase = Settings.InvalidPhase;
    const DmaMode mode = DmaStarted ? ActiveMode : Settings.Mode;
    if (mode == DmaMode::Replay) {
        source.Replay = Settings.Replay ? Settings.Replay
                                        : std::make_shared<const std::vector<std::uint32_t>>();
        source.ReplayLoop = Settings.ReplayLoop;
    }
    return source;
}

} // namespace simboard
