// The twelve operations of the board library over the virtual boards.
#include "Library.h"

#include "board/Voxtrel.h"
#include "simboard/VoxtrelSim.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using simboard::Board;
using simboard::Library;

namespace {

// Bounds what ADC_SetRate passes on to a board.
constexpr double MaxRateHz = 1.0e7;

// One call of an operation: looks up a fault for it first and records it
// with its arguments and result at the end.
class Call {
public:
    // The fault is settled here, before an operation checks its arguments or looks for the board.
    // Nothing is recorded on destruction, so each way out of an operation has to go through Done.
    Call(std::uint32_t op, std::int64_t index)
        : FLibrary(Library::Instance()), FFault(FLibrary.Fault(op, index)) {
        FRecord.Op = op;
        FRecord.DeviceIndex = index;
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    Library& Lib() { return FLibrary; }
    bool Faulted() const { return FFault.has_value(); }
    // Only valid after Faulted() has returned true, as there is no value to read otherwise.
    std::uint32_t FaultCode() const { return *FFault; }
    void Arg(int i, std::uint64_t value) { FRecord.Args[i] = value; }
    void Rate(double rate) { FRecord.Rate = rate; }

    // Hands the result back so that an operation can record and return in one statement.
    std::uint32_t Done(std::uint32_t result) {
        FRecord.Result = result;
        FLibrary.Record(FRecord);
        return result;
    }

private:
    // Must stay declared before FFault: members are initialised in this order, and the fault is
    // looked up through this reference.
    Library& FLibrary;
    std::optional<std::uint32_t> FFault;
    // Zeroed, so arguments an operation does not set are recorded as 0.
    VoxtrelSimCall FRecord{};
};

// For the record only: the number tells buffers apart and is not turned back into a pointer.
std::uint64_t Address(const void* pointer) {
    return reinterpret_cast<std::uintptr_t>(pointer);
}

} // namespace

extern "C" {

VOXTREL_API int32_t VOXTREL_CALL BRD_GetHighestBoardIndex(void) try {
    Call call(VOXTREL_SIM_OP_BRD_GetHighestBoardIndex, 0);
    const std::int32_t highest =
        call.Faulted() ? static_cast<std::int32_t>(call.FaultCode()) : call.Lib().BoardCount() - 1;
    call.Done(static_cast<std::uint32_t>(highest));
    return highest;
} catch (...) {
    simboard::FailedCall(__func__);
    return -1;
}

VOXTREL_API uint32_t VOXTREL_CALL BRD_GetNameA(int64_t DeviceIndex, uint32_t BufferSize,
                                               char* Buffer, uint32_t* Length) try {
    Call call(VOXTREL_SIM_OP_BRD_GetNameA, DeviceIndex);
    call.Arg(0, BufferSize);
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    if (Buffer == nullptr || Length == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    }
    const Board::ReportedName given = board->Name();
    const std::string& name = given.Name;
    std::uint32_t reported = given.Length;
    const auto size = static_cast<std::uint32_t>(name.size());
    if (reported == VOXTREL_SIM_TRUE_LENGTH) {
        if (size > BufferSize) {
            *Length = size;
            return call.Done(VOXTREL_SIM_ERROR_NAME_TOO_LONG);
        }
        reported = size;
    }
    const std::uint32_t copied = std::min(size, BufferSize);
    std::memcpy(Buffer, name.data(), copied);
    if (copied < BufferSize) {
        Buffer[copied] = '\0';
    }
    *Length = reported;
    call.Arg(1, reported);
    return call.Done(ERROR_SUCCESS);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL BRD_Reset(int64_t DeviceIndex) try {
    Call call(VOXTREL_SIM_OP_BRD_Reset, DeviceIndex);
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    board->Reset();
    return call.Done(ERROR_SUCCESS);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL ADC_SetRange1(int64_t DeviceIndex, uint32_t Converter,
                                                uint32_t ChannelMask, uint32_t RangeCode) try {
    Call call(VOXTREL_SIM_OP_ADC_SetRange1, DeviceIndex);
    call.Arg(0, Converter);
    call.Arg(1, ChannelMask);
    call.Arg(2, RangeCode);
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    if (Converter > 1 || RangeCode >= simboard::RangeCount) {
        return call.Done(VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    }
    if (RangeCode == simboard::ReservedRange) {
        return call.Done(VOXTREL_SIM_ERROR_RESERVED_RANGE);
    }
    board->SetRanges(Converter, ChannelMask, RangeCode);
    return call.Done(ERROR_SUCCESS);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL ADC_SetRate(int64_t DeviceIndex, uint32_t Converter,
                                              double RateHz) try {
    Call call(VOXTREL_SIM_OP_ADC_SetRate, DeviceIndex);
    call.Arg(0, Converter);
    call.Rate(RateHz);
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    if (Converter != 0) {
        return call.Done(VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    }
    // A rate that is not a positive number stops the conversion clock; one
    // above the board's maximum runs at the maximum. Both are reported.
    std::uint32_t result = ERROR_SUCCESS;
    double rate = RateHz;
    if (!std::isfinite(rate) || rate <= 0.0) {
        rate = 0.0;
        result = VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    } else if (rate > MaxRateHz) {
        rate = MaxRateHz;
        result = VOXTREL_SIM_ERROR_BAD_ARGUMENT;
    }
    board->SetRate(rate);
    return call.Done(result);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL ADC_GetImmediateScanV(int64_t DeviceIndex, double* Volts,
                                                        uint32_t RangeCode) try {
    Call call(VOXTREL_SIM_OP_ADC_GetImmediateScanV, DeviceIndex);
    call.Arg(0, RangeCode);
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    if (RangeCode == simboard::ReservedRange) {
        return call.Done(VOXTREL_SIM_ERROR_RESERVED_RANGE);
    }
    if (Volts == nullptr || RangeCode >= simboard::RangeCount) {
        return call.Done(VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    }
    const Board::ImmediateScan scan = board->NextImmediateScan();
    const double t = call.Lib().Seconds();
    const double scale = simboard::FullScale(RangeCode);
    for (std::uint32_t channel = 0; channel < simboard::ChannelCount; ++channel) {
        const double volts = simboard::SignalVolts(scan.Signals[channel], channel, t, scan.Number);
        Volts[channel] = simboard::Quantise(volts, RangeCode) / 32768.0 * scale;
    }
    return call.Done(ERROR_SUCCESS);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL PIO_In32(int64_t DeviceIndex, uint32_t Offset) try {
    Call call(VOXTREL_SIM_OP_PIO_In32, DeviceIndex);
    call.Arg(0, Offset);
    std::uint32_t value;
    if (call.Faulted()) {
        value = call.FaultCode();
    } else if (Board* board = call.Lib().Find(DeviceIndex); board == nullptr) {
        value = VOXTREL_SIM_NO_BOARD_VALUE;
    } else {
        value = board->ReadRegister(Offset);
    }
    call.Arg(1, value);
    return call.Done(value);
} catch (...) {
    simboard::FailedCall(__func__);
    return VOXTREL_SIM_NO_BOARD_VALUE;
}

VOXTREL_API uint32_t VOXTREL_CALL PIO_Out32(int64_t DeviceIndex, uint32_t Offset,
                                            uint32_t Value) try {
    Call call(VOXTREL_SIM_OP_PIO_Out32, DeviceIndex);
    call.Arg(0, Offset);
    call.Arg(1, Value);
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    board->WriteRegister(Offset, Value);
    return call.Done(ERROR_SUCCESS);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL PIO_PollForIRQ(int64_t DeviceIndex, uint32_t Mask) try {
    Call call(VOXTREL_SIM_OP_PIO_PollForIRQ, DeviceIndex);
    call.Arg(0, Mask);
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    if (call.Lib().Find(DeviceIndex) == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    return call.Done(ERROR_SUCCESS);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL PIO_GetDeviceHandle(int64_t DeviceIndex, HANDLE* Handle) try {
    Call call(VOXTREL_SIM_OP_PIO_GetDeviceHandle, DeviceIndex);
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    if (Handle == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    }
    *Handle = board->Device();
    return call.Done(ERROR_SUCCESS);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL PIO_DMAPiongIn(int64_t DeviceIndex, void* Buffer, uint32_t Size,
                                                 OVERLAPPED* Overlapped) try {
    Call call(VOXTREL_SIM_OP_PIO_DMAPiongIn, DeviceIndex);
    call.Arg(0, Size);
    call.Arg(1, Address(Buffer));
    call.Arg(2, Address(Overlapped));
    std::uint32_t injected = ERROR_IO_PENDING;
    if (call.Faulted()) {
        injected = call.FaultCode();
        if (injected != ERROR_SUCCESS && injected != ERROR_IO_PENDING) {
            return call.Done(injected);
        }
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    if (Buffer == nullptr || Overlapped == nullptr || Size == 0 || Size % 4 != 0) {
        return call.Done(VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    }
    const std::uint32_t result = board->Queue(Buffer, Size, Overlapped);
    return call.Done(result == ERROR_IO_PENDING ? injected : result);
} catch (...) {
    return simboard::FailedCall(__func__);
}

VOXTREL_API uint32_t VOXTREL_CALL PIO_DMAPiongControl(int64_t DeviceIndex, uint8_t* Command,
                                                      uint32_t Count, uint32_t* CountOut) try {
    Call call(VOXTREL_SIM_OP_PIO_DMAPiongControl, DeviceIndex);
    call.Arg(0, Count);
    if (Command != nullptr) {
        std::uint64_t bytes = 0;
        for (std::uint32_t i = 0; i < Count && i < 8; ++i) {
            bytes |= std::uint64_t{Command[i]} << (8 * i);
        }
        call.Arg(1, bytes);
    }
    if (call.Faulted()) {
        return call.Done(call.FaultCode());
    }
    Board* board = call.Lib().Find(DeviceIndex);
    if (board == nullptr) {
        return call.Done(VOXTREL_SIM_ERROR_NO_BOARD);
    }
    if (Command == nullptr || Count == 0) {
        return call.Done(VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    }
    const std::uint32_t result = board->DmaControl(Command, Count);
    if (CountOut != nullptr) {
        *CountOut = Count;
    }
    return call.Done(result);
} catch (...) {
    return simboard::FailedCall(__func__);
}

} // extern "C"
