// Text for a person on standard output and standard error: one rule for what
// a command-line program writes, on every system.
//
// The text is UTF-8. On a terminal it appears as the characters it holds; on
// Windows it goes to the console as wide characters (WriteConsoleW), so the
// console's code page does not matter. To a file or a pipe it goes as its
// UTF-8 bytes, unchanged (on Windows through the stream's text mode, so a
// line ends in CR LF there).
#pragma once

#include <cstdio>
#include <string_view>

namespace rtl {

// Whether the stream is a terminal (on Windows a console; the NUL device is
// none).
bool IsTerminal(std::FILE* stream);

// Writes UTF-8 text to the stream as the rule above says, and flushes it.
// A byte sequence that is not UTF-8 reaches a Windows console as U+FFFD.
void WriteText(std::FILE* stream, std::string_view utf8);

} // namespace rtl
