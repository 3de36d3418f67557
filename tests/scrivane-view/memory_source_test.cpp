// The in-memory log that the viewer's tests and benchmark draw from: its
// pyramid answers as a plain walk over the samples does, at bucket edges
// too, and it shows growth and cuts only at Refresh.
#include "ViewLogs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace {

using namespace logview;
using namespace viewtest;

// Compares the in-memory log's answers with a plain walk over the same signal. MakeLog gets the
// same TSignal and MarksAt that BruteStats and BruteMarks call scan by scan, so Stats, Envelope
// and MarkColumns must agree with them in the ranges tried. This works only if a signal gives the
// same sample whenever it is asked for a lane and scan. The last test grows, cuts and loses a log,
// calling Refresh after a change to learn what happened.
constexpr TScan LogScans = 70'000; // three levels of buckets

// Marks sit where buckets could go wrong: 1,023 is the last scan before the edge at 1,024, 16,384
// the first after one, and the final scan ends a bucket that is not full.
TMarks MarksAt(TScan scan) {
    if (scan == 5 || scan == 40'000) {
        return mkInvalid;
    }
    if (scan == 1'023 || scan == 16'384) {
        return mkBreak;
    }
    if (scan == LogScans - 1) {
        return mkPartialTail;
    }
    return 0;
}

TStats BruteStats(const TSignal& signal, int lane, TScan first, TScan last) {
    TStats stats;
    for (TScan scan = first; scan < last; ++scan) {
        const TSample sample = signal(lane, scan);
        if (!sample.Valid) {
            continue;
        }
        // The first valid sample sets Min and Max; compared with their starting values, a range
        // that lies wholly above or below these would get a wrong limit.
        stats.Min = stats.Count == 0 ? sample.Counts : std::min(stats.Min, sample.Counts);
        stats.Max = stats.Count == 0 ? sample.Counts : std::max(stats.Max, sample.Counts);
        ++stats.Count;
        stats.Sum += sample.Counts;
        stats.SumSquares += static_cast<std::uint64_t>(sample.Counts * sample.Counts);
    }
    return stats;
}

TMarks BruteMarks(TScan first, TScan last) {
    TMarks marks = 0;
    for (TScan scan = first; scan < last; ++scan) {
        marks |= MarksAt(scan);
    }
    return marks;
}

TEST(MemorySource, RangesAgreeWithEverySample) {
    const TSignal signal = Noise(7);
    const auto log = MakeLog(3, LogScans, signal, MarksAt);
    // Ranges ending on and beside the bucket edges of every level.
    const std::pair<TScan, TScan> ranges[] = {
        {0, 1},           {0, 64},
        {1, 63},          {63, 65},
        {0, 1'024},       {5, 6},
        {6, 1'023},       {100, 20'000},
        {1'023, 16'385},  {16'384, 16'385},
        {0, LogScans},    {64, LogScans - 1},
        {39'999, 40'001}, {LogScans - 1, LogScans},
        {7, 7},
    };
    for (const auto& [first, last] : ranges) {
        SCOPED_TRACE(testing::Message() << "scans " << first << " to " << last);
        TMarks marks = 0;
        // Two bounds make one column, from first up to but without last: {5, 6} is scan 5 alone.
        const TScan bounds[] = {first, last};
        log->MarkColumns(bounds, std::span(&marks, 1));
        EXPECT_EQ(marks, BruteMarks(first, last));
        for (int lane = 0; lane < 3; ++lane) {
            const TStats expected = BruteStats(signal, lane, first, last);
            const TStats stats = log->Stats(lane, first, last);
            EXPECT_EQ(stats.Count, expected.Count);
            EXPECT_EQ(stats.Sum, expected.Sum);
            EXPECT_EQ(stats.SumSquares, expected.SumSquares);
            // A range without samples, such as {7, 7}, has no least or greatest value to compare.
            if (expected.Count > 0) {
                EXPECT_EQ(stats.Min, expected.Min);
                EXPECT_EQ(stats.Max, expected.Max);
            }
            TEnvelope column;
            log->Envelope(lane, bounds, std::span(&column, 1));
            EXPECT_EQ(column.HasSamples, expected.Count > 0);
            EXPECT_EQ(column.Marks, BruteMarks(first, last));
        }
    }
}

TEST(MemorySource, MarksFoundBothWays) {
    const auto log = MakeLog(2, LogScans, Square(10, -5, 5), MarksAt);
    EXPECT_EQ(log->NextMark(-1)->Scan, 5);
    // The search starts beside the given scan, not on it: after 5 comes 1,023, and before 5 there
    // is nothing.
    EXPECT_EQ(log->NextMark(5)->Scan, 1'023);
    EXPECT_EQ(log->NextMark(1'023)->Marks, mkBreak);
    EXPECT_EQ(log->NextMark(40'000)->Scan, LogScans - 1);
    EXPECT_FALSE(log->NextMark(LogScans - 1));
    EXPECT_EQ(log->PreviousMark(LogScans)->Scan, LogScans - 1);
    EXPECT_EQ(log->PreviousMark(16'384)->Scan, 1'023);
    EXPECT_FALSE(log->PreviousMark(5));
}

TEST(MemorySource, GrowthAndCutsShowAtRefresh) {
    const TSignal signal = Noise(3);
    auto log = MakeLog(2, 1'000, signal);
    AppendSignal(*log, 1'000, 5'000, signal);
    EXPECT_EQ(log->Scans(), 1'000) << "appended scans wait for Refresh";
    EXPECT_EQ(log->Refresh(), TRefresh::Grew);
    EXPECT_EQ(log->Scans(), 5'000);
    EXPECT_EQ(log->Stats(1, 0, 5'000).Sum, BruteStats(signal, 1, 0, 5'000).Sum);
    EXPECT_EQ(log->Refresh(), TRefresh::Unchanged);

    log->Truncate(2'000);
    EXPECT_EQ(log->Scans(), 2'000) << "a cut file is cut for every reader at once";
    // The length was 2,000 already before this call; Refresh still has to report the cut.
    EXPECT_EQ(log->Refresh(), TRefresh::Shrank);
    // The range runs past the cut to 5,000; the sum must be that of the 2,000 scans left.
    EXPECT_EQ(log->Stats(0, 0, 5'000).Sum, BruteStats(signal, 0, 0, 2'000).Sum);
    TSample past;
    log->Samples(0, 2'000, std::span(&past, 1));
    EXPECT_FALSE(past.Valid);

    log->Lose("The log was removed.");
    EXPECT_EQ(log->Refresh(), TRefresh::Lost);
    EXPECT_EQ(log->LostReason(), "The log was removed.");
}

} // namespace
