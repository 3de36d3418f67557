// The board's digital lines: the two registers of the 16 lines and the bit
// arithmetic of the panel. Lines 0-7 are port A, lines 8-15 port B.
#pragma once

#include "board/BoardRegisters.h"

#include <cstdint>

namespace DigitalLines {

// The two registers of the lines (board/BoardRegisters.h).
inline constexpr uint32_t LineRegister = board::RegDigitalLevels; // bit n: level of line n
inline constexpr uint32_t DirectionRegister =
    board::RegPortDirections; // bit p: port p is an output

inline constexpr int LineCount = 16;
inline constexpr int PortCount = 2;
inline constexpr int LinesPerPort = 8;

// The line register with line n inverted.
constexpr uint32_t ToggleLine(uint32_t levels, int line) {
    return levels ^ (uint32_t{1} << line);
}

// The line register with every line of port p at 1.
constexpr uint32_t PortLinesHigh(uint32_t levels, int port) {
    return levels | (uint32_t{0xFF} << (LinesPerPort * port));
}

// The direction register with bit p set for each port p that is an output;
// the other 30 bits as they were.
constexpr uint32_t WithPortDirections(uint32_t direction, bool portAOut, bool portBOut) {
    direction = portAOut ? direction | board::PortAOutput : direction & ~board::PortAOutput;
    return portBOut ? direction | board::PortBOutput : direction & ~board::PortBOutput;
}

// The lines whose pictures a tick redraws: those whose level differs from the
// last value, or all of them after a write or at start.
constexpr uint32_t LinesToRedraw(uint32_t previous, uint32_t current, bool refreshAll) {
    return refreshAll ? ~uint32_t{0} : previous ^ current;
}

} // namespace DigitalLines
