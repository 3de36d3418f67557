// How every word of a log is taken: the one set of rules that the streaming
// pass (check's totals, the envelope index's buckets and marks) and the scan
// reader (the exports' rows) follow, word by word.
//
// A word at position p belongs to converter p & 1; its channel is its
// converter channel (bits 20 to 22), plus 8 at an odd position. In the order
// the rules are tried:
// - a whole buffer of zero words (the buffer size known): what a file holds
//   where its data never reached the disk (a power cut). No sample; each
//   word keeps its place in its converter's channel sequence, as the words
//   it stands for would have. Without the buffer size such zeros are not
//   told apart: they are read by the next rule, as a run of zero words;
// - zero fill of a short transfer: with the buffer size known, the zero
//   words at the end of a buffer from the first one that is not the word
//   due there (due: the channel the sequence calls for with its channel's
//   gain at the start of the log, so a zero word is only ever a sample of
//   channel 0 or 8 of a run whose gain is 0); without it, the same for any
//   run of zero words. No sample, and no place in the channel sequence;
// - an invalid word (bit 31 set): no sample; it keeps its place;
// - every other word is valid: a break when its converter channel is not the
//   one due after that converter's last valid word (the places between
//   counted); then
//   - a channel outside the run's channels: a sample of that channel, in
//     none of the run's lanes;
//   - a gain (bits 16 to 19) other than its channel's at the start of the
//     log (a run's gain does not change): no sample;
//   - else a sample of its channel.
// The partial tail (a partial buffer, a cut word or line at the end) is the
// pass's and the reader's to tell: it is about where the log ends, not about
// a word.
#pragma once

#include "logread/LogScan.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace logread {

// What a word is, by the rules above.
struct TWordClass {
    enum TKind : std::uint8_t {
        Sample,       // a sample of Channel, one of the run's
        OtherChannel, // a sample of Channel, which is not one of the run's
        GainChange,   // a word of Channel whose gain is not the channel's
        Invalid,
        Fill,
        ZeroBuffer,
    };
    TKind Kind = Sample;
    std::uint8_t Channel = 0; // valid words: from the word's bits and place
    bool Break = false;       // valid words: not the channel due
    std::uint8_t Due = 0;     // a break: the channel due
    bool StartsRun = false;   // Fill, ZeroBuffer: the first word of its run
};

// Classifies a span of words in order: from the state at its start (or, when
// the state is not known, from none, noting what depended on it).
class TWordClassifier {
public:
    // The bits an intact sequence is compared in: the invalid flag (clear),
    // the converter channel and the gain.
    static constexpr std::uint32_t IntactBits = 0x80FF0000u;

    // words: the span's words as numbers, firstWord the position of the
    // first. With the buffer size known, a span starts at a buffer's start
    // and ends at a buffer's end or the log's (its last buffer's fill and
    // whether a buffer is all zeros are judged on the whole buffer).
    TWordClassifier(const TScanShape& shape, const std::uint32_t* words, std::size_t count,
                    std::uint64_t firstWord, const TScanState& state, bool entryKnown);

    // The word at `position`, which goes up by one from firstWord (words
    // taken by SkipIntact are skipped).
    TWordClass Next(std::uint64_t position);

    // Whether the words [from, to) may be taken as an intact sequence:
    // both converters' channels known, no fill and no zero buffer there.
    // The words then are intact exactly when each word j shows, in
    // IntactBits, the pattern IntactPattern gives.
    bool MayBeIntact(std::uint64_t from, std::uint64_t to) const;
    // What word from + j (j < C) shows in IntactBits in an intact sequence,
    // and its channel. Valid while MayBeIntact.
    void IntactPattern(std::uint64_t from, std::uint32_t* pattern, std::uint8_t* channels) const;
    // A key that changes whenever IntactPattern would.
    std::uint32_t IntactPhase(std::uint64_t from) const;
    // The words [from, to) were found intact: the state moves past them.
    void SkipIntact(std::uint64_t from, std::uint64_t to);

    const TScanState& State() const { return FState; }
    // Entry not known: whether a word's kind depended on the state there,
    // and each converter's first valid word (for the break the state would
    // have shown there).
    bool DependsOnEntry() const { return FDependsOnEntry; }
    const std::array<TChunkResult::TFirstValid, 2>& FirstValid() const { return FFirstValid; }

private:
    std::uint32_t Word(std::uint64_t position) const {
        return FWords[static_cast<std::size_t>(position - FFirst)];
    }
    // The word due where a converter's sequence stands.
    std::uint32_t DueWord(const TSequence& sequence, std::uint32_t converter) const;
    void FindZeroRuns();
    void DecideFill(std::uint64_t position);

    const TScanShape& FShape;
    const std::uint32_t* FWords;
    std::uint64_t FFirst;
    std::uint64_t FEnd;
    TScanState FState;
    bool FEntryKnown;
    std::uint32_t FN; // converter channels
    bool FDependsOnEntry = false;
    std::array<TChunkResult::TFirstValid, 2> FFirstValid{};
    // Buffer size known: the zero words at the end of each buffer, whether
    // they are the whole buffer, and where their fill starts once decided.
    struct TZeroRun {
        std::uint64_t From;
        std::uint64_t To;
        std::uint64_t FillFrom; // NoPlace: not yet decided
        bool WholeBuffer;
    };
    std::vector<TZeroRun> FZeroRuns;
    std::size_t FNextRun = 0;
    std::uint64_t FFillFrom = 0;
};

} // namespace logread
