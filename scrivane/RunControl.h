// The board side of a logging run and the checks of its settings, apart
// from the window that shows them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// DMA control commands, one byte each.
inline const std::string DMA_STOP = std::string(1, '\x10');
inline const std::string DMA_START = std::string(1, '\x11');

// Board registers of a run, by byte offset.
enum : std::uint32_t {
    RegDMABufferSize = 32, // DMA buffer size in units of 8 bytes
    RegStart1 = 64,
    RegStart2 = 60,
    RegStart3 = 56,
};

// Bounds of the DMA buffer size a run takes. The upper bound keeps what a run
// may hold within reach of a 32-bit process: the writer's backlog halts the
// run at 256 buffers (256 MiB), and a text format turns a buffer into up to
// 25 times its size before it is written.
constexpr std::uint32_t MinDMADataSize = 2048;
constexpr std::uint32_t MaxDMADataSize = 1u << 20;

// Sends a DMA control command to the board; returns its error code.
std::uint32_t SendDMAControl(std::int64_t device, const std::string& command);

// Checks a channel count for the mode; raises rtl::Exception with the
// message for the user when the board cannot acquire it.
void CheckChannelCount(std::int32_t count, bool differential);

// Checks the rate per channel as typed; raises rtl::Exception with the
// message for the user unless it is a positive number of hertz.
void CheckRate(double rate, const std::string& typed);

// The control word of a run: channel count and mode.
std::uint16_t ControlWord(std::uint32_t channels, bool differential);

// The run's file-name suffix: the rate in the general number format, the
// range code and "D" for differential inputs ("62500 Hz @ 1").
std::string FileNameSuffix(double rate, std::uint32_t rangeCode, bool differential);

// What the channel count becomes when the differential box takes a new
// state: a new text, or nothing when it stays (including text that is not
// an integer).
std::optional<std::string> ChannelTextForMode(const std::string& text, bool differential);
