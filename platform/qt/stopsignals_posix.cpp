#include "platform/stopsignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <string>
#include <unistd.h>

namespace {

// The pipe's write end, for the handler; -1 while no object catches signals.
std::atomic<int> WriteEnd{-1};
// The first signal caught by the live object; 0 before any.
std::atomic<int> FirstSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free word");

extern "C" void OnStopSignal(int signal) {
    // Only async-signal-safe calls here: one write, errno kept.
    const int saved = errno;
    int none = 0;
    FirstSignal.compare_exchange_strong(none, signal);
    const int fd = WriteEnd.load();
    if (fd >= 0) {
        const auto byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
    }
    errno = saved;
}

[[noreturn]] void Fail(const char* what, int error) {
    throw std::runtime_error(std::string("cannot catch Ctrl+C and SIGTERM: ") + what + ": " +
                             std::strerror(error));
}

} // namespace

struct TStopSignals::TState {
    int Pipe[2] = {-1, -1};
    struct sigaction OldInterrupt {};
    struct sigaction OldTerminate {};
    struct sigaction OldHangup {};
    struct sigaction OldBrokenPipe {};
    std::unique_ptr<QSocketNotifier> Notifier;
};

TStopSignals::TStopSignals(std::function<void(TRequest)> onRequest)
    : FState(std::make_unique<TState>()) {
    if (WriteEnd.load() >= 0) {
        throw std::runtime_error("cannot catch Ctrl+C and SIGTERM twice");
    }
    if (::pipe2(FState->Pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        Fail("pipe2", errno);
    }
    const int readEnd = FState->Pipe[0];
    const auto drain = [readEnd, onRequest = std::move(onRequest)] {
        unsigned char caught[16];
        for (;;) {
            const ssize_t got = ::read(readEnd, caught, sizeof caught);
            if (got <= 0) {
                break; // drained (EAGAIN)
            }
            for (ssize_t i = 0; i < got; ++i) {
                onRequest(caught[i] == SIGINT ? TRequest::Interrupt : TRequest::Terminate);
            }
        }
    };
    FState->Notifier = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(FState->Notifier.get(), &QSocketNotifier::activated, this, drain);
    FirstSignal.store(0);
    WriteEnd.store(FState->Pipe[1]);

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    if (::sigaction(SIGINT, &action, &FState->OldInterrupt) != 0) {
        const int error = errno;
        Release();
        Fail("sigaction", error);
    }
    if (::sigaction(SIGTERM, &action, &FState->OldTerminate) != 0) {
        const int error = errno;
        ::sigaction(SIGINT, &FState->OldInterrupt, nullptr);
        Release();
        Fail("sigaction", error);
    }
    // A closed terminal (an ssh session that ends) asks as SIGTERM does; and
    // writing to a terminal or pipe that has gone fails instead of ending
    // the program before it has stopped its work.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    if (::sigaction(SIGHUP, &action, &FState->OldHangup) != 0 ||
        ::sigaction(SIGPIPE, &ignore, &FState->OldBrokenPipe) != 0) {
        const int error = errno;
        ::sigaction(SIGHUP, &FState->OldHangup, nullptr);
        ::sigaction(SIGINT, &FState->OldInterrupt, nullptr);
        ::sigaction(SIGTERM, &FState->OldTerminate, nullptr);
        Release();
        Fail("sigaction", error);
    }
}

TStopSignals::~TStopSignals() {
    ::sigaction(SIGINT, &FState->OldInterrupt, nullptr);
    ::sigaction(SIGTERM, &FState->OldTerminate, nullptr);
    ::sigaction(SIGHUP, &FState->OldHangup, nullptr);
    ::sigaction(SIGPIPE, &FState->OldBrokenPipe, nullptr);
    Release();
}

std::optional<TStopSignals::TRequest> TStopSignals::FirstRequest() const {
    const int signal = FirstSignal.load();
    if (signal == 0) {
        return std::nullopt;
    }
    return signal == SIGINT ? TRequest::Interrupt : TRequest::Terminate;
}

// Threads that work starts inherit the blocked mask, so these signals are handled on other
// threads. The caller's old mask returns on both ways out.
void TStopSignals::WithSignalsBlocked(const std::function<void()>& work) {
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &stops, &old);
    try {
        work();
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
        throw;
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void TStopSignals::Release() {
    // Cleared first, so a handler that starts later finds no pipe; the notifier goes before the
    // descriptor it watches is closed.
    WriteEnd.store(-1);
    FState->Notifier.reset();
    ::close(FState->Pipe[0]);
    ::close(FState->Pipe[1]);
}
