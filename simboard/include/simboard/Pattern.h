// The layout of the simulated board's DMA stream and its pattern source,
// shared by the board and the tests that check what it produced.
#pragma once

#include "board/BoardRegisters.h"

#include <cstdint>

namespace voxtrelsim {

// Words per scan are the channel count N (even, 2 to 16). The two converters
// deliver alternately: word 2k of a scan is converter 0's channel k
// (channel k), word 2k + 1 is converter 1's channel k (channel 8 + k), for
// k = 0 .. N/2 - 1. Differential runs use the same numbering.
constexpr std::uint32_t ChannelOfSlot(std::uint32_t slot) {
    return slot / 2 + 8 * (slot % 2);
}
constexpr std::uint32_t ConverterChannelOfSlot(std::uint32_t slot) {
    return slot / 2;
}

// Counts of the pattern source: the scan's number in the run (from 0 at
// conversion start) plus 4096 times the channel, modulo 65536.
constexpr std::uint16_t PatternCounts(std::uint64_t scan, std::uint32_t channel) {
    return static_cast<std::uint16_t>((scan + std::uint64_t{channel} * 4096u) & 0xFFFFu);
}

// A sample word: bit 31 invalid, bits 20-22 converter channel, 16-19 gain
// (the range code), 0-15 signed counts.
constexpr std::uint32_t MakeWord(std::uint32_t converterChannel, std::uint32_t gain,
                                 std::uint16_t counts, bool invalid) {
    return (invalid ? 0x80000000u : 0u) | ((converterChannel & 7u) << 20) | ((gain & 15u) << 16) |
           counts;
}

// Channel count and mode of a run (board::LayoutOfControlWord).
using Layout = board::TScanLayout;

} // namespace voxtrelsim
