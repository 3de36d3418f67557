// The control interface (VoxtrelSim.h) and the set-up it shares with the
// settings text.
#include "Control.h"

#include "simboard/VoxtrelSim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace simboard::control {

namespace {

// The result of a call on the board of a control call.
template <class Call> std::uint32_t OnBoard(Library& library, std::int64_t index, Call call) {
    // Target does the range check, so a bad index gives VOXTREL_SIM_ERROR_NO_BOARD before the call
    // runs. Argument checks that a caller makes before OnBoard therefore win over the board check
    // when both would fail.
    Board* board = Target(library, index);
    if (board == nullptr) {
        return VOXTREL_SIM_ERROR_NO_BOARD;
    }
    return call(*board);
}

// Wraps a settings change as a board call. The change gets the board's settings by reference and
// returns nothing, so success is the only result once the board is found. Anything that can be
// refused must be checked before this is called.
template <class Change>
std::uint32_t ChangeSettings(Library& library, std::int64_t index, Change change) {
    return OnBoard(library, index, [&change](Board& board) {
        board.ChangeSettings(change);
        // ERROR_SUCCESS is a macro of another integer type, so the braces fix the lambda's return
        // type as the 32-bit unsigned one that OnBoard gives back.
        return std::uint32_t{ERROR_SUCCESS};
    });
}

// Refuses NaN and infinity in all four numbers, whichever of them the signal's kind uses. Callers
// that go through MakeSignal pass 0 for the spare ones, which passes. Kind and Seed are not looked
// at.
bool ValidSignal(const Signal& signal) {
    return std::isfinite(signal.A) && std::isfinite(signal.B) && std::isfinite(signal.C) &&
           std::isfinite(signal.D);
}

} // namespace

// The index stays signed and 64 bits wide until it has been checked. Cast first, -1 would turn
// into 4294967295 and 4294967296 would turn into 0, which would quietly select board 0. The limit
// is the fixed VOXTREL_SIM_MAX_BOARDS, not the count given to SetBoardCount. The result is null
// for an index out of range, and callers must test it.
Board* Target(Library& library, std::int64_t index) {
    if (index < 0 || index >= VOXTREL_SIM_MAX_BOARDS) {
        return nullptr;
    }
    return &library.At(static_cast<std::uint32_t>(index));
}

std::uint32_t SetName(Library& library, std::int64_t index, std::string name) {
    // The name is captured by reference and moved out, so the change must run before this function
    // returns and no more than once. A second run would store a moved-from string.
    return ChangeSettings(library, index,
                          [&name](BoardSettings& settings) { settings.Name = std::move(name); });
}

std::uint32_t SetNameLength(Library& library, std::int64_t index, std::uint32_t length) {
    return ChangeSettings(library, index,
                          [length](BoardSettings& settings) { settings.NameLength = length; });
}

std::uint32_t SetRegister32ReadBack(Library& library, std::int64_t index, std::uint32_t value) {
    return ChangeSettings(
        library, index, [value](BoardSettings& settings) { settings.Register32ReadBack = value; });
}

std::uint32_t SetIdleStopCode(Library& library, std::int64_t index, std::uint32_t code) {
    return ChangeSettings(library, index,
                          [code](BoardSettings& settings) { settings.IdleStopCode = code; });
}

std::uint32_t SetStopEndsTransfers(Library& library, std::int64_t index, bool ends) {
    return ChangeSettings(library, index,
                          [ends](BoardSettings& settings) { settings.StopEndsTransfers = ends; });
}

std::uint32_t SetSignal(Library& library, std::int64_t index, std::uint32_t channel,
                        const Signal& signal) {
    // A channel is either an index below ChannelCount or the special value for all channels. The
    // special value needs its own test because the range test alone would refuse it. Nothing is
    // changed when either the channel or the signal is bad.
    if ((channel >= ChannelCount && channel != VOXTREL_SIM_ALL_CHANNELS) || !ValidSignal(signal)) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return ChangeSettings(library, index, [channel, &signal](BoardSettings& settings) {
        for (std::uint32_t k = 0; k < ChannelCount; ++k) {
            // One loop serves both cases: channel 3 matches only k = 3, while the all-channels
            // value matches on every pass and copies the same signal to each entry.
            if (channel == k || channel == VOXTREL_SIM_ALL_CHANNELS) {
                settings.Signals[k] = signal;
            }
        }
    });
}

std::uint32_t SetDefaultSignal(Library& library, std::int64_t index, std::uint32_t channel) {
    if (channel >= ChannelCount && channel != VOXTREL_SIM_ALL_CHANNELS) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return ChangeSettings(library, index, [channel](BoardSettings& settings) {
        for (std::uint32_t k = 0; k < ChannelCount; ++k) {
            if (channel == k || channel == VOXTREL_SIM_ALL_CHANNELS) {
                // The default is looked up by k, not by the channel argument, so that a call for
                // all channels gives each one the default for its own index.
                settings.Signals[k] = DefaultSignal(k);
            }
        }
    });
}

std::uint32_t SetInvalidWords(Library& library, std::int64_t index, std::uint32_t period,
                              std::uint32_t phase) {
    // A period of 0 skips the phase check, so any phase is accepted with it. Otherwise the phase
    // must lie inside the period: with period 4, phases 0 to 3 pass and 4 is refused.
    if (period != 0 && phase >= period) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return ChangeSettings(library, index, [period, phase](BoardSettings& settings) {
        settings.InvalidPeriod = period;
        settings.InvalidPhase = phase;
    });
}

std::uint32_t SetDmaMode(Library& library, std::int64_t index, std::uint32_t mode) {
    // Must come before the cast to DmaMode below, so that no number above Replay reaches the
    // settings. Replay serves as the upper bound, so a mode added with a higher value would be
    // refused until this test is changed.
    if (mode > static_cast<std::uint32_t>(DmaMode::Replay)) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return ChangeSettings(library, index, [mode](BoardSettings& settings) {
        settings.Mode = static_cast<DmaMode>(mode);
    });
}

Words LoadReplay(const std::string& path, std::string& error) {
    std::string bytes;
    std::string why;
    if (!ReadWholeFile(path, bytes, why)) {
        error = "cannot read the replay file '" + path + "' (" + why + ")";
        return nullptr;
    }
    if (bytes.size() % 4 != 0) {
        error = "the replay file '" + path + "' is not a whole number of 32-bit words";
        return nullptr;
    }
    auto words = std::make_shared<std::vector<std::uint32_t>>(bytes.size() / 4);
    for (std::size_t i = 0; i < words->size(); ++i) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + 4 * i);
        (*words)[i] = std::uint32_t{b[0]} | (std::uint32_t{b[1]} << 8) |
                      (std::uint32_t{b[2]} << 16) | (std::uint32_t{b[3]} << 24);
    }
    return words;
}

// Sets the words, both flags and the mode in a single change, so the board is not left in replay
// mode with the flags of an earlier replay.
std::uint32_t SetReplay(Library& library, std::int64_t index, Words words, bool paced, bool loop) {
    return ChangeSettings(library, index, [&words, paced, loop](BoardSettings& settings) {
        settings.Replay = std::move(words);
        settings.ReplayPaced = paced;
        settings.ReplayLoop = loop;
        settings.Mode = DmaMode::Replay;
    });
}

// Switches to replay like SetReplay but leaves the paced and loop flags as they were. They can
// thus be set on their own, before or after the words.
std::uint32_t SetReplayWords(Library& library, std::int64_t index, Words words) {
    return ChangeSettings(library, index, [&words](BoardSettings& settings) {
        settings.Replay = std::move(words);
        settings.Mode = DmaMode::Replay;
    });
}

std::uint32_t SetReplayPaced(Library& library, std::int64_t index, bool paced) {
    return ChangeSettings(library, index,
                          [paced](BoardSettings& settings) { settings.ReplayPaced = paced; });
}

std::uint32_t SetReplayLoop(Library& library, std::int64_t index, bool loop) {
    return ChangeSettings(library, index,
                          [loop](BoardSettings& settings) { settings.ReplayLoop = loop; });
}

std::uint32_t SetFifoDepth(Library& library, std::int64_t index, std::uint32_t words) {
    return ChangeSettings(library, index,
                          [words](BoardSettings& settings) { settings.FifoDepth = words; });
}

std::uint32_t SetLagAllowance(Library& library, std::int64_t index, std::uint32_t ms) {
    return ChangeSettings(library, index, [ms](BoardSettings& settings) { settings.LagMs = ms; });
}

std::uint32_t SetLoopback(Library& library, std::int64_t index, bool enabled) {
    return ChangeSettings(library, index,
                          [enabled](BoardSettings& settings) { settings.Loopback = enabled; });
}

std::uint32_t SetExternalLevels(Library& library, std::int64_t index, std::uint32_t mask,
                                std::uint32_t levels) {
    return ChangeSettings(library, index, [mask, levels](BoardSettings& settings) {
        // Only the low 16 bits are kept in both values, so a mask of 0x1FFFF is stored as 0xFFFF.
        settings.ExternalMask = mask & 0xFFFFu;
        settings.ExternalLevels = levels & 0xFFFFu;
    });
}

std::uint32_t SetDigitalScript(Library& library, std::int64_t index, std::uint32_t mask,
                               std::vector<std::uint32_t> levels,
                               std::vector<std::uint32_t> durationsMs) {
    // Level i belongs with duration i, so the two lists must be equally long. Two empty lists pass
    // and replace the script with an empty one.
    if (levels.size() != durationsMs.size()) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return ChangeSettings(library, index, [&](BoardSettings& settings) {
        DigitalScript& script = settings.Script;
        script.Mask = mask & 0xFFFFu;
        script.Levels = std::move(levels);
        script.DurationsMs = std::move(durationsMs);
        // The start time is taken inside the change, in milliseconds since the system started, so
        // each call restarts the script from its beginning even when the lists are the same as
        // before.
        script.StartMs = GetTickCount64();
    });
}

std::uint32_t SetInitialRate(Library& library, std::int64_t index, double rate) {
    // The accepted range is above 0 up to and including 1.0e7. NaN needs the isfinite test, since
    // both comparisons are false for it and would let it through.
    if (!std::isfinite(rate) || rate <= 0.0 || rate > 1.0e7) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    // The rate goes through the board's own setter rather than through ChangeSettings, as do the
    // initial range and the completion faults below.
    return OnBoard(library, index, [rate](Board& board) {
        board.SetInitialRate(rate);
        return std::uint32_t{ERROR_SUCCESS};
    });
}

std::uint32_t SetInitialRange(Library& library, std::int64_t index, std::uint32_t range) {
    // ReservedRange is refused by name, in addition to everything from RangeCount upwards.
    if (range >= RangeCount || range == ReservedRange) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return OnBoard(library, index, [range](Board& board) {
        board.SetInitialRange(range);
        return std::uint32_t{ERROR_SUCCESS};
    });
}

std::uint32_t AddCompletionFault(Library& library, std::int64_t index, std::uint32_t nth,
                                 std::uint32_t code, std::uint32_t bytes) {
    // The smallest accepted nth is 1; 0 is refused before the board is looked up.
    if (nth == 0) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return OnBoard(library, index, [nth, code, bytes](Board& board) {
        board.AddCompletionFault(CompletionFault{nth, code, bytes});
        return std::uint32_t{ERROR_SUCCESS};
    });
}

} // namespace simboard::control

using simboard::Board;
using simboard::Library;
namespace control = simboard::control;

namespace {

Library& Lib() {
    return Library::Instance();
}

// The meaning of the four numbers depends on the kind. The callers below pass amplitude,
// frequency, offset and phase for a sine, low, high and period for a ramp, amplitude and offset
// for noise, and the voltage alone for DC. Seed keeps its initial value, so a caller that needs
// one sets it afterwards.
simboard::Signal MakeSignal(simboard::SignalKind kind, double a, double b, double c, double d) {
    simboard::Signal signal;
    signal.Kind = kind;
    signal.A = a;
    signal.B = b;
    signal.C = c;
    signal.D = d;
    return signal;
}

} // namespace

extern "C" {

VOXTREL_API void VoxtrelSim_Reset(void) try { Lib().Reset(); } catch (...) {
    simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_Configure(const char* Settings, char* Error,
                                          uint32_t ErrorSize) try {
    if (Settings == nullptr) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    std::string first;
    const std::uint32_t result =
        simboard::Configure(Lib(), Settings, "VoxtrelSim_Configure", &first);
    if (Error != nullptr && ErrorSize > 0) {
        const std::size_t n = std::min<std::size_t>(first.size(), ErrorSize - 1);
        std::memcpy(Error, first.data(), n);
        Error[n] = '\0';
    }
    return result;
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetBoardCount(int32_t Count) try {
    return Lib().SetBoardCount(Count);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetBoardName(int64_t Board, const char* Name, uint32_t Length) try {
    if (Name == nullptr && Length > 0) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return control::SetName(Lib(), Board, std::string(Name == nullptr ? "" : Name, Length));
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetNameLength(int64_t Board, uint32_t ReportedLength) try {
    return control::SetNameLength(Lib(), Board, ReportedLength);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetRegister32ReadBack(int64_t Board, uint32_t Value) try {
    return control::SetRegister32ReadBack(Lib(), Board, Value);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetIdleStopCode(int64_t Board, uint32_t Code) try {
    return control::SetIdleStopCode(Lib(), Board, Code);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetStopEndsTransfers(int64_t Board, int32_t Ends) try {
    return control::SetStopEndsTransfers(Lib(), Board, Ends != 0);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetSine(int64_t Board, uint32_t Channel, double Amplitude,
                                        double FrequencyHz, double Offset,
                                        double PhaseDegrees) try {
    return control::SetSignal(
        Lib(), Board, Channel,
        MakeSignal(simboard::SignalKind::Sine, Amplitude, FrequencyHz, Offset, PhaseDegrees));
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetDC(int64_t Board, uint32_t Channel, double Volts) try {
    return control::SetSignal(Lib(), Board, Channel,
                              MakeSignal(simboard::SignalKind::DC, Volts, 0, 0, 0));
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetRamp(int64_t Board, uint32_t Channel, double Low, double High,
                                        double PeriodSeconds) try {
    if (!(PeriodSeconds > 0.0)) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return control::SetSignal(Lib(), Board, Channel,
                              MakeSignal(simboard::SignalKind::Ramp, Low, High, PeriodSeconds, 0));
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetNoise(int64_t Board, uint32_t Channel, double Amplitude,
                                         double Offset, uint64_t Seed) try {
    simboard::Signal signal = MakeSignal(simboard::SignalKind::Noise, Amplitude, Offset, 0, 0);
    signal.Seed = Seed;
    return control::SetSignal(Lib(), Board, Channel, signal);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetPattern(int64_t Board, uint32_t Channel) try {
    return control::SetSignal(Lib(), Board, Channel,
                              MakeSignal(simboard::SignalKind::Pattern, 0, 0, 0, 0));
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetDefaultSignal(int64_t Board, uint32_t Channel) try {
    return control::SetDefaultSignal(Lib(), Board, Channel);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetInvalidWords(int64_t Board, uint32_t Period,
                                                uint32_t Phase) try {
    return control::SetInvalidWords(Lib(), Board, Period, Phase);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetDmaMode(int64_t Board, uint32_t Mode) try {
    return control::SetDmaMode(Lib(), Board, Mode);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetReplayFile(int64_t Board, const char* Path, int32_t Paced,
                                              int32_t Loop) try {
    if (Path == nullptr) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    if (control::Target(Lib(), Board) == nullptr) {
        return VOXTREL_SIM_ERROR_NO_BOARD;
    }
    std::string error;
    control::Words words = control::LoadReplay(Path, error);
    if (!words) {
        std::fprintf(stderr, "VoxtrelSim_SetReplayFile: %s\n", error.c_str());
        return ERROR_FILE_NOT_FOUND;
    }
    return control::SetReplay(Lib(), Board, std::move(words), Paced != 0, Loop != 0);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetFifoDepth(int64_t Board, uint32_t Words) try {
    return control::SetFifoDepth(Lib(), Board, Words);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetLagAllowance(int64_t Board, uint32_t Milliseconds) try {
    return control::SetLagAllowance(Lib(), Board, Milliseconds);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_StartConversion(int64_t Board, uint32_t Channels,
                                                int32_t Differential) try {
    if (Channels % 2 != 0 || Channels < 2 || Channels > (Differential != 0 ? 8u : 16u)) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    const std::uint32_t w = board::ControlWord(Channels, Differential != 0);
    return control::OnBoard(Lib(), Board, [w](simboard::Board& target) {
        target.WriteRegisters({{board::RegConversionClock, board::ConversionClockOn},
                               {board::RegScanSetup, w | board::ScanSetupLoad},
                               {board::RegScanControl, w | board::ScanControlRun}});
        return std::uint32_t{ERROR_SUCCESS};
    });
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_PendingTransfers(int64_t Board) try {
    const simboard::Board* board = control::Target(Lib(), Board);
    return board == nullptr ? 0u : board->PendingCount();
} catch (...) {
    simboard::FailedCall(__func__);
    return 0;
}

VOXTREL_API int32_t VoxtrelSim_WaitPending(int64_t Board, uint32_t Count, uint32_t TimeoutMs) try {
    simboard::Board* board = control::Target(Lib(), Board);
    if (board == nullptr) {
        return 0;
    }
    return board->WaitPending(Count, TimeoutMs) ? 1 : 0;
} catch (...) {
    simboard::FailedCall(__func__);
    return 0;
}

VOXTREL_API uint32_t VoxtrelSim_CompleteNext(int64_t Board, const uint32_t* Words, uint32_t Count,
                                             uint32_t Code) try {
    if (Words == nullptr && Count > 0) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return control::OnBoard(Lib(), Board, [Words, Count, Code](simboard::Board& board) {
        return board.CompleteNext(Words, Count, Code);
    });
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_CompleteNextGenerated(int64_t Board, uint32_t Code) try {
    return control::OnBoard(
        Lib(), Board, [Code](simboard::Board& board) { return board.CompleteNextGenerated(Code); });
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetLoopback(int64_t Board, int32_t Enabled) try {
    return control::SetLoopback(Lib(), Board, Enabled != 0);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetExternalLevels(int64_t Board, uint32_t Mask,
                                                  uint32_t Levels) try {
    return control::SetExternalLevels(Lib(), Board, Mask, Levels);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_SetDigitalScript(int64_t Board, uint32_t Mask,
                                                 const uint32_t* Levels,
                                                 const uint32_t* DurationsMs, uint32_t Count) try {
    if (Count > 0 && (Levels == nullptr || DurationsMs == nullptr)) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    std::vector<std::uint32_t> levels(Levels, Levels + Count);
    std::vector<std::uint32_t> durations(DurationsMs, DurationsMs + Count);
    return control::SetDigitalScript(Lib(), Board, Mask, std::move(levels), std::move(durations));
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_InjectFault(int64_t Board, uint32_t Op, uint32_t Nth, uint32_t Code,
                                            uint32_t Times) try {
    return Lib().AddFault(Board, Op, Nth, Code, Times);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_InjectCompletionFault(int64_t Board, uint32_t Nth, uint32_t Code,
                                                      uint32_t Bytes) try {
    return control::AddCompletionFault(Lib(), Board, Nth, Code, Bytes);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API void VoxtrelSim_ClearFaults(void) try { Lib().ClearFaults(); } catch (...) {
    simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_CallCount(void) try { return Lib().CallCount(); } catch (...) {
    simboard::FailedCall(__func__);
    return 0;
}

VOXTREL_API uint32_t VoxtrelSim_GetCall(uint32_t Index, VoxtrelSimCall* Call) try {
    if (Call == nullptr) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return Lib().GetCall(Index, *Call) ? 0u : VOXTREL_SIM_ERROR_BAD_ARGUMENT;
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_FormatCall(uint32_t Index, char* Buffer, uint32_t Size) try {
    VoxtrelSimCall call{};
    if (!Lib().GetCall(Index, call)) {
        if (Buffer != nullptr && Size > 0) {
            Buffer[0] = '\0';
        }
        return 0;
    }
    const std::string text = simboard::FormatCall(call);
    if (Buffer != nullptr && Size > 0) {
        const std::size_t n = std::min<std::size_t>(text.size(), Size - 1);
        std::memcpy(Buffer, text.data(), n);
        Buffer[n] = '\0';
    }
    return static_cast<std::uint32_t>(text.size());
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API void VoxtrelSim_ClearCalls(void) try { Lib().ClearCalls(); } catch (...) {
    simboard::FailedCall(__func__);
}

VOXTREL_API uint64_t VoxtrelSim_CallsDropped(void) try {
    return Lib().CallsDropped();
} catch (...) {
    simboard::FailedCall(__func__);
    return 0;
}

VOXTREL_API uint32_t VoxtrelSim_SetRecordCapacity(uint32_t Calls) try {
    Lib().SetRecordCapacity(Calls);
    return 0;
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VoxtrelSim_GetStats(int64_t Board, VoxtrelSimStats* Stats) try {
    if (Stats == nullptr) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return control::OnBoard(Lib(), Board, [Stats](simboard::Board& board) {
        *Stats = board.Stats();
        return std::uint32_t{ERROR_SUCCESS};
    });
} catch (...) {
    return simboard::FailedCall(__func__);
}

} // extern "C"
