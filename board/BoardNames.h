// The line of the board list for one board, from what the board library
// gave for its name: Qt Core only, for programs without windows too.
#pragma once

#include <QString>

#include <cstdint>

// The line the board list shows for board k, given what BRD_GetNameA gave:
// its result, the buffer and the length it reported: "[k] name", or
// "[k] <Error CODE from BRD_GetName>" (CODE unsigned decimal) for a name
// that cannot be read. Names are 8-bit text in the system's ANSI code page
// (Windows-1252 where the system has none). Only the first bufferSize bytes
// of the buffer are ever read.
QString BoardListLine(std::int64_t k, std::uint32_t result, const char* buffer,
                      std::uint32_t bufferSize, std::uint32_t length);

// Board k's line, its name asked of the board library, and the library's
// result (0: the name was read).
struct TBoardLine {
    QString Line;
    std::uint32_t Result = 0;
};
TBoardLine ReadBoardLine(std::int64_t k);
