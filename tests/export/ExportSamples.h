// Rows of scans for the writers' tests, as the log library's scan reader
// gives a log's rows: random counts in channel order, samples missing here
// and there with their flags.
#pragma once

#include "export/Export.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

// The run's channels in channel order: 0 .. C/2 - 1, 8 .. 8 + C/2 - 1.
inline std::vector<std::uint32_t> ChannelOrder(std::uint32_t channels) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t k = 0; k < channels; ++k) {
        order.push_back(k < channels / 2 ? k : 8 + k - channels / 2);
    }
    return order;
}

// Rows of scans, as the reading of a log gives them to the writers: random
// counts (the extremes among them), and samples missing where a log has no
// sample for them (counts 0, the column's bit and the reason's set).
struct TScanPlan {
    std::string Name;      // the log's name, as the logger names it
    std::string StartTime; // as the name gives it
    std::uint32_t Channels = 16;
    std::uint32_t RangeCode = 1;
    double Rate = 62500;
    std::uint64_t Rows = 1000;
    std::uint32_t InvalidEvery = 0; // about one sample in this many is an invalid word (0: none)
    std::uint64_t BreakAt = 0;      // from this row on, a few rows with samples lost
    std::uint64_t FillAt = 0;       // from this row on, a few rows of a short transfer's fill
    bool CutTail = false;           // the log ends inside the last row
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
    rows.Counts.resize(static_cast<std::size_t>(plan.Rows * plan.Channels));
    rows.Flags.resize(static_cast<std::size_t>(plan.Rows));
    for (std::size_t i = 0; i < rows.Counts.size(); ++i) {
        const std::uint32_t pick = random() % 64;
        rows.Counts[i] =
            static_cast<std::int16_t>(pick == 0   ? -32768
                                      : pick == 1 ? 32767
                                      : pick == 2 ? -32767
                                                  : static_cast<int>(random() & 0xFFFFu) - 32768);
    }
    const auto missing = [&](std::uint64_t row, std::size_t column, std::uint32_t reason) {
        rows.Counts[static_cast<std::size_t>(row * plan.Channels + column)] = 0;
        rows.Flags[static_cast<std::size_t>(row)] |= 1u << column | reason;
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
            missing(plan.Rows - 1, j, RowBeyondLogEnd);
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
