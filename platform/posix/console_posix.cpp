// A terminal takes the UTF-8 bytes as they are.
#include "platform/console.h"

#include "../common/console_internal.h"

#include <cerrno>
#include <csignal>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rtl {

bool IsTerminal(std::FILE* stream) {
    const int descriptor = fileno(stream);
    return descriptor >= 0 && isatty(descriptor) == 1;
}

void WriteText(std::FILE* stream, std::string_view utf8) {
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

namespace internal {

namespace {

// The signal that breaks off a TTextQueue's write: the first real-time
// signal left to programs, which nothing else here uses. Its handler does
// nothing and is installed without SA_RESTART, so a write that it
// interrupts returns instead of going on.
int BreakOffSignal() {
    return SIGRTMIN;
}

extern "C" void OnBreakOff(int /*signal*/) {}

} // namespace

std::uint64_t PlaceOf(std::FILE* stream) {
    struct stat info {};
    if (::fstat(fileno(stream), &info) != 0) {
        return reinterpret_cast<std::uintptr_t>(stream); // a place of its own
    }
    // The file's number, and its device in the bits it leaves free.
    return static_cast<std::uint64_t>(info.st_ino) ^
           (static_cast<std::uint64_t>(info.st_dev) << 40);
}

std::uintptr_t AcceptBreakOffs() {
    static const bool installed = [] {
        struct sigaction action {};
        action.sa_handler = OnBreakOff;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;
        return ::sigaction(BreakOffSignal(), &action, nullptr) == 0;
    }();
    static_cast<void>(installed);
    sigset_t breakOff;
    sigemptyset(&breakOff);
    sigaddset(&breakOff, BreakOffSignal());
    pthread_sigmask(SIG_UNBLOCK, &breakOff, nullptr);
    return static_cast<std::uintptr_t>(pthread_self());
}

void ReleaseBreakOffs(std::uintptr_t /*thread*/) {}

void BreakOffWrite(std::uintptr_t thread) {
    pthread_kill(static_cast<pthread_t>(thread), BreakOffSignal());
}

void WriteTextDirect(std::FILE* stream, std::string_view utf8, const std::atomic<bool>& giveUp) {
    // What the stream holds from before goes first.
    if (std::fflush(stream) != 0) {
        return;
    }
    const int descriptor = fileno(stream);
    while (!utf8.empty()) {
        const ssize_t written = ::write(descriptor, utf8.data(), utf8.size());
        if (written > 0) {
            utf8.remove_prefix(static_cast<std::size_t>(written));
        } else if (written < 0 && errno == EINTR && !giveUp.load()) {
            continue;
        } else {
            return; // failed (a pipe gone), or broken off
        }
    }
}

} // namespace internal

} // namespace rtl
