// Set-up of the boards, shared by the control interface and the settings
// text. Every function returns 0 or a system error code.
#pragma once

#include "Library.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace simboard::control {

using Words = std::shared_ptr<const std::vector<std::uint32_t>>;

// The board of a control call: any of the VOXTREL_SIM_MAX_BOARDS boards.
Board* Target(Library& library, std::int64_t index);

std::uint32_t SetName(Library& library, std::int64_t index, std::string name);
std::uint32_t SetNameLength(Library& library, std::int64_t index, std::uint32_t length);
std::uint32_t SetRegister32ReadBack(Library& library, std::int64_t index, std::uint32_t value);
std::uint32_t SetIdleStopCode(Library& library, std::int64_t index, std::uint32_t code);
std::uint32_t SetStopEndsTransfers(Library& library, std::int64_t index, bool ends);
std::uint32_t SetSignal(Library& library, std::int64_t index, std::uint32_t channel,
                        const Signal& signal);
std::uint32_t SetDefaultSignal(Library& library, std::int64_t index, std::uint32_t channel);
std::uint32_t SetInvalidWords(Library& library, std::int64_t index, std::uint32_t period,
                              std::uint32_t phase);
std::uint32_t SetDmaMode(Library& library, std::int64_t index, std::uint32_t mode);
// Reads a raw log file; null with a message when it cannot be read.
Words LoadReplay(const std::string& path, std::string& error);
std::uint32_t SetReplay(Library& library, std::int64_t index, Words words, bool paced, bool loop);
// Replays the words, keeping whether the replay is paced and loops.
std::uint32_t SetReplayWords(Library& library, std::int64_t index, Words words);
std::uint32_t SetReplayPaced(Library& library, std::int64_t index, bool paced);
std::uint32_t SetReplayLoop(Library& library, std::int64_t index, bool loop);
std::uint32_t SetFifoDepth(Library& library, std::int64_t index, std::uint32_t words);
std::uint32_t SetLagAllowance(Library& library, std::int64_t index, std::uint32_t ms);
std::uint32_t SetLoopback(Library& library, std::int64_t index, bool enabled);
std::uint32_t SetExternalLevels(Library& library, std::int64_t index, std::uint32_t mask,
                                std::uint32_t levels);
std::uint32_t SetDigitalScript(Library& library, std::int64_t index, std::uint32_t mask,
                               std::vector<std::uint32_t> levels,
                               std::vector<std::uint32_t> durationsMs);
// The rate and range the board has after a reset (and has from now on).
std::uint32_t SetInitialRate(Library& library, std::int64_t index, double rate);
std::uint32_t SetInitialRange(Library& library, std::int64_t index, std::uint32_t range);
std::uint32_t AddCompletionFault(Library& library, std::int64_t index, std::uint32_t nth,
                                 std::uint32_t code, std::uint32_t bytes);

} // namespace simboard::control
