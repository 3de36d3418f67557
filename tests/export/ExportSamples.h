// Raw logs for the export tests: random counts in the channel sequence of a
// run, with invalid words, breaks, short transfers and cuts where asked; and
// rows of scans as a log's reading gives them, with missing samples, for
// the writers alone.
#pragma once

#include "export/ScanAssembler.h"
#include "formats/LogFormats.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

struct TSampleLog {
    std::string Name;       // the raw log's name, as the logger names it
    std::uint32_t Channels; // even, 2 to 16
    std::uint32_t RangeCode;
    std::uint32_t BufferSize;
    std::string Bytes; // the raw log
};

// What to put into a sample log.
struct TSampleLogPlan {
    std::string Name;
    std::uint32_t Channels = 16;
    std::uint32_t RangeCode = 1;
    std::uint32_t BufferSize = 2080; // 520 words: 32.5 scans of 16 channels
    std::size_t Buffers = 8;
    std::uint32_t InvalidEvery = 0; // about one word in this many is invalid (0: none)
    std::size_t DropWord = 0;       // a word left out (a break) at this place (0: none)
    std::size_t ShortBuffer = 0;    // this buffer (from 1) ends in zero fill (0: none)
    std::size_t CutBytes = 0;       // this many bytes cut off the end
    unsigned Seed = 1;
};

inline TSampleLog MakeSampleLog(const TSampleLogPlan& plan) {
    std::mt19937 random(plan.Seed);
    const std::size_t perBuffer = plan.BufferSize / 4;
    std::vector<std::uint32_t> words;
    for (std::size_t i = 0; words.size() < plan.Buffers * perBuffer + 1; ++i) {
        const auto slot = static_cast<std::uint32_t>(i % plan.Channels);
        // Now and then the extremes, else any count.
        const std::uint32_t pick = random() % 64;
        const std::uint32_t counts = pick == 0 ? 0x8000u : pick == 1 ? 0x7FFFu : random() & 0xFFFFu;
        std::uint32_t word = (slot / 2) << 20 | plan.RangeCode << 16 | counts;
        if (plan.InvalidEvery != 0 && random() % plan.InvalidEvery == 0) {
            word |= 0x80000000u;
        }
        if (plan.DropWord == 0 || i != plan.DropWord) {
            words.push_back(word);
        }
    }
    words.resize(plan.Buffers * perBuffer);
    if (plan.ShortBuffer != 0) {
        // The transfer delivered a third of the buffer; the rest stays zero.
        const std::size_t start = (plan.ShortBuffer - 1) * perBuffer;
        std::fill(words.begin() + static_cast<std::ptrdiff_t>(start + perBuffer / 3),
                  words.begin() + static_cast<std::ptrdiff_t>(start + perBuffer), 0u);
    }
    TSampleLog log{plan.Name, plan.Channels, plan.RangeCode, plan.BufferSize, {}};
    log.Bytes.resize(4 * words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        for (unsigned b = 0; b < 4; ++b) {
            log.Bytes[4 * i + b] = static_cast<char>(words[i] >> (8 * b));
        }
    }
    log.Bytes.resize(log.Bytes.size() - plan.CutBytes);
    return log;
}

// The logger's all-channel CSV of a log, '.' as the decimal separator: its
// converter, buffer by buffer, the last partial buffer as a buffer of its
// whole words.
inline std::string AllChannelCSV(const TSampleLog& log) {
    TLogConverter converter(lfAllCSV, log.RangeCode, '.');
    std::string text = LogHeaderLine(lfAllCSV);
    const std::size_t wordBytes = log.Bytes.size() & ~std::size_t{3};
    for (std::size_t at = 0; at < wordBytes; at += log.BufferSize) {
        converter.ConvertBuffer(log.Bytes.data() + at,
                                std::min<std::size_t>(log.BufferSize, wordBytes - at), text);
    }
    return text;
}

// The sample logs of the tests: random counts in the run's channel sequence,
// invalid words, a break, a short transfer, a cut inside a buffer and inside
// a word, a range without a scale.
struct TSampleCase {
    const char* Base; // file name without its ending
    TSampleLogPlan Plan;
    bool Volts;   // also the float32 volts of .npy and .npz
    bool Chunked; // also a .sr of many chunks
};

inline std::vector<TSampleCase> SampleCases() {
    std::vector<TSampleCase> cases;
    TSampleLogPlan random16;
    random16.Name = "20261216_030502 62500 Hz @ 1 Raw.bin";
    random16.Buffers = 30;
    random16.InvalidEvery = 150;
    cases.push_back({"random16", random16, true, false});

    // A decimal comma in the rate, as the logger names a log in such a
    // locale; a break and a short transfer.
    TSampleLogPlan faults6;
    faults6.Name = "20261216_040000 1000,5 Hz @ 0 Raw.bin";
    faults6.Channels = 6;
    faults6.RangeCode = 0;
    faults6.BufferSize = 4096;
    faults6.Buffers = 12;
    faults6.InvalidEvery = 300;
    faults6.DropWord = 2500;
    faults6.ShortBuffer = 9;
    faults6.Seed = 2;
    cases.push_back({"faults6", faults6, false, true});

    // Cut inside a buffer and inside a word.
    TSampleLogPlan cut4;
    cut4.Name = "20261216_050000 250000 Hz @ 4 Raw.bin";
    cut4.Channels = 4;
    cut4.RangeCode = 4;
    cut4.Buffers = 10;
    cut4.InvalidEvery = 97;
    cut4.CutBytes = 2080 / 2 + 2;
    cut4.Seed = 3;
    cases.push_back({"cut4", cut4, true, false});

    // A range without a scale: every value is 666 V.
    TSampleLogPlan reserved2;
    reserved2.Name = "20261216_060000 10 Hz @ 6 Raw.bin";
    reserved2.Channels = 2;
    reserved2.RangeCode = 6;
    reserved2.Buffers = 3;
    reserved2.Seed = 4;
    cases.push_back({"reserved2", reserved2, false, false});
    return cases;
}

// A log's bytes from memory.
class TMemoryLogBytes final : public TRawLogBytes {
public:
    explicit TMemoryLogBytes(const std::string& bytes) : FBytes(bytes) {}
    std::size_t Read(unsigned char* data, std::size_t bytes) override {
        const std::size_t count = std::min(bytes, FBytes.size() - FAt);
        std::memcpy(data, FBytes.data() + FAt, count);
        FAt += count;
        return count;
    }
    void Rewind() override { FAt = 0; }

private:
    const std::string& FBytes;
    std::size_t FAt = 0;
};

// Rows of scans, as the reading of a log gives them to the writers: random
// counts (the extremes among them), and samples missing where a log has no
// sample for them (counts 0, the column's bit and the reason's set).
struct TScanPlan {
    std::string Name; // the log's name, as the logger names it
    std::uint32_t Channels = 16;
    std::uint32_t RangeCode = 1;
    double Rate = 62500;
    std::uint64_t Rows = 1000;
    std::uint32_t InvalidEvery = 0; // about one sample in this many is an invalid word (0: none)
    std::uint64_t BreakAt = 0;      // from this row on, a few rows with samples lost
    std::uint64_t FillAt = 0;       // from this row on, a few rows of a short transfer's fill
    bool CutTail = false;           // the last row has only its first columns
    std::size_t BlockRows = 0;      // rows of a block (0: of random sizes)
    unsigned Seed = 1;
};

struct TScanRows {
    std::size_t Columns = 0;
    std::vector<std::int16_t> Counts; // row by row
    std::vector<std::uint32_t> Flags;
};

inline TScanRows MakeScanRows(const TScanPlan& plan) {
    std::mt19937 random(plan.Seed);
    TScanRows rows;
    rows.Columns = plan.Channels;
    rows.Counts.resize(plan.Rows * plan.Channels);
    rows.Flags.resize(plan.Rows);
    for (std::size_t i = 0; i < rows.Counts.size(); ++i) {
        const std::uint32_t pick = random() % 64;
        rows.Counts[i] =
            static_cast<std::int16_t>(pick == 0   ? -32768
                                      : pick == 1 ? 32767
                                      : pick == 2 ? -32767
                                                  : static_cast<int>(random() & 0xFFFFu) - 32768);
    }
    const auto missing = [&](std::uint64_t row, std::size_t column, std::uint32_t reason) {
        rows.Counts[row * plan.Channels + column] = 0;
        rows.Flags[row] |= 1u << column | reason;
    };
    for (std::uint64_t row = 0; row < plan.Rows; ++row) {
        for (std::size_t j = 0; j < plan.Channels; ++j) {
            if (plan.InvalidEvery != 0 && random() % plan.InvalidEvery == 0) {
                missing(row, j, RowInvalidWord);
            }
        }
    }
    if (plan.BreakAt != 0) {
        for (std::uint64_t row = plan.BreakAt; row < std::min(plan.Rows, plan.BreakAt + 3); ++row) {
            missing(row, random() % plan.Channels, RowSequenceBreak);
        }
    }
    if (plan.FillAt != 0) {
        for (std::uint64_t row = plan.FillAt; row < std::min(plan.Rows, plan.FillAt + 40); ++row) {
            for (std::size_t j = 0; j < plan.Channels; ++j) {
                missing(row, j, RowShortTransfer);
            }
        }
    }
    if (plan.CutTail && plan.Rows != 0) {
        for (std::size_t j = plan.Channels / 2; j < plan.Channels; ++j) {
            missing(plan.Rows - 1, j, 0);
        }
    }
    return rows;
}

// The rows of a plan as a source gives them: in blocks of the plan's size or
// of random sizes (so that a writer's pieces and the blocks do not line up).
class TPlannedScans final : public TScanSource {
public:
    explicit TPlannedScans(const TScanRows& rows, std::size_t blockRows = 0, unsigned seed = 1)
        : FRows(rows), FBlockRows(blockRows), FSeed(seed), FRandom(seed) {}

    bool Next(TScanBlock& block) override {
        block.Clear();
        block.Columns = FRows.Columns;
        const std::size_t left = FRows.Flags.size() - FAt;
        if (left == 0) {
            return false;
        }
        const std::size_t count =
            std::min(left, FBlockRows != 0 ? FBlockRows : 1 + FRandom() % 5000);
        block.Counts.assign(FRows.Counts.begin() + static_cast<std::ptrdiff_t>(FAt * FRows.Columns),
                            FRows.Counts.begin() +
                                static_cast<std::ptrdiff_t>((FAt + count) * FRows.Columns));
        block.Flags.assign(FRows.Flags.begin() + static_cast<std::ptrdiff_t>(FAt),
                           FRows.Flags.begin() + static_cast<std::ptrdiff_t>(FAt + count));
        FAt += count;
        return true;
    }
    void Rewind() override {
        FAt = 0;
        FRandom.seed(FSeed);
    }
    std::uint64_t Rows() override { return FRows.Flags.size(); }

private:
    const TScanRows& FRows;
    std::size_t FBlockRows;
    unsigned FSeed;
    std::mt19937 FRandom;
    std::size_t FAt = 0;
};

// The channels of a run of `channels` channels in channel order, as the
// columns of the exports: 0 .. channels/2-1, then 8 .. 8+channels/2-1.
inline std::vector<std::uint32_t> ChannelColumns(std::uint32_t channels) {
    std::vector<std::uint32_t> columns;
    for (std::uint32_t k = 0; k < channels / 2; ++k) {
        columns.push_back(k);
    }
    for (std::uint32_t k = 0; k < channels / 2; ++k) {
        columns.push_back(8 + k);
    }
    return columns;
}
