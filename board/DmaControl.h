// The board's DMA control commands and the wrapper that sends them.
#pragma once

#include "board/BoardRegisters.h"
#include "board/Voxtrel.h"

#include <cstdint>
#include <string>
#include <vector>

// DMA control commands, one byte each.
inline const std::string DMA_STOP = std::string(1, static_cast<char>(board::DmaStopCommand));
inline const std::string DMA_START = std::string(1, static_cast<char>(board::DmaStartCommand));

// Sends a DMA control command to the board; returns its error code.
inline std::uint32_t SendDMAControl(std::int64_t device, const std::string& command) {
    // The library may rewrite the bytes and their count; it gets a private
    // copy, and the reply is dropped.
    std::vector<std::uint8_t> copy(command.begin(), command.end());
    auto length = static_cast<std::uint32_t>(copy.size());
    return PIO_DMAPiongControl(device, copy.data(), static_cast<std::uint32_t>(copy.size()),
                               &length);
}
