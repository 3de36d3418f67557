// The DMA side of the board: queued transfers, the FIFO and the engine
// thread that fills transfers in submission order.
#include "Board.h"

#include "simboard/VoxtrelSim.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace simboard {

namespace {

constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();
constexpr double MaxScans = 4.0e15;
// Longest sleep of a paced engine that waits for words, so that a stalled
// consumer's overrun is noticed soon.
constexpr DWORD MaxPacedWaitMs = 100;

ULONG_PTR StatusOfCode(std::uint32_t code) {
    if (code == VOXTREL_SIM_FAIL_WITHOUT_CODE) {
        return STATUS_FAILED_WITHOUT_CODE;
    }
    return StatusFromError(code);
}

} // namespace

std::int64_t Now() {
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    return ticks.QuadPart;
}

double TicksPerSecond() {
    static const double frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? static_cast<double>(f.QuadPart) : 1e9;
    }();
    return frequency;
}

std::uint64_t ScansSince(std::int64_t start, std::int64_t now, double rate) {
    if (!(rate > 0.0) || now <= start) {
        return 0;
    }
    const double scans = std::floor(static_cast<double>(now - start) / TicksPerSecond() * rate);
    return static_cast<std::uint64_t>(std::min(scans, MaxScans));
}

bool Board::Paced() const {
    const DmaMode mode = Mode();
    return mode == DmaMode::Realtime || (mode == DmaMode::Replay && Settings.ReplayPaced);
}

std::uint64_t Board::DueWords(std::int64_t now) const {
    const DmaMode mode = Mode();
    std::uint64_t due;
    if (mode == DmaMode::Stepped) {
        due = Delivered;
    } else if (!Paced()) {
        due = Converting ? Unlimited : Delivered;
    } else {
        const std::uint64_t scans =
            BaseScans + (Converting ? ScansSince(ConversionStart, now, RateHz) : 0);
        due = scans * RunLayout.Channels;
    }
    if (mode == DmaMode::Replay && !Settings.ReplayLoop) {
        const std::uint64_t size = Settings.Replay ? Settings.Replay->size() : 0;
        due = std::min(due, std::max(size, Delivered));
    }
    return due;
}

void Board::CheckOverrun(std::int64_t now) {
    if (OverrunPending || !Paced()) {
        return;
    }
    const std::uint64_t due = DueWords(now);
    const std::uint64_t depth = Settings.FifoDepth;
    std::uint64_t at = Unlimited;
    if (Pending.empty()) {
        // Nothing to put words in: the FIFO fills from the moment the
        // queue ran empty (what an engine that was late had already due
        // is not held against the consumer).
        if (!EmptyValid) {
            EmptyValid = true;
            DueAtEmpty = due;
        } else if (due > DueAtEmpty + depth) {
            at = DueAtEmpty + depth;
        }
    } else {
        // Transfers are queued, but the conversion has produced more than
        // they and the FIFO hold: the consumer has fallen behind.
        std::uint64_t queued = 0;
        for (const Transfer& transfer : Pending) {
            queued += transfer.Words - transfer.Written;
        }
        const double lagWords = std::min(
            static_cast<double>(Settings.LagMs) / 1000.0 * RateHz * RunLayout.Channels, MaxScans);
        const std::uint64_t allowance = queued + depth + static_cast<std::uint64_t>(lagWords);
        if (due > Delivered + allowance) {
            at = Delivered + allowance;
        }
    }
    if (at != Unlimited) {
        OverrunPending = true;
        OverrunAt = std::max(at, Delivered);
        ++Overruns;
        Changed.WakeAll();
    }
}

std::uint32_t Board::Queue(void* buffer, std::uint32_t size, OVERLAPPED* overlapped) {
    if (!DmaStarted) {
        return VOXTREL_SIM_ERROR_NOT_STARTED;
    }
    CheckOverrun(Now());
    MarkOverlappedPending(overlapped);
    // As a file handle does: a new transfer resets the device's signal.
    ResetEvent(Device);
    Transfer transfer;
    transfer.Buffer = static_cast<std::uint8_t*>(buffer);
    transfer.Words = size / 4;
    transfer.Bytes = size;
    transfer.Overlapped = overlapped;
    Pending.push_back(transfer);
    EmptyValid = false;
    ++TransfersQueued;
    Changed.WakeAll();
    return ERROR_IO_PENDING;
}

const CompletionFault* Board::NextCompletionFault() const {
    for (const CompletionFault& fault : CompletionFaults) {
        if (fault.Remaining == 1) {
            return &fault;
        }
    }
    return nullptr;
}

void Board::CompleteFront(std::uint32_t code, std::uint32_t bytes, bool explicitCode) {
    const Transfer transfer = Pending.front();
    Pending.pop_front();
    for (auto fault = CompletionFaults.begin(); fault != CompletionFaults.end();) {
        if (--fault->Remaining == 0) {
            if (!explicitCode) {
                code = fault->Code;
                if (fault->Bytes != VOXTREL_SIM_FULL_BUFFER) {
                    bytes = std::min(bytes, fault->Bytes);
                }
            }
            fault = CompletionFaults.erase(fault);
        } else {
            ++fault;
        }
    }
    ++TransfersCompleted;
    if (Pending.empty()) {
        EmptyValid = true;
        DueAtEmpty = DueWords(Now());
    }
    Changed.WakeAll();
    CompleteOverlapped(transfer.Overlapped, StatusOfCode(code), bytes, Device);
}

void Board::AbortAll() {
    while (!Pending.empty()) {
        const Transfer transfer = Pending.front();
        Pending.pop_front();
        ++TransfersCompleted;
        CompleteOverlapped(transfer.Overlapped, StatusFromError(ERROR_OPERATION_ABORTED),
                           transfer.Written * 4u, Device);
    }
    EmptyValid = true;
    DueAtEmpty = DueWords(Now());
    Changed.WakeAll();
}

std::uint32_t Board::StartDma() {
    {
        Guard state(StateLock);
        if (DmaStarted) {
            return ERROR_SUCCESS;
        }
        DmaStarted = true;
        ActiveMode = Settings.Mode;
        EngineQuit = false;
        if (ActiveMode == DmaMode::Stepped) {
            Changed.WakeAll();
            return ERROR_SUCCESS;
        }
    }
    Engine = CreateThread(nullptr, 0, &Board::EngineMain, this, 0, nullptr);
    if (Engine == nullptr) {
        Guard state(StateLock);
        DmaStarted = false;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

bool Board::StopDma() {
    HANDLE engine;
    {
        Guard state(StateLock);
        if (!DmaStarted) {
            return false;
        }
        DmaStarted = false;
        EngineQuit = true;
        Changed.WakeAll();
        engine = Engine;
        Engine = nullptr;
    }
    if (engine != nullptr) {
        WaitForSingleObject(engine, INFINITE);
        CloseHandle(engine);
    }
    Guard state(StateLock);
    AbortAll();
    EngineQuit = false;
    return true;
}

void Board::Reset() {
    StopDma();
    Guard state(StateLock);
    HardwareDefaults();
    Changed.WakeAll();
}

void Board::RestoreDefaults() {
    StopDma();
    Guard state(StateLock);
    Settings = DefaultSettings(Index);
    HardwareDefaults();
    CompletionFaults.clear();
    ImmediateScans = 0;
    TransfersQueued = 0;
    TransfersCompleted = 0;
    WordsLost = 0;
    Overruns = 0;
    Changed.WakeAll();
}

DWORD WINAPI Board::EngineMain(void* self) {
    static_cast<Board*>(self)->RunEngine();
    return 0;
}

void Board::RunEngine() {
    SetThreadDescription(GetCurrentThread(), L"DMA engine");
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    std::vector<std::uint32_t> words;
    Guard state(StateLock);
    while (!EngineQuit) {
        const std::int64_t now = Now();
        CheckOverrun(now);
        DWORD wait = INFINITE;
        if (!Pending.empty() && !Pending.front().Busy) {
            Transfer& front = Pending.front();
            std::uint32_t space = front.Words - front.Written;
            if (const CompletionFault* fault = NextCompletionFault();
                fault != nullptr && fault->Bytes != VOXTREL_SIM_FULL_BUFFER) {
                const std::uint32_t limit = std::min(front.Words, (fault->Bytes + 3u) / 4u);
                space = limit > front.Written ? limit - front.Written : 0u;
            }
            const std::uint64_t due = DueWords(now);
            const std::uint64_t limit = OverrunPending ? std::min(OverrunAt, due) : due;
            const std::uint64_t available = limit > Delivered ? limit - Delivered : 0;
            // The last words of a replay that does not loop complete the
            // transfer they are in; later transfers wait for the stop.
            const bool replayEnds =
                Mode() == DmaMode::Replay && !Settings.ReplayLoop && available > 0 &&
                Delivered + available >= (Settings.Replay ? Settings.Replay->size() : 0);

            std::uint32_t count = 0;
            std::uint32_t code = ERROR_SUCCESS;
            bool complete = false;
            if (available >= space) {
                count = space;
                complete = true;
            } else if (OverrunPending && Delivered + available >= OverrunAt) {
                count = static_cast<std::uint32_t>(available);
                code = VOXTREL_SIM_ERROR_OVERRUN;
                complete = true;
            } else if (replayEnds) {
                count = static_cast<std::uint32_t>(available);
                complete = true;
            } else if (Converting && Paced()) {
                // Sleep until the conversion has produced what the transfer
                // still needs (by the clock, so lateness is caught up).
                const std::uint64_t channels = RunLayout.Channels;
                const std::uint64_t scansNeeded = (Delivered + space + channels - 1) / channels;
                const double seconds =
                    RateHz > 0.0
                        ? static_cast<double>(scansNeeded - std::min(scansNeeded, BaseScans)) /
                              RateHz
                        : 1e9;
                const double ms =
                    (static_cast<double>(ConversionStart - now) / TicksPerSecond() + seconds) *
                    1000.0;
                wait = ms >= MaxPacedWaitMs ? MaxPacedWaitMs
                                            : static_cast<DWORD>(std::max(1.0, std::ceil(ms)));
            }

            if (count > 0) {
                const std::uint64_t first = Delivered;
                Delivered += count;
                front.Busy = true;
                const StreamSource source = Source();
                std::uint8_t* target = front.Buffer + std::size_t{front.Written} * 4u;
                words.resize(count);
                {
                    Unguard unlocked(StateLock);
                    ProduceWords(source, first, words.data(), count);
                    std::memcpy(target, words.data(), std::size_t{count} * 4u);
                }
                Transfer& filled = Pending.front();
                filled.Written += count;
                filled.Busy = false;
                if (EngineQuit) {
                    break;
                }
            }
            if (complete) {
                const std::uint32_t bytes =
                    std::min(Pending.front().Written * 4u, Pending.front().Bytes);
                CompleteFront(code, bytes, false);
                if (code == VOXTREL_SIM_ERROR_OVERRUN) {
                    const std::uint64_t resume = std::max(DueWords(Now()), OverrunAt);
                    WordsLost += resume - OverrunAt;
                    Delivered = resume;
                    OverrunPending = false;
                    if (Pending.empty()) {
                        DueAtEmpty = resume;
                    }
                }
                continue;
            }
            if (count > 0) {
                continue;
            }
        } else if (Converting && Paced()) {
            wait = MaxPacedWaitMs;
        }
        Changed.Wait(StateLock, wait);
    }
}

} // namespace simboard
