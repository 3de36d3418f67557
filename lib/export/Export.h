// Logs for analysis tools: HDF5, NumPy (.npy, .npz) and sigrok session (.sr)
// files of a log's scans. A writer takes rows of counts (one column per
// channel, in channel order), with a flags word per row, from a TScanSource,
// and the log's metadata; never a file to read, so that a part of a log (a
// selection) is written as a whole one is. The log reading library's scan
// reader (logread/ScanReader.h) gives a log's rows: row s is scan s.
//
// Every writer writes under a temporary name in the target's folder and
// gives the file its name only once it is whole.
#pragma once

#include "platform/sysutils.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

enum class TExportFormat { Hdf5, Npy, Npz, Sigrok };

// The flags word of a row (a scan of the log). Bits 0 to 15: column j has
// no sample in this row (its counts are 0, its volts NaN). The bits above
// tell what the row's scan holds (whichever column's word it is), each a
// reason why a sample may be missing; nothing after a missing sample moves.
constexpr std::uint32_t RowEmptyColumns = 0xFFFFu;
// A word of the scan is invalid (bit 31 set): its sample is missing.
constexpr std::uint32_t RowInvalidWord = 1u << 16;
// A word of the scan came where another channel was due: a break in the
// channel sequence (as `check` reports them).
constexpr std::uint32_t RowSequenceBreak = 1u << 17;
// Words of the scan are the zero fill at the end of a DMA buffer that a
// transfer did not fill (a short transfer): no samples.
constexpr std::uint32_t RowShortTransfer = 1u << 18;
// A word of the scan is a sample of a channel that is not one of the run's;
// it is left out.
constexpr std::uint32_t RowOtherChannel = 1u << 19;
// Words of the scan are in a whole buffer of zero words: data that never
// reached the disk (a power cut). No samples.
constexpr std::uint32_t RowZeroBuffer = 1u << 20;
// A word of the scan has a gain other than its channel's at the start of
// the log: its sample is left out.
constexpr std::uint32_t RowGainChange = 1u << 21;
// Words of the scan are in the partial tail: a partial buffer at the log's
// end, or the last word before a cut one.
constexpr std::uint32_t RowPartialTail = 1u << 22;
// The log ends before the scan does: its samples after the last word are
// missing.
constexpr std::uint32_t RowBeyondLogEnd = 1u << 23;

// The row flags' bits beside the column bits, each with the name that the
// files give it (CF's flag_meanings: a word of letters, digits and '_'). A
// column bit is named after its column's channel ("no_sample_ch0"): see
// ExportFlagBits.
struct TRowFlagBit {
    std::uint32_t Mask;
    const char* Meaning;
};
inline constexpr TRowFlagBit RowFlagBits[] = {
    {RowInvalidWord, "invalid_word"},
    {RowSequenceBreak, "sequence_break"},
    {RowShortTransfer, "short_transfer_fill"},
    {RowOtherChannel, "channel_outside_run"},
    {RowZeroBuffer, "zero_buffer"},
    {RowGainChange, "gain_change"},
    {RowPartialTail, "partial_tail"},
    {RowBeyondLogEnd, "beyond_log_end"},
};

// Rows of scans: counts, row by row, Columns per row, and the rows' flags.
struct TScanBlock {
    std::size_t Columns = 0;
    std::vector<std::int16_t> Counts;
    std::vector<std::uint32_t> Flags;

    std::size_t Rows() const { return Flags.size(); }
    void Clear() {
        Counts.clear();
        Flags.clear();
    }
};

// Where a writer takes its rows from. A writer may read the rows more than
// once (ExportPasses): Rewind starts again from the first row.
class TScanSource {
public:
    virtual ~TScanSource() = default;
    // Replaces block's rows with the next ones; false, with no rows, at the
    // end. Raises what its reading raises.
    virtual bool Next(TScanBlock& block) = 0;
    // Back to the first row.
    virtual void Rewind() = 0;
    // How many rows it gives in all (a source may read through its data once
    // to know, and rewind).
    virtual std::uint64_t Rows() = 0;
};

struct TExportMetadata {
    double RateHz = 0; // scans per second, per channel
    std::uint32_t RangeCode = 0;
    std::string RangeText; // as the logger's window lists it, "±5V"
    double Conversion = 0; // volts = counts * Conversion + Offset
    double Offset = 0;
    std::string Unit = "V";
    std::vector<std::uint32_t> Channels;   // channel numbers, column by column
    std::vector<std::string> ChannelNames; // "Ch0" .. "ChF", column by column
    // ISO 8601 with the UTC offset, "2026-12-16T03:05:02+01:00"; empty when
    // unknown.
    std::string StartTime;
    std::string Source; // the raw log's file name
};

// Whether the range has a scale: without one (the reserved range), counts
// give no volts (Conversion 0, Offset the logger's 666 V).
inline bool HasVoltScale(const TExportMetadata& metadata) {
    return metadata.Conversion != 0;
}

// Every bit a row's flags may have, for the metadata's columns: bit j for
// column j ("no_sample_" and the column's channel name in lower case), then
// RowFlagBits.
struct TExportFlagBit {
    std::uint32_t Mask;
    std::string Meaning;
};
std::vector<TExportFlagBit> ExportFlagBits(const TExportMetadata& metadata);

// The metadata of a log: conversion and offset from the range code (for a
// range without a scale, conversion 0 and offset 666, the volts the logger
// writes for it), the channel names of the channel numbers. The start time
// is the caller's to give (what the log's name tells).
TExportMetadata MakeExportMetadata(double rateHz, std::uint32_t rangeCode, std::string rangeText,
                                   std::vector<std::uint32_t> channels, std::string source);

// The time of scan `scan` in seconds, scan / rate rounded once to the
// nearest double, as every reader of the files computes it, also where the
// processor divides in a wider format first (the x87 unit of 32-bit x86).
double ScanTime(std::uint64_t scan, double rateHz);

struct TExportOptions {
    bool Compress = false; // HDF5: gzip with shuffle
    bool Volts = false;    // .npy, .npz: float32 volts instead of the counts
    // HDF5: int16 counts that readers turn into volts (scale_factor,
    // add_offset) instead of float32 volts.
    bool Counts = false;
    bool Replace = false; // replace a file of the target's name
    // .sr: rows per chunk of a channel's samples (0: the writer's choice).
    std::uint64_t SigrokChunkRows = 0;
    // Runs once the file is whole and on the disk, just before it takes its
    // name (see rtl::TSaveFile::Commit): what it raises leaves nothing
    // behind.
    std::function<void()> BeforeCommit;
    // Read the source a few blocks ahead on a thread of its own while the
    // file is written (where the process may use two processors): for a
    // source that may be read from another thread than the caller's, and
    // rows enough for it to pay (a whole log).
    bool ReadAhead = false;
};

// A failure to export, as one line for the user. BadTarget: the target
// cannot be written at all (its folder is missing or refuses a new file, or
// the file exists and is not to be replaced); nothing was written.
class EExportError : public rtl::Exception {
public:
    EExportError(const std::string& message, bool badTarget)
        : rtl::Exception(message), FBadTarget(badTarget) {}
    bool BadTarget() const { return FBadTarget; }

private:
    bool FBadTarget;
};

// Writes the source's rows as a file of the format at path. Raises
// EExportError (and what the source raises); nothing is then left at path,
// nor any temporary file.
void ExportScans(TExportFormat format, const std::string& path, const TExportMetadata& metadata,
                 const TExportOptions& options, TScanSource& source);

// Why this build cannot write the format (its library was not at hand when
// it was built); none when it can.
std::optional<std::string> ExportUnavailable(TExportFormat format);

// ".h5", ".npy", ".npz", ".sr".
const char* ExportFileEnding(TExportFormat format);
// How many times the writer reads through the source's rows: 1, 2 for .npz
// (its counts, then its flags). HDF5, .npz and .sr also ask the source for
// its row count first (Rows), which the log library's scan reader knows
// without reading.
unsigned ExportPasses(TExportFormat format);
