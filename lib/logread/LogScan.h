// The streaming pass over a log: its words read in order, in chunks that
// the processors work on at once, and what the pass finds handed on in log
// order. `check` keeps the totals; the envelope index (LogIndex.h) keeps the
// buckets and marks as well. How each word is taken is in Classify.h (the
// rules every reader of a log follows); the pass adds where the log ends:
// the partial tail, a partial buffer at the end (buffer size known), the
// bytes of a cut word (raw) or the partial last line (text).
#pragma once

#include "logread/Classify.h"
#include "logread/LogFile.h"
#include "logread/TextLog.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace logread {

// What a user must never miss, as bits.
enum TMarkKind : std::uint8_t {
    MarkInvalid = 1,       // invalid words
    MarkBreak = 2,         // a break in the channel sequence
    MarkShortTransfer = 4, // zero-filled words of a short transfer
    MarkPartialTail = 8,   // the log ends in a partial buffer, word or line
    MarkZeroBuffer = 16,   // a whole buffer of zero words (data that never reached the disk)
    MarkGainChange = 32,   // words whose gain is not their channel's at the start of the log
};

// Marks in the log, in order of position. Words: the words of the run (a
// break: 1; fill: the fill of one buffer or run of zeros; a zero buffer: the
// buffer; invalid words and words of another gain, those in a row; the
// partial tail's whole words, 0 when it holds none).
struct TMarkRun {
    std::uint64_t Word = 0;
    std::uint32_t Words = 0;
    std::uint8_t Kind = 0;
    std::int8_t Found = -1;    // a break: the channel found
    std::int8_t Expected = -1; // a break: the channel due
    std::uint8_t Lost = 0;     // a break: the words lost there (the lanes set right again), or 0
};
static_assert(sizeof(TMarkRun) == 16);

// An unsigned 128-bit sum (sums of squares of long logs).
struct TWideSum {
    std::uint64_t High = 0;
    std::uint64_t Low = 0;
    void Add(std::uint64_t value) {
        const std::uint64_t low = Low + value;
        High += low < Low ? 1 : 0;
        Low = low;
    }
    void Add(const TWideSum& other) {
        Add(other.Low);
        High += other.High;
    }
    void Subtract(std::uint64_t value) {
        High -= Low < value ? 1 : 0;
        Low -= value;
    }
    double ToDouble() const {
        return static_cast<double>(High) * 18446744073709551616.0 + static_cast<double>(Low);
    }
};

struct TChannelTotals {
    std::uint64_t Samples = 0;
    std::int32_t Minimum = 32767; // counts; Minimum > Maximum: no sample
    std::int32_t Maximum = -32768;
    std::int64_t Sum = 0;
    TWideSum SumSquares;
    void Add(const TChannelTotals& other);
};

// A buffer that ends in zero-filled words.
struct TFillRun {
    std::uint64_t Word;
    std::uint64_t Words;
};

// A word whose gain is not its channel's at the start of the log.
struct TGainChange {
    std::uint64_t Word = 0;
    std::uint8_t Channel = 0;
    std::uint8_t Gain = 0;     // its gain
    std::uint8_t Expected = 0; // the channel's at the start of the log
};

// What a whole pass found: check's report.
struct TScanTotals {
    // Places of each kind listed, the first by position; more are counted.
    static constexpr std::size_t ListLimit = 10;

    std::uint64_t Words = 0; // words read (samples, invalid words, fill, zero buffers)
    std::array<TChannelTotals, 16> Channels{};
    std::uint64_t InvalidWords = 0;
    std::uint64_t Breaks = 0;
    std::uint64_t ShortTransfers = 0; // runs of fill
    std::uint64_t FillWords = 0;
    std::uint64_t ZeroBuffers = 0;  // whole buffers of zero words
    std::uint64_t GainChanges = 0;  // words of another gain
    std::uint64_t Realignments = 0; // breaks where words were lost and the lanes set right again
    std::uint64_t LostWords = 0;    // the words lost there
    std::vector<std::uint64_t> FirstInvalid;
    std::vector<TMarkRun> FirstBreaks;
    std::vector<TFillRun> FirstFill;
    std::vector<std::uint64_t> FirstZeroBuffers; // their first words
    std::vector<TGainChange> FirstGainChanges;

    // Adds the totals of the words that follow. continuesFill: their first
    // run of fill goes on from the last run of these.
    void Add(const TScanTotals& next, bool continuesFill);
};

// A bucket's envelope in one lane, in counts; Min > Max: no sample.
struct TMinMax {
    std::int16_t Min = 32767;
    std::int16_t Max = -32768;
    void Add(std::int32_t counts) {
        Min = static_cast<std::int16_t>(std::min<std::int32_t>(Min, counts));
        Max = static_cast<std::int16_t>(std::max<std::int32_t>(Max, counts));
    }
    void Add(const TMinMax& other) {
        Min = std::min(Min, other.Min);
        Max = std::max(Max, other.Max);
    }
    bool Empty() const { return Min > Max; }
};

// A bucket's place in a text log: the line that holds its first word.
struct TTextPlace {
    std::uint64_t Offset = 0;           // byte offset of the line
    std::uint16_t WordInLine = 0;       // all-channel CSV: the word's place in its row
    std::uint8_t Due[2] = {0xFF, 0xFF}; // all-channel CSV: converter channels due (0xFF none)
};

// Sums of one lane over a block.
struct TLaneSums {
    std::uint32_t Samples = 0;
    std::int64_t Sum = 0;
    std::uint64_t SumSquares = 0;
    void Add(const TLaneSums& other) {
        Samples += other.Samples;
        Sum += other.Sum;
        SumSquares += other.SumSquares;
    }
};

// What one chunk of words holds. Buckets and blocks at the chunk's ends may
// be partial; the receiver merges them with their other parts.
struct TChunkResult {
    std::uint64_t FirstWord = 0;
    std::uint64_t EndWord = 0;
    std::uint64_t FirstBucket = 0;
    std::vector<std::uint8_t> BucketMarks; // per bucket
    std::vector<TMinMax> BucketEnvelopes;  // per bucket and lane
    std::vector<TTextPlace> BucketPlaces;  // text logs: per bucket that starts here
    std::uint64_t FirstBlock = 0;
    std::vector<TLaneSums> BlockSums; // per block and lane
    TScanTotals Totals;
    std::vector<TMarkRun> Marks;
    bool MarksCut = false; // more marks than a chunk keeps: the rest are in the buckets only
    std::vector<TFillRun> Fill;
    bool ContinuesFill = false; // the first run of fill goes on from the chunk before
    // Where the lanes were set right again, and whether a break's evidence
    // ran into the end of the log's words as the pass knew them.
    TRealignments Realignments;
    bool Undecided = false;

    // Where the state at the chunk's start was not known (a chunk worked on
    // beside the one before it): the first valid word of each converter,
    // for the break the state would have shown there, and whether anything
    // else depended on it (then the chunk is worked again in order).
    using TFirstValid = logread::TFirstValid;
    bool EntryKnown = true;
    bool DependsOnEntry = false;
    std::uint64_t EntryShift = 0; // the words lost before the chunk, as taken
    std::array<TFirstValid, 2> FirstValid{};
    TScanState EndState;
};

// Receives what a pass finds, chunk by chunk, in log order, on one thread
// at a time.
class TScanSink {
public:
    explicit TScanSink(std::function<void(const TChunkResult&)> apply) : FApply(std::move(apply)) {}
    void Apply(const TChunkResult& chunk) const { FApply(chunk); }

private:
    std::function<void(const TChunkResult&)> FApply;
};

// Sees the log's words that are not fill, in log order (check's pattern).
// Observe runs on the pass's threads, any number at once, each call with
// one chunk's words; Merge gets what each found, in log order.
struct TWordObserver {
    struct TPiece {
        const std::uint32_t* Words;
        std::size_t Count;
        std::uint64_t FirstWord;
    };
    class TObservation {
    public:
        virtual ~TObservation() = default;
    };
    std::function<std::unique_ptr<TObservation>(const std::vector<TPiece>& pieces)> Observe;
    std::function<void(std::unique_ptr<TObservation> observation)> Merge;
};

struct TScanProgress {
    std::uint64_t Bytes; // read so far
    std::uint64_t Total; // to read in this pass
};

struct TScanOptions {
    unsigned Threads = 0; // 0: one per processor
    // Bytes of a chunk (raw logs: rounded to whole buffers; text logs: to
    // whole lines); 0: about 2 MiB raw (512 KiB where the file is read into
    // the pass's buffers), 4 MiB text. Small chunks are for tests: every
    // chunk's edge is a seam the pass must join.
    std::size_t ChunkBytes = 0;
    // After each piece handed on, on one of the pass's threads (one call
    // at a time).
    std::function<void(const TScanProgress&)> Progress;
    // Tested between pieces of work; set it to end the pass early (what was
    // read so far stays applied).
    const std::atomic<bool>* Cancel = nullptr;
    // Raw logs, where the system maps files: the bytes mapped at a time
    // (whole chunks); 0: 64 MiB. Small ones are for tests.
    std::size_t SegmentBytes = 0;
};

// The pass's place in a log, carried from one call to the next as the log
// grows.
struct TScanPosition {
    std::uint64_t Bytes = 0; // read up to here
    std::uint64_t Words = 0; // words so far
    TScanState State;
    // The all-channel CSV's row order (text logs): each converter's sequence
    // as the rows so far give it.
    std::array<TSequence, 2> RowOrder{};
    // A break whose evidence ran into the end of the words read: more words
    // may set the lanes right there, so the words after it are to be read
    // again once the log has grown.
    bool Undecided = false;
};

// What a pass leaves unread at the end of the log.
struct TTail {
    std::uint64_t WholeBytes = 0;         // bytes read as whole words, buffers or lines
    std::uint64_t PartialBufferWords = 0; // whole words after the last whole buffer
    std::uint32_t CutBytes = 0;           // bytes of a cut word or line at the very end
};

class TLogScanner {
public:
    TLogScanner(const TLogFile& file, const TScanShape& shape, TScanOptions options = {});

    // Where the data starts: after a text log's header line, else 0.
    std::uint64_t DataStart() const;

    // Reads from `position` up to the last whole buffer (or word, or line)
    // before `endBytes` and hands what it finds to the sink; position moves
    // to where the reading ended. Returns false when cancelled. Raises
    // TLogError (Failure) when a read fails.
    bool ReadWhole(TScanPosition& position, std::uint64_t endBytes, const TScanSink& sink,
                   TWordObserver* observer = nullptr);
    // Reads what is left after ReadWhole up to endBytes: a partial buffer
    // (whole words, found like the others) and reports the cut part.
    // position moves past the partial buffer's words.
    TTail ReadTail(TScanPosition& position, std::uint64_t endBytes, const TScanSink& sink,
                   TWordObserver* observer = nullptr);

    const TScanShape& Shape() const { return FShape; }

private:
    struct TPending;
    bool ReadRaw(TScanPosition& position, std::uint64_t endBytes, const TScanSink& sink,
                 TWordObserver* observer);
    struct TRawPass;
    bool ReadChunks(TScanPosition& position, std::uint64_t end, const TRawPass& pass,
                    const rtl::TFileMapping* view, std::uint64_t viewStart, const TScanSink& sink,
                    TWordObserver* observer);
    bool ReadText(TScanPosition& position, std::uint64_t endBytes, const TScanSink& sink,
                  TWordObserver* observer);
    // Hands a chunk on; one worked out without the state before it is
    // worked again from that state, a break near its end reading its
    // evidence on in `after` (none: the chunk's own words).
    void Finish(TPending& chunk, TScanPosition& position, const TScanSink& sink,
                TWordObserver* observer, const TWordSource* after);
    bool Cancelled() const;

    const TLogFile& FFile;
    TScanShape FShape;
    TScanOptions FOptions;
    unsigned FThreads;
};

// The kernels of the pass's fast path: the widest the processor has
// (Auto), or a narrower one, for tests and comparisons.
enum class TKernel { Auto, Sse2, Scalar };
void SetKernel(TKernel kernel);

// Works one chunk of words (exposed for the tests): words at positions
// firstWord.., from `state` when entryKnown, else from an unknown state
// (its Shift taken as it is). The evidence of a break near the chunk's end
// is read on from `after`, up to logWords (none: the chunk's end).
void ProcessWords(const TScanShape& shape, const std::uint32_t* words, std::size_t count,
                  std::uint64_t firstWord, const TScanState& state, bool entryKnown,
                  TChunkResult& out, const TWordSource* after = nullptr,
                  std::uint64_t logWords = 0);

// The words of an all-channel CSV row in the order they came: each
// converter's channels in its sequence from the channel due (as `order`
// gives it), the two converters taking turns from the row's position.
// Updates `order`.
void AppendRowWords(const text::TRow& row, std::uint64_t firstPosition,
                    std::uint32_t converterChannels, std::array<TSequence, 2>& order,
                    std::vector<std::uint32_t>& words);

} // namespace logread
