// Sample words and DMA buffers for the log format tests and benchmark.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

// A valid sample word: converter channel (bits 20-22), gain (16-19), the top
// byte (24-31) and the 16-bit counts.
constexpr std::uint32_t SampleWord(std::uint32_t converterChannel, std::uint32_t counts,
                                   std::uint32_t gain = 0, std::uint32_t topByte = 0) {
    return topByte << 24 | (converterChannel & 7u) << 20 | (gain & 15u) << 16 | (counts & 0xFFFFu);
}

// Little-endian bytes of the words, as the board writes them.
inline std::vector<unsigned char> BufferBytes(const std::vector<std::uint32_t>& words) {
    std::vector<unsigned char> bytes;
    bytes.reserve(words.size() * 4);
    for (const std::uint32_t word : words) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<unsigned char>(word >> shift));
        }
    }
    return bytes;
}

// A buffer of whole 16-channel scans as the two converters deliver them: at
// even positions channels 0..7, at odd positions 8..15. Every channel carries
// a sine of its own amplitude and period plus a little deterministic noise;
// scan numbers go on from firstScan, so consecutive buffers join up.
inline std::vector<std::uint32_t> RealisticWords(std::size_t words, std::size_t firstScan = 0) {
    std::vector<std::uint32_t> result(words);
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(firstScan);
    for (std::size_t i = 0; i < words; ++i) {
        const std::size_t scan = firstScan + i / 16;
        const std::size_t converter = i / 2 % 8;
        const std::size_t channel = converter + (i % 2 == 0 ? 0 : 8);
        const double amplitude = 2000.0 + 1900.0 * static_cast<double>(channel);
        const double phase =
            static_cast<double>(scan) / (50.0 + 13.0 * static_cast<double>(channel));
        noise = noise * 1664525u + 1013904223u;
        const auto counts = static_cast<std::int32_t>(std::lround(amplitude * std::sin(phase))) +
                            static_cast<std::int32_t>(noise >> 28) - 8;
        result[i] = SampleWord(static_cast<std::uint32_t>(converter),
                               static_cast<std::uint32_t>(counts), 0);
    }
    return result;
}
