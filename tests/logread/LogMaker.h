// Logs made for the reader's tests, with known faults, and a plain,
// word-by-word reading of them to compare the index with.
#pragma once

#include "formats/LogFormats.h"
#include "logread/LogRead.h"
#include "logread/LogScan.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace logtest {

// A run's slots: word 2k of a scan is converter channel k of converter 0
// (channel k), word 2k + 1 converter channel k of converter 1 (channel 8 + k).
inline std::uint32_t Word(std::uint32_t converterChannel, std::uint32_t gain, std::int32_t counts) {
    return (converterChannel & 7u) << 20 | (gain & 15u) << 16 |
           (static_cast<std::uint32_t>(counts) & 0xFFFFu);
}

// What goes wrong in a made log.
struct TRecipe {
    const char* Name;
    std::uint32_t Channels;
    std::uint32_t BufferWords;
    std::uint32_t Buffers;
    std::uint32_t Gain = 1;           // the range code in the words (0: zero samples are 0 words)
    std::uint32_t FirstSlot = 0;      // the log starts inside a scan
    double InvalidRate = 0;           // words with bit 31 set
    std::uint32_t Dropped = 0;        // words lost (breaks)
    std::uint32_t WrongChannels = 0;  // words on another channel (breaks)
    std::uint32_t ShortTransfers = 0; // buffers that end in zero-filled words
    double ZeroRate = 0;              // channel-0 samples of counts 0
    std::uint32_t PartialWords = 0;   // words of a partial buffer at the end
    std::uint32_t CutBytes = 0;       // bytes of a cut word at the very end
    std::uint32_t Seed = 1;
    // The index is told the buffer size (else it finds fill without it).
    bool BufferSizeKnown = true;
    // Short transfers deliver whole pairs of words, so the stream keeps its
    // places (even and odd) after them.
    bool EvenTransfers = false;
    std::uint32_t ZeroBuffers = 0; // whole buffers of zeros (data that never reached the disk)
    std::uint32_t GainChanges = 0; // words of another gain
};

inline void PrintTo(const TRecipe& recipe, std::ostream* out) {
    *out << recipe.Name;
}

struct TMadeLog {
    std::vector<std::uint32_t> Words; // whole words
    std::string Bytes;                // the file: the words and the cut bytes
};

// A 32-bit generator of its own (mt19937's type is wider on some systems).
class TRandom {
public:
    explicit TRandom(std::uint32_t seed) : FEngine(seed) {}
    std::uint32_t operator()() { return static_cast<std::uint32_t>(FEngine()); }
    double Unit() { return std::uniform_real_distribution<double>(0, 1)(FEngine); }

private:
    std::mt19937 FEngine;
};

inline std::int32_t RandomCounts(TRandom& random) {
    const std::uint32_t pick = random() % 64;
    if (pick == 0) {
        return -32768;
    }
    if (pick == 1) {
        return 32767;
    }
    return static_cast<std::int32_t>(random() % 20001) - 10000;
}

inline TMadeLog MakeLog(const TRecipe& recipe) {
    TRandom random(recipe.Seed);
    const std::uint32_t c = recipe.Channels;
    const std::size_t streamWords =
        std::size_t{recipe.BufferWords} * recipe.Buffers + recipe.PartialWords + 64;
    // The stream the converters deliver.
    std::vector<std::uint32_t> stream;
    stream.reserve(streamWords + recipe.Dropped);
    for (std::size_t i = 0; stream.size() < streamWords + recipe.Dropped; ++i) {
        const auto slot = static_cast<std::uint32_t>((i + recipe.FirstSlot) % c);
        const std::uint32_t converterChannel = slot / 2;
        std::int32_t counts = RandomCounts(random);
        if (converterChannel == 0 && recipe.ZeroRate > 0 && random.Unit() < recipe.ZeroRate) {
            counts = 0;
        }
        stream.push_back(Word(converterChannel, recipe.Gain, counts));
    }
    for (std::uint32_t n = 0; n < recipe.Dropped; ++n) {
        stream.erase(stream.begin() + static_cast<std::ptrdiff_t>(random() % (stream.size() - 1)));
    }
    for (std::uint32_t n = 0; n < recipe.WrongChannels; ++n) {
        std::uint32_t& word = stream[random() % stream.size()];
        word = (word & ~0x00700000u) | ((((word >> 20) + 1 + random() % 6) & 7u) << 20);
    }
    for (std::uint32_t& word : stream) {
        if (recipe.InvalidRate > 0 && random.Unit() < recipe.InvalidRate) {
            word |= 0x80000000u;
        }
    }
    // Buffers as transfers fill them: a short one leaves zeros, and the
    // stream goes on in the next.
    std::vector<std::uint32_t> shortBuffers;
    for (std::uint32_t n = 0; n < recipe.ShortTransfers; ++n) {
        shortBuffers.push_back(random() % recipe.Buffers);
    }
    TMadeLog log;
    std::size_t at = 0;
    for (std::uint32_t b = 0; b < recipe.Buffers; ++b) {
        std::size_t delivered = recipe.BufferWords;
        if (std::find(shortBuffers.begin(), shortBuffers.end(), b) != shortBuffers.end()) {
            delivered = random() % recipe.BufferWords;
            if (recipe.EvenTransfers) {
                delivered &= ~std::size_t{1};
            }
        }
        for (std::size_t i = 0; i < recipe.BufferWords; ++i) {
            log.Words.push_back(i < delivered ? stream[at++] : 0u);
        }
    }
    for (std::uint32_t i = 0; i < recipe.PartialWords; ++i) {
        log.Words.push_back(stream[at++]);
    }
    // The zeros stand in for a buffer's words: the stream does not go on
    // in them.
    for (std::uint32_t n = 0; n < recipe.ZeroBuffers; ++n) {
        const std::size_t b = random() % recipe.Buffers;
        std::fill_n(log.Words.begin() + static_cast<std::ptrdiff_t>(b * recipe.BufferWords),
                    recipe.BufferWords, 0u);
    }
    for (std::uint32_t n = 0; n < recipe.GainChanges; ++n) {
        std::uint32_t& word = log.Words[random() % log.Words.size()];
        word ^= (1u + random() % 15) << 16;
    }
    log.Bytes.resize(4 * log.Words.size());
    for (std::size_t i = 0; i < log.Words.size(); ++i) {
        for (unsigned k = 0; k < 4; ++k) {
            log.Bytes[4 * i + k] = static_cast<char>(log.Words[i] >> (8 * k));
        }
    }
    for (std::uint32_t i = 0; i < recipe.CutBytes; ++i) {
        log.Bytes.push_back(static_cast<char>(0x5A));
    }
    return log;
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline void AppendFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
}

// A log in one of the text formats, as the logger's writer makes it from the
// same buffers.
inline std::string TextLog(const TMadeLog& log, std::uint8_t format, std::uint32_t bufferWords,
                           std::uint32_t rangeCode, char separator) {
    TLogConverter converter(format, rangeCode, separator);
    std::string text = LogHeaderLine(format);
    for (std::size_t at = 0; at < log.Words.size(); at += bufferWords) {
        const std::size_t words = std::min<std::size_t>(bufferWords, log.Words.size() - at);
        converter.ConvertBuffer(log.Bytes.data() + 4 * at, 4 * words, text);
    }
    return text;
}

// The plain reading: word by word, the rules as `check` has always had them.
struct TReference {
    enum TKind : std::uint8_t { Sample, Invalid, Fill, ZeroBuffer, GainChange };
    std::uint32_t Channels = 0;
    std::vector<std::uint32_t> Words;
    std::vector<TKind> Kind;
    std::vector<std::uint8_t> Marks; // per word
    std::vector<logread::TMarkRun> Runs;
    std::uint64_t Breaks = 0;
    std::uint64_t FillRuns = 0;

    std::uint32_t ChannelOf(std::size_t p) const {
        return ConverterChannel(Words[p]) + 8 * static_cast<std::uint32_t>(p & 1u);
    }
    std::uint64_t Scans() const { return (Words.size() + Channels - 1) / Channels; }
};

// gain: the run's, in every word of it.
inline TReference Reference(const TMadeLog& log, std::uint32_t channels, std::uint32_t bufferWords,
                            std::uint32_t cutBytes, std::uint32_t gain = 1) {
    TReference ref;
    ref.Channels = channels;
    ref.Words = log.Words;
    const std::size_t n = ref.Words.size();
    ref.Kind.assign(n, TReference::Sample);
    ref.Marks.assign(n, 0);
    const std::uint32_t converterChannels = channels / 2;
    std::array<logread::TSequence, 2> sequence{};
    // The word a sequence calls for: its channel and the run's gain.
    const auto dueWord = [&](const logread::TSequence& s) {
        return s.Due(converterChannels) << 20 | gain << 16;
    };
    const auto addRun = [&](std::size_t p, std::uint8_t kind, int found = -1, int expected = -1) {
        ref.Marks[p] |= kind;
        if (kind != logread::MarkBreak && !ref.Runs.empty()) {
            logread::TMarkRun& last = ref.Runs.back();
            if (last.Kind == kind && last.Word + last.Words == p) {
                ++last.Words;
                return;
            }
        }
        ref.Runs.push_back(
            {p, 1, kind, static_cast<std::int8_t>(found), static_cast<std::int8_t>(expected), 0});
    };
    const auto addWord = [&](std::size_t p) {
        const std::uint32_t word = ref.Words[p];
        logread::TSequence& s = sequence[p & 1u];
        if ((word & 0x80000000u) != 0) {
            ref.Kind[p] = TReference::Invalid;
            ++s.Since;
            addRun(p, logread::MarkInvalid);
            return;
        }
        const std::uint32_t cc = ConverterChannel(word);
        if (s.Known && cc != s.Due(converterChannels)) {
            ++ref.Breaks;
            const std::uint32_t high = 8 * static_cast<std::uint32_t>(p & 1u);
            addRun(p, logread::MarkBreak, static_cast<int>(cc + high),
                   static_cast<int>(s.Due(converterChannels) + high));
        }
        s = logread::TSequence{true, static_cast<std::uint8_t>(cc), 0};
        if (cc < converterChannels && GainOf(word) != gain) {
            ref.Kind[p] = TReference::GainChange;
            addRun(p, logread::MarkGainChange);
        }
    };
    // Fill: a run per buffer (buffer size known) or per run of zeros.
    const auto fill = [&](std::size_t p, bool starts) {
        ref.Kind[p] = TReference::Fill;
        if (starts) {
            ++ref.FillRuns;
        }
        addRun(p, logread::MarkShortTransfer);
    };
    if (bufferWords != 0) {
        for (std::size_t start = 0; start < n; start += bufferWords) {
            const std::size_t end = std::min<std::size_t>(n, start + bufferWords);
            std::size_t real = end;
            while (real > start && ref.Words[real - 1] == 0) {
                --real;
            }
            if (real == start && end == start + bufferWords) {
                // A whole buffer of zeros: each word keeps its place.
                for (std::size_t p = start; p < end; ++p) {
                    ref.Kind[p] = TReference::ZeroBuffer;
                    ++sequence[p & 1u].Since;
                    addRun(p, logread::MarkZeroBuffer);
                }
                continue;
            }
            for (std::size_t p = start; p < real; ++p) {
                addWord(p);
            }
            std::array<logread::TSequence, 2> ahead = sequence;
            std::size_t fillStart = end;
            for (std::size_t p = real; p < end; ++p) {
                logread::TSequence& s = ahead[p & 1u];
                if (s.Known && dueWord(s) != 0) {
                    fillStart = p;
                    break;
                }
                s = logread::TSequence{true, 0, 0};
            }
            for (std::size_t p = real; p < fillStart; ++p) {
                addWord(p);
            }
            for (std::size_t p = fillStart; p < end; ++p) {
                fill(p, p == fillStart);
            }
        }
        const std::size_t partial = n % bufferWords;
        if (partial != 0 || cutBytes != 0) {
            const std::size_t from = partial != 0 ? n - partial : n - 1;
            for (std::size_t p = from; p < n; ++p) {
                ref.Marks[p] |= logread::MarkPartialTail;
            }
        }
    } else {
        bool inFill = false;
        for (std::size_t p = 0; p < n; ++p) {
            const std::uint32_t word = ref.Words[p];
            if (inFill && word == 0) {
                fill(p, false);
                continue;
            }
            inFill = false;
            const logread::TSequence& s = sequence[p & 1u];
            if (word == 0 && s.Known && dueWord(s) != 0) {
                inFill = true;
                fill(p, true);
                continue;
            }
            addWord(p);
        }
        if (cutBytes != 0 && n != 0) {
            ref.Marks[n - 1] |= logread::MarkPartialTail;
        }
    }
    return ref;
}

// A channel's samples over words [from, to): extremes, marks of all words,
// sums.
struct TRefRange {
    std::int32_t Min = 32767;
    std::int32_t Max = -32768;
    std::uint8_t Marks = 0;
    std::uint64_t Samples = 0;
    std::int64_t Sum = 0;
    logread::TWideSum SumSquares;
};

// Every channel's over words [from, to), in one walk.
inline std::array<TRefRange, 16> RefRanges(const TReference& ref, std::uint64_t from,
                                           std::uint64_t to) {
    std::array<TRefRange, 16> ranges{};
    std::uint8_t marks = 0;
    to = std::min<std::uint64_t>(to, ref.Words.size());
    for (std::uint64_t p = from; p < to; ++p) {
        const auto i = static_cast<std::size_t>(p);
        marks |= ref.Marks[i];
        if (ref.Kind[i] != TReference::Sample) {
            continue;
        }
        TRefRange& range = ranges[ref.ChannelOf(i)];
        const std::int32_t counts = CountsOf(ref.Words[i]);
        range.Min = std::min(range.Min, counts);
        range.Max = std::max(range.Max, counts);
        ++range.Samples;
        range.Sum += counts;
        range.SumSquares.Add(static_cast<std::uint64_t>(counts * counts));
    }
    for (TRefRange& range : ranges) {
        range.Marks = marks;
    }
    return ranges;
}

inline TRefRange RefRange(const TReference& ref, std::uint32_t channel, std::uint64_t from,
                          std::uint64_t to) {
    return RefRanges(ref, from, to)[channel];
}

} // namespace logtest
