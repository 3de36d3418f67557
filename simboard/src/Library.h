// The library's process-wide state: the boards, injected faults and the
// record of calls.
#pragma once

#include "Board.h"
#include "Sync.h"
#include "simboard/VoxtrelSim.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace simboard {

class Library {
public:
    // The one instance, made at first use (reading VOXTREL_SIM) and ended
    // when the library is unloaded (stopping every engine thread).
    static Library& Instance();

    Library();
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // The board at an index, or null when the index has no board.
    Board* Find(std::int64_t index);
    // Any of the VOXTREL_SIM_MAX_BOARDS boards, present or not.
    Board& At(std::uint32_t index) { return *FBoards[index]; }
    std::int32_t BoardCount() const { return FCount.load(std::memory_order_acquire); }
    std::uint32_t SetBoardCount(std::int32_t count);

    void Reset();

    // Seconds since the library was loaded: the time of immediate scans.
    double Seconds() const;

    // Faults: the code an operation's call is to return, if one falls due.
    std::optional<std::uint32_t> Fault(std::uint32_t op, std::int64_t index);
    std::uint32_t AddFault(std::int64_t index, std::uint32_t op, std::uint32_t nth,
                           std::uint32_t code, std::uint32_t times);
    void ClearFaults();

    // The call record.
    void Record(VoxtrelSimCall call);
    std::uint32_t CallCount();
    bool GetCall(std::uint32_t index, VoxtrelSimCall& call);
    void ClearCalls();
    std::uint64_t CallsDropped();
    void SetRecordCapacity(std::uint32_t calls);

private:
    struct OpFault {
        std::int64_t Board;
        std::uint32_t Op;
        std::uint32_t Skip; // matching calls to let through first
        std::uint32_t Code;
        std::uint32_t Times; // calls left to fail; 0: every call
    };

    const std::int64_t FStart = Now();
    std::array<std::unique_ptr<Board>, VOXTREL_SIM_MAX_BOARDS> FBoards;
    std::atomic<std::int32_t> FCount{2};

    Lock FLock; // faults and record
    std::vector<OpFault> FFaults;
    // The call record: a ring of FCapacity calls, FCallCount of them kept from
    // FOldest on. Made whole (and zero-filled) when its capacity is set, so
    // that recording never allocates and a long run's memory stays flat.
    std::vector<VoxtrelSimCall> FCalls;
    std::uint32_t FCapacity = 0;
    std::uint32_t FOldest = 0;
    std::uint32_t FCallCount = 0;
    std::uint64_t FSequence = 0;
    std::uint64_t FDropped = 0;
    // Sets the capacity, keeping the newest calls (FLock held).
    void ResizeRecord(std::uint32_t calls);
};

// The text form of a recorded call.
std::string FormatCall(const VoxtrelSimCall& call);

// For the handler of an exported function (catch (...)), which no exception
// may leave: writes a line naming the function and the failure on stderr
// and returns the code the function fails with, ERROR_NOT_ENOUGH_MEMORY when
// memory ran out, else ERROR_GEN_FAILURE.
std::uint32_t FailedCall(const char* function) noexcept;

// The whole content of a regular file into bytes; false, with the reason in
// why ("it is not a regular file"), when the file cannot be read. A folder,
// a FIFO or a device is refused at once, never read or waited on.
bool ReadWholeFile(const std::string& path, std::string& bytes, std::string& why) noexcept;

// Applies settings text (VOXTREL_SIM syntax) to a library; nothing is
// changed when the text has an error. Errors go to stderr with the origin
// named, the first also into *firstError.
std::uint32_t Configure(Library& library, const std::string& text, const char* origin,
                        std::string* firstError);

} // namespace simboard
