// check: what a raw log holds and whether it is whole: per-channel
// statistics in volts, invalid words, breaks in the channel sequence,
// buffers that end in zero-filled words (short transfers), whole buffers of
// zero words, words whose gain changed, a trailing partial buffer or word,
// and, on request, every word against the simulated board's pattern source.
// The log is read by the log reading library's streaming pass, on every
// processor, each word taken as every reader of a log takes it.
#pragma once

#include "Progress.h"

#include "logread/LogScan.h"
#include "simboard/SimTesting.h"

#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TCheckSettings {
    QString Input;
    std::uint32_t BufferSize = 0;
    // None: the range in the log's name.
    std::optional<std::uint32_t> RangeCode;
    // The run's channel count, even, 2 to 16; none: read from the log's
    // first words.
    std::optional<std::uint32_t> Channels;
    // Verify every word against the simulated board's pattern source.
    bool Pattern = false;
};

struct TChannelStats {
    std::uint64_t Samples = 0;
    std::int32_t Minimum = 0; // counts
    std::int32_t Maximum = 0;
    std::int64_t Sum = 0;
};

// A word whose channel is not the one due after the words before it.
struct TSequenceBreak {
    std::uint64_t Word; // position in the log, in words from 0
    std::uint32_t Found;
    std::uint32_t Expected;
    std::uint32_t Lost = 0; // words lost there: the lanes set right again after them
};

// A buffer whose last words are zero-filled: the transfer delivered fewer
// words than the buffer holds.
struct TZeroFilledBuffer {
    std::uint64_t Buffer;
    std::uint64_t Words;
};

// A word whose gain is not the one its channel had at the start of the log.
struct TGainChangeItem {
    std::uint64_t Word;
    std::uint32_t Channel;
    std::uint32_t Gain;
    std::uint32_t Expected;
};

struct TCheckReport {
    // Places listed in the report; more are only counted.
    static constexpr std::size_t ListLimit = logread::TScanTotals::ListLimit;

    std::uint64_t Bytes = 0;
    std::uint64_t Words = 0;
    std::uint32_t BufferSize = 0;
    std::uint64_t WholeBuffers = 0;
    std::uint64_t PartialBufferBytes = 0; // whole words after the last whole buffer
    std::uint32_t PartialWordBytes = 0;   // bytes after the last whole word
    std::uint32_t RangeCode = 0;
    std::uint32_t Channels = 0;
    bool ChannelsFromLog = false;

    std::array<TChannelStats, 16> Stats{};
    std::uint64_t InvalidWords = 0;
    std::vector<std::uint64_t> FirstInvalid;
    std::uint64_t Breaks = 0;
    std::uint64_t Realignments = 0; // breaks after lost words, the lanes set right again
    std::uint64_t LostWords = 0;
    std::vector<TSequenceBreak> FirstBreaks;
    std::uint64_t ZeroFilledBuffers = 0;
    std::uint64_t ZeroFilledWords = 0;
    std::vector<TZeroFilledBuffer> FirstZeroFilled;
    // Whole buffers of zero words: data that never reached the disk.
    std::uint64_t ZeroBuffers = 0;
    std::vector<std::uint64_t> FirstZeroBuffers; // buffer numbers
    std::uint64_t GainChanges = 0;
    std::vector<TGainChangeItem> FirstGainChanges;

    bool PatternChecked = false;
    voxtrelsim::PatternReport Pattern;

    // A break, a whole buffer of zeros, a word of another gain, a word off
    // the pattern, or a log that ends inside a word.
    bool Faulty() const {
        return Breaks != 0 || ZeroBuffers != 0 || GainChanges != 0 ||
               (PatternChecked && !Pattern.Ok) || PartialWordBytes != 0;
    }
};

// Every word that is not fill against the pattern source's, the whole word:
// the channel its place calls for, the next scan's counts, and the gain of
// the run's range; the first word off it is reported. Looks at the pass's
// words through Observer().
class TPatternCheck {
public:
    TPatternCheck(std::uint32_t channels, std::uint32_t gain) : FChannels(channels), FGain(gain) {}
    logread::TWordObserver Observer();
    const voxtrelsim::PatternReport& Report() const { return FReport; }

private:
    using TPiece = logread::TWordObserver::TPiece;
    using TObservation = logread::TWordObserver::TObservation;
    // What a chunk's words show (any number at once), and that taken in
    // log order.
    std::unique_ptr<TObservation> Look(const std::vector<TPiece>& pieces) const;
    void Take(std::unique_ptr<TObservation> observation);

    std::uint32_t FChannels;
    std::uint32_t FGain;
    std::uint64_t FWords = 0; // words checked so far
    voxtrelsim::PatternReport FReport;
};

// Checks a log file; raises TCliError for bad settings or input and for a
// failed read.
TCheckReport CheckLog(const TCheckSettings& settings, const TProgressCallback& progress = {});

// The report as text, for standard output.
std::string FormatCheckReport(const QString& path, const TCheckReport& report);
