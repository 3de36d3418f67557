#include "Library.h"

#include "platform/kernel.h"

#include "platform/positionalfile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace simboard {

Library& Library::Instance() {
    static Library library;
    return library;
}

namespace {

// Calls the record keeps unless told otherwise.
constexpr std::uint32_t DefaultRecordCapacity = 65536;

} // namespace

Library::Library() {
    for (std::uint32_t index = 0; index < FBoards.size(); ++index) {
        FBoards[index] = std::make_unique<Board>(index);
    }
    {
        Guard guard(FLock);
        ResizeRecord(DefaultRecordCapacity);
    }
    const char* settings = std::getenv("VOXTREL_SIM");
    if (settings == nullptr || *settings == '\0') {
        return;
    }
    try {
        std::string text = settings;
        if (text.front() == '@') {
            const std::string path = text.substr(1);
            std::string why;
            if (!ReadWholeFile(path, text, why)) {
                std::fprintf(stderr,
                             "VOXTREL_SIM: cannot read the settings file '%s' (%s); the simulated "
                             "board uses its default settings\n",
                             path.c_str(), why.c_str());
                return;
            }
        }
        Configure(*this, text, "VOXTREL_SIM", nullptr);
    } catch (const std::exception& error) {
        // Settings that cannot be applied leave the board as it starts.
        std::fprintf(stderr,
                     "VOXTREL_SIM: the settings cannot be applied (%s); the simulated board uses "
                     "its default settings\n",
                     error.what());
        Reset();
    }
}

Library::~Library() {
    // Engines end before anything they use goes.
    for (auto& board : FBoards) {
        board->StopDma();
    }
}

// FStart is set by its member initialiser, before the constructor body runs, so time spent making
// boards and reading settings is included.
double Library::Seconds() const {
    return static_cast<double>(Now() - FStart) / TicksPerSecond();
}

Board* Library::Find(std::int64_t index) {
    if (index < 0 || index >= BoardCount()) {
        return nullptr;
    }
    return FBoards[static_cast<std::size_t>(index)].get();
}

// Lowering the count destroys no board, so pointers obtained earlier from Find stay valid. The
// count is stored before the engines stop, so later lookups already miss the removed boards. Going
// from 2 to 1 stops every board from index 1 up.
std::uint32_t Library::SetBoardCount(std::int32_t count) {
    if (count < 0 || count > VOXTREL_SIM_MAX_BOARDS) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    FCount.store(count, std::memory_order_release);
    for (std::size_t index = static_cast<std::size_t>(count); index < FBoards.size(); ++index) {
        FBoards[index]->StopDma();
    }
    return ERROR_SUCCESS;
}

// Restores built-in defaults without reading VOXTREL_SIM again. FCallCount is zeroed before the
// resize so that no old calls are copied into a new ring.
void Library::Reset() {
    for (auto& board : FBoards) {
        board->RestoreDefaults();
    }
    FCount.store(2, std::memory_order_release);
    Guard guard(FLock);
    FFaults.clear();
    FCallCount = 0;
    ResizeRecord(DefaultRecordCapacity);
    FSequence = 0;
    FDropped = 0;
}

// Entries are tried in the order added. One still skipping uses up the call and lets later entries
// see it, but one that fires ends the search, so later entries do not count that call. With nth 3
// and times 2, Skip starts at 2: calls 1 and 2 pass, 3 and 4 fail, then the entry is erased.
std::optional<std::uint32_t> Library::Fault(std::uint32_t op, std::int64_t index) {
    Guard guard(FLock);
    for (auto fault = FFaults.begin(); fault != FFaults.end(); ++fault) {
        if (fault->Op != op || (fault->Board != VOXTREL_SIM_ANY_BOARD && fault->Board != index)) {
            continue;
        }
        if (fault->Skip > 0) {
            --fault->Skip;
            continue;
        }
        const std::uint32_t code = fault->Code;
        // Times of 0 matches neither branch, so that entry keeps firing until cleared.
        if (fault->Times == 1) {
            FFaults.erase(fault);
        } else if (fault->Times > 1) {
            --fault->Times;
        }
        return code;
    }
    return std::nullopt;
}

// nth counts from 1, hence the refusal of 0: nth - 1 would wrap to a huge skip.
std::uint32_t Library::AddFault(std::int64_t index, std::uint32_t op, std::uint32_t nth,
                                std::uint32_t code, std::uint32_t times) {
    if (op < VOXTREL_SIM_OP_BRD_GetHighestBoardIndex || op > VOXTREL_SIM_OP_PIO_DMAPiongControl ||
        nth == 0) {
        return VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    Guard guard(FLock);
    FFaults.push_back(OpFault{index, op, nth - 1, code, times});
    return ERROR_SUCCESS;
}

void Library::ClearFaults() {
    {
        Guard guard(FLock);
        FFaults.clear();
    }
    // Boards hold completion faults of their own, cleared after FLock is released.
    for (auto& board : FBoards) {
        board->ClearCompletionFaults();
    }
}

void Library::Record(VoxtrelSimCall call) {
    call.ThreadId = GetCurrentThreadId();
    Guard guard(FLock);
    // Numbered before the capacity check, so dropped calls use up numbers too and leave gaps in
    // the record.
    call.Sequence = FSequence++;
    // Also keeps the modulo below from dividing by zero.
    if (FCapacity == 0) {
        ++FDropped;
        return;
    }
    if (FCallCount == FCapacity) {
        // Full: the newest takes the oldest's place.
        FCalls[FOldest] = call;
        // With capacity 4 and FOldest 3, slot 3 is overwritten and slot 0 becomes the oldest.
        FOldest = (FOldest + 1) % FCapacity;
        ++FDropped;
        return;
    }
    FCalls[(FOldest + FCallCount) % FCapacity] = call;
    ++FCallCount;
}

std::uint32_t Library::CallCount() {
    Guard guard(FLock);
    return FCallCount;
}

// Index 0 is the oldest kept call. An empty record returns before the modulo, which matters when
// the capacity is 0.
bool Library::GetCall(std::uint32_t index, VoxtrelSimCall& call) {
    Guard guard(FLock);
    if (index >= FCallCount) {
        return false;
    }
    call = FCalls[(FOldest + index) % FCapacity];
    return true;
}

// FSequence runs on, so numbers stay unique across a clear; Reset is what restarts it.
void Library::ClearCalls() {
    Guard guard(FLock);
    FCallCount = 0;
    FOldest = 0;
    FDropped = 0;
}

std::uint64_t Library::CallsDropped() {
    Guard guard(FLock);
    return FDropped;
}

void Library::SetRecordCapacity(std::uint32_t calls) {
    Guard guard(FLock);
    ResizeRecord(calls);
}

void Library::ResizeRecord(std::uint32_t calls) {
    if (calls == FCapacity) {
        return;
    }
    const std::uint32_t kept = std::min(FCallCount, calls);
    // Allocated before any member changes, so a failed allocation leaves the old record intact.
    std::vector<VoxtrelSimCall> ring(calls); // zero-filled: resident from now on
    for (std::uint32_t n = 0; n < kept; ++n) {
        // Skips the oldest calls that no longer fit: with 5 calls and a new capacity of 3, it
        // copies the 3rd to 5th, and FDropped grows by 2.
        ring[n] = FCalls[(FOldest + FCallCount - kept + n) % FCapacity];
    }
    FDropped += FCallCount - kept;
    FCalls.swap(ring);
    FCapacity = calls;
    FOldest = 0;
    FCallCount = kept;
}

std::string FormatCall(const VoxtrelSimCall& call) {
    char text[256];
    const long long index = call.DeviceIndex;
    const auto u = [&call](int i) { return static_cast<unsigned long long>(call.Args[i]); };
    switch (call.Op) {
    case VOXTREL_SIM_OP_BRD_GetHighestBoardIndex:
        std::snprintf(text, sizeof text, "BRD_GetHighestBoardIndex()");
        break;
    case VOXTREL_SIM_OP_BRD_GetNameA:
        std::snprintf(text, sizeof text, "BRD_GetNameA(%lld, %llu)", index, u(0));
        break;
    case VOXTREL_SIM_OP_BRD_Reset:
        std::snprintf(text, sizeof text, "BRD_Reset(%lld)", index);
        break;
    case VOXTREL_SIM_OP_ADC_SetRange1:
        std::snprintf(text, sizeof text, "ADC_SetRange1(%lld, %llu, 0x%llX, %llu)", index, u(0),
                      u(1), u(2));
        break;
    case VOXTREL_SIM_OP_ADC_SetRate:
        // 17 significant digits are enough to read back exactly the same double.
        std::snprintf(text, sizeof text, "ADC_SetRate(%lld, %llu, %.17g)", index, u(0), call.Rate);
        break;
    case VOXTREL_SIM_OP_ADC_GetImmediateScanV:
        std::snprintf(text, sizeof text, "ADC_GetImmediateScanV(%lld, %llu)", index, u(0));
        break;
    case VOXTREL_SIM_OP_PIO_In32:
        std::snprintf(text, sizeof text, "PIO_In32(%lld, %llu)", index, u(0));
        break;
    case VOXTREL_SIM_OP_PIO_Out32:
        std::snprintf(text, sizeof text, "PIO_Out32(%lld, %llu, 0x%llX)", index, u(0), u(1));
        break;
    case VOXTREL_SIM_OP_PIO_PollForIRQ:
        std::snprintf(text, sizeof text, "PIO_PollForIRQ(%lld, %llu)", index, u(0));
        break;
    case VOXTREL_SIM_OP_PIO_GetDeviceHandle:
        std::snprintf(text, sizeof text, "PIO_GetDeviceHandle(%lld)", index);
        break;
    case VOXTREL_SIM_OP_PIO_DMAPiongIn:
        std::snprintf(text, sizeof text, "PIO_DMAPiongIn(%lld, %llu)", index, u(0));
        break;
    case VOXTREL_SIM_OP_PIO_DMAPiongControl: {
        std::string bytes;
        // The bytes are packed into one 64-bit argument, lowest first, so at most 8 can be shown;
        // a larger count would shift past its width. Count 2 with 0x0201 gives [0x01 0x02]. The
        // full count is still printed after the list.
        const unsigned long long count = u(0) < 8 ? u(0) : 8;
        for (unsigned long long i = 0; i < count; ++i) {
            char byte[8];
            std::snprintf(byte, sizeof byte, "%s0x%02llX", i == 0 ? "" : " ",
                          (u(1) >> (8 * i)) & 0xFFu);
            bytes += byte;
        }
        std::snprintf(text, sizeof text, "PIO_DMAPiongControl(%lld, [%s], %llu)", index,
                      bytes.c_str(), u(0));
        break;
    }
    default:
        std::snprintf(text, sizeof text, "?(%lld)", index);
        break;
    }
    return text;
}

std::uint32_t FailedCall(const char* function) noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: not enough memory\n", function);
        return ERROR_NOT_ENOUGH_MEMORY;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: %s\n", function, error.what());
    } catch (...) {
        std::fprintf(stderr, "%s: failed\n", function);
    }
    return ERROR_GEN_FAILURE;
}

bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why) noexcept {
    try {
        const rtl::TPositionalFile file(path, rtl::TPositionalFile::OpenRead);
        std::string content;
        content.resize(static_cast<std::size_t>(file.Status().Size));
        std::size_t done = 0;
        while (true) {
            if (done == content.size()) {
                // It may have grown since.
                content.resize(content.size() + 4096);
            }
            const std::size_t read =
                file.ReadAt(done, content.data() + done, content.size() - done);
            if (read == 0) {
                break;
            }
            done += read;
        }
        content.resize(done);
        bytes = std::move(content);
        return true;
    } catch (const rtl::EStreamError& error) {
        why = error.Reason().empty() ? error.what() : error.Reason();
    } catch (const std::bad_alloc&) {
        why = "not enough memory";
    } catch (...) {
        why = "it cannot be read";
    }
    // "It is not a regular file." as a clause.
    if (!why.empty() && why.back() == '.') {
        why.pop_back();
    }
    if (!why.empty()) {
        why.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(why.front())));
    }
    return false;
}

} // namespace simboard
