#include "console_internal.h"

#include "platform/console.h"
#include "platform/thread.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace rtl {

namespace {

// How often the owner breaks off a write that holds an ending thread up.
constexpr DWORD BreakOffPassMs = 10;

struct TPiece {
    std::FILE* Stream = nullptr;
    std::string Text;
    bool Replaceable = false;
};

} // namespace

// One place the text goes to, and its writing thread.
struct TTextQueue::TPlace {
    std::uint64_t Key = 0;
    std::vector<std::FILE*> Streams;
    // Guarded by the state's lock.
    std::deque<TPiece> Pieces;
    bool Writing = false; // a piece is being written
    bool WriterKnown = false;
    std::uintptr_t Writer = 0;
    std::unique_ptr<TWriter, TThread::Deleter> Thread;
};

struct TTextQueue::TState {
    TState() {
        InitializeCriticalSection(&Lock);
        InitializeConditionVariable(&Changed);
    }
    ~TState() {
        DeleteConditionVariable(&Changed);
        DeleteCriticalSection(&Lock);
    }
    TState(const TState&) = delete;
    TState& operator=(const TState&) = delete;

    bool Written() const {
        return std::all_of(Places.begin(), Places.end(), [](const std::unique_ptr<TPlace>& place) {
            return place->Pieces.empty() && !place->Writing;
        });
    }

    // Guards what the places' threads share; Changed is signalled at each
    // change.
    CRITICAL_SECTION Lock;
    CONDITION_VARIABLE Changed;
    bool Closing = false;
    // Set with Closing, for the writes in progress.
    std::atomic<bool> GiveUp{false};
    std::vector<std::unique_ptr<TPlace>> Places;
};

class TTextQueue::TWriter final : public TThread {
public:
    TWriter(TState& state, TPlace& place) : FState(state), FPlace(place) {}

protected:
    void Execute() override {
        const std::uintptr_t self = internal::AcceptBreakOffs();
        {
            const TLocked locked(FState.Lock);
            FPlace.Writer = self;
            FPlace.WriterKnown = true;
        }
        for (;;) {
            TPiece piece;
            {
                const TLocked locked(FState.Lock);
                while (FPlace.Pieces.empty() && !FState.Closing) {
                    SleepConditionVariableCS(&FState.Changed, &FState.Lock, INFINITE);
                }
                if (FState.Closing) {
                    break;
                }
                piece = std::move(FPlace.Pieces.front());
                FPlace.Pieces.pop_front();
                FPlace.Writing = true;
            }
            internal::WriteTextDirect(piece.Stream, piece.Text, FState.GiveUp);
            const TLocked locked(FState.Lock);
            FPlace.Writing = false;
            WakeAllConditionVariable(&FState.Changed);
        }
        {
            const TLocked locked(FState.Lock);
            FPlace.WriterKnown = false;
        }
        internal::ReleaseBreakOffs(self);
    }

private:
    TState& FState;
    TPlace& FPlace;
};

TTextQueue::TTextQueue(const std::vector<std::FILE*>& streams)
    : FState(std::make_unique<TState>()) {
    for (std::FILE* stream : streams) {
        const std::uint64_t key = internal::PlaceOf(stream);
        const auto known =
            std::find_if(FState->Places.begin(), FState->Places.end(),
                         [key](const std::unique_ptr<TPlace>& place) { return place->Key == key; });
        if (known != FState->Places.end()) {
            (*known)->Streams.push_back(stream);
            continue;
        }
        auto place = std::make_unique<TPlace>();
        place->Key = key;
        place->Streams.push_back(stream);
        FState->Places.push_back(std::move(place));
    }
    for (const std::unique_ptr<TPlace>& place : FState->Places) {
        place->Thread.reset(new TWriter(*FState, *place));
        place->Thread->Start();
    }
}

TTextQueue::~TTextQueue() {
    {
        const TLocked locked(FState->Lock);
        FState->Closing = true;
        FState->GiveUp.store(true);
        WakeAllConditionVariable(&FState->Changed);
    }
    for (const std::unique_ptr<TPlace>& place : FState->Places) {
        if (!place->Thread || !place->Thread->Started()) {
            continue;
        }
        // A write that a stream holds up is broken off, again and again
        // until the thread has ended: one that comes just before the write
        // starts is missed.
        while (WaitForSingleObject(place->Thread->Handle(), BreakOffPassMs) == WAIT_TIMEOUT) {
            const TLocked locked(FState->Lock);
            if (place->Writing && place->WriterKnown) {
                internal::BreakOffWrite(place->Writer);
            }
        }
        place->Thread.reset();
    }
}

void TTextQueue::Write(std::FILE* stream, std::string text, bool replaceable) {
    const TLocked locked(FState->Lock);
    for (const std::unique_ptr<TPlace>& place : FState->Places) {
        if (std::find(place->Streams.begin(), place->Streams.end(), stream) ==
            place->Streams.end()) {
            continue;
        }
        if (!place->Pieces.empty() && place->Pieces.back().Replaceable) {
            place->Pieces.pop_back();
        }
        place->Pieces.push_back({stream, std::move(text), replaceable});
        WakeAllConditionVariable(&FState->Changed);
        return;
    }
}

bool TTextQueue::WaitWritten(DWORD milliseconds) {
    const TLocked locked(FState->Lock);
    if (milliseconds == INFINITE) {
        while (!FState->Written()) {
            SleepConditionVariableCS(&FState->Changed, &FState->Lock, INFINITE);
        }
        return true;
    }
    const std::uint64_t deadline = GetTickCount64() + milliseconds;
    while (!FState->Written()) {
        const std::uint64_t now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        SleepConditionVariableCS(&FState->Changed, &FState->Lock,
                                 static_cast<DWORD>(deadline - now));
    }
    return true;
}

} // namespace rtl
