// What the log viewer needs of a log, and nothing more: its description
// (rate, range, channels), and a few cheap queries over sample positions.
// The viewer draws, measures and follows through this interface only, so it
// never holds a log in memory; a log's reader with an envelope index
// (per-channel min/max buckets, marks, sums) answers every query without
// reading more than a few buckets and the samples at a range's two edges.
//
// Positions are scans: one sample of every channel, numbered from 0 in log
// order. The time of a scan is its number divided by Rate(), in seconds from
// the run's start. A channel is addressed by its lane, 0 to Lanes() - 1, in
// the order the log holds them; ChannelNumber() gives the number the logger
// gave it (a run of 4 channels logs 0, 1, 8 and 9: converter A's words
// carry 0 to 7, converter B's 8 to 15).
//
// Values are the converter's signed 16-bit counts; the range code scales them
// to volts (see CountsToVolts in lib/formats).
//
// Every call comes from the thread that owns the window (or the image
// renderer); a source that updates itself elsewhere makes new data visible
// only in Refresh(). Only a measuring job (MeasureJob) runs elsewhere.
#pragma once

#include "analysis/LogMeasure.h"
#include "export/Export.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace logview {

// A position in the log, in whole scans from 0.
using TScan = std::int64_t;

// What a log has at a place that a user must see at every zoom, as bits.
using TMarks = std::uint8_t;
inline constexpr TMarks mkInvalid = 1;       // an invalid word: no sample there
inline constexpr TMarks mkBreak = 2;         // a word whose channel is not the one due
inline constexpr TMarks mkShortTransfer = 4; // zero-filled words of a transfer that
                                             // delivered less than a buffer
inline constexpr TMarks mkPartialTail = 8;   // the log ends inside a scan or word:
                                             // marked on its last whole scan
inline constexpr TMarks mkZeroBuffer = 16;   // a whole buffer of zero words: data that
                                             // never reached the disk
inline constexpr TMarks mkGainChange = 32;   // words whose gain is not their channel's
                                             // at the start of the log
inline constexpr int MarkKinds = 6;

// The valid samples of one channel over one pixel column, and the marks
// there.
struct TEnvelope {
    std::int16_t Min = 0; // counts; meaningful only with HasSamples
    std::int16_t Max = 0;
    TMarks Marks = 0;
    bool HasSamples = false; // false: the column holds no valid sample
};

struct TSample {
    std::int16_t Counts = 0;
    bool Valid = false; // false: an invalid word, or a place outside the log
};

// The valid samples of one channel between two positions, exactly: sums of
// the counts and of their squares (the squares' sum 128-bit: its upper
// half counts only past 2^34 samples of a channel).
struct TStats {
    std::int64_t Count = 0; // valid samples
    std::int16_t Min = 0;   // meaningful only when Count > 0
    std::int16_t Max = 0;
    std::int64_t Sum = 0;
    std::uint64_t SumSquares = 0;     // the lower 64 bits
    std::uint64_t SumSquaresHigh = 0; // the upper 64 bits
    double SquaresSum() const {
        return static_cast<double>(SumSquaresHigh) * 18446744073709551616.0 +
               static_cast<double>(SumSquares);
    }
};

struct TMarkPlace {
    TScan Scan = 0;
    TMarks Marks = 0;
};

// What Refresh found.
enum class TRefresh {
    Unchanged,
    Grew,   // more scans than before; what was there is unchanged
    Shrank, // fewer scans (the file was cut back): everything past Scans() is gone
    Lost,   // the log can no longer be read (removed, unreadable): LostReason() says why
};

// The measurements of a selection, per lane asked for (in that order);
// none when cancelled.
using TMeasured = std::optional<std::vector<analysis::TChannelMeasurement>>;
// Measuring a selection, made on the window's thread and run once on
// another (or on the caller's): it holds what it reads, so it runs whatever
// the source does meanwhile. Raises what reading the log raises.
using TMeasureJob = std::function<TMeasured(const analysis::TMeasureControl& control)>;

class TViewSource {
public:
    TViewSource() = default;
    TViewSource(const TViewSource&) = delete;
    TViewSource& operator=(const TViewSource&) = delete;
    virtual ~TViewSource() = default;

    // The log's name for the window (its file name).
    virtual QString Title() const = 0;
    // Scans per second (the rate per channel), above 0.
    virtual double Rate() const = 0;
    // The input range code as the logger's window lists its ranges (0 to 7).
    virtual std::uint32_t RangeCode() const = 0;
    // Channels in the log, 1 to 16.
    virtual int Lanes() const = 0;
    // The logger's number of a lane's channel, 0 to 15.
    virtual int ChannelNumber(int lane) const = 0;
    // Whole scans in the log as of the last Refresh.
    virtual TScan Scans() const = 0;

    // One column per pair of neighbouring bounds: column i covers the scans
    // bounds[i] <= s < bounds[i + 1]. Bounds ascend within 0..Scans();
    // columns.size() is bounds.size() - 1. Every mark of a column's scans is
    // in its Marks, however wide the column.
    virtual void Envelope(int lane, std::span<const TScan> bounds,
                          std::span<TEnvelope> columns) const = 0;
    // The marks of every channel (and of words without one) per column, as
    // Envelope splits them.
    virtual void MarkColumns(std::span<const TScan> bounds, std::span<TMarks> columns) const = 0;
    // The samples of scans first, first + 1, ...; places outside the log
    // come back invalid. For short ranges (what a screen shows sample by
    // sample, a cursor's value, the edges of an export chunk).
    virtual void Samples(int lane, TScan first, std::span<TSample> out) const = 0;
    // The valid samples of scans first <= s < last.
    virtual TStats Stats(int lane, TScan first, TScan last) const = 0;
    // The first marked scan after `after`, the last one before `before`.
    virtual std::optional<TMarkPlace> NextMark(TScan after) const = 0;
    virtual std::optional<TMarkPlace> PreviousMark(TScan before) const = 0;

    // The scans of the finest summary the source keeps (1: none). A column
    // whose bounds are multiples of it costs no sample reads; the drawing
    // puts the bounds of columns four or more times wider on such multiples,
    // which moves them by an eighth of a pixel at most.
    virtual TScan BucketScans() const { return 1; }
    // Whether the source answers columns fastest when they split a range
    // evenly: column k of n over [first, end) from first + k (end - first) / n
    // (integer division). The drawing then asks for such columns.
    virtual bool EvenColumns() const { return false; }

    // The measurements (timing, spectrum) of the samples of scans
    // first <= s < end of some lanes, in the lane's unit: the job that
    // gives them.
    virtual TMeasureJob MeasureJob(std::span<const int> lanes, TScan first, TScan end,
                                   const analysis::TMeasureOptions& options) const = 0;
    // Scans first <= s < end of the lanes as rows for the export writers
    // (export/Export.h): a row per scan, the lanes' counts in the order
    // given, the flags of what each scan holds. The rows read the source
    // as it is at the call; keep the source while they are read.
    virtual std::unique_ptr<TScanSource> Rows(const std::vector<int>& lanes, TScan first,
                                              TScan end) const = 0;

    // Looks for growth or a cut of the log since the last call.
    virtual TRefresh Refresh() = 0;
    // Why the log can no longer be read, after Refresh reported Lost.
    virtual QString LostReason() const = 0;
};

} // namespace logview
