// The control interface (VoxtrelSim.h) and the set-up it shares with the
// settings text.
#include "Control.h"

#include "simboard/VoxtrelSim.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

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

// Returns the words of a raw binary file, or null with a message in error. An empty file is not a
// failure: 0 bytes is a multiple of 4, so the result is a valid pointer to an empty vector.
// Callers must test the pointer and not the size. The error text is left alone on success.
Words LoadReplay(const std::string& path, std::string& error) {
    // Binary mode matters on Windows, where text mode would turn each CR LF pair into LF and stop
    // at a Ctrl-Z byte, which would shift or cut the words.
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read the replay file '" + path + "'";
        return nullptr;
    }
    const std::string bytes((std::istreambuf_iterator<char>(file)),
                            std::istreambuf_iterator<char>());
    if (bytes.size() % 4 != 0) {
        error = "the replay file '" + path + "' is not a whole number of 32-bit words";
        return nullptr;
    }
    auto words = std::make_shared<std::vector<std::uint32_t>>(bytes.size() / 4);
    for (std::size_t i = 0; i < words->size(); ++i) {
        // Builds each word from four bytes, lowest first, whatever the byte order of the host:
        // bytes 01 02 00 00 give 0x00000201, which is 513. The unsigned view stops a byte such as
        // 0xFF from being read as a negative char, and widening before the shift keeps a high top
        // byte out of the sign bit of an int.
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

VOXTREL_API void VoxtrelSim_Reset(void) {
    Lib().Reset();
}

VOXTREL_API uint32_t VoxtrelSim_Configure(const char* Settings, char* Error, uint32_t ErrorSize) {
    if (Settings == nullptr) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    std::string first;
    const std::uint32_t result =
        simboard::Configure(Lib(), Settings, "VoxtrelSim_Configure", &first);
    // Error is optional, and it is written whatever the result, so it holds an empty string when
    // no message was set. The size test also guards the subtraction below: with ErrorSize 0,
    // ErrorSize - 1 would wrap to 4294967295. A long message is cut to leave room for the
    // terminator, so a size of 8 holds at most 7 characters.
    if (Error != nullptr && ErrorSize > 0) {
        const std::size_t n = std::min<std::size_t>(first.size(), ErrorSize - 1);
        std::memcpy(Error, first.data(), n);
        Error[n] = '\0';
    }
    return result;
}

VOXTREL_API uint32_t VoxtrelSim_SetBoardCount(int32_t Count) {
    return Lib().SetBoardCount(Count);
}

VOXTREL_API uint32_t VoxtrelSim_SetBoardName(int64_t Board, const char* Name, uint32_t Length) {
    // A null Name is allowed only with Length 0, which sets an empty name. Otherwise exactly
    // Length bytes are taken, so Name needs no terminator and may contain zero bytes, but it must
    // have that many readable bytes.
    if (Name == nullptr && Length > 0) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return control::SetName(Lib(), Board, std::string(Name == nullptr ? "" : Name, Length));
}

VOXTREL_API uint32_t VoxtrelSim_SetNameLength(int64_t Board, uint32_t ReportedLength) {
    return control::SetNameLength(Lib(), Board, ReportedLength);
}

VOXTREL_API uint32_t VoxtrelSim_SetRegister32ReadBack(int64_t Board, uint32_t Value) {
    return control::SetRegister32ReadBack(Lib(), Board, Value);
}

VOXTREL_API uint32_t VoxtrelSim_SetIdleStopCode(int64_t Board, uint32_t Code) {
    return control::SetIdleStopCode(Lib(), Board, Code);
}

VOXTREL_API uint32_t VoxtrelSim_SetStopEndsTransfers(int64_t Board, int32_t Ends) {
    // Any nonzero value counts as true, -1 included; the other int32_t flags in this interface are
    // read the same way.
    return control::SetStopEndsTransfers(Lib(), Board, Ends != 0);
}

VOXTREL_API uint32_t VoxtrelSim_SetSine(int64_t Board, uint32_t Channel, double Amplitude,
                                        double FrequencyHz, double Offset, double PhaseDegrees) {
    return control::SetSignal(
        Lib(), Board, Channel,
        MakeSignal(simboard::SignalKind::Sine, Amplitude, FrequencyHz, Offset, PhaseDegrees));
}

VOXTREL_API uint32_t VoxtrelSim_SetDC(int64_t Board, uint32_t Channel, double Volts) {
    return control::SetSignal(Lib(), Board, Channel,
                              MakeSignal(simboard::SignalKind::DC, Volts, 0, 0, 0));
}

VOXTREL_API uint32_t VoxtrelSim_SetRamp(int64_t Board, uint32_t Channel, double Low, double High,
                                        double PeriodSeconds) {
    // Written as a negated comparison so that NaN is refused together with zero and negative
    // periods. An infinite period passes here and is refused by the finite check in SetSignal.
    if (!(PeriodSeconds > 0.0)) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return control::SetSignal(Lib(), Board, Channel,
                              MakeSignal(simboard::SignalKind::Ramp, Low, High, PeriodSeconds, 0));
}

VOXTREL_API uint32_t VoxtrelSim_SetNoise(int64_t Board, uint32_t Channel, double Amplitude,
                                         double Offset, uint64_t Seed) {
    simboard::Signal signal = MakeSignal(simboard::SignalKind::Noise, Amplitude, Offset, 0, 0);
    // MakeSignal takes only the four numbers, so the seed is filled in here, before the signal is
    // handed on.
    signal.Seed = Seed;
    return control::SetSignal(Lib(), Board, Channel, signal);
}

VOXTREL_API uint32_t VoxtrelSim_SetPattern(int64_t Board, uint32_t Channel) {
    return control::SetSignal(Lib(), Board, Channel,
                              MakeSignal(simboard::SignalKind::Pattern, 0, 0, 0, 0));
}

VOXTREL_API uint32_t VoxtrelSim_SetDefaultSignal(int64_t Board, uint32_t Channel) {
    return control::SetDefaultSignal(Lib(), Board, Channel);
}

VOXTREL_API uint32_t VoxtrelSim_SetInvalidWords(int64_t Board, uint32_t Period, uint32_t Phase) {
    return control::SetInvalidWords(Lib(), Board, Period, Phase);
}

VOXTREL_API uint32_t VoxtrelSim_SetDmaMode(int64_t Board, uint32_t Mode) {
    return control::SetDmaMode(Lib(), Board, Mode);
}

VOXTREL_API uint32_t VoxtrelSim_SetReplayFile(int64_t Board, const char* Path, int32_t Paced,
                                              int32_t Loop) {
    if (Path == nullptr) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    // Checked before the file is read, so that a bad index reports the missing board rather than a
    // file error, and no file is loaded for nothing.
    if (control::Target(Lib(), Board) == nullptr) {
        return VOXTREL_SIM_ERROR_NO_BOARD;
    }
    std::string error;
    control::Words words = control::LoadReplay(Path, error);
    // Both load failures, an unreadable file and a size that is not a multiple of 4, return the
    // same code. The message on stderr is what tells them apart.
    if (!words) {
        std::fprintf(stderr, "VoxtrelSim_SetReplayFile: %s\n", error.c_str());
        return ERROR_FILE_NOT_FOUND;
    }
    return control::SetReplay(Lib(), Board, std::move(words), Paced != 0, Loop != 0);
}

VOXTREL_API uint32_t VoxtrelSim_SetFifoDepth(int64_t Board, uint32_t Words) {
    return control::SetFifoDepth(Lib(), Board, Words);
}

VOXTREL_API uint32_t VoxtrelSim_SetLagAllowance(int64_t Board, uint32_t Milliseconds) {
    return control::SetLagAllowance(Lib(), Board, Milliseconds);
}

VOXTREL_API uint32_t VoxtrelSim_StartConversion(int64_t Board, uint32_t Channels,
                                                int32_t Differential) {
    // The count must be even, from 2 to 16, or from 2 to 8 when differential. So 10 passes
    // single-ended and is refused as differential. Zero is even, which is why the lower bound is
    // tested as well.
    if (Channels % 2 != 0 || Channels < 2 || Channels > (Differential != 0 ? 8u : 16u)) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    const std::uint32_t w = board::ControlWord(Channels, Differential != 0);
    return control::OnBoard(Lib(), Board, [w](simboard::Board& target) {
        // The three writes go to the board as one list, with the conversion clock first. The same
        // control word is then used twice, with the load bit for the set-up register and the run
        // bit for the control register, so both describe the same channels.
        target.WriteRegisters({{board::RegConversionClock, board::ConversionClockOn},
                               {board::RegScanSetup, w | board::ScanSetupLoad},
                               {board::RegScanControl, w | board::ScanControlRun}});
        return std::uint32_t{ERROR_SUCCESS};
    });
}

VOXTREL_API uint32_t VoxtrelSim_PendingTransfers(int64_t Board) {
    const simboard::Board* board = control::Target(Lib(), Board);
    // An index out of range also gives 0, so the caller cannot tell it from a board with nothing
    // pending.
    return board == nullptr ? 0u : board->PendingCount();
}

VOXTREL_API int32_t VoxtrelSim_WaitPending(int64_t Board, uint32_t Count, uint32_t TimeoutMs) {
    // The type is written with its namespace because the parameter named Board hides the
    // using-declaration above.
    simboard::Board* board = control::Target(Lib(), Board);
    // A bad index returns 0 at once, without waiting for the timeout. It is the same value as a
    // wait that did not succeed.
    if (board == nullptr) {
        return 0;
    }
    return board->WaitPending(Count, TimeoutMs) ? 1 : 0;
}

VOXTREL_API uint32_t VoxtrelSim_CompleteNext(int64_t Board, const uint32_t* Words, uint32_t Count,
                                             uint32_t Code) {
    // Null Words is accepted when Count is 0, which asks for a completion without data. Once the
    // board is found, the result is the board's own code and not a fixed success.
    if (Words == nullptr && Count > 0) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    return control::OnBoard(Lib(), Board, [Words, Count, Code](simboard::Board& board) {
        return board.CompleteNext(Words, Count, Code);
    });
}

VOXTREL_API uint32_t VoxtrelSim_CompleteNextGenerated(int64_t Board, uint32_t Code) {
    return control::OnBoard(
        Lib(), Board, [Code](simboard::Board& board) { return board.CompleteNextGenerated(Code); });
}

VOXTREL_API uint32_t VoxtrelSim_SetLoopback(int64_t Board, int32_t Enabled) {
    return control::SetLoopback(Lib(), Board, Enabled != 0);
}

VOXTREL_API uint32_t VoxtrelSim_SetExternalLevels(int64_t Board, uint32_t Mask, uint32_t Levels) {
    return control::SetExternalLevels(Lib(), Board, Mask, Levels);
}

VOXTREL_API uint32_t VoxtrelSim_SetDigitalScript(int64_t Board, uint32_t Mask,
                                                 const uint32_t* Levels,
                                                 const uint32_t* DurationsMs, uint32_t Count) {
    // Both arrays are needed as soon as Count is above 0. With Count 0 they may be null, and the
    // copies below become empty vectors.
    if (Count > 0 && (Levels == nullptr || DurationsMs == nullptr)) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    std::vector<std::uint32_t> levels(Levels, Levels + Count);
    std::vector<std::uint32_t> durations(DurationsMs, DurationsMs + Count);
    return control::SetDigitalScript(Lib(), Board, Mask, std::move(levels), std::move(durations));
}

VOXTREL_API uint32_t VoxtrelSim_InjectFault(int64_t Board, uint32_t Op, uint32_t Nth, uint32_t Code,
                                            uint32_t Times) {
    // The index goes to the library as given and does not pass through Target, so the range rule
    // used by the per-board setters is not applied here.
    return Lib().AddFault(Board, Op, Nth, Code, Times);
}

VOXTREL_API uint32_t VoxtrelSim_InjectCompletionFault(int64_t Board, uint32_t Nth, uint32_t Code,
                                                      uint32_t Bytes) {
    return control::AddCompletionFault(Lib(), Board, Nth, Code, Bytes);
}

VOXTREL_API void VoxtrelSim_ClearFaults(void) {
    Lib().ClearFaults();
}

VOXTREL_API uint32_t VoxtrelSim_CallCount(void) {
    return Lib().CallCount();
}

VOXTREL_API uint32_t VoxtrelSim_GetCall(uint32_t Index, VoxtrelSimCall* Call) {
    if (Call == nullptr) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    // An index without a recorded call gives the same error code as a null Call.
    return Lib().GetCall(Index, *Call) ? 0u : VOXTREL_SIM_ERROR_BAD_ARGUMENT;
}

// Returns the full length of the text without its terminator, even when the buffer is too small. A
// first call with a null Buffer therefore gives the length, and Size must be at least one more.
// For a text of 20 characters and Size 8, 7 characters and a terminator are written and 20 is
// returned.
VOXTREL_API uint32_t VoxtrelSim_FormatCall(uint32_t Index, char* Buffer, uint32_t Size) {
    VoxtrelSimCall call{};
    if (!Lib().GetCall(Index, call)) {
        // The buffer is emptied when there is no such call, so a caller that ignores the result
        // does not read old text.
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
}

VOXTREL_API void VoxtrelSim_ClearCalls(void) {
    Lib().ClearCalls();
}

VOXTREL_API uint64_t VoxtrelSim_CallsDropped(void) {
    return Lib().CallsDropped();
}

VOXTREL_API uint32_t VoxtrelSim_SetRecordCapacity(uint32_t Calls) {
    Lib().SetRecordCapacity(Calls);
    return 0;
}

VOXTREL_API uint32_t VoxtrelSim_GetStats(int64_t Board, VoxtrelSimStats* Stats) {
    if (Stats == nullptr) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    // Stats is written only once the board has been found; after an error it still holds what the
    // caller put there.
    return control::OnBoard(Lib(), Board, [Stats](simboard::Board& board) {
        *Stats = board.Stats();
        return std::uint32_t{ERROR_SUCCESS};
    });
}

} // extern "C"
