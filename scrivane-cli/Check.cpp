#include "Check.h"

#include "CliErrors.h"
#include "RawLog.h"
#include "formats/LogFormats.h"
#include "logread/Identify.h"

#include "platform/sysutils.h"
#include "simboard/Pattern.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Stands for "no mismatch"; being the largest value, it cannot be a real word index.
constexpr std::uint64_t NoWord = std::numeric_limits<std::uint64_t>::max();

std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The place of a word: "word 7683 (buffer 1, word 3)".
std::string Place(std::uint64_t word, std::uint32_t bufferSize) {
    // The example above fits a buffer of 30720 bytes: 7680 words each, and 7683 is 7680 + 3. A
    // size under 4 would divide by zero.
    const std::uint64_t perBuffer = bufferSize / 4;
    return "word " + std::to_string(word) + " (buffer " + std::to_string(word / perBuffer) +
           ", word " + std::to_string(word % perBuffer) + ")";
}

// With 25 found and 20 listed, this gives "... and 5 more"; with all of them listed, nothing.
std::string More(std::uint64_t count, std::size_t listed) {
    return count > listed ? "\n  ... and " + std::to_string(count - listed) + " more" : "";
}

// The word the pattern source makes at place q of a run's stream.
std::uint32_t PatternWord(std::uint64_t q, std::uint32_t channels, std::uint32_t gain) {
    // The stream runs scan by scan, one word per slot. With 8 channels, place 46 is slot 6 of scan
    // 5.
    const auto slot = static_cast<std::uint32_t>(q % channels);
    return voxtrelsim::MakeWord(
        voxtrelsim::ConverterChannelOfSlot(slot), gain,
        voxtrelsim::PatternCounts(q / channels, voxtrelsim::ChannelOfSlot(slot)), false);
}

// What is wrong with a word at place q, as the pattern check says it.
std::string PatternFault(std::uint32_t word, std::uint64_t q, std::uint32_t channels,
                         std::uint32_t gain) {
    // The tests go from the broadest fault to the narrowest, and the first that fits is reported.
    // Channel comes before counts because a word of another channel would usually have other
    // counts as well, and would be mistaken for a gap.
    const std::uint32_t expected = PatternWord(q, channels, gain);
    const auto slot = static_cast<std::uint32_t>(q % channels);
    const std::uint32_t channel = voxtrelsim::ChannelOfSlot(slot);
    const std::uint64_t scan = q / channels;
    if (IsInvalidWord(word)) {
        return "invalid flag set";
    }
    // A word carries only the channel number within its converter; whether the place is even or
    // odd tells which half of the 16 channels it belongs to. Number 3 is channel 3 at an even
    // place and channel 11 at an odd one. As the channel count is even, q and its slot are both
    // even or both odd.
    const std::uint32_t found = ConverterChannel(word) + 8u * static_cast<std::uint32_t>(q % 2);
    if (found != channel) {
        return "channel " + std::to_string(found) + " where channel " + std::to_string(channel) +
               " was due";
    }
    const auto counts = static_cast<std::uint16_t>(word & 0xFFFFu);
    const auto due = static_cast<std::uint16_t>(expected & 0xFFFFu);
    if (counts != due) {
        // The signed 16-bit difference gives the shorter way round when the counts wrap: found 1
        // where 65535 was due is a step of 2, not -65534.
        const auto step = static_cast<std::int16_t>(static_cast<std::uint16_t>(counts - due));
        if (step > 0) {
            return "gap: scan " + std::to_string(scan) + " of channel " + std::to_string(channel) +
                   " was due, " + std::to_string(step) + " scan(s) later came";
        }
        return "duplicate or out of order: scan " + std::to_string(scan) + " of channel " +
               std::to_string(channel) + " was due, " + std::to_string(-step) +
               " scan(s) earlier came";
    }
    if (GainOf(word) != GainOf(expected)) {
        return "gain " + std::to_string(GainOf(word)) + " where gain " +
               std::to_string(GainOf(expected)) + " (the range's) was due";
    }
    return "word " + rtl::IntToHex(word, 8) + " where " + rtl::IntToHex(expected, 8) + " was due";
}

// What the pattern check found in a chunk, before its place in the stream
// is known: for each place the chunk's first word can stand at (its
// channel's slot and its counts' scan, up to the pattern's period), the
// first word off the pattern from there.
class TPatternPiece : public logread::TWordObserver::TObservation {
public:
    struct TCandidate {
        // Compared in Merge with the place that the words before the chunk lead to.
        std::uint64_t Phase = 0;         // place of the first word, modulo the period
        // Counts only the words in the pieces, without fill, whereas Position is the word's number
        // in the log with fill included.
        std::uint64_t Mismatch = NoWord; // index of the first word off it
        std::uint32_t Word = 0;
        std::uint64_t Position = 0;
    };
    std::uint64_t Count = 0;
    std::uint32_t FirstWord = 0;
    std::uint64_t FirstPosition = 0;
    // Empty when the first word is invalid or its slot does not exist at this channel count; Merge
    // then reports that first word.
    std::vector<TCandidate> Candidates;
};

} // namespace

logread::TWordObserver TPatternCheck::Observer() {
    logread::TWordObserver observer;
    observer.Observe = [this](const std::vector<TPiece>& pieces) { return Look(pieces); };
    observer.Merge = [this](std::unique_ptr<TObservation> observation) {
        Take(std::move(observation));
    };
    return observer;
}

std::unique_ptr<logread::TWordObserver::TObservation>
TPatternCheck::Look(const std::vector<TPiece>& pieces) const {
    auto piece = std::make_unique<TPatternPiece>();
    for (const TPiece& part : pieces) {
        piece->Count += part.Count;
    }
    if (piece->Count == 0) {
        return piece;
    }
    const std::uint32_t first = pieces.front().Words[0];
    piece->FirstWord = first;
    piece->FirstPosition = pieces.front().FirstWord;
    if (IsInvalidWord(first)) {
        return piece;
    }
    const std::uint64_t period = std::uint64_t{65536} * FChannels;
    for (std::uint32_t odd = 0; odd < 2; ++odd) {
        const std::uint32_t slot = 2 * ConverterChannel(first) + odd;
        if (slot >= FChannels) {
            continue;
        }
        const std::uint32_t channel = voxtrelsim::ChannelOfSlot(slot);
        const std::uint64_t scan =
            (static_cast<std::uint32_t>(first & 0xFFFFu) - channel * 4096u) & 0xFFFFu;
        TPatternPiece::TCandidate candidate;
        candidate.Phase = (scan * FChannels + slot) % period;
        std::uint64_t q = candidate.Phase;
        std::uint64_t index = 0;
        for (const TPiece& part : pieces) {
            for (std::size_t i = 0; i < part.Count && candidate.Mismatch == NoWord; ++i, ++q) {
                if (part.Words[i] != PatternWord(q, FChannels, FGain)) {
                    candidate.Mismatch = index + i;
                    candidate.Word = part.Words[i];
                    candidate.Position = part.FirstWord + i;
                }
            }
            if (candidate.Mismatch != NoWord) {
                break;
            }
            index += part.Count;
        }
        piece->Candidates.push_back(candidate);
    }
    return piece;
}

void TPatternCheck::Take(std::unique_ptr<TObservation> observation) {
    const auto& piece = static_cast<const TPatternPiece&>(*observation);
    if (!FReport.Ok || piece.Count == 0) {
        return;
    }
    // The place the chunk's first word stands at is known now.
    const std::uint64_t phase = FWords % (std::uint64_t{65536} * FChannels);
    std::uint64_t mismatch = 0;
    std::uint32_t word = piece.FirstWord;
    std::uint64_t position = piece.FirstPosition;
    for (const TPatternPiece::TCandidate& candidate : piece.Candidates) {
        if (candidate.Phase == phase) {
            mismatch = candidate.Mismatch;
            word = candidate.Word;
            position = candidate.Position;
        }
    }
    if (mismatch != NoWord) {
        FReport.Ok = false;
        FReport.BadWord = position;
        FReport.Message = PatternFault(word, FWords + mismatch, FChannels, FGain);
        FWords += mismatch; // the words before it are as the source made them
    } else {
        FWords += piece.Count;
    }
    FReport.Words = FWords;
    FReport.Scans = FWords / FChannels;
}

namespace {

// What the pass found, into the report.
void TakeTotals(const logread::TScanTotals& totals, TCheckReport& report) {
    for (std::size_t channel = 0; channel < 16; ++channel) {
        const logread::TChannelTotals& from = totals.Channels[channel];
        if (from.Samples != 0) {
            report.Stats[channel] = {from.Samples, from.Minimum, from.Maximum, from.Sum};
        }
    }
    report.InvalidWords = totals.InvalidWords;
    report.FirstInvalid = totals.FirstInvalid;
    report.Breaks = totals.Breaks;
    report.Realignments = totals.Realignments;
    report.LostWords = totals.LostWords;
    for (const logread::TMarkRun& item : totals.FirstBreaks) {
        report.FirstBreaks.push_back({item.Word, static_cast<std::uint32_t>(item.Found),
                                      static_cast<std::uint32_t>(item.Expected), item.Lost});
    }
    const std::uint64_t bufferWords = report.BufferSize / 4;
    report.ZeroFilledBuffers = totals.ShortTransfers;
    report.ZeroFilledWords = totals.FillWords;
    for (const logread::TFillRun& fill : totals.FirstFill) {
        report.FirstZeroFilled.push_back({fill.Word / bufferWords, fill.Words});
    }
    report.ZeroBuffers = totals.ZeroBuffers;
    for (const std::uint64_t word : totals.FirstZeroBuffers) {
        report.FirstZeroBuffers.push_back(word / bufferWords);
    }
    report.GainChanges = totals.GainChanges;
    for (const logread::TGainChange& change : totals.FirstGainChanges) {
        report.FirstGainChanges.push_back(
            {change.Word, change.Channel, change.Gain, change.Expected});
    }
}

} // namespace

TCheckReport CheckLog(const TCheckSettings& settings, const TProgressCallback& progress) {
    TRawLogReader input(settings.Input);
    std::uint32_t rangeCode = 0;
    if (settings.RangeCode) {
        rangeCode = *settings.RangeCode;
    } else if (const auto fromName = RangeCodeFromLogName(settings.Input)) {
        rangeCode = *fromName;
    } else {
        throw TCliError(ExitBadInput, "the name of " + Quoted(settings.Input) +
                                          " does not give the input range (\"... @ 1 Raw.bin\"), "
                                          "which the volts need: give --range");
    }
    TCheckReport report;
    report.BufferSize = settings.BufferSize;
    report.RangeCode = rangeCode;
    report.ChannelsFromLog = !settings.Channels;
    report.PatternChecked = settings.Pattern;
    logread::TLogSettings logSettings;
    logSettings.BufferSize = settings.BufferSize;
    logread::TScanTotals totals;
    const logread::TScanSink sink([&totals](const logread::TChunkResult& chunk) {
        totals.Add(chunk.Totals, chunk.ContinuesFill);
    });
    std::unique_ptr<TPatternCheck> pattern;
    std::optional<logread::TWordObserver> observer;
    logread::TScanPosition position;
    logread::TTail tail;
    try {
        const logread::TScanShape shape(
            logSettings,
            logread::ReadRunStart(input.File(), lfRaw, rangeCode, settings.Channels.value_or(0)),
            rangeCode);
        report.Channels = shape.Channels;
        if (settings.Pattern) {
            pattern = std::make_unique<TPatternCheck>(shape.Channels, rangeCode);
            observer = pattern->Observer();
        }
        logread::TScanOptions options;
        if (progress) {
            options.Progress = [&progress](const logread::TScanProgress& done) {
                progress(done.Bytes, done.Total);
            };
        }
        logread::TLogScanner scanner(input.File(), shape, options);
        logread::TWordObserver* words = observer ? &*observer : nullptr;
        scanner.ReadWhole(position, input.Size(), sink, words);
        tail = scanner.ReadTail(position, input.Size(), sink, words);
        // Cut back while it was read: the pass stopped where it found the
        // log's end, and what it read is not the log as it is now.
        const std::uint64_t now = input.File().Status().Size;
        if (now < input.Size()) {
            throw TCliError(ExitFailure, Quoted(settings.Input) +
                                             " was cut back while it was checked (from " +
                                             std::to_string(input.Size()) + " to " +
                                             std::to_string(now) + " bytes): check it again");
        }
    } catch (const logread::TLogError& error) {
        RaiseLogError(error);
    }
    TakeTotals(totals, report);
    report.Bytes = tail.WholeBytes + tail.PartialBufferWords * 4 + tail.CutBytes;
    report.Words = position.Words;
    report.WholeBuffers = tail.WholeBytes / settings.BufferSize;
    report.PartialBufferBytes = tail.PartialBufferWords * 4;
    report.PartialWordBytes = tail.CutBytes;
    if (pattern) {
        report.Pattern = pattern->Report();
    }
    return report;
}

std::string FormatCheckReport(const QString& path, const TCheckReport& report) {
    std::string text = "Log: " + Quoted(path) + "\n";
    text += "Size: " + Plural(report.Bytes, "byte", "bytes") + ", " +
            Plural(report.WholeBuffers, "whole buffer", "whole buffers") + " of " +
            std::to_string(report.BufferSize) + " bytes, " +
            Plural(report.Words, "sample word", "sample words") + "\n";
    text += "Channels: " + std::to_string(report.Channels) +
            (report.ChannelsFromLog ? " (from the log's first words)" : "") + "\n";
    text += "Range: " + std::to_string(report.RangeCode) + " (" +
            logread::RangeName(report.RangeCode) + ")\n\n";

    char line[160];
    std::snprintf(line, sizeof line, "%7s %12s %12s %12s %12s\n", "Channel", "Samples", "Minimum V",
                  "Maximum V", "Mean V");
    text += line;
    for (std::uint32_t channel = 0; channel < report.Stats.size(); ++channel) {
        const TChannelStats& stats = report.Stats[channel];
        if (stats.Samples == 0) {
            continue;
        }
        const double mean = static_cast<double>(stats.Sum) / static_cast<double>(stats.Samples);
        std::snprintf(
            line, sizeof line, "%7u %12llu %12s %12s %12s\n", channel,
            static_cast<unsigned long long>(stats.Samples),
            rtl::FormatFixed(logread::CountsToVoltsExact(stats.Minimum, report.RangeCode), 0, 5)
                .c_str(),
            rtl::FormatFixed(logread::CountsToVoltsExact(stats.Maximum, report.RangeCode), 0, 5)
                .c_str(),
            rtl::FormatFixed(logread::CountsToVoltsExact(mean, report.RangeCode), 0, 5).c_str());
        text += line;
    }
    text += "\n";

    text += "Invalid words: ";
    if (report.InvalidWords == 0) {
        text += "none\n";
    } else {
        text += std::to_string(report.InvalidWords);
        for (const std::uint64_t word : report.FirstInvalid) {
            text += "\n  " + Place(word, report.BufferSize);
        }
        text += More(report.InvalidWords, report.FirstInvalid.size()) + "\n";
    }

    text += "Breaks in the channel sequence: ";
    if (report.Breaks == 0) {
        text += "none\n";
    } else {
        text += std::to_string(report.Breaks);
        if (report.Realignments != 0) {
            text += " (" + std::to_string(report.Realignments) +
                    " where words were lost: " + Plural(report.LostWords, "word", "words") +
                    " in all, the lanes realigned)";
        }
        for (const TSequenceBreak& item : report.FirstBreaks) {
            const std::string found = "channel " + std::to_string(item.Found) + " where channel " +
                                      std::to_string(item.Expected) + " was due";
            text += "\n  " + Place(item.Word, report.BufferSize) + ": ";
            text += item.Lost == 0 ? found
                                   : Plural(item.Lost, "word", "words") +
                                         " lost, lanes realigned (" + found + ")";
        }
        text += More(report.Breaks, report.FirstBreaks.size()) + "\n";
    }

    text += "Buffers ending in zero-filled words (short transfers): ";
    if (report.ZeroFilledBuffers == 0) {
        text += "none\n";
    } else {
        text += std::to_string(report.ZeroFilledBuffers) + ", " +
                Plural(report.ZeroFilledWords, "word", "words") + " in all";
        for (const TZeroFilledBuffer& item : report.FirstZeroFilled) {
            text += "\n  buffer " + std::to_string(item.Buffer) + ": the last " +
                    Plural(item.Words, "word", "words");
        }
        text += More(report.ZeroFilledBuffers, report.FirstZeroFilled.size()) + "\n";
    }

    text += "Whole buffers of zero words (data that never reached the disk): ";
    if (report.ZeroBuffers == 0) {
        text += "none\n";
    } else {
        text += std::to_string(report.ZeroBuffers);
        for (const std::uint64_t buffer : report.FirstZeroBuffers) {
            text += "\n  buffer " + std::to_string(buffer);
        }
        text += More(report.ZeroBuffers, report.FirstZeroBuffers.size()) + "\n";
    }

    text += "Words whose gain is not their channel's at the start: ";
    if (report.GainChanges == 0) {
        text += "none\n";
    } else {
        text += std::to_string(report.GainChanges);
        for (const TGainChangeItem& item : report.FirstGainChanges) {
            text += "\n  " + Place(item.Word, report.BufferSize) + ": channel " +
                    std::to_string(item.Channel) + ", gain " + std::to_string(item.Gain) +
                    " where gain " + std::to_string(item.Expected) + " was due";
        }
        text += More(report.GainChanges, report.FirstGainChanges.size()) + "\n";
    }

    text += "Trailing partial buffer: ";
    if (report.PartialBufferBytes == 0 && report.PartialWordBytes == 0) {
        text += "none\n";
    } else {
        text += std::to_string(report.PartialBufferBytes + report.PartialWordBytes) +
                " bytes after the last whole buffer";
        if (report.PartialWordBytes != 0) {
            text += ", ending inside a word (" + Plural(report.PartialWordBytes, "byte", "bytes") +
                    " after the last whole word)";
        }
        text += "\n";
    }

    if (report.PatternChecked) {
        text += "Pattern: ";
        if (report.Pattern.Ok) {
            text += "every word as the pattern source made it (" +
                    Plural(report.Pattern.Scans, "whole scan", "whole scans") + ")\n";
        } else {
            text += Place(report.Pattern.BadWord, report.BufferSize) + ": " +
                    report.Pattern.Message + "\n";
        }
    }
    text += report.Faulty() ? "Result: FAULTY\n" : "Result: no break\n";
    return text;
}
