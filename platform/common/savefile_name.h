// The temporary name of a TSaveFile, the same rule on every system
// (posix/filestream_posix.cpp, win32/filestream_win32.cpp).
#pragma once

#include <cstdint>
#include <string>

namespace rtl {

// The temporary file's path for the target's path (folder and name, with
// '/' or, on Windows, '\\' between them): in the same folder, hidden, named
// after the target but for its last 15 characters, with 8 hexadecimal digits
// of random and ".part" after it ("out.npy" -> ".1a2b3c4d.part",
// "20261216_030502 62500 Hz @ 1.h5" -> ".20261216_030502 .1a2b3c4d.part"). The
// name is never longer
// than the target's (in bytes, and in UTF-16 units on Windows), unless that
// is shorter than 14 characters: a temporary file can be made wherever the
// target could be.
std::string SaveFileTempPath(const std::string& target, std::uint32_t random);

} // namespace rtl
