// What TTextQueue's writing thread needs of the system
// (posix/console_posix.cpp, win32/console_win32.cpp).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace rtl::internal {

// What names the place a stream goes to: the same for streams on one
// terminal, file or pipe, different for different ones.
std::uint64_t PlaceOf(std::FILE* stream);

// On the writing thread, first: makes its writes ones that BreakOffWrite can
// break off (POSIX: the signal for it reaches the thread, and its handler
// does nothing), and returns what names the thread for BreakOffWrite.
std::uintptr_t AcceptBreakOffs();
// On the writing thread, last: lets go of what AcceptBreakOffs took.
void ReleaseBreakOffs(std::uintptr_t thread);
// From another thread: a write the thread is held up in returns, short or
// with an error. One that comes before the write starts is missed: call it
// again until the thread has ended.
void BreakOffWrite(std::uintptr_t thread);
// Writes the text as WriteText does, but straight to the system, so that no
// stream buffer holds bytes of a write that was broken off; stops once a
// write fails, or is broken off while giveUp is set.
void WriteTextDirect(std::FILE* stream, std::string_view utf8, const std::atomic<bool>& giveUp);

} // namespace rtl::internal
