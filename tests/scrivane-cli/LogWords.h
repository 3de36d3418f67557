// Sample words and raw log files for the companion's tests.
#pragma once

#include "simboard/Pattern.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Words of the pattern source for a run of `channels` channels, from word
// `first` of the run on, in the given range (the gain bits).
inline std::vector<std::uint32_t> PatternWords(std::uint32_t channels, std::size_t count,
                                               std::size_t first = 0, std::uint32_t range = 1) {
    std::vector<std::uint32_t> words(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t position = first + i;
        const auto slot = static_cast<std::uint32_t>(position % channels);
        words[i] = voxtrelsim::MakeWord(
            voxtrelsim::ConverterChannelOfSlot(slot), range,
            voxtrelsim::PatternCounts(position / channels, voxtrelsim::ChannelOfSlot(slot)), false);
    }
    return words;
}

// The words as the board writes them: 32-bit little-endian.
inline std::string LogBytes(const std::vector<std::uint32_t>& words) {
    std::string bytes;
    bytes.reserve(4 * words.size());
    for (const std::uint32_t word : words) {
        for (unsigned shift = 0; shift < 32; shift += 8) {
            bytes.push_back(static_cast<char>(word >> shift));
        }
    }
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
