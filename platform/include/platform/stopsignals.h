// The user's requests to stop a program that runs without a window: Ctrl+C
// (SIGINT), SIGTERM and a closed terminal (SIGHUP, taken as SIGTERM; on
// Windows the console's close), delivered as a call on the thread that
// asked for them, from its Qt event loop, instead of ending the program, and
// told at once to work that asks (FirstRequest). The signal handler itself
// only writes a byte to a pipe and notes the first request; everything else
// happens on that thread. While the object lives, writing to a pipe or terminal that
// has gone fails (SIGPIPE is ignored) instead of ending the program.
#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <optional>

class TStopSignals : public QObject {
public:
    // What was asked: an interrupt (Ctrl+C) or a termination request.
    enum class TRequest { Interrupt, Terminate };

    // Catches the signals while the object lives and calls onRequest for each
    // one from this thread's event loop. One object at a time in a program.
    // Raises std::runtime_error when the signals cannot be caught.
    explicit TStopSignals(std::function<void(TRequest)> onRequest);
    // Gives the signals back their earlier handling.
    ~TStopSignals() override;

    // The first request caught since the object was made, as soon as it is
    // caught (before the event loop calls onRequest, and whether or not an
    // event loop runs): for work that runs without one and looks between its
    // steps. None while nothing was asked.
    std::optional<TRequest> FirstRequest() const;

    // Runs work that starts threads with the signals blocked, so the threads
    // it starts (and theirs) inherit the block: the signals always reach this
    // thread, and never interrupt a worker's wait. Needs no object: a
    // program whose signals someone else handles (an interpreter, say)
    // starts its workers so too.
    static void WithSignalsBlocked(const std::function<void()>& work);

private:
    void Release();

    struct TState;
    std::unique_ptr<TState> FState;
};
