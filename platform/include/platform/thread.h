// The worker thread class the programs' threads derive from.
//
// A TThread is created suspended and runs its body, Execute, once started. Terminate
// only sets a flag that Execute tests. The object is destroyed through
// TThread::Free (or a TThreadPtr), never by delete: Free first runs
// BeforeDestruction, which asks the thread to end, starts a thread that was
// never started so that it can end, and waits for it. Only then do the
// destructors run, so a derived thread's members are never destroyed while
// its body still runs.
#pragma once

#include "platform/kernel.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>

class TThread {
public:
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;

    // Lets a suspended thread run. Does nothing for a thread already started.
    // Raises std::runtime_error when the system cannot start it; the thread
    // then counts as never started.
    void Start();

    // Sets the Terminated flag; the body decides when to look at it.
    void Terminate();
    bool Terminated() const { return FTerminated.load(std::memory_order_acquire); }

    // Waits until the body has returned; returns ReturnValue. A thread that
    // was never started is not waited for and returns at once.
    DWORD WaitFor();
    bool Started() const { return FStarted; }
    // True once the body has returned (or ended by an exception).
    bool Finished() const;

    // The body's exit code: ReturnValue as the body left it. Valid once the
    // thread has finished.
    DWORD ExitCode() const { return ReturnValue; }

    // The exception that ended the body, if any (null otherwise), and its
    // message. Valid once the thread has finished.
    std::exception_ptr FatalException() const { return FFatalException; }
    std::string FatalMessage() const;

    HANDLE Handle() const { return FHandle; }

    // Ends and destroys a thread object (see the top of this file).
    static void Free(TThread* thread);
    struct Deleter {
        void operator()(TThread* thread) const { TThread::Free(thread); }
    };

protected:
    // Threads are created suspended: the body may not start before the
    // derived object is whole. The owner calls Start.
    TThread();
    virtual ~TThread();

    // The thread body. Runs once, on the thread, once its owner starts it,
    // even when Terminate came first (the body looks at Terminated itself).
    // A thread that its owner never started does not run its body at all.
    virtual void Execute() = 0;

    // First step of Free, while the object is still whole. Overrides add
    // their own wake-up and then call this one, which terminates, starts a
    // never-started thread and waits.
    virtual void BeforeDestruction();

    // The exit code of the thread, set by the body.
    DWORD ReturnValue = 0;

private:
    static DWORD WINAPI ThreadProc(void* self);

    HANDLE FHandle = nullptr;
    bool FStarted = false;
    bool FSkipBody = false;
    std::atomic<bool> FTerminated{false};
    std::exception_ptr FFatalException;
};

// Owning pointer to a thread object; releasing it ends and waits for the thread.
template <class T> using TThreadPtr = std::unique_ptr<T, TThread::Deleter>;
