#include "Check.h"

#include "CliErrors.h"
#include "RawLog.h"
#include "formats/LogFormats.h"

#include "platform/sysutils.h"

#include <algorithm>
#include <cstdio>

namespace {

constexpr std::uint32_t MaxConverterChannels = 8;

std::uint32_t LoadWord(const unsigned char* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

// The channels per converter of a run, from the first words of its log:
// converter 0's channels (the words at even places) count up from where the
// log starts and go back to 0 after the last; without such a step within
// the first eight, all eight are in use.
std::uint32_t ConverterChannelsFromLog(const unsigned char* bytes, std::size_t words) {
    std::int32_t previous = -1;
    std::uint32_t seen = 0;
    for (std::size_t i = 0; i < words && seen < MaxConverterChannels; i += 2) {
        const std::uint32_t word = LoadWord(bytes + 4 * i);
        if (IsInvalidWord(word)) {
            continue;
        }
        const auto channel = static_cast<std::int32_t>(ConverterChannel(word));
        if (previous >= 0 && channel <= previous) {
            return static_cast<std::uint32_t>(previous) + 1;
        }
        previous = channel;
        ++seen;
    }
    return seen >= MaxConverterChannels || previous < 0 ? MaxConverterChannels
                                                        : static_cast<std::uint32_t>(previous) + 1;
}

template <class T> void Note(std::vector<T>& list, const T& item) {
    if (list.size() < TCheckReport::ListLimit) {
        list.push_back(item);
    }
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The place of a word: "word 7683 (buffer 1, word 3)".
std::string Place(std::uint64_t word, std::uint32_t bufferSize) {
    const std::uint64_t perBuffer = bufferSize / 4;
    return "word " + std::to_string(word) + " (buffer " + std::to_string(word / perBuffer) +
           ", word " + std::to_string(word % perBuffer) + ")";
}

std::string More(std::uint64_t count, std::size_t listed) {
    return count > listed ? "\n  ... and " + std::to_string(count - listed) + " more" : "";
}

// Counts to volts for statistics: fractional counts (a mean) too.
double Volts(double counts, std::uint32_t rangeCode) {
    if (CountsToVolts(0, rangeCode) == NoScaleVolts) {
        return NoScaleVolts;
    }
    // CountsToVolts of 16384 counts is exactly half the full scale.
    return counts / 32768.0 * 2.0 * CountsToVolts(16384, rangeCode);
}

} // namespace

std::uint32_t ParseChannelCount(const QString& text) {
    bool ok = false;
    const uint channels = text.trimmed().toUInt(&ok, 10);
    if (!ok || channels < 2 || channels > 16 || channels % 2 != 0) {
        throw TCliError(ExitBadInput, "--channels '" + text.toStdString() +
                                          "' is not a channel count: give an even number, 2 to 16");
    }
    return channels;
}

TLogChecker::TLogChecker(std::uint32_t bufferSize, std::uint32_t rangeCode, std::uint32_t channels,
                         bool pattern) {
    FReport.BufferSize = bufferSize;
    FReport.RangeCode = rangeCode;
    FReport.Channels = channels;
    FReport.ChannelsFromLog = channels == 0;
    FReport.PatternChecked = pattern;
    FConverterChannels = channels / 2;
}

void TLogChecker::AddWord(std::uint32_t word, std::size_t index) {
    TSequence& sequence = FSequence[index & 1u];
    if (IsInvalidWord(word)) {
        ++FReport.InvalidWords;
        Note(FReport.FirstInvalid, FBufferStart + index);
        ++sequence.Since;
        return;
    }
    const std::uint32_t converterChannel = ConverterChannel(word);
    const std::uint32_t high = (index & 1u) != 0 ? 8u : 0u;
    if (sequence.Known) {
        const std::uint32_t due = sequence.Due(FConverterChannels);
        if (converterChannel != due) {
            ++FReport.Breaks;
            Note(FReport.FirstBreaks,
                 TSequenceBreak{FBufferStart + index, converterChannel + high, due + high});
        }
    }
    sequence = TSequence{true, converterChannel, 0};

    TChannelStats& stats = FReport.Stats[converterChannel + high];
    const std::int32_t counts = CountsOf(word);
    if (stats.Samples == 0) {
        stats.Minimum = stats.Maximum = counts;
    } else {
        stats.Minimum = std::min(stats.Minimum, counts);
        stats.Maximum = std::max(stats.Maximum, counts);
    }
    ++stats.Samples;
    stats.Sum += counts;
}

void TLogChecker::AddBuffer(const unsigned char* bytes, std::size_t size) {
    const std::size_t words = size / 4;
    if (FConverterChannels == 0) {
        FConverterChannels = ConverterChannelsFromLog(bytes, words);
        FReport.Channels = 2 * FConverterChannels;
    }
    // Zero words at the end of the buffer are fill, not samples, from the
    // first one that is not the channel due there: a transfer that ended
    // early left the rest of its zero-filled buffer as it was. (A zero word
    // is a valid sample of converter channel 0, so zeros that keep to the
    // sequence are taken as samples.)
    std::size_t zeros = 0;
    while (zeros < words && LoadWord(bytes + 4 * (words - 1 - zeros)) == 0) {
        ++zeros;
    }
    std::size_t real = words - zeros;
    for (std::size_t i = 0; i < real; ++i) {
        AddWord(LoadWord(bytes + 4 * i), i);
    }
    std::array<TSequence, 2> ahead = FSequence;
    std::size_t fillStart = words;
    for (std::size_t i = real; i < words; ++i) {
        TSequence& sequence = ahead[i & 1u];
        if (sequence.Known && sequence.Due(FConverterChannels) != 0) {
            fillStart = i;
            break;
        }
        sequence = TSequence{true, 0, 0};
    }
    for (std::size_t i = real; i < fillStart; ++i) {
        AddWord(0, i);
    }
    real = fillStart;
    if (real < words) {
        ++FReport.ZeroFilledBuffers;
        FReport.ZeroFilledWords += words - real;
        Note(FReport.FirstZeroFilled,
             TZeroFilledBuffer{FBufferStart / (FReport.BufferSize / 4), words - real});
    }
    if (FReport.PatternChecked) {
        PatternFeed(bytes, real, FBufferStart);
    }

    FReport.Words += words;
    FReport.Bytes += size;
    if (size == FReport.BufferSize) {
        ++FReport.WholeBuffers;
    } else {
        FReport.PartialBufferBytes = size;
    }
    FBufferStart += words;
}

void TLogChecker::PatternFeed(const unsigned char* bytes, std::size_t words,
                              std::uint64_t firstWord) {
    if (!FReport.Pattern.Ok) {
        return; // the first fault is the one reported
    }
    const std::size_t scan = FReport.Channels;
    std::size_t at = 0;
    if (!FCarry.empty()) {
        // Complete the scan left over from the buffer before.
        while (at < words && FCarryWords.size() < scan) {
            FCarry.insert(FCarry.end(), bytes + 4 * at, bytes + 4 * at + 4);
            FCarryWords.push_back(firstWord + at);
            ++at;
        }
        if (FCarryWords.size() < scan) {
            return;
        }
        PatternCheck(FCarry.data(), scan, FCarryWords.data(), 0);
        FCarry.clear();
        FCarryWords.clear();
    }
    const std::size_t whole = (words - at) / scan * scan;
    if (whole != 0) {
        PatternCheck(bytes + 4 * at, whole, nullptr, firstWord + at);
        at += whole;
    }
    for (; at < words; ++at) {
        FCarry.insert(FCarry.end(), bytes + 4 * at, bytes + 4 * at + 4);
        FCarryWords.push_back(firstWord + at);
    }
}

void TLogChecker::PatternCheck(const unsigned char* bytes, std::size_t words,
                               const std::uint64_t* fileWords, std::uint64_t firstFileWord) {
    if (!FReport.Pattern.Ok) {
        return;
    }
    // Every piece checked starts a scan: the pattern's counts follow from
    // the number of words checked before it.
    const voxtrelsim::PatternReport piece = voxtrelsim::CheckPatternStream(
        bytes, 4 * words, FReport.Channels, FPatternWords / FReport.Channels);
    if (piece.Ok) {
        FPatternWords += words;
        FReport.Pattern.Words = FPatternWords;
        FReport.Pattern.Scans = FPatternWords / FReport.Channels;
        return;
    }
    // The checker numbers words within the piece; the report gives the
    // word's place in the log.
    const std::uint64_t word = fileWords != nullptr
                                   ? fileWords[static_cast<std::size_t>(piece.BadWord)]
                                   : firstFileWord + piece.BadWord;
    const std::size_t colon = piece.Message.find(": ");
    FReport.Pattern.Ok = false;
    FReport.Pattern.BadWord = word;
    FReport.Pattern.Message =
        colon == std::string::npos ? piece.Message : piece.Message.substr(colon + 2);
}

void TLogChecker::Finish(std::uint32_t partialWordBytes) {
    FReport.PartialWordBytes = partialWordBytes;
    FReport.Bytes += partialWordBytes;
    if (FReport.PatternChecked && !FCarry.empty()) {
        // A partial scan at the end is checked as far as it goes.
        PatternCheck(FCarry.data(), FCarryWords.size(), FCarryWords.data(), 0);
        FCarry.clear();
        FCarryWords.clear();
    }
}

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
    TLogChecker checker(settings.BufferSize, rangeCode, settings.Channels.value_or(0),
                        settings.Pattern);
    std::vector<unsigned char> chunk;
    std::uint64_t done = 0;
    std::uint32_t partialWord = 0;
    for (;;) {
        input.Read(chunk, ChunkBytes(settings.BufferSize));
        if (chunk.empty()) {
            break;
        }
        const std::size_t wordBytes = chunk.size() & ~std::size_t{3};
        for (std::size_t at = 0; at < wordBytes; at += settings.BufferSize) {
            checker.AddBuffer(chunk.data() + at,
                              std::min<std::size_t>(settings.BufferSize, wordBytes - at));
        }
        partialWord = static_cast<std::uint32_t>(chunk.size() - wordBytes);
        done += chunk.size();
        if (progress) {
            progress(done, input.Size());
        }
    }
    checker.Finish(partialWord);
    return checker.Report();
}

std::string FormatCheckReport(const QString& path, const TCheckReport& report) {
    std::string text = "Log: " + Quoted(path) + "\n";
    text += "Size: " + Plural(report.Bytes, "byte", "bytes") + ", " +
            Plural(report.WholeBuffers, "whole buffer", "whole buffers") + " of " +
            std::to_string(report.BufferSize) + " bytes, " +
            Plural(report.Words, "sample word", "sample words") + "\n";
    text += "Channels: " + std::to_string(report.Channels) +
            (report.ChannelsFromLog ? " (from the log's first words)" : "") + "\n";
    text +=
        "Range: " + std::to_string(report.RangeCode) + " (" + RangeName(report.RangeCode) + ")\n\n";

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
        std::snprintf(line, sizeof line, "%7u %12llu %12s %12s %12s\n", channel,
                      static_cast<unsigned long long>(stats.Samples),
                      rtl::FormatFixed(Volts(stats.Minimum, report.RangeCode), 0, 5).c_str(),
                      rtl::FormatFixed(Volts(stats.Maximum, report.RangeCode), 0, 5).c_str(),
                      rtl::FormatFixed(Volts(mean, report.RangeCode), 0, 5).c_str());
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
        for (const TSequenceBreak& item : report.FirstBreaks) {
            text += "\n  " + Place(item.Word, report.BufferSize) + ": channel " +
                    std::to_string(item.Found) + " where channel " + std::to_string(item.Expected) +
                    " was due";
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
