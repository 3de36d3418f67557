// The board's registers, control words and DMA commands, and the codes its
// library gives for finished transfers: named once, for the programs and the
// simulated board alike. Registers are 32 bits wide, addressed by byte
// offset, read with PIO_In32 and written with PIO_Out32.
#pragma once

#include <cstdint>

namespace board {

// ---- Registers -------------------------------------------------------------

// DMA buffer size, in units of 8 bytes: the size asked for is written, and
// what reads back is the size the board will use.
constexpr std::uint32_t RegDmaBufferSize = 0x20;
// The conversion clock: ConversionClockOn runs it.
constexpr std::uint32_t RegConversionClock = 0x40;
// The scan set-up: the control word with ScanSetupLoad.
constexpr std::uint32_t RegScanSetup = 0x3C;
// The scan control: the control word with ScanControlRun starts the scans;
// ScanControlStop stops them, whatever the control word was.
constexpr std::uint32_t RegScanControl = 0x38;
// Digital lines: bit n is line n (port A: bits 0-7, port B: bits 8-15). A
// read gives the levels, a write sets what output lines drive.
constexpr std::uint32_t RegDigitalLevels = 0x44;
// Port directions: PortAOutput and PortBOutput; other bits kept as read.
constexpr std::uint32_t RegPortDirections = 0x48;

// ---- Values ----------------------------------------------------------------

// The DMA buffer size a run asks for: 0xF00 units, 30720 bytes.
constexpr std::uint32_t DmaBufferRequest = 0xF00;
// Bytes per unit of RegDmaBufferSize.
constexpr std::uint32_t DmaBufferUnitShift = 3;
constexpr std::uint32_t ConversionClockOn = 0x10;
constexpr std::uint32_t ConversionClockOff = 0;
constexpr std::uint32_t ScanSetupLoad = 0x20000;
constexpr std::uint32_t ScanControlRun = 0x30000;
constexpr std::uint32_t ScanControlStop = 0xFCEE;
// The bits of RegScanControl that start the scans (ScanControlRun).
constexpr std::uint32_t ScanControlModeShift = 16;
constexpr std::uint32_t ScanControlModeMask = 3;
constexpr std::uint32_t PortAOutput = 1;
constexpr std::uint32_t PortBOutput = 2;

// The control word of a scan: the channel count (even, 2 to 16; 2 to 8
// differential) and the input mode. Its low bit is the start bit, shown to
// the user set ("start") and cleared ("stop").
constexpr std::uint32_t ScanWordSingleEnded = 0x8CEE;
constexpr std::uint32_t ScanWordDifferential = 0x84EE;
constexpr std::uint32_t ScanWordStartBit = 1;
// Set in every control word; clear in what the stop writes.
constexpr std::uint32_t ScanWordValid = 0x8000;
// Set in a single-ended control word, clear in a differential one.
constexpr std::uint32_t ScanWordSingleEndedBit = 0x800;
// The channel pairs less one, at bit 12 (single-ended, 3 bits) or bit 13
// (differential, 2 bits).
constexpr std::uint32_t ScanWordPairsShiftSingleEnded = 12;
constexpr std::uint32_t ScanWordPairsShiftDifferential = 13;

constexpr std::uint16_t ControlWord(std::uint32_t channels, bool differential) {
    const std::uint32_t pairs = channels / 2 - 1;
    const std::uint32_t word =
        differential ? (ScanWordDifferential | (pairs << ScanWordPairsShiftDifferential))
                     : (ScanWordSingleEnded | (pairs << ScanWordPairsShiftSingleEnded));
    return static_cast<std::uint16_t>(word);
}

// What a control word selects.
struct TScanLayout {
    std::uint32_t Channels = 16;
    bool Differential = false;
};
constexpr TScanLayout LayoutOfControlWord(std::uint32_t word) {
    const bool differential = (word & ScanWordSingleEndedBit) == 0;
    const std::uint32_t pairs = differential ? ((word >> ScanWordPairsShiftDifferential) & 3u)
                                             : ((word >> ScanWordPairsShiftSingleEnded) & 7u);
    return TScanLayout{2 * (pairs + 1), differential};
}

// ---- DMA -------------------------------------------------------------------

// Command bytes of PIO_DMAPiongControl.
constexpr std::uint8_t DmaStopCommand = 0x10;
constexpr std::uint8_t DmaStartCommand = 0x11;

// Codes of a finished transfer that still mean a good transfer: the library
// reports a transfer that ended early (18) or in parts (757) this way.
constexpr std::uint32_t TransferEndedEarly = 18;
constexpr std::uint32_t TransferEndedInParts = 757;
constexpr bool IsGoodTransfer(std::uint32_t code) {
    return code == 0 || code == TransferEndedEarly || code == TransferEndedInParts;
}
// What some boards answer to a DMA stop while DMA is not running.
constexpr std::uint32_t DmaIdleStopCode = 1229;

} // namespace board
