// The settings text of VOXTREL_SIM and VoxtrelSim_Configure.
//
//   settings := setting { (";" | newline) setting }
//   setting  := [ "board" N "." ] key "=" value     (no prefix: every board)
// Blank settings and lines starting with '#' are skipped; "\;", "\\" and
// "\xHH" in values stand for ';', '\' and the byte HH. simboard/README.md
// lists the keys.
#include "Control.h"
#include "Library.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

namespace simboard {

namespace {

using Action = std::function<std::uint32_t(Library&)>;

// Carriage returns count as blanks so that text with CRLF line ends works, since SplitSettings
// cuts at the newline alone. Text made only of blanks gives an empty string.
std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return std::string(text.substr(first, last - first + 1));
}

std::string Lower(std::string text) {
    for (char& c : text) {
        // Changes ASCII letters only, so the result does not depend on the locale and bytes from
        // 128 up pass unchanged.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Splits at unescaped ';' and newlines, leaving out comment lines; escapes
// stay for Unescape.
std::vector<std::string> SplitSettings(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // A comment needs '#' as the first non-blank character of a line. After a ';' lineStart is
        // false, so in "rate=5;#x" the '#' belongs to a setting. The skip stops just before the
        // newline, which the next pass handles as a separator.
        if (lineStart && c == '#') {
            while (i + 1 < text.size() && text[i + 1] != '\n') {
                ++i;
            }
            continue;
        }
        if (c == '\\' && i + 1 < text.size()) {
            // Both characters are copied as a pair, so an escaped ';' does not split, and the
            // second backslash of an escaped backslash cannot begin another escape.
            current += c;
            current += text[++i];
        } else if (c == ';' || c == '\n') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
        if (c == '\n') {
            lineStart = true;
        } else if (c != ' ' && c != '\t' && c != '\r') {
            lineStart = false;
        }
    }
    // The last setting needs no separator after it. If the text does end with one, this adds an
    // empty part, which Parser::Setting ignores.
    parts.push_back(current);
    return parts;
}

// Decodes the escapes that SplitSettings left in place. A backslash at the very end, an unknown
// character after it or fewer than two hex digits makes the whole value fail. For example, \x41
// becomes 4 * 16 + 1 = 65.
std::optional<std::string> Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) {
            return std::nullopt;
        }
        const char next = text[++i];
        if (next == 'x') {
            if (i + 2 >= text.size() || HexValue(text[i + 1]) < 0 || HexValue(text[i + 2]) < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else if (next == '\\' || next == ';') {
            out += next;
        } else {
            return std::nullopt;
        }
    }
    return out;
}

// Reads decimal, or hex after 0x, and accepts the text only if all of it was used. For an unsigned
// number from_chars takes no sign, so "-1" is refused, as are "5 " and a bare "0x"; a number
// beyond 64 bits comes back as an error. A leading 0 does not mean octal: "010" is 10.
std::optional<std::uint64_t> ParseUnsigned(const std::string& text, std::uint64_t max) {
    std::string_view digits = text;
    int base = 10;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint64_t value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (error != std::errc() || end != digits.data() + digits.size() || digits.empty() ||
        value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> ParseReal(const std::string& text) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also reads "inf" and "nan", which the isfinite test turns away. Trailing text
    // such as "5Hz" fails on the end pointer.
    if (error != std::errc() || end != text.data() + text.size() || text.empty() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> ParseBool(const std::string& text) {
    const std::string value = Lower(text);
    if (value == "1" || value == "on" || value == "yes" || value == "true") {
        return true;
    }
    if (value == "0" || value == "off" || value == "no" || value == "false") {
        return false;
    }
    return std::nullopt;
}

// Returns at least one part, even for empty text, so callers may read parts[0] without a check.
// Empty fields are kept: "1,,2" gives three parts, and the empty one then fails in the number
// parser.
std::vector<std::string> SplitOn(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t at = text.find(separator, start);
        // When no separator is left, at is npos, and substr cuts the huge count down to the rest
        // of the text.
        parts.push_back(Trim(std::string_view(text).substr(start, at - start)));
        if (at == std::string::npos) {
            return parts;
        }
        start = at + 1;
    }
}

// "name(a, b, ...)" or "name".
std::optional<Signal> ParseSignal(const std::string& text) {
    const std::string value = Lower(Trim(text));
    const auto open = value.find('(');
    const std::string kind = Trim(value.substr(0, open));
    std::vector<double> args;
    if (open != std::string::npos) {
        // With ')' as the last character it must come after the '(', so the length below cannot
        // wrap round. "dc(5)" has size 5 and open 2, which leaves 5 - 2 - 2 = 1 character.
        if (value.back() != ')') {
            return std::nullopt;
        }
        const std::string inside = value.substr(open + 1, value.size() - open - 2);
        if (!Trim(inside).empty()) {
            for (const std::string& part : SplitOn(inside, ',')) {
                const auto number = ParseReal(part);
                if (!number) {
                    return std::nullopt;
                }
                args.push_back(*number);
            }
        }
    }
    const auto arg = [&args](std::size_t i, double fallback) {
        return i < args.size() ? args[i] : fallback;
    };
    Signal signal;
    // Each kind checks its argument count before reading args, and arg fills in the optional ones.
    // "sine(1,50)" gets offset 0 and phase 0, while "sine(1)" matches no branch and is refused.
    if (kind == "sine" && args.size() >= 2 && args.size() <= 4) {
        signal.Kind = SignalKind::Sine;
        signal.A = args[0];
        signal.B = args[1];
        signal.C = arg(2, 0.0);
        signal.D = arg(3, 0.0);
    } else if (kind == "dc" && args.size() == 1) {
        signal.Kind = SignalKind::DC;
        signal.A = args[0];
    } else if (kind == "ramp" && args.size() == 3 && args[2] > 0.0) {
        signal.Kind = SignalKind::Ramp;
        signal.A = args[0];
        signal.B = args[1];
        signal.C = args[2];
    } else if (kind == "noise" && !args.empty() && args.size() <= 3) {
        signal.Kind = SignalKind::Noise;
        signal.A = args[0];
        signal.B = arg(1, 0.0);
        const double seed = arg(2, 0.0);
        // Up to 9.0e15, which is below 2^53, a double holds each whole number exactly, so the seed
        // converts to an integer without loss.
        if (seed < 0.0 || seed > 9.0e15 || seed != std::floor(seed)) {
            return std::nullopt;
        }
        signal.Seed = static_cast<std::uint64_t>(seed);
    } else if (kind == "pattern" && args.empty()) {
        signal.Kind = SignalKind::Pattern;
    } else {
        return std::nullopt;
    }
    return signal;
}

const std::map<std::string, std::uint32_t>& OpNames() {
    // The keys must be lower case, because the fault setting lowers the operation name before it
    // looks it up.
    static const std::map<std::string, std::uint32_t> names{
        {"brd_gethighestboardindex", VOXTREL_SIM_OP_BRD_GetHighestBoardIndex},
        {"brd_getnamea", VOXTREL_SIM_OP_BRD_GetNameA},
        {"brd_reset", VOXTREL_SIM_OP_BRD_Reset},
        {"adc_setrange1", VOXTREL_SIM_OP_ADC_SetRange1},
        {"adc_setrate", VOXTREL_SIM_OP_ADC_SetRate},
        {"adc_getimmediatescanv", VOXTREL_SIM_OP_ADC_GetImmediateScanV},
        {"pio_in32", VOXTREL_SIM_OP_PIO_In32},
        {"pio_out32", VOXTREL_SIM_OP_PIO_Out32},
        {"pio_pollforirq", VOXTREL_SIM_OP_PIO_PollForIRQ},
        {"pio_getdevicehandle", VOXTREL_SIM_OP_PIO_GetDeviceHandle},
        {"pio_dmapiongin", VOXTREL_SIM_OP_PIO_DMAPiongIn},
        {"pio_dmapiongcontrol", VOXTREL_SIM_OP_PIO_DMAPiongControl},
    };
    return names;
}

// Turns settings into actions without touching the library, so that the caller can reject the
// whole text before anything has changed. Setting cuts off the board prefix and decodes the value;
// Key then checks the value and queues an action. A setting that is refused adds to Errors
// instead.
class Parser {
public:
    std::vector<Action> Actions;
    std::vector<std::string> Errors;

    void Setting(const std::string& raw) {
        const std::string setting = Trim(raw);
        if (setting.empty()) {
            return;
        }
        const auto equals = setting.find('=');
        if (equals == std::string::npos) {
            Fail(setting, "expected key=value");
            return;
        }
        std::string key = Lower(Trim(setting.substr(0, equals)));
        // Trimmed before decoding, so a blank written as \x20 at either end of the value survives.
        // The cut is at the first '=', so the value may contain others.
        const auto value = Unescape(Trim(setting.substr(equals + 1)));
        if (!value) {
            Fail(setting, "bad escape (use \\;, \\\\ or \\xHH)");
            return;
        }
        std::optional<std::int64_t> board;
        // The dot tells a prefix from the key "boards", which begins the same way. In
        // "board2.rate" the dot is at 6, so the number is the 6 - 5 = 1 character after "board",
        // and the key becomes "rate".
        if (key.rfind("board", 0) == 0 && key.find('.') != std::string::npos) {
            const std::string number = key.substr(5, key.find('.') - 5);
            const auto index = ParseUnsigned(number, VOXTREL_SIM_MAX_BOARDS - 1);
            if (!index) {
                Fail(setting,
                     "board number must be 0 to " + std::to_string(VOXTREL_SIM_MAX_BOARDS - 1));
                return;
            }
            board = static_cast<std::int64_t>(*index);
            key = key.substr(key.find('.') + 1);
        }
        Key(setting, key, *value, board);
    }

private:
    void Fail(const std::string& setting, const std::string& why) {
        Errors.push_back("'" + setting + "': " + why);
    }

    // An action for one board or for every board.
    void ForBoards(std::optional<std::int64_t> board,
                   std::function<std::uint32_t(Library&, std::int64_t)> change) {
        // The action runs after parsing, when the caller's locals are gone, hence the captures by
        // value. Without a board the change goes to the indexes below VOXTREL_SIM_MAX_BOARDS in
        // turn, whatever the board count is; the first non-zero code ends the loop and leaves the
        // later indexes unchanged.
        Actions.push_back([board, change](Library& library) {
            if (board) {
                return change(library, *board);
            }
            std::uint32_t result = 0;
            for (std::int64_t index = 0; index < VOXTREL_SIM_MAX_BOARDS && result == 0; ++index) {
                result = change(library, index);
            }
            return result;
        });
    }

    // Expects the key in lower case without its prefix, and the value already decoded. A branch
    // must return after Fail, before it reads the empty optional or queues an action. The "ch"
    // branch matches any key with that beginning, so a new key starting with "ch" has to be tested
    // above it.
    void Key(const std::string& setting, const std::string& key, const std::string& value,
             std::optional<std::int64_t> board) {
        if (key == "boards") {
            const auto count = ParseUnsigned(value, VOXTREL_SIM_MAX_BOARDS);
            // The count belongs to the library as a whole, so a board prefix is an error and not
            // just ignored. The record key follows the same rule.
            if (!count || board) {
                Fail(setting, "boards takes a count from 0 to " +
                                  std::to_string(VOXTREL_SIM_MAX_BOARDS) + " and no board prefix");
                return;
            }
            const auto n = static_cast<std::int32_t>(*count);
            Actions.push_back([n](Library& library) { return library.SetBoardCount(n); });
        } else if (key == "record") {
            const auto calls = ParseUnsigned(value, 0xFFFFFFFFu);
            if (!calls || board) {
                Fail(setting, "record takes a number of calls and no board prefix");
                return;
            }
            const auto n = static_cast<std::uint32_t>(*calls);
            Actions.push_back([n](Library& library) {
                library.SetRecordCapacity(n);
                return 0u;
            });
        } else if (key == "name") {
            ForBoards(board, [value](Library& library, std::int64_t index) {
                return control::SetName(library, index, value);
            });
        } else if (key == "namelength") {
            // The limit leaves out 0xFFFFFFFF, because in BoardSettings all ones stands for the
            // name's own length.
            const auto length = ParseUnsigned(value, 0xFFFFFFFEu);
            if (!length) {
                Fail(setting, "not a length");
                return;
            }
            const auto n = static_cast<std::uint32_t>(*length);
            ForBoards(board, [n](Library& library, std::int64_t index) {
                return control::SetNameLength(library, index, n);
            });
        } else if (key == "reg32") {
            std::uint32_t readBack = VOXTREL_SIM_ECHO;
            if (Lower(value) != "echo") {
                // All ones is what BoardSettings uses for echo, so a number stops one short of it
                // and echo has to be asked for by word.
                const auto number = ParseUnsigned(value, 0xFFFFFFFEu);
                if (!number) {
                    Fail(setting, "reg32 takes a value or echo");
                    return;
                }
                readBack = static_cast<std::uint32_t>(*number);
            }
            ForBoards(board, [readBack](Library& library, std::int64_t index) {
                return control::SetRegister32ReadBack(library, index, readBack);
            });
        } else if (key == "idlestop") {
            const auto code = ParseUnsigned(value, 0xFFFFFFFFu);
            if (!code) {
                Fail(setting, "idlestop takes an error code");
                return;
            }
            const auto c = static_cast<std::uint32_t>(*code);
            ForBoards(board, [c](Library& library, std::int64_t index) {
                return control::SetIdleStopCode(library, index, c);
            });
        } else if (key == "stopends") {
            const auto flag = ParseBool(value);
            if (!flag) {
                Fail(setting, "stopends takes on or off");
                return;
            }
            const bool on = *flag;
            ForBoards(board, [on](Library& library, std::int64_t index) {
                return control::SetStopEndsTransfers(library, index, on);
            });
        } else if (key == "rate") {
            const auto rate = ParseReal(value);
            // Zero is refused along with negative rates: ScansSince counts no scans for a rate
            // that is not positive, so a run would not advance.
            if (!rate || *rate <= 0.0 || *rate > 1.0e7) {
                Fail(setting, "rate takes a number of Hz above 0, at most 1e7");
                return;
            }
            const double hz = *rate;
            ForBoards(board, [hz](Library& library, std::int64_t index) {
                return control::SetInitialRate(library, index, hz);
            });
        } else if (key == "range") {
            const auto range = ParseUnsigned(value, 7);
            // The limit of 7 alone would let the reserved code through, so it needs its own test.
            if (!range || *range == ReservedRange) {
                Fail(setting, "range takes a range code 0 to 5 or 7");
                return;
            }
            const auto code = static_cast<std::uint32_t>(*range);
            ForBoards(board, [code](Library& library, std::int64_t index) {
                return control::SetInitialRange(library, index, code);
            });
        } else if (key == "dma") {
            static const std::map<std::string, DmaMode> modes{{"realtime", DmaMode::Realtime},
                                                              {"unpaced", DmaMode::Unpaced},
                                                              {"stepped", DmaMode::Stepped},
                                                              {"replay", DmaMode::Replay}};
            const auto mode = modes.find(Lower(value));
            if (mode == modes.end()) {
                Fail(setting, "dma takes realtime, unpaced, stepped or replay");
                return;
            }
            const auto code = static_cast<std::uint32_t>(mode->second);
            ForBoards(board, [code](Library& library, std::int64_t index) {
                return control::SetDmaMode(library, index, code);
            });
        } else if (key == "replay") {
            std::string error;
            // Loaded while parsing and not when the action runs, so that a failure counts as a
            // settings error and keeps the whole text from being applied.
            control::Words words = control::LoadReplay(value, error);
            if (!words) {
                Fail(setting, error);
                return;
            }
            ForBoards(board, [words](Library& library, std::int64_t index) {
                return control::SetReplayWords(library, index, words);
            });
        } else if (key == "replay-paced" || key == "replay-loop") {
            const auto flag = ParseBool(value);
            if (!flag) {
                Fail(setting, "takes on or off");
                return;
            }
            const bool on = *flag;
            // Worked out now because key is a reference to the caller's string, which no longer
            // exists when the action runs.
            const bool paced = key == "replay-paced";
            ForBoards(board, [on, paced](Library& library, std::int64_t index) {
                return paced ? control::SetReplayPaced(library, index, on)
                             : control::SetReplayLoop(library, index, on);
            });
        } else if (key == "fifo" || key == "lag") {
            const auto number = ParseUnsigned(value, 0xFFFFFFFFu);
            if (!number) {
                Fail(setting, "not a number");
                return;
            }
            const auto n = static_cast<std::uint32_t>(*number);
            const bool fifo = key == "fifo";
            ForBoards(board, [n, fifo](Library& library, std::int64_t index) {
                return fifo ? control::SetFifoDepth(library, index, n)
                            : control::SetLagAllowance(library, index, n);
            });
        } else if (key == "invalid") {
            const auto parts = SplitOn(value, '/');
            const auto period = ParseUnsigned(parts[0], 0xFFFFFFFFu);
            // A missing phase means 0, but an empty one, as in "100/", is an error. "100/5" gives
            // period 100 and phase 5, and "100/100" is refused. With period 0 the comparison is
            // skipped, so "0/3" passes.
            const auto phase = parts.size() > 1 ? ParseUnsigned(parts[1], 0xFFFFFFFFu)
                                                : std::optional<std::uint64_t>(0);
            if (parts.size() > 2 || !period || !phase || (*period != 0 && *phase >= *period)) {
                Fail(setting, "invalid takes PERIOD or PERIOD/PHASE with PHASE < PERIOD");
                return;
            }
            const auto p = static_cast<std::uint32_t>(*period);
            const auto q = static_cast<std::uint32_t>(*phase);
            ForBoards(board, [p, q](Library& library, std::int64_t index) {
                return control::SetInvalidWords(library, index, p, q);
            });
        } else if (key == "loopback") {
            const auto flag = ParseBool(value);
            if (!flag) {
                Fail(setting, "loopback takes on or off");
                return;
            }
            const bool on = *flag;
            ForBoards(board, [on](Library& library, std::int64_t index) {
                return control::SetLoopback(library, index, on);
            });
        } else if (key == "din") {
            const auto parts = SplitOn(value, ':');
            const auto mask = ParseUnsigned(parts[0], 0xFFFF);
            const auto levels = parts.size() == 2 ? ParseUnsigned(parts[1], 0xFFFF) : std::nullopt;
            if (!mask || !levels) {
                Fail(setting, "din takes MASK:LEVELS (16-bit numbers)");
                return;
            }
            const auto m = static_cast<std::uint32_t>(*mask);
            const auto l = static_cast<std::uint32_t>(*levels);
            ForBoards(board, [m, l](Library& library, std::int64_t index) {
                return control::SetExternalLevels(library, index, m, l);
            });
        } else if (key == "dscript") {
            const auto colon = value.find(':');
            const auto mask = colon == std::string::npos
                                  ? std::nullopt
                                  : ParseUnsigned(Trim(value.substr(0, colon)), 0xFFFF);
            std::vector<std::uint32_t> levels;
            std::vector<std::uint32_t> durations;
            bool good = mask.has_value();
            if (good) {
                for (const std::string& step : SplitOn(value.substr(colon + 1), ',')) {
                    const auto parts = SplitOn(step, '@');
                    const auto level = ParseUnsigned(parts[0], 0xFFFF);
                    const auto ms =
                        parts.size() == 2 ? ParseUnsigned(parts[1], 0xFFFFFFFFu) : std::nullopt;
                    // DigitalLevels relies on this check: each level gets a duration at the same
                    // index, and with no duration of 0 the total is above 0.
                    if (!level || !ms || *ms == 0) {
                        good = false;
                        break;
                    }
                    levels.push_back(static_cast<std::uint32_t>(*level));
                    durations.push_back(static_cast<std::uint32_t>(*ms));
                }
            }
            if (!good) {
                Fail(setting, "dscript takes MASK:LEVELS@MS,LEVELS@MS,... (MS above 0)");
                return;
            }
            const auto m = static_cast<std::uint32_t>(*mask);
            ForBoards(board, [m, levels, durations](Library& library, std::int64_t index) {
                return control::SetDigitalScript(library, index, m, levels, durations);
            });
        } else if (key.rfind("ch", 0) == 0) {
            // A bare "ch" keeps this value, while "ch3" picks channel 3 alone. Anything else after
            // "ch" is reported as a bad channel and not as an unknown key.
            std::uint32_t channel = VOXTREL_SIM_ALL_CHANNELS;
            if (key.size() > 2) {
                const auto number = ParseUnsigned(key.substr(2), ChannelCount - 1);
                if (!number) {
                    Fail(setting, "channel must be 0 to 15");
                    return;
                }
                channel = static_cast<std::uint32_t>(*number);
            }
            // Tested before ParseSignal, which does not know this word and would refuse it.
            if (Lower(value) == "default") {
                ForBoards(board, [channel](Library& library, std::int64_t index) {
                    return control::SetDefaultSignal(library, index, channel);
                });
                return;
            }
            const auto signal = ParseSignal(value);
            if (!signal) {
                Fail(setting, "signal must be sine(AMPLITUDE,HZ[,OFFSET[,PHASE]]), dc(VOLTS), "
                              "ramp(LOW,HIGH,SECONDS), noise(AMPLITUDE[,OFFSET[,SEED]]), "
                              "pattern or default");
                return;
            }
            const Signal s = *signal;
            ForBoards(board, [channel, s](Library& library, std::int64_t index) {
                return control::SetSignal(library, index, channel, s);
            });
        } else if (key == "fault") {
            // OP@N[xTIMES]:CODE
            const auto at = value.find('@');
            const auto colon = value.find(':');
            // The colon has to follow the '@', which also keeps the length colon - at - 1 from
            // wrapping round.
            if (at == std::string::npos || colon == std::string::npos || colon < at) {
                Fail(setting, "fault takes OP@N[xTIMES]:CODE");
                return;
            }
            const auto op = OpNames().find(Lower(Trim(value.substr(0, at))));
            // Lowered before the cut, so "3X2" works too. The letter rules out hex for N and
            // TIMES: "0x10" is cut into 0 and 10 and refused because N is 0. CODE comes after the
            // colon and may be hex.
            const auto counts = SplitOn(Lower(value.substr(at + 1, colon - at - 1)), 'x');
            const auto nth = ParseUnsigned(counts[0], 0xFFFFFFFFu);
            const auto times = counts.size() == 2 ? ParseUnsigned(counts[1], 0xFFFFFFFFu)
                                                  : std::optional<std::uint64_t>(1);
            const auto code = ParseUnsigned(Trim(value.substr(colon + 1)), 0xFFFFFFFFu);
            if (op == OpNames().end() || !nth || *nth == 0 || !times || counts.size() > 2 ||
                !code) {
                Fail(setting, "fault takes OP@N[xTIMES]:CODE with an operation's name and N "
                              "from 1");
                return;
            }
            // Without a prefix a single fault is added for VOXTREL_SIM_ANY_BOARD, not one for each
            // board. "PIO_DMAPiongIn@3x2:5" ends up as n = 3, t = 2 and c = 5.
            const std::int64_t target = board ? *board : VOXTREL_SIM_ANY_BOARD;
            const std::uint32_t o = op->second;
            const auto n = static_cast<std::uint32_t>(*nth);
            const auto c = static_cast<std::uint32_t>(*code);
            const auto t = static_cast<std::uint32_t>(*times);
            Actions.push_back([target, o, n, c, t](Library& library) {
                return library.AddFault(target, o, n, c, t);
            });
        } else if (key == "completion") {
            // N:CODE[:BYTES]
            const auto parts = SplitOn(value, ':');
            const auto nth = ParseUnsigned(parts[0], 0xFFFFFFFFu);
            const auto code =
                parts.size() >= 2 ? ParseUnsigned(parts[1], 0xFFFFFFFFu) : std::nullopt;
            // Without BYTES, VOXTREL_SIM_FULL_BUFFER takes its place. "2:995:512" gives n = 2, c =
            // 995 and b = 512; "2" alone leaves code empty and is refused.
            const auto bytes = parts.size() == 3
                                   ? ParseUnsigned(parts[2], 0xFFFFFFFEu)
                                   : std::optional<std::uint64_t>(VOXTREL_SIM_FULL_BUFFER);
            if (!nth || *nth == 0 || !code || !bytes || parts.size() > 3) {
                Fail(setting, "completion takes N:CODE[:BYTES] with N from 1");
                return;
            }
            const auto n = static_cast<std::uint32_t>(*nth);
            const auto c = static_cast<std::uint32_t>(*code);
            const auto b = static_cast<std::uint32_t>(*bytes);
            // Unlike a fault setting, this one is added to each board separately when there is no
            // prefix.
            ForBoards(board, [n, c, b](Library& library, std::int64_t index) {
                return control::AddCompletionFault(library, index, n, c, b);
            });
        } else {
            Fail(setting, "unknown setting '" + key + "'");
        }
    }
};

} // namespace

// Works in two passes: the whole text is parsed first, and the library is touched only if no
// setting was refused, so one bad setting keeps the good ones from being applied too. All errors
// go to stderr; firstError may be null, receives just the first, and is not written when there is
// none.
std::uint32_t Configure(Library& library, const std::string& text, const char* origin,
                        std::string* firstError) {
    Parser parser;
    for (const std::string& setting : SplitSettings(text)) {
        parser.Setting(setting);
    }
    if (!parser.Errors.empty()) {
        for (const std::string& error : parser.Errors) {
            std::fprintf(stderr, "%s: %s\n", origin, error.c_str());
        }
        std::fprintf(stderr, "%s: settings not applied; the simulated board keeps %s settings\n",
                     origin, std::string(origin) == "VOXTREL_SIM" ? "its default" : "its present");
        if (firstError != nullptr) {
            *firstError = parser.Errors.front();
        }
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    // Actions run in the order of the text, so the more general setting belongs first.
    // "rate=100;board1.rate=50" calls SetInitialRate with 100 for the indexes from 0 up and then
    // with 50 for index 1; the other way round, the 100 would come last for index 1 too.
    for (const Action& action : parser.Actions) {
        action(library);
    }
    return 0;
}

} // namespace simboard
