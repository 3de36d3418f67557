// A plain, line-by-line implementation of the text log formats: std::string
// lines, rtl::FormatFixed (or bare snprintf) for every volts value. Slow on
// purpose; the tests compare the fast converter with it and the benchmark
// measures against it.
#pragma once

#include "formats/LogFormats.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum class TPlainVolts {
    FormatFixed, // rtl::FormatFixed: exact halves away from zero, the process-wide separator
    Snprintf     // snprintf "%8.5f" and the process-wide separator; halves as the C library rounds
};

class TPlainLogConverter {
public:
    TPlainLogConverter(std::uint8_t format, std::uint32_t rangeCode,
                       TPlainVolts volts = TPlainVolts::FormatFixed);
    void ConvertBuffer(const void* buffer, std::size_t bytes, std::string& out);

    std::int64_t RowNo = 0;
    std::int32_t PrevCh1 = NoChannel;
    std::int32_t PrevCh2 = NoChannel;

private:
    std::string Volts(std::int32_t counts) const;
    bool RowHasData() const;
    void FlushRow();
    void AddInvalidRow(std::uint32_t word);
    void SingleCSVLine(std::uint32_t word, std::size_t wordIndex);
    void AllCSVWord(std::uint32_t word, std::size_t wordIndex);
    void ClearAllLine(std::uint32_t word, std::size_t wordIndex);

    std::uint8_t FFormat;
    std::uint32_t FRangeCode;
    TPlainVolts FVolts;
    std::array<std::int32_t, 16> FRowSlots;
    std::vector<std::string> FLines;
};
