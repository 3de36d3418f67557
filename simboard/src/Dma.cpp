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

// Serves two ends: the word position of an unpaced board that converts, which is never short of
// words, and the mark in CheckOverrun that no overrun was found.
constexpr std::uint64_t Unlimited = std::numeric_limits<std::uint64_t>::max();
// Small enough that a double still holds each whole number up to it, so the casts to 64-bit
// integers are exact and stay in range.
constexpr double MaxScans = 4.0e15;
// Longest sleep of a paced engine that waits for words, so that a stalled
// consumer's overrun is noticed soon.
constexpr DWORD MaxPacedWaitMs = 100;

// One code has a status of its own and must bypass the translation of system error codes.
ULONG_PTR StatusOfCode(std::uint32_t code) {
    if (code == VOXTREL_SIM_FAIL_WITHOUT_CODE) {
        return STATUS_FAILED_WITHOUT_CODE;
    }
    return StatusFromError(code);
}

} // namespace

// Counts in performance counter ticks, not in a unit of time: differences must be divided by
// TicksPerSecond.
std::int64_t Now() {
    LARGE_INTEGER ticks{};
    QueryPerformanceCounter(&ticks);
    return ticks.QuadPart;
}

// The frequency is fixed while the system runs, so it is read once. The fallback keeps the callers
// from dividing by zero.
double TicksPerSecond() {
    static const double frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? static_cast<double>(f.QuadPart) : 1e9;
    }();
    return frequency;
}

// Counts only whole scans: 2.5 ms at 1000 Hz gives 2. The negated comparison also turns a rate
// that is not a number into 0, and a start that is not yet reached gives 0 instead of a negative
// count.
std::uint64_t ScansSince(std::int64_t start, std::int64_t now, double rate) {
    if (!(rate > 0.0) || now <= start) {
        return 0;
    }
    const double scans = std::floor(static_cast<double>(now - start) / TicksPerSecond() * rate);
    return static_cast<std::uint64_t>(std::min(scans, MaxScans));
}

bool Board::Paced() const {
    const DmaMode mode = Mode();
    return mode == DmaMode::Realtime || (mode == DmaMode::Replay && FSettings.ReplayPaced);
}

// Gives the absolute position up to which words exist, on the same scale as FDelivered, so the
// difference of the two is what can be handed out now. A stepped board never has words due by
// itself. A paced one with 100 base scans, 4 channels and 2.5 ms of conversion at 1000 Hz has (100
// + 2) * 4 = 408 words due.
std::uint64_t Board::DueWords(std::int64_t now) const {
    const DmaMode mode = Mode();
    std::uint64_t due;
    if (mode == DmaMode::Stepped) {
        due = FDelivered;
    } else if (!Paced()) {
        due = FConverting ? Unlimited : FDelivered;
    } else {
        const std::uint64_t scans =
            FBaseScans + (FConverting ? ScansSince(FConversionStart, now, FRateHz) : 0);
        due = scans * FRunLayout.Channels;
    }
    if (mode == DmaMode::Replay && !FSettings.ReplayLoop) {
        // A replay that does not loop ends at its size, but the position must not fall behind
        // FDelivered: with 1000 replay words and 1200 already delivered the result is at most
        // 1200, so nothing more is due.
        const std::uint64_t size = FSettings.Replay ? FSettings.Replay->size() : 0;
        due = std::min(due, std::max(size, FDelivered));
    }
    return due;
}

// Only notes where the stream breaks, in FOverrunAt; the engine fails a transfer when delivery
// gets there. One overrun is held at a time, and the next is looked for once the engine has dealt
// with it. The caller holds FStateLock.
void Board::CheckOverrun(std::int64_t now) {
    if (FOverrunPending || !Paced()) {
        return;
    }
    const std::uint64_t due = DueWords(now);
    const std::uint64_t depth = FSettings.FifoDepth;
    std::uint64_t at = Unlimited;
    if (FPending.empty()) {
        // Nothing to put words in: the FIFO fills from the moment the
        // queue ran empty (what an engine that was late had already due
        // is not held against the consumer).
        if (!FEmptyValid) {
            // Sets the baseline if no completion or abort has done so. With 5000 words due at that
            // moment and a FIFO of 1024, the overrun comes when more than 6024 are due, and lies
            // at 6024.
            FEmptyValid = true;
            FDueAtEmpty = due;
        } else if (due > FDueAtEmpty + depth) {
            at = FDueAtEmpty + depth;
        }
    } else {
        // Transfers are queued, but the conversion has produced more than
        // they and the FIFO hold: the consumer has fallen behind.
        std::uint64_t queued = 0;
        for (const Transfer& transfer : FPending) {
            queued += transfer.Words - transfer.Written;
        }
        // The lag allowance as words: 100 ms at 1000 Hz with 4 channels is 400. With 1000 words of
        // room queued and a FIFO of 512, the conversion may then be 1912 words ahead of
        // FDelivered.
        const double lagWords =
            std::min(static_cast<double>(FSettings.LagMs) / 1000.0 * FRateHz * FRunLayout.Channels,
                     MaxScans);
        const std::uint64_t allowance = queued + depth + static_cast<std::uint64_t>(lagWords);
        if (due > FDelivered + allowance) {
            at = FDelivered + allowance;
        }
    }
    if (at != Unlimited) {
        FOverrunPending = true;
        // Words already handed out cannot be lost any more, so the break never lies before
        // FDelivered.
        FOverrunAt = std::max(at, FDelivered);
        ++FOverruns;
        FChanged.WakeAll();
    }
}

// Success is ERROR_IO_PENDING. The board keeps the buffer and the OVERLAPPED until the transfer
// completes or is aborted, so both must live that long. When DMA is not started neither is
// touched.
std::uint32_t Board::Queue(void* buffer, std::uint32_t size, OVERLAPPED* overlapped) {
    Guard state(FStateLock);
    if (!FDmaStarted) {
        return VOXTREL_SIM_ERROR_NOT_STARTED;
    }
    // Must come before the transfer is added: an overrun of the empty queue is judged by the
    // baseline that is dropped below, and would go unnoticed afterwards.
    CheckOverrun(Now());
    MarkOverlappedPending(overlapped);
    // As a file handle does: a new transfer resets the device's signal.
    ResetEvent(FDevice);
    Transfer transfer;
    transfer.Buffer = static_cast<std::uint8_t*>(buffer);
    transfer.Words = size / 4;
    transfer.Bytes = size;
    transfer.Overlapped = overlapped;
    // The engine fills the oldest transfer and sleeps until its words are
    // due: a transfer queued behind that one changes nothing for it. Only an
    // engine without a transfer, or a test waiting for transfers, needs the
    // news (waking the engine for every transfer costs the caller dearly).
    const bool wake = FPending.empty() || FPendingWaiters > 0;
    FPending.push_back(transfer);
    FEmptyValid = false;
    ++FTransfersQueued;
    if (wake) {
        FChanged.WakeAll();
    }
    return ERROR_IO_PENDING;
}

// Remaining counts completions down, so 1 marks a fault that hits the very next one. The engine
// asks ahead because such a fault can end a transfer before it is full.
const CompletionFault* Board::NextCompletionFault() const {
    for (const CompletionFault& fault : FCompletionFaults) {
        if (fault.Remaining == 1) {
            return &fault;
        }
    }
    return nullptr;
}

// Every completion counts all faults down, so a fault with Remaining 3 hits the third from now.
// With an explicit code a fault that is due is used up without effect. If several are due at once,
// the last one sets the code and the smallest byte count holds. Needs FStateLock and a queue that
// is not empty.
void Board::CompleteFront(std::uint32_t code, std::uint32_t bytes, bool explicitCode) {
    // A copy, because the element is gone after the pop.
    const Transfer transfer = FPending.front();
    FPending.pop_front();
    for (auto fault = FCompletionFaults.begin(); fault != FCompletionFaults.end();) {
        if (--fault->Remaining == 0) {
            if (!explicitCode) {
                code = fault->Code;
                if (fault->Bytes != VOXTREL_SIM_FULL_BUFFER) {
                    bytes = std::min(bytes, fault->Bytes);
                }
            }
            fault = FCompletionFaults.erase(fault);
        } else {
            ++fault;
        }
    }
    ++FTransfersCompleted;
    if (FPending.empty()) {
        FEmptyValid = true;
        FDueAtEmpty = DueWords(Now());
    }
    FChanged.WakeAll();
    // Comes last, when the queue and the counters already show the transfer as finished: from here
    // on the caller may reuse its buffer.
    CompleteOverlapped(transfer.Overlapped, StatusOfCode(code), bytes, FDevice);
}

// Ends the transfers oldest first, each with the bytes it has received so far, and leaves the
// completion faults as they are. The engine must have ended before, or it could still be writing
// to a buffer that is given back here.
void Board::AbortAll() {
    while (!FPending.empty()) {
        const Transfer transfer = FPending.front();
        FPending.pop_front();
        ++FTransfersCompleted;
        CompleteOverlapped(transfer.Overlapped, StatusFromError(ERROR_OPERATION_ABORTED),
                           transfer.Written * 4u, FDevice);
    }
    FEmptyValid = true;
    FDueAtEmpty = DueWords(Now());
    FChanged.WakeAll();
}

// A busy transfer is being filled by the engine without the lock, so the completing calls must
// treat it as not there.
Transfer* Board::IdleFront() {
    return FPending.empty() || FPending.front().Busy ? nullptr : &FPending.front();
}

// Copies no more words than the transfer has room for and drops the rest. FDelivered stays as it
// is, as these words are not part of the generated stream.
std::uint32_t Board::CompleteNext(const std::uint32_t* words, std::uint32_t count,
                                  std::uint32_t code) {
    Guard state(FStateLock);
    Transfer* front = IdleFront();
    if (front == nullptr) {
        return VOXTREL_SIM_ERROR_NOTHING_PENDING;
    }
    const std::uint32_t n = std::min(count, front->Words - front->Written);
    if (n > 0) {
        std::memcpy(front->Buffer + std::size_t{front->Written} * 4u, words, std::size_t{n} * 4u);
    }
    front->Written += n;
    // Multiplied in 64 bits: 0x40000000 words are 2^32 bytes, which would wrap to 0 in 32 bits.
    const std::uint32_t bytes = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::uint64_t{count} * 4u, front->Bytes));
    CompleteFront(code, bytes, true);
    return ERROR_SUCCESS;
}

// Fills what is left of the oldest transfer from the board's own source and moves FDelivered on,
// so successive calls continue one stream.
std::uint32_t Board::CompleteNextGenerated(std::uint32_t code) {
    Guard state(FStateLock);
    Transfer* front = IdleFront();
    if (front == nullptr) {
        return VOXTREL_SIM_ERROR_NOTHING_PENDING;
    }
    const std::uint32_t n = front->Words - front->Written;
    std::vector<std::uint32_t> words(n);
    ProduceWords(Source(), FDelivered, words.data(), n);
    FDelivered += n;
    std::memcpy(front->Buffer + std::size_t{front->Written} * 4u, words.data(),
                std::size_t{n} * 4u);
    front->Written += n;
    CompleteFront(code, front->Bytes, true);
    return ERROR_SUCCESS;
}

std::uint32_t Board::PendingCount() const {
    Guard state(FStateLock);
    return static_cast<std::uint32_t>(FPending.size());
}

// Every change of the board can wake this wait, so the count and the deadline are checked again
// each time. A timeout of 0 just looks once.
bool Board::WaitPending(std::uint32_t count, std::uint32_t timeoutMs) {
    const std::uint64_t deadline = GetTickCount64() + timeoutMs;
    Guard state(FStateLock);
    // Makes Queue wake the waiters for each transfer, which it otherwise does only when the queue
    // was empty.
    ++FPendingWaiters;
    bool reached = true;
    while (FPending.size() < count) {
        const std::uint64_t now = GetTickCount64();
        if (now >= deadline) {
            reached = false;
            break;
        }
        FChanged.Wait(FStateLock, static_cast<DWORD>(deadline - now));
    }
    --FPendingWaiters;
    return reached;
}

void Board::AddCompletionFault(CompletionFault fault) {
    Guard state(FStateLock);
    FCompletionFaults.push_back(fault);
    // The engine may be asleep until a full transfer is due, while the new fault could let it end
    // sooner.
    FChanged.WakeAll();
}

void Board::ClearCompletionFaults() {
    Guard state(FStateLock);
    FCompletionFaults.clear();
}

// Runs the commands in order and stops at the first that fails; those before it stay in effect.
// FControlLock keeps starts, stops and resets apart and is taken before FStateLock.
std::uint32_t Board::DmaControl(const std::uint8_t* commands, std::uint32_t count) {
    Guard control(FControlLock);
    std::uint32_t result = ERROR_SUCCESS;
    for (std::uint32_t i = 0; i < count && result == ERROR_SUCCESS; ++i) {
        switch (commands[i]) {
        case board::DmaStartCommand:
            result = StartDmaLocked();
            break;
        case board::DmaStopCommand:
            if (!StopDmaLocked()) {
                Guard state(FStateLock);
                result = FSettings.IdleStopCode;
            }
            break;
        default:
            result = VOXTREL_SIM_ERROR_BAD_ARGUMENT;
            break;
        }
    }
    return result;
}

// Starting twice is a success without effect. The caller holds FControlLock but not FStateLock. A
// stepped board gets no engine thread: its transfers end through CompleteNext and
// CompleteNextGenerated.
std::uint32_t Board::StartDmaLocked() {
    {
        Guard state(FStateLock);
        if (FDmaStarted) {
            return ERROR_SUCCESS;
        }
        FDmaStarted = true;
        FActiveMode = FSettings.Mode;
        // Has to be cleared before the thread exists, as the engine leaves its loop as soon as it
        // sees the flag.
        FEngineQuit = false;
        if (FActiveMode == DmaMode::Stepped) {
            FChanged.WakeAll();
            return ERROR_SUCCESS;
        }
    }
    FEngine = CreateThread(nullptr, 0, &Board::EngineMain, this, 0, nullptr);
    if (FEngine == nullptr) {
        Guard state(FStateLock);
        FDmaStarted = false;
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    return ERROR_SUCCESS;
}

bool Board::StopDma() {
    Guard control(FControlLock);
    return StopDmaLocked();
}

// Returns false when DMA was not running. Clearing FDmaStarted first makes Queue refuse new
// transfers while the engine winds down.
bool Board::StopDmaLocked() {
    HANDLE engine;
    {
        Guard state(FStateLock);
        if (!FDmaStarted) {
            return false;
        }
        FDmaStarted = false;
        FEngineQuit = true;
        FChanged.WakeAll();
        engine = FEngine;
        FEngine = nullptr;
    }
    if (engine != nullptr) {
        // FStateLock must be free here: the engine needs it to see the quit flag, and waiting with
        // it held would never end.
        WaitForSingleObject(engine, INFINITE);
        CloseHandle(engine);
    }
    Guard state(FStateLock);
    // A board that hangs leaves what is pending as it is, until a reset.
    if (FSettings.StopEndsTransfers) {
        AbortAll();
    }
    FEngineQuit = false;
    return true;
}

// FStateLock is taken only after the stop, which locks it itself and waits for the engine.
void Board::Reset() {
    Guard control(FControlLock);
    StopDmaLocked();
    Guard state(FStateLock);
    AbortAll(); // what a DMA stop of a hanging board left pending
    HardwareDefaults();
    FChanged.WakeAll();
}

void Board::RestoreDefaults() {
    Guard control(FControlLock);
    StopDmaLocked();
    Guard state(FStateLock);
    AbortAll();
    // Reset leaves this step out, along with clearing the faults and zeroing the counters below.
    FSettings = DefaultSettings(FIndex);
    HardwareDefaults();
    FCompletionFaults.clear();
    FImmediateScans = 0;
    FTransfersQueued = 0;
    FTransfersCompleted = 0;
    FWordsLost = 0;
    FOverruns = 0;
    FChanged.WakeAll();
}

DWORD WINAPI Board::EngineMain(void* self) {
    static_cast<Board*>(self)->RunEngine();
    return 0;
}

// Each pass works out how many words the oldest transfer needs and how many are due, then
// completes it or sleeps. The lock is held throughout, except while words are produced and during
// the sleep. Words are not handed out piecemeal: with 100 due and 256 needed, a paced engine
// normally waits for the rest.
void Board::RunEngine() {
    SetThreadDescription(GetCurrentThread(), L"DMA engine");
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_HIGHEST);
    std::vector<std::uint32_t> words;
    Guard state(FStateLock);
    while (!FEngineQuit) {
        const std::int64_t now = Now();
        CheckOverrun(now);
        DWORD wait = INFINITE;
        if (!FPending.empty() && !FPending.front().Busy) {
            Transfer& front = FPending.front();
            std::uint32_t space = front.Words - front.Written;
            if (const CompletionFault* fault = NextCompletionFault();
                fault != nullptr && fault->Bytes != VOXTREL_SIM_FULL_BUFFER) {
                // Rounds up to whole words: a fault after 10 bytes needs 3 words, and
                // CompleteFront then reports 10 bytes. If more is already written, the space is 0
                // and the transfer ends at once.
                const std::uint32_t limit = std::min(front.Words, (fault->Bytes + 3u) / 4u);
                space = limit > front.Written ? limit - front.Written : 0u;
            }
            const std::uint64_t due = DueWords(now);
            // Words behind the break are held back until a transfer has reported the overrun.
            const std::uint64_t limit = FOverrunPending ? std::min(FOverrunAt, due) : due;
            const std::uint64_t available = limit > FDelivered ? limit - FDelivered : 0;
            // The last words of a replay that does not loop complete the
            // transfer they are in; later transfers wait for the stop.
            const bool replayEnds =
                Mode() == DmaMode::Replay && !FSettings.ReplayLoop && available > 0 &&
                FDelivered + available >= (FSettings.Replay ? FSettings.Replay->size() : 0);

            std::uint32_t count = 0;
            std::uint32_t code = ERROR_SUCCESS;
            bool complete = false;
            // Tested first, so a transfer that fills up before the break still succeeds and a
            // later one carries the overrun.
            if (available >= space) {
                count = space;
                complete = true;
            } else if (FOverrunPending && FDelivered + available >= FOverrunAt) {
                // With 5000 delivered, the break at 5100 and room for 256, the transfer ends with
                // 100 words and the overrun code.
                count = static_cast<std::uint32_t>(available);
                code = VOXTREL_SIM_ERROR_OVERRUN;
                complete = true;
            } else if (replayEnds) {
                // A replay of 1000 words in transfers of 256 fills three and ends the fourth with
                // 232.
                count = static_cast<std::uint32_t>(available);
                complete = true;
            } else if (FConverting && Paced()) {
                // Sleep until the conversion has produced what the transfer
                // still needs (by the clock, so lateness is caught up).
                const std::uint64_t channels = FRunLayout.Channels;
                // Rounded up to whole scans: 400 delivered, 256 needed and 4 channels make 164.
                // With 100 base scans at 1000 Hz the last is due 64 ms after FConversionStart.
                const std::uint64_t scansNeeded = (FDelivered + space + channels - 1) / channels;
                const double seconds =
                    FRateHz > 0.0
                        ? static_cast<double>(scansNeeded - std::min(scansNeeded, FBaseScans)) /
                              FRateHz
                        : 1e9;
                const double ms =
                    (static_cast<double>(FConversionStart - now) / TicksPerSecond() + seconds) *
                    1000.0;
                // At least 1 ms, so that rounding cannot turn the wait into a busy loop.
                wait = ms >= MaxPacedWaitMs ? MaxPacedWaitMs
                                            : static_cast<DWORD>(std::max(1.0, std::ceil(ms)));
            }

            if (count > 0) {
                const std::uint64_t first = FDelivered;
                // The position, the busy mark and the copy of the source are all settled before
                // the lock is released, so calls made meanwhile see a consistent board.
                FDelivered += count;
                front.Busy = true;
                const StreamSource source = Source();
                std::uint8_t* target = front.Buffer + std::size_t{front.Written} * 4u;
                words.resize(count);
                {
                    Unguard unlocked(FStateLock);
                    ProduceWords(source, first, words.data(), count);
                    std::memcpy(target, words.data(), std::size_t{count} * 4u);
                }
                // Still the same transfer: the completing calls skip a busy one, and a stop aborts
                // only after this thread has ended.
                Transfer& filled = FPending.front();
                filled.Written += count;
                filled.Busy = false;
                // Leaves the transfer queued. StopDmaLocked decides whether it is aborted, with
                // the words just counted.
                if (FEngineQuit) {
                    break;
                }
            }
            if (complete) {
                const std::uint32_t bytes =
                    std::min(FPending.front().Written * 4u, FPending.front().Bytes);
                CompleteFront(code, bytes, false);
                if (code == VOXTREL_SIM_ERROR_OVERRUN) {
                    // The stream goes on with what is due now and skips the rest: with the break
                    // at 5100 and 5900 due, 800 words are lost.
                    const std::uint64_t resume = std::max(DueWords(Now()), FOverrunAt);
                    FWordsLost += resume - FOverrunAt;
                    FDelivered = resume;
                    FOverrunPending = false;
                    if (FPending.empty()) {
                        // Otherwise the skipped words could count against the FIFO once more.
                        FDueAtEmpty = resume;
                    }
                }
                continue;
            }
            if (count > 0) {
                continue;
            }
        } else if (FConverting && Paced()) {
            // Without a transfer to fill, the engine still looks regularly whether the FIFO has
            // overflowed.
            wait = MaxPacedWaitMs;
        }
        FChanged.Wait(FStateLock, wait);
    }
}

} // namespace simboard
