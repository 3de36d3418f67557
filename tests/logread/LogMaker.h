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

// The plain reading: word by word, the rules as `check` has them, with the
// lanes set right again after lost words.
struct TReference {
    enum TKind : std::uint8_t { Sample, Invalid, Fill, ZeroBuffer, GainChange };
    std::uint32_t Channels = 0;
    std::vector<std::uint32_t> Words;
    std::vector<TKind> Kind;
    std::vector<std::uint8_t> Marks;  // per word
    std::vector<std::uint64_t> Place; // per word: its place in the scans
    std::uint64_t EndPlace = 0;       // after the last word
    std::vector<logread::TMarkRun> Runs;
    std::vector<logread::TRealignment> Realignments;
    std::uint64_t Breaks = 0;
    std::uint64_t FillRuns = 0;

    std::uint32_t ChannelOf(std::size_t p) const {
        return ConverterChannel(Words[p]) + 8 * static_cast<std::uint32_t>(Place[p] & 1u);
    }
    std::uint64_t Scans() const { return (EndPlace + Channels - 1) / Channels; }
    // The first word of scan s (or later).
    std::uint64_t WordOfScan(std::uint64_t scan) const {
        return static_cast<std::uint64_t>(
            std::lower_bound(Place.begin(), Place.end(), scan * Channels) - Place.begin());
    }
};

// Walks words [from, to) of a log by the rules, from a state: the words'
// kinds and places to `ref` (when given), breaks and the lanes set right
// again to `onBreak` (when given). Returns the valid words walked before the
// first break, if stopAtBreak, or before `enough` of them.
struct TRefState {
    std::array<logread::TSequence, 2> Sequence{};
    std::array<bool, 2> Broken{}; // the converter's last valid word a break left as it was
    std::array<std::uint64_t, 2> FillSince{}; // fill at its places since its last valid word
    bool InFill = false;
    std::uint64_t Shift = 0;
};

class TRefWalk {
public:
    TRefWalk(const std::vector<std::uint32_t>& words, std::uint32_t channels,
             std::uint32_t bufferWords, std::uint32_t gain)
        : FWords(words), FChannels(channels), FN(channels / 2), FBuffer(bufferWords), FGain(gain) {}

    // The whole log into ref.
    void All(TReference& ref) {
        FRef = &ref;
        FDiscover = true;
        TRefState state;
        Walk(state, 0, FWords.size());
        ref.EndPlace = FWords.size() + state.Shift;
    }

private:
    std::uint32_t DueWord(const logread::TSequence& s) const {
        return s.Due(FN) << 20 | FGain << 16;
    }
    void Run(std::size_t p, std::uint8_t kind, int found = -1, int expected = -1, int lost = 0) {
        if (FRef == nullptr) {
            return;
        }
        FRef->Marks[p] |= kind;
        if (kind != logread::MarkBreak && !FRef->Runs.empty()) {
            logread::TMarkRun& last = FRef->Runs.back();
            if (last.Kind == kind && last.Word + last.Words == p) {
                ++last.Words;
                return;
            }
        }
        FRef->Runs.push_back({p, 1, kind, static_cast<std::int8_t>(found),
                              static_cast<std::int8_t>(expected), static_cast<std::uint8_t>(lost)});
    }
    void Mark(std::size_t p, TReference::TKind kind, std::uint64_t shift) {
        if (FRef != nullptr) {
            FRef->Kind[p] = kind;
            FRef->Place[p] = p + shift;
        }
    }
    static void Lose(TRefState& state, std::size_t p, std::uint64_t lost) {
        for (std::uint64_t i = 0; i < lost; ++i) {
            ++state.Sequence[(p + state.Shift + i) & 1u].Since;
        }
        state.Shift += lost;
    }
    // The end of the words a break's evidence is looked for in.
    std::size_t EvidenceEnd(std::size_t p) const {
        const std::size_t scans = p + 4 * FChannels;
        const std::size_t end = FBuffer != 0 ? ((scans - 1) / FBuffer + 2) * FBuffer : scans + 8192;
        return std::min(end, FWords.size());
    }
    // Whether the words from p on follow the state's sequences for two scans.
    bool Follows(const TRefState& state, std::size_t p) const {
        TRefWalk walk(FWords, FChannels, FBuffer, FGain);
        walk.FStopAtBreak = true;
        walk.FEnough = 2 * FChannels;
        TRefState trial = state;
        walk.Walk(trial, p, EvidenceEnd(p));
        return walk.FValid >= walk.FEnough && !walk.FBroke;
    }
    void Valid(TRefState& state, std::size_t p) {
        const std::uint32_t word = FWords[p];
        std::uint32_t converter = static_cast<std::uint32_t>((p + state.Shift) & 1u);
        if ((word & 0x80000000u) != 0) {
            ++state.Sequence[converter].Since;
            Mark(p, TReference::Invalid, state.Shift);
            Run(p, logread::MarkInvalid);
            return;
        }
        const std::uint32_t cc = ConverterChannel(word);
        const logread::TSequence& s = state.Sequence[converter];
        bool broke = false;
        if (s.Known && cc != s.Due(FN)) {
            if (FStopAtBreak) {
                FBroke = true;
                return;
            }
            const int found = static_cast<int>(cc + 8 * converter);
            const int expected = static_cast<int>(s.Due(FN) + 8 * converter);
            std::uint32_t lost = 0;
            if (FDiscover && FChannels >= 4 && state.Sequence[0].Known && state.Sequence[1].Known &&
                !state.Broken[0] && !state.Broken[1]) {
                // Fill first as the lost words in their places; then words
                // lost before the break.
                TRefState inPlace = state;
                inPlace.Sequence[0].Since += inPlace.FillSince[0];
                inPlace.Sequence[1].Since += inPlace.FillSince[1];
                const bool fillInPlace =
                    (state.FillSince[0] != 0 || state.FillSince[1] != 0) && Follows(inPlace, p);
                for (std::uint32_t d = 1; d < FChannels && lost == 0 && !fillInPlace; ++d) {
                    TRefState trial = state;
                    Lose(trial, p, d);
                    if (Follows(trial, p)) {
                        lost = d;
                    }
                }
            }
            if (FRef != nullptr) {
                ++FRef->Breaks;
            }
            Run(p, logread::MarkBreak, found, expected, static_cast<int>(lost));
            if (lost != 0) {
                Lose(state, p, lost);
                converter = static_cast<std::uint32_t>((p + state.Shift) & 1u);
                if (FRef != nullptr) {
                    FRef->Realignments.push_back({p, state.Shift});
                }
            }
            broke = lost == 0;
        }
        state.Sequence[converter] = logread::TSequence{true, static_cast<std::uint8_t>(cc), 0};
        state.Broken[converter] = broke;
        state.FillSince[converter] = 0;
        ++FValid;
        if (cc < FN && GainOf(word) != FGain) {
            Mark(p, TReference::GainChange, state.Shift);
            Run(p, logread::MarkGainChange);
            return;
        }
        Mark(p, TReference::Sample, state.Shift);
    }
    void Fill(TRefState& state, std::size_t p, bool starts) {
        const std::uint64_t shift = state.Shift;
        ++state.FillSince[(p + shift) & 1u];
        Mark(p, TReference::Fill, shift);
        if (starts && FRef != nullptr) {
            ++FRef->FillRuns;
        }
        Run(p, logread::MarkShortTransfer);
    }
    bool Done() const { return FBroke || (FEnough != 0 && FValid >= FEnough); }

    void Walk(TRefState& state, std::size_t from, std::size_t to) {
        if (FBuffer == 0) {
            for (std::size_t p = from; p < to && !Done(); ++p) {
                const std::uint32_t word = FWords[p];
                if (state.InFill && word == 0) {
                    Fill(state, p, false);
                    continue;
                }
                state.InFill = false;
                const logread::TSequence& s = state.Sequence[(p + state.Shift) & 1u];
                if (word == 0 && s.Known && DueWord(s) != 0) {
                    state.InFill = true;
                    Fill(state, p, true);
                    continue;
                }
                Valid(state, p);
            }
            return;
        }
        // Buffer by buffer, each judged whole (a partial one at the log's end
        // as it is).
        for (std::size_t start = from / FBuffer * FBuffer; start < to && !Done();
             start += FBuffer) {
            const std::size_t end = std::min<std::size_t>(FWords.size(), start + FBuffer);
            std::size_t real = end;
            while (real > start && FWords[real - 1] == 0) {
                --real;
            }
            if (real == start && end == start + FBuffer) {
                // A whole buffer of zeros: each word keeps its place.
                for (std::size_t p = std::max(start, from); p < end; ++p) {
                    Mark(p, TReference::ZeroBuffer, state.Shift);
                    ++state.Sequence[(p + state.Shift) & 1u].Since;
                    Run(p, logread::MarkZeroBuffer);
                }
                continue;
            }
            std::size_t p = std::max(start, from);
            for (; p < real && !Done(); ++p) {
                Valid(state, p);
            }
            if (Done()) {
                return;
            }
            std::array<logread::TSequence, 2> ahead = state.Sequence;
            std::size_t fillStart = end;
            for (std::size_t q = p; q < end; ++q) {
                logread::TSequence& s = ahead[(q + state.Shift) & 1u];
                if (s.Known && DueWord(s) != 0) {
                    fillStart = q;
                    break;
                }
                s = logread::TSequence{true, 0, 0};
            }
            for (; p < fillStart && !Done(); ++p) {
                Valid(state, p);
            }
            for (; p < end && !Done(); ++p) {
                Fill(state, p, p == fillStart);
            }
        }
    }

    const std::vector<std::uint32_t>& FWords;
    std::uint32_t FChannels;
    std::uint32_t FN;
    std::uint32_t FBuffer;
    std::uint32_t FGain;
    TReference* FRef = nullptr;
    bool FDiscover = false;
    bool FStopAtBreak = false;
    bool FBroke = false;
    std::uint64_t FEnough = 0;
    std::uint64_t FValid = 0;
};

// gain: the run's, in every word of it. Lost words are looked for as in a
// raw log.
inline TReference Reference(const TMadeLog& log, std::uint32_t channels, std::uint32_t bufferWords,
                            std::uint32_t cutBytes, std::uint32_t gain = 1) {
    TReference ref;
    ref.Channels = channels;
    ref.Words = log.Words;
    const std::size_t n = ref.Words.size();
    ref.Kind.assign(n, TReference::Sample);
    ref.Marks.assign(n, 0);
    ref.Place.assign(n, 0);
    TRefWalk(ref.Words, channels, bufferWords, gain).All(ref);
    if (bufferWords != 0) {
        const std::size_t partial = n % bufferWords;
        if (partial != 0 || cutBytes != 0) {
            const std::size_t from = partial != 0 ? n - partial : n - 1;
            for (std::size_t p = from; p < n; ++p) {
                ref.Marks[p] |= logread::MarkPartialTail;
            }
        }
    } else if (cutBytes != 0 && n != 0) {
        ref.Marks[n - 1] |= logread::MarkPartialTail;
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
