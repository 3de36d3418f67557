// Rows of scans for the writers' tests: random counts in channel order, a
// sample missing here and there with its flags, as the log library's scan
// reader gives a log's rows.
#pragma once

#include "export/Export.h"
#include "formats/LogFormats.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

struct TSampleRows {
    std::string Name;                    // the raw log's name, as the logger names it
    double Rate = 0;                     // as the name gives it
    std::string StartTime;               // as the name gives it
    std::uint32_t RangeCode;             // also in the name
    std::vector<std::uint32_t> Channels; // in channel order
    std::vector<std::int16_t> Counts;    // row by row
    std::vector<std::uint32_t> Flags;
    std::size_t Rows() const { return Flags.size(); }
};

// What to put into the rows.
struct TSampleRowsPlan {
    std::string Name;
    double Rate = 62500;
    std::string StartTime;
    std::uint32_t Channels = 16;
    std::uint32_t RangeCode = 1;
    std::size_t Rows = 1000;
    std::uint32_t MissingEvery = 0; // about one sample in this many is missing (0: none)
    unsigned Seed = 1;
};

// The run's channels in channel order: 0 .. C/2 - 1, 8 .. 8 + C/2 - 1.
inline std::vector<std::uint32_t> ChannelOrder(std::uint32_t channels) {
    std::vector<std::uint32_t> order;
    for (std::uint32_t k = 0; k < channels; ++k) {
        order.push_back(k < channels / 2 ? k : 8 + k - channels / 2);
    }
    return order;
}

inline TSampleRows MakeSampleRows(const TSampleRowsPlan& plan) {
    std::mt19937 random(plan.Seed);
    TSampleRows rows{
        plan.Name, plan.Rate, plan.StartTime, plan.RangeCode, ChannelOrder(plan.Channels), {}, {}};
    const std::uint32_t reasons[] = {RowInvalidWord, RowShortTransfer, RowZeroBuffer, RowGainChange,
                                     RowSequenceBreak};
    for (std::size_t row = 0; row < plan.Rows; ++row) {
        std::uint32_t flags = 0;
        for (std::uint32_t j = 0; j < plan.Channels; ++j) {
            // Now and then the extremes, else any count.
            const std::uint32_t pick = random() % 64;
            auto counts =
                static_cast<std::int16_t>(pick == 0   ? -32768
                                          : pick == 1 ? 32767
                                                      : static_cast<int>(random() % 65536) - 32768);
            if (plan.MissingEvery != 0 && random() % plan.MissingEvery == 0) {
                counts = 0;
                flags |= 1u << j | reasons[random() % std::size(reasons)];
            }
            rows.Counts.push_back(counts);
        }
        rows.Flags.push_back(flags);
    }
    if (!rows.Flags.empty()) {
        rows.Flags.back() |= RowPartialTail;
    }
    return rows;
}

// The sample rows of the tests: missing samples, a decimal comma in the
// rate as the logger names a log in such a locale, a range without a scale.
struct TSampleCase {
    const char* Base; // file name without its ending
    TSampleRowsPlan Plan;
    bool Volts;   // also the float32 volts of .npy and .npz
    bool Chunked; // also a .sr of many chunks
};

inline std::vector<TSampleCase> SampleCases() {
    std::vector<TSampleCase> cases;
    TSampleRowsPlan random16;
    random16.Name = "20261216_030502 62500 Hz @ 1 Raw.bin";
    random16.StartTime = "2026-12-16T03:05:02+01:00";
    random16.Rows = 6000;
    random16.MissingEvery = 150;
    cases.push_back({"random16", random16, true, false});

    TSampleRowsPlan faults6;
    faults6.Name = "20261216_040000-2 1000,5 Hz @ 0 Raw.bin";
    faults6.Rate = 1000.5;
    faults6.StartTime = "2026-12-16T04:00:00+01:00";
    faults6.Channels = 6;
    faults6.RangeCode = 0;
    faults6.Rows = 8000;
    faults6.MissingEvery = 40;
    faults6.Seed = 2;
    cases.push_back({"faults6", faults6, false, true});

    TSampleRowsPlan four;
    four.Name = "20261216_050000 250000 Hz @ 4 Raw.bin";
    four.Rate = 250000;
    four.StartTime = "2026-12-16T05:00:00+01:00";
    four.Channels = 4;
    four.RangeCode = 4;
    four.Rows = 5001;
    four.MissingEvery = 97;
    four.Seed = 3;
    cases.push_back({"four4", four, true, false});

    // A range without a scale: every value is 666 V.
    TSampleRowsPlan reserved2;
    reserved2.Name = "20261216_060000 10 Hz @ 6 Raw.bin";
    reserved2.Rate = 10;
    reserved2.Channels = 2;
    reserved2.RangeCode = 6;
    reserved2.Rows = 700;
    reserved2.Seed = 4;
    cases.push_back({"reserved2", reserved2, false, false});
    return cases;
}

// The rows as a source, in blocks of a few hundred rows.
class TSampleRowSource final : public TScanSource {
public:
    explicit TSampleRowSource(const TSampleRows& rows) : FRows(rows) {}
    bool Next(TScanBlock& block) override {
        block.Clear();
        block.Columns = FRows.Channels.size();
        const std::size_t count = std::min<std::size_t>(333, FRows.Rows() - FAt);
        if (count == 0) {
            return false;
        }
        const auto counts = FRows.Counts.begin() + static_cast<std::ptrdiff_t>(FAt * block.Columns);
        block.Counts.assign(counts, counts + static_cast<std::ptrdiff_t>(count * block.Columns));
        const auto flags = FRows.Flags.begin() + static_cast<std::ptrdiff_t>(FAt);
        block.Flags.assign(flags, flags + static_cast<std::ptrdiff_t>(count));
        FAt += count;
        return true;
    }
    void Rewind() override { FAt = 0; }
    std::uint64_t Rows() override { return FRows.Rows(); }

private:
    const TSampleRows& FRows;
    std::size_t FAt = 0;
};
