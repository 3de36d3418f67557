// Boards, names, registers, digital lines, immediate scans, the call record
// and fault injection.
#include "SimBoard.h"

#include "platform/kernel.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

using testing::ElementsAre;

namespace {

// Calls the simulated driver functions as a program would and checks their return codes, the
// values read back and the record of calls. The VoxtrelSim_ functions first arrange the state,
// such as board count, signals or faults, and the BRD_, ADC_ and PIO_ functions then act on it.
// That state outlives a single test, so the SimBoardTest fixture resets it before and after each
// one. Name fetches a board's name for several tests and gives an empty string when the call
// fails.
std::string Name(std::int64_t index, std::uint32_t* result = nullptr) {
    std::array<char, 260> buffer{};
    std::uint32_t length = 260;
    const std::uint32_t code = BRD_GetNameA(index, 260, buffer.data(), &length);
    if (result != nullptr) {
        *result = code;
    }
    // The reported length is used as it is, so it must not exceed the 260 bytes of the buffer; the
    // test that forces a length of 4000 calls BRD_GetNameA itself.
    return code == 0 ? std::string(buffer.data(), length) : std::string();
}

} // namespace

TEST_F(SimBoardTest, TwoNamedBoardsByDefault) {
    EXPECT_EQ(BRD_GetHighestBoardIndex(), 1);
    EXPECT_EQ(Name(0), "Simulated DAQ board 0");
    EXPECT_EQ(Name(1), "Simulated DAQ board 1");
}

TEST_F(SimBoardTest, IndexWithoutBoardGetsTheDocumentedCodes) {
    double volts[16] = {};
    HANDLE handle = nullptr;
    std::uint8_t command = 0x11;
    std::uint32_t count = 1;
    OVERLAPPED overlapped{};
    std::uint32_t buffer[8] = {};
    char name[260] = {};
    std::uint32_t length = 260;
    // With two boards, 2 is the first index past the end. The low 32 bits of 1 << 40 are zero, so
    // an index cut to 32 bits would wrongly reach board 0.
    for (const std::int64_t index : {std::int64_t{-1}, std::int64_t{2}, std::int64_t{1} << 40}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(BRD_GetNameA(index, 260, name, &length), VOXTREL_SIM_ERROR_NO_BOARD);
        EXPECT_EQ(BRD_Reset(index), VOXTREL_SIM_ERROR_NO_BOARD);
        EXPECT_EQ(ADC_SetRange1(index, 0, ~0u, 1), VOXTREL_SIM_ERROR_NO_BOARD);
        EXPECT_EQ(ADC_SetRate(index, 0, 1000.0), VOXTREL_SIM_ERROR_NO_BOARD);
        EXPECT_EQ(ADC_GetImmediateScanV(index, volts, 1), VOXTREL_SIM_ERROR_NO_BOARD);
        // A read returns the register's value instead of a code, so a missing board shows as a
        // special value.
        EXPECT_EQ(PIO_In32(index, 68), VOXTREL_SIM_NO_BOARD_VALUE);
        EXPECT_EQ(PIO_Out32(index, 68, 0), VOXTREL_SIM_ERROR_NO_BOARD);
        EXPECT_EQ(PIO_PollForIRQ(index, 0), VOXTREL_SIM_ERROR_NO_BOARD);
        EXPECT_EQ(PIO_GetDeviceHandle(index, &handle), VOXTREL_SIM_ERROR_NO_BOARD);
        EXPECT_EQ(PIO_DMAPiongIn(index, buffer, sizeof buffer, &overlapped),
                  VOXTREL_SIM_ERROR_NO_BOARD);
        EXPECT_EQ(PIO_DMAPiongControl(index, &command, 1, &count), VOXTREL_SIM_ERROR_NO_BOARD);
    }
}

TEST_F(SimBoardTest, BoardCountAndNamesAreConfigurable) {
    ASSERT_EQ(VoxtrelSim_SetBoardCount(12), 0u);
    // The length counts bytes: five letters, a space, the byte 0x97, a space and three letters
    // make 11. The space after \x97 also ends the hex escape.
    ASSERT_EQ(VoxtrelSim_SetBoardName(11, "Bench \x97 rig", 11), 0u);
    EXPECT_EQ(BRD_GetHighestBoardIndex(), 11);
    EXPECT_EQ(Name(11), "Bench \x97 rig");
    ASSERT_EQ(VoxtrelSim_SetBoardCount(0), 0u);
    EXPECT_EQ(BRD_GetHighestBoardIndex(), -1);
    EXPECT_EQ(VoxtrelSim_SetBoardCount(VOXTREL_SIM_MAX_BOARDS + 1), VOXTREL_SIM_ERROR_BAD_ARGUMENT);
}

TEST_F(SimBoardTest, NameLongerThanTheBufferFailsUnlessALengthIsForced) {
    const std::string longName(300, 'N');
    ASSERT_EQ(VoxtrelSim_SetBoardName(0, longName.data(), 300), 0u);
    std::array<char, 260> buffer{};
    std::uint32_t length = 260;
    EXPECT_EQ(BRD_GetNameA(0, 260, buffer.data(), &length), VOXTREL_SIM_ERROR_NAME_TOO_LONG);
    // The failed call still reports the full length of the name, not the size of the buffer.
    EXPECT_EQ(length, 300u);

    ASSERT_EQ(VoxtrelSim_SetBoardName(0, "Short", 5), 0u);
    // Only the reported length changes: the buffer still receives "Short" with its terminator,
    // while the caller is told 4000.
    ASSERT_EQ(VoxtrelSim_SetNameLength(0, 4000), 0u);
    // The failed call above left 300 here.
    length = 260;
    EXPECT_EQ(BRD_GetNameA(0, 260, buffer.data(), &length), 0u);
    EXPECT_EQ(length, 4000u);
    EXPECT_STREQ(buffer.data(), "Short");
}

TEST_F(SimBoardTest, RegisterThirtyTwoEchoesUnlessConfigured) {
    PIO_Out32(0, 32, 0xF00);
    EXPECT_EQ(PIO_In32(0, 32), 0xF00u);
    ASSERT_EQ(VoxtrelSim_SetRegister32ReadBack(0, 255), 0u);
    PIO_Out32(0, 32, 0xF00);
    EXPECT_EQ(PIO_In32(0, 32), 255u);
    EXPECT_EQ(PIO_In32(1, 32), 0u) << "board 1 was never written";
}

TEST_F(SimBoardTest, ResetClearsRegistersButKeepsSettings) {
    // The read-back value is a setting of the simulation, not register content, so BRD_Reset
    // leaves it at 100 while registers 60 and 72 go back to 0.
    VoxtrelSim_SetRegister32ReadBack(0, 100);
    PIO_Out32(0, 60, 0x2FCEE);
    PIO_Out32(0, 72, 3);
    BRD_Reset(0);
    EXPECT_EQ(PIO_In32(0, 60), 0u);
    EXPECT_EQ(PIO_In32(0, 72), 0u);
    EXPECT_EQ(PIO_In32(0, 32), 100u);
}

TEST_F(SimBoardTest, DigitalLines) {
    struct Case {
        const char* what;
        // Bit 0 makes port A, the low byte, an output; bit 1 does the same for port B, the byte
        // above it.
        std::uint32_t direction;
        std::uint32_t written;
        bool loopback;
        // The mask picks the lines that get an external level; an input outside it reads high. A
        // driven port ignores both: with direction 1, 0x0001 written and levels 0x0F0F, B reads
        // 0x0F and A keeps 0x01, giving 0x0F01.
        std::uint32_t mask, levels;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {"inputs read high", 0, 0x0000, false, 0, 0, 0xFFFF},
        {"port A drives", 1, 0x1234, false, 0, 0, 0xFF34},
        {"both drive", 3, 0xA55A, false, 0, 0, 0xA55A},
        {"port B drives", 2, 0x1234, false, 0, 0, 0x12FF},
        {"loop-back: B reads A's output", 1, 0x00C3, true, 0, 0, 0xC3C3},
        {"loop-back: B reads A's input", 0, 0x0000, true, 0x00FF, 0x0011, 0x1111},
        {"external levels on inputs only", 1, 0x0001, false, 0xFFFF, 0x0F0F, 0x0F01},
        {"upper bits read back as written", 3, 0xABCD1234, false, 0, 0, 0xABCD1234},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fixture resets only around the whole test, so each case goes back to the defaults
        // itself.
        VoxtrelSim_Reset();
        VoxtrelSim_SetLoopback(0, c.loopback ? 1 : 0);
        VoxtrelSim_SetExternalLevels(0, c.mask, c.levels);
        PIO_Out32(0, 72, c.direction);
        PIO_Out32(0, 68, c.written);
        EXPECT_EQ(PIO_In32(0, 68), c.expected);
        EXPECT_EQ(PIO_In32(0, 72), c.direction);
    }
}

TEST_F(SimBoardTest, DigitalScriptDrivesInputs) {
    const std::uint32_t levels[] = {0x0100, 0x0200};
    const std::uint32_t durations[] = {1000000, 1};
    ASSERT_EQ(VoxtrelSim_SetDigitalScript(0, 0xFF00, levels, durations, 2), 0u);
    // The script's first level sets the masked high byte to 0x01 and the unmasked low byte stays
    // high. The long first duration keeps the second level, 0x0200, from being due at this read.
    EXPECT_EQ(PIO_In32(0, 68), 0x01FFu);
    ASSERT_EQ(VoxtrelSim_SetDigitalScript(0, 0, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(PIO_In32(0, 68), 0xFFFFu);
}

TEST_F(SimBoardTest, ImmediateScanQuantisesAndSaturatesPerRange) {
    // Silences the default signals, so that channel 15, which is not set below, reads exactly 0.
    VoxtrelSim_SetDC(0, VOXTREL_SIM_ALL_CHANNELS, 0.0);
    VoxtrelSim_SetDC(0, 0, 1.25);
    VoxtrelSim_SetDC(0, 1, -7.0);
    VoxtrelSim_SetDC(0, 2, 7.0);
    VoxtrelSim_SetDC(0, 3, 0.0001);
    double volts[16] = {};
    ASSERT_EQ(ADC_GetImmediateScanV(0, volts, 1), 0u);
    EXPECT_DOUBLE_EQ(volts[0], 1.25);
    EXPECT_DOUBLE_EQ(volts[1], -5.0);                  // saturated at -32768 counts
    EXPECT_DOUBLE_EQ(volts[2], 32767.0 / 32768.0 * 5); // saturated at 32767 counts
    // 0.0001 V is 0.655 counts at 5 V full scale, which rounds to 1 count, about 0.00015 V.
    EXPECT_DOUBLE_EQ(volts[3], std::round(0.0001 / 5 * 32768) / 32768 * 5);
    EXPECT_DOUBLE_EQ(volts[15], 0.0);

    // 7 V in every range: saturated where the full scale is smaller.
    const double scales[] = {12, 5, 2.5, 1.25, 0.625, 0.3125, 0, 10};
    // Range 6 is left out because it is reserved: its scale of 0 in the table would be a divisor
    // here.
    for (std::uint32_t range : {0u, 1u, 2u, 3u, 4u, 5u, 7u}) {
        SCOPED_TRACE(range);
        const double scale = scales[range];
        // Only the upper limit matters for a positive voltage. At 12 V full scale, 7 V gives 19115
        // counts; at 5 V it would give 45875 and is held at 32767.
        const double counts = std::min(std::round(7.0 / scale * 32768), 32767.0);
        ASSERT_EQ(ADC_GetImmediateScanV(0, volts, range), 0u);
        EXPECT_DOUBLE_EQ(volts[2], counts / 32768 * scale);
    }
    EXPECT_EQ(ADC_GetImmediateScanV(0, volts, 6), VOXTREL_SIM_ERROR_RESERVED_RANGE);
    EXPECT_EQ(ADC_GetImmediateScanV(0, volts, 8), VOXTREL_SIM_ERROR_BAD_ARGUMENT);
}

TEST_F(SimBoardTest, DefaultSignalsAreDistinctAndMove) {
    // Sines of different amplitude, frequency and phase: two of them may
    // cross, and so read the same, at one instant, never at every one.
    double first[16] = {};
    double later[16] = {};
    ASSERT_EQ(ADC_GetImmediateScanV(0, first, 1), 0u);
    bool moved = false;
    bool differsFromFirstChannel[16] = {};
    // Whether every channel has differed from the first one in some scan.
    const auto noteDifferences = [&](const double(&volts)[16]) {
        bool all = true;
        for (int k = 1; k < 16; ++k) {
            differsFromFirstChannel[k] = differsFromFirstChannel[k] || volts[k] != volts[0];
            all = all && differsFromFirstChannel[k];
        }
        return all;
    };
    bool distinct = noteDifferences(first);
    for (int attempt = 0; attempt < 200 && !(moved && distinct); ++attempt) {
        Sleep(5);
        ASSERT_EQ(ADC_GetImmediateScanV(0, later, 1), 0u);
        for (int k = 0; k < 16; ++k) {
            moved = moved || later[k] != first[k];
        }
        distinct = noteDifferences(later);
    }
    EXPECT_TRUE(moved);
    for (int k = 1; k < 16; ++k) {
        EXPECT_TRUE(differsFromFirstChannel[k]) << k;
    }
}

TEST_F(SimBoardTest, RateAndRangeArgumentsNeverHang) {
    for (const double rate :
         {0.0, -5.0, double{NAN}, double{INFINITY}, -double{INFINITY}, 1e300, 1e-300}) {
        SCOPED_TRACE(rate);
        const std::uint32_t code = ADC_SetRate(0, 0, rate);
        // Either code will do, since the point is that the call returns at all for such rates.
        EXPECT_TRUE(code == 0 || code == VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    }
    EXPECT_EQ(ADC_SetRate(0, 0, 62500.0), 0u);
    EXPECT_EQ(ADC_SetRange1(0, 0, ~0u, 6), VOXTREL_SIM_ERROR_RESERVED_RANGE);
    // Range 1 is valid, so it is the second argument, 2, that is refused; the next call passes
    // with 1 there.
    EXPECT_EQ(ADC_SetRange1(0, 2, ~0u, 1), VOXTREL_SIM_ERROR_BAD_ARGUMENT);
    EXPECT_EQ(ADC_SetRange1(0, 1, ~0u, 7), 0u);
}

TEST_F(SimBoardTest, CallRecordKeepsArgumentsAndIndex) {
    std::uint8_t stop = 0x10;
    std::uint32_t count = 1;
    BRD_Reset(-1);
    PIO_Out32(0, 32, 0xF00);
    PIO_In32(0, 32);
    ADC_SetRange1(1, 0, 0xFFFFFFFF, 1);
    ADC_SetRate(0, 0, 62500.0);
    PIO_PollForIRQ(0, 0);
    // The low 32 bits of 1 << 33 are zero, so the recorded index shows that the full 64 bits were
    // kept.
    PIO_DMAPiongControl(std::int64_t{1} << 33, &stop, 1, &count);
    EXPECT_THAT(voxtrelsim::CallTexts(),
                ElementsAre("BRD_Reset(-1)", "PIO_Out32(0, 32, 0xF00)", "PIO_In32(0, 32)",
                            "ADC_SetRange1(1, 0, 0xFFFFFFFF, 1)", "ADC_SetRate(0, 0, 62500)",
                            "PIO_PollForIRQ(0, 0)", "PIO_DMAPiongControl(8589934592, [0x10], 1)"));
    const auto calls = voxtrelsim::Calls();
    EXPECT_EQ(calls[2].Args[1], 0xF00u) << "the value read";
    // Refused calls are recorded too, with the code they returned.
    EXPECT_EQ(calls[0].Result, VOXTREL_SIM_ERROR_NO_BOARD);
    EXPECT_EQ(calls[6].DeviceIndex, std::int64_t{1} << 33);
    VoxtrelSim_ClearCalls();
    EXPECT_EQ(VoxtrelSim_CallCount(), 0u);
}

TEST_F(SimBoardTest, CallRecordDropsTheOldestBeyondItsCapacity) {
    VoxtrelSim_SetRecordCapacity(3);
    for (std::uint32_t i = 0; i < 5; ++i) {
        PIO_Out32(0, 4 * i, i);
    }
    EXPECT_THAT(
        voxtrelsim::CallTexts(),
        ElementsAre("PIO_Out32(0, 8, 0x2)", "PIO_Out32(0, 12, 0x3)", "PIO_Out32(0, 16, 0x4)"));
    // Five writes into three places push out the first two.
    EXPECT_EQ(VoxtrelSim_CallsDropped(), 2u);
    // Round its end more than once; a smaller capacity keeps the newest, a
    // larger one all that are kept.
    for (std::uint32_t i = 5; i < 12; ++i) {
        PIO_Out32(0, 4 * i, i);
    }
    EXPECT_THAT(
        voxtrelsim::CallTexts(),
        ElementsAre("PIO_Out32(0, 36, 0x9)", "PIO_Out32(0, 40, 0xA)", "PIO_Out32(0, 44, 0xB)"));
    VoxtrelSim_SetRecordCapacity(2);
    // Growing does not bring back what shrinking to 2 dropped: writes 10 and 11 remain, and the
    // next one joins them.
    VoxtrelSim_SetRecordCapacity(5);
    PIO_Out32(0, 48, 12);
    EXPECT_THAT(
        voxtrelsim::CallTexts(),
        ElementsAre("PIO_Out32(0, 40, 0xA)", "PIO_Out32(0, 44, 0xB)", "PIO_Out32(0, 48, 0xC)"));
    // Of 13 writes, 3 are still kept.
    EXPECT_EQ(VoxtrelSim_CallsDropped(), 10u);
}

TEST_F(SimBoardTest, FaultOnTheNthCallOfOneBoard) {
    // The fault waits for the second PIO_In32 on board 1 and strikes once. Neither the write to
    // board 1 nor the read from board 0 counts towards it.
    ASSERT_EQ(VoxtrelSim_InjectFault(1, VOXTREL_SIM_OP_PIO_In32, 2, 0xDEAD, 1), 0u);
    PIO_Out32(1, 72, 3);
    EXPECT_EQ(PIO_In32(0, 72), 0u) << "other boards do not count";
    EXPECT_EQ(PIO_In32(1, 72), 3u);
    EXPECT_EQ(PIO_In32(1, 72), 0xDEADu);
    EXPECT_EQ(PIO_In32(1, 72), 3u) << "once only";
}

TEST_F(SimBoardTest, FaultsForEveryCallAndEveryBoard) {
    // A final 0 makes the fault repeat on each matching call, where the 1 used elsewhere ends it
    // after one.
    ASSERT_EQ(VoxtrelSim_InjectFault(VOXTREL_SIM_ANY_BOARD, VOXTREL_SIM_OP_BRD_GetNameA, 1,
                                     0x80000001u, 0),
              0u);
    std::uint32_t result = 0;
    Name(0, &result);
    EXPECT_EQ(result, 0x80000001u);
    // The fault comes before the check of the index, so even -1 gets the injected code instead of
    // the one for a missing board.
    Name(-1, &result);
    EXPECT_EQ(result, 0x80000001u);
    ASSERT_EQ(VoxtrelSim_InjectFault(VOXTREL_SIM_ANY_BOARD, VOXTREL_SIM_OP_BRD_GetHighestBoardIndex,
                                     1, 9, 1),
              0u);
    EXPECT_EQ(BRD_GetHighestBoardIndex(), 9);
    VoxtrelSim_ClearFaults();
    EXPECT_EQ(Name(0), "Simulated DAQ board 0");
}

TEST_F(SimBoardTest, FaultedCallDoesNothingElse) {
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_Out32, 1, 31, 1);
    EXPECT_EQ(PIO_Out32(0, 72, 3), 31u);
    // The register still holds 0, so the faulted write never reached it.
    EXPECT_EQ(PIO_In32(0, 72), 0u);
}
