#include "run/HeadlessRun.h"

#include "run/LogMessages.h"

#include "platform/callqueue.h"
#include "platform/messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <exception>
#include <new>
#include <stdexcept>

namespace {

// The longest interval a QTimer takes, in milliseconds.
constexpr double LongestTimerMs = 2147483647.0;

THeadlessEnd EndOfRun(const TRunEnd& end) {
    switch (end.Kind) {
    case TRunEndKind::Stopped:
        return {THeadlessEndKind::Stopped, 0};
    case TRunEndKind::BacklogHalt:
        return {THeadlessEndKind::BacklogHalt, 0};
    case TRunEndKind::BoardFailure:
        return {THeadlessEndKind::BoardFailure, end.Code};
    case TRunEndKind::FileFailure:
        return {THeadlessEndKind::FileFailure, end.Code};
    case TRunEndKind::None:
    case TRunEndKind::Failure:
        break;
    }
    return {THeadlessEndKind::Failure, end.Code};
}

} // namespace

// The run itself, on the run's thread: its receiver, the run object, the
// timer of its end and the event loop that handles the run's messages.
class THeadlessRun::TWork final {
public:
    explicit TWork(THeadlessRun& owner)
        : FOwner(owner),
          FRun(FReceiver.Handle(), {[this](const std::string& line) { FOwner.AddLine(line); },
                                    [this] { RequestStop(); }, [this] { RequestStop(); }}) {
        SetMessageDisposer(WM_LOGTEXT, DisposeLogText);
        for (const UINT message : TRun::RunMessages) {
            FReceiver.SetMessageHandler(message, [this](TMessage& posted) {
                FRun.HandleMessage(posted.Msg, posted.WParam, posted.LParam);
            });
        }
    }
    // Nothing reaches the run through the owner once this goes.
    ~TWork() { FOwner.Detach(this); }
    TWork(const TWork&) = delete;
    TWork& operator=(const TWork&) = delete;

    // The whole run: its start, its messages, its stop, its end.
    void Run(const THeadlessSettings& settings) {
        if (!FRun.Start(settings.Run)) {
            FOwner.NoteEnded({THeadlessEndKind::NotStarted, FRun.FailureCode()}, FRun.Totals());
            return;
        }
        const bool stopAsked = FOwner.NoteStarted(this, FRun.BufferSize());
        if (settings.Seconds) {
            FEndTimer.setSingleShot(true);
            QObject::connect(&FEndTimer, &QTimer::timeout, &FReceiver, [this] { RequestStop(); });
            FEndTimer.start(static_cast<int>(std::min(*settings.Seconds * 1000.0, LongestTimerMs)));
        }
        if (stopAsked) {
            RequestStop();
        }
        FLoop.exec();
    }

    // From any thread: the run's thread stops the run.
    void QueueStop() {
        FCalls.Post([this] { RequestStop(); });
    }
    TRun& RunObject() { return FRun; }

private:
    void RequestStop() {
        if (FStopping) {
            return;
        }
        FStopping = true;
        // Stop waits for the threads while it handles their messages; it
        // runs from the event loop, not inside the handler that asked.
        QTimer::singleShot(0, &FReceiver, [this] { Stop(); });
    }

    // The stop sequence, and the end told to the owner.
    void Stop() {
        THeadlessEnd end{THeadlessEndKind::Failure, ERROR_GEN_FAILURE};
        try {
            const auto pump = [] { QCoreApplication::processEvents(); };
            if (FRun.Stop(pump)) {
                end = EndOfRun(FRun.End());
            } else {
                // DMA could not be stopped: the thread is ended all the same
                // (its every wait is bounded), so the log is whole.
                end = {THeadlessEndKind::StopFailed, FRun.FailureCode()};
                FRun.EndThread(pump);
            }
        } catch (const std::bad_alloc&) {
            end.Code = ERROR_NOT_ENOUGH_MEMORY;
        } catch (const std::exception&) {
            // The end says what is known.
        }
        FOwner.NoteEnded(end, FRun.Totals());
        FLoop.exit(0);
    }

    THeadlessRun& FOwner;
    // First: making it gives the thread its event dispatcher, which the
    // objects below need.
    QEventLoop FLoop;
    TMessageWindow FReceiver;
    TCallQueue FCalls; // from other threads
    TRun FRun;
    QTimer FEndTimer;
    bool FStopping = false;
};

class THeadlessRun::TThreadOfRun final : public TThread {
public:
    TThreadOfRun(THeadlessRun& owner, const THeadlessSettings& settings)
        : FOwner(owner), FSettings(settings) {}

protected:
    void Execute() override {
        SetThreadDescription(GetCurrentThread(), L"headless run");
        try {
            TWork work(FOwner);
            work.Run(FSettings);
        } catch (const std::bad_alloc&) {
            FOwner.NoteEnded({THeadlessEndKind::Failure, ERROR_NOT_ENOUGH_MEMORY}, {});
        } catch (const std::exception&) {
            FOwner.NoteEnded({THeadlessEndKind::Failure, ERROR_GEN_FAILURE}, {});
        }
    }

private:
    THeadlessRun& FOwner;
    const THeadlessSettings FSettings;
};

THeadlessRun::THeadlessRun(std::function<void()> onNews) : FOnNews(std::move(onNews)) {
    InitializeCriticalSection(&FLock);
    InitializeConditionVariable(&FChanged);
}

THeadlessRun::~THeadlessRun() {
    Stop();
    FThread.reset(); // waits for the run's end and the thread's
    DeleteConditionVariable(&FChanged);
    DeleteCriticalSection(&FLock);
}

bool THeadlessRun::Start(const THeadlessSettings& settings) {
    if (QCoreApplication::instance() == nullptr) {
        throw std::runtime_error("a run without a window needs a QCoreApplication");
    }
    {
        const TLocked locked(FLock);
        if (FState != TState::Idle) {
            throw std::logic_error("a run object makes one run");
        }
        FState = TState::Starting;
        FFolder = QDir::currentPath().toStdString();
    }
    try {
        FThread.reset(new TThreadOfRun(*this, settings));
        FThread->Start();
    } catch (...) {
        FThread.reset();
        const TLocked locked(FLock);
        FState = TState::Idle;
        throw;
    }
    const TLocked locked(FLock);
    // The start sequence is bounded: every board call returns.
    WaitUntil([this] { return FState != TState::Starting; }, INFINITE);
    return FStarted;
}

void THeadlessRun::Stop() {
    const TLocked locked(FLock);
    FStopAsked = true;
    if (FWork != nullptr) {
        FWork->QueueStop();
    }
}

bool THeadlessRun::WaitEnd(DWORD milliseconds) const {
    const TLocked locked(FLock);
    return WaitUntil([this] { return FState == TState::Ended; }, milliseconds);
}

bool THeadlessRun::WaitNews(std::size_t seen, DWORD milliseconds) const {
    const TLocked locked(FLock);
    return WaitUntil([this, seen] { return FLines.size() > seen || FState == TState::Ended; },
                     milliseconds);
}

bool THeadlessRun::Ended() const {
    const TLocked locked(FLock);
    return FState == TState::Ended;
}

std::vector<std::string> THeadlessRun::Lines(std::size_t first) const {
    const TLocked locked(FLock);
    const auto from = static_cast<std::ptrdiff_t>(std::min(first, FLines.size()));
    return {FLines.begin() + from, FLines.end()};
}

std::size_t THeadlessRun::LineCount() const {
    const TLocked locked(FLock);
    return FLines.size();
}

std::int64_t THeadlessRun::TakeBacklog() {
    const TLocked locked(FLock);
    return FWork != nullptr ? FWork->RunObject().TakeBacklog() : 0;
}

TRunTotals THeadlessRun::Totals() const {
    const TLocked locked(FLock);
    if (FState == TState::Ended) {
        return FTotals;
    }
    return FWork != nullptr ? FWork->RunObject().Totals() : TRunTotals();
}

std::string THeadlessRun::LogPath() const {
    const std::string name = Totals().FileName;
    if (name.empty()) {
        return {};
    }
    const TLocked locked(FLock);
    // As the current folder names it: the log was made there.
    return QDir(QString::fromStdString(FFolder))
        .filePath(QString::fromStdString(name))
        .toStdString();
}

std::uint32_t THeadlessRun::BufferSize() const {
    const TLocked locked(FLock);
    return FBufferSize;
}

THeadlessEnd THeadlessRun::End() const {
    const TLocked locked(FLock);
    return FEnd;
}

void THeadlessRun::AddLine(const std::string& line) {
    try {
        const TLocked locked(FLock);
        FLines.push_back(line);
        WakeAllConditionVariable(&FChanged);
    } catch (const std::bad_alloc&) {
        return; // a line lost, not the run
    }
    Notify();
}

bool THeadlessRun::NoteStarted(TWork* work, std::uint32_t bufferSize) {
    const TLocked locked(FLock);
    FWork = work;
    FBufferSize = bufferSize;
    FStarted = true;
    FState = TState::Running;
    WakeAllConditionVariable(&FChanged);
    return FStopAsked;
}

void THeadlessRun::NoteEnded(const THeadlessEnd& end, const TRunTotals& totals) {
    {
        const TLocked locked(FLock);
        if (FState == TState::Ended) {
            return;
        }
        FEnd = end;
        FTotals = totals;
        FWork = nullptr;
        FState = TState::Ended;
        WakeAllConditionVariable(&FChanged);
    }
    Notify();
}

void THeadlessRun::Detach(TWork* work) {
    const TLocked locked(FLock);
    if (FWork == work) {
        FWork = nullptr;
    }
}

void THeadlessRun::Notify() const {
    if (FOnNews) {
        FOnNews();
    }
}

bool THeadlessRun::WaitUntil(const std::function<bool()>& condition, DWORD milliseconds) const {
    if (milliseconds == INFINITE) {
        while (!condition()) {
            SleepConditionVariableCS(&FChanged, &FLock, INFINITE);
        }
        return true;
    }
    const std::uint64_t deadline = GetTickCount64() + milliseconds;
    while (!condition()) {
        const std::uint64_t now = GetTickCount64();
        if (now >= deadline) {
            return false;
        }
        SleepConditionVariableCS(&FChanged, &FLock, static_cast<DWORD>(deadline - now));
    }
    return true;
}
