// Text for a person on standard output and standard error: one rule for what
// a command-line program writes, on every system.
//
// The text is UTF-8. On a terminal it appears as the characters it holds; on
// Windows it goes to the console as wide characters (WriteConsoleW), so the
// console's code page does not matter. To a file or a pipe it goes as its
// UTF-8 bytes, unchanged (on Windows through the stream's text mode, so a
// line ends in CR LF there).
#pragma once

#include "platform/kernel.h"

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace rtl {

// Whether the stream is a terminal (on Windows a console; the NUL device is
// none).
bool IsTerminal(std::FILE* stream);

// Writes UTF-8 text to the stream as the rule above says, and flushes it.
// A byte sequence that is not UTF-8 reaches a Windows console as U+FFFD.
void WriteText(std::FILE* stream, std::string_view utf8);

// Text written by threads of its own, so that whoever gives it never waits
// on a stream that holds its writes up: a terminal the user paused, a
// console window with a selection in it, a pipe that nobody reads. Each
// piece goes out as WriteText writes it, in the order given among the
// streams that go to one place (standard output and error on one terminal),
// and a place that holds its writes up holds up only what goes there: each
// place has a writing thread of its own. The threads start with the
// caller's signal mask.
class TTextQueue {
public:
    // The streams it will write to; starts their threads. Raises
    // std::runtime_error when it cannot.
    explicit TTextQueue(const std::vector<std::FILE*>& streams);
    // Ends the threads: what is still queued is dropped, and a write that a
    // stream holds up is broken off (POSIX: a signal to the thread, whose
    // handler does nothing; Windows: the thread's I/O cancelled); then the
    // threads are waited for.
    ~TTextQueue();
    TTextQueue(const TTextQueue&) = delete;
    TTextQueue& operator=(const TTextQueue&) = delete;

    // Queues text for one of the streams; never waits on it. A status line
    // (replaceable) that is still queued when more text comes for its place
    // is dropped: a newer status line, or a line for good, takes its place.
    void Write(std::FILE* stream, std::string text, bool replaceable = false);
    // Waits up to the given time (INFINITE: no limit) until everything
    // queued so far has been written, or has failed; true when it has.
    bool WaitWritten(DWORD milliseconds);

private:
    struct TState;
    struct TPlace;
    class TWriter;
    std::unique_ptr<TState> FState;
};

} // namespace rtl
