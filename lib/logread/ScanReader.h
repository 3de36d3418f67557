// A log read scan by scan: row s is scan s (the places C s .. C s + C - 1,
// LogRead.h, Classify.h), at time s / rate; one column per channel asked for, in the
// order asked (all: the run's channels in channel order, 0 .. C/2 - 1 then
// 8 .. 8 + C/2 - 1, as the lanes); counts, and a flags word per row with
// the bits of export/Export.h. Every word is taken as every other reader
// takes it (Classify.h): a sample lands in its channel's column of its
// scan; a column without a sample in a scan (its word invalid, fill, in a
// zero buffer, of another gain, a break's, or beyond the log's end) has
// counts 0 and its empty bit, and the row has the bits of what its scan
// holds. A scan that holds a channel twice (after a break) keeps the first.
// Nothing after a missing sample moves. Words lost where the lanes were set
// right again leave their columns empty, and their scans flagged as breaks.
//
// Reads at any scan without reading from the log's start (WordSpan.h), on
// several threads for large ranges, into the caller's arrays: its memory is
// a few pieces of the log per thread, whatever is asked. Where the lanes
// were set right again is known from the index; a reader of a raw log finds
// it when it is made, in one pass over the log as `check` makes (a raw log
// of four channels or more).
#pragma once

#include "logread/LogScan.h"
#include "logread/WordSpan.h"

#include "export/Export.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <vector>

namespace logread {

class TLogIndex;

// How a reader of a raw log learns where the lanes were set right again
// after lost words: in a pass over the log when it is made (Find), or by
// taking the log as one without lost words and raising TLostWordsFound
// from the first read whose words show some (AssumeNone: for a caller that
// reads the whole log and can start again, such as convert, which then
// pays for the pass only for such a log).
enum class TLostWords { Find, AssumeNone };

class TLostWordsFound : public std::runtime_error {
public:
    TLostWordsFound()
        : std::runtime_error("the log's words show lost words: it is to be read again with "
                             "the lanes set right") {}
};

// What a read found beside the rows.
struct TScanReadResult {
    // Samples of channels outside the run's (left out, RowOtherChannel).
    std::uint64_t OtherChannelSamples = 0;
    // TLostWords::AssumeNone: the words show lost words (or may: a break
    // too close to a piece's start to be judged there).
    bool LostWords = false;
};

class TScanReader {
public:
    // A raw log as it is when opened. settings: the buffer size (0: not
    // known, TLogSettings), the channel count (0: from the first words).
    // Raises TLogError (BadInput) as TLogFile, and for a log without a word
    // or a channel count that is no run's.
    TScanReader(const QString& path, const TLogSettings& settings,
                TLostWords lostWords = TLostWords::Find);
    // A log of any format through its envelope index, as far as it is
    // indexed (the index is not refreshed here).
    explicit TScanReader(std::shared_ptr<const TLogIndex> index);
    ~TScanReader();
    TScanReader(const TScanReader&) = delete;
    TScanReader& operator=(const TScanReader&) = delete;

    const TScanShape& Shape() const { return FShape; }
    std::uint32_t Channels() const { return FShape.Channels; }
    // The run's channels in channel order: the columns of a read of all.
    const std::vector<std::uint32_t>& ChannelIds() const { return FShape.Lanes; }
    // Whole words, and scans (a last partial scan counts; lost words take
    // their places).
    std::uint64_t Words() const { return FSource->Words(); }
    std::uint64_t Scans() const;
    // Where the log ends: a partial buffer, a cut word.
    const TTail& Tail() const { return FTail; }

    // Reads scans [first, end) of the channels `columns` (channel numbers of
    // the run, each once; empty: ChannelIds()): counts[(s - first) * n + j]
    // the counts of column j in scan s, n the number of columns;
    // flags[s - first] the row's flags (bit j for column j); flags may be
    // null. Scans past Scans() come back empty and flagged RowBeyondLogEnd.
    // threads: 0 one per processor. Raises std::invalid_argument for a
    // column that is not a channel of the run or given twice, TLogError
    // (Failure) when a read fails. Any number of reads may run at once.
    TScanReadResult Read(std::uint64_t first, std::uint64_t end,
                         std::span<const std::uint32_t> columns, std::int16_t* counts,
                         std::uint32_t* flags, unsigned threads = 0) const;

    // Where the lanes were set right again after lost words.
    const TRealignments& Realignments() const { return FRealignments; }

private:
    struct TColumns;
    void ReadPiece(std::uint64_t first, std::uint64_t end, const TColumns& columns,
                   std::int16_t* counts, std::uint32_t* flags, TScanReadResult& result) const;
    std::uint64_t TailFrom() const;

    std::unique_ptr<TLogFile> FFile;
    std::shared_ptr<const TLogIndex> FIndex;
    std::unique_ptr<TWordSource> FSource;
    TScanShape FShape;
    TTail FTail;
    TRealignments FRealignments;
    bool FAssumeNone = false; // raise where the words show lost words
};

// Scans [first, end) of a log as rows for the export writers, a block of
// rows at a time.
class TLogScanSource final : public TScanSource {
public:
    TLogScanSource(const TScanReader& reader, std::uint64_t first, std::uint64_t end,
                   std::vector<std::uint32_t> columns = {}, unsigned threads = 0);

    bool Next(TScanBlock& block) override;
    void Rewind() override { FAt = FFirst; }
    std::uint64_t Rows() override { return FEnd - FFirst; }

    // Samples of channels outside the run's that the rows given so far left
    // out (counted once per pass).
    std::uint64_t OtherChannelSamples() const { return FOtherChannelSamples; }

private:
    const TScanReader& FReader;
    std::uint64_t FFirst;
    std::uint64_t FEnd;
    std::vector<std::uint32_t> FColumns;
    unsigned FThreads;
    std::uint64_t FAt;
    std::uint64_t FOtherChannelSamples = 0;
    std::uint64_t FCountedTo = 0;
};

} // namespace logread
