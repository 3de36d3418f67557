// How every word of a log is taken: the one set of rules that the streaming
// pass (check's totals, the envelope index's buckets and marks) and the scan
// reader (the exports' rows) follow, word by word.
//
// A word at position p stands at place p + shift in the run's scans, the
// shift being the words lost before it (0 until the lanes are set right
// again after a loss, below); it belongs to converter place & 1, and its
// channel is its converter channel (bits 20 to 22), plus 8 at an odd place.
// In the order the rules are tried:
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
// Lost words. After words lost in the stream every later word stands that
// many places early: converter 0's words at odd places and so on, each
// converter's sequence going on on the other side with one break. Where the
// words tell (four channels or more, the words the board's: see Realigns;
// the converter channels show whose word is whose), a break is where the
// lanes are set right
// again: the smallest number of lost words d (1 to C - 1) after which the
// words from the break on follow both converters' sequences at their
// shifted places, two scans' worth of valid words with none against it
// (within EvidenceEnd), makes the break word and every later one stand d
// places later; the d places lost keep their places in their converters'
// sequences, as invalid words do. An extra word is read as C - 1 lost ones.
// A break after fill is first tried as fill that stands for the words lost
// in its own places: where the words after it follow that, the reading goes
// on as before (the words keep their positions' places). Where nothing fits
// (a wrong channel, two faults close together, too few words before the
// log's end), or where a converter's last valid word was a break itself
// (its sequence may stand on a wrong channel: the break back after it),
// the reading goes on as before. The pass finds these
// (Discover); every other reader takes its list (Follow).
// The partial tail (a partial buffer, a cut word or line at the end) is the
// pass's and the reader's to tell: it is about where the log ends, not about
// a word.
#pragma once

#include "logread/LogRead.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace logread {

class TWordSource;

// The shape of the buckets: a bucket of the index holds 64 scans, one of the
// level above 16 buckets, and so on; sums are kept per block of 16384 scans.
constexpr std::uint64_t BucketScans = 64;
constexpr std::uint32_t LevelFanout = 16;
constexpr std::uint64_t BlockScans = 16384;

// What a pass needs to know of the run.
struct TScanShape {
    std::uint8_t Format = lfRaw;
    std::uint32_t Channels = 16;          // C
    std::uint32_t BufferWords = 0;        // 0: not known
    std::uint32_t RangeCode = 0;          // the all-channel CSV's volts
    std::array<std::int8_t, 16> LaneOf{}; // channel -> lane (-1: not a channel of the run)
    std::vector<std::uint32_t> Lanes;     // lane -> channel, ascending
    std::array<std::uint8_t, 16> Gains{}; // each channel's gain at the start of the log

    TScanShape() = default;
    // The run's channel count and gains from start.
    TScanShape(const TLogSettings& settings, const TRunStart& start, std::uint32_t rangeCode);
    std::uint32_t ConverterChannels() const { return Channels / 2; }
    std::uint64_t BucketWords() const { return BucketScans * Channels; }
    std::uint64_t BlockWords() const { return BlockScans * Channels; }
    // Whether a break may set the lanes right again: in a log of four
    // channels or more whose words are the board's (raw, the single CSV,
    // Clear All). With two channels every word's converter channel is 0: a
    // lost word shows in none. The all-channel CSV's columns are the
    // logger's own reading of the words.
    bool Realigns() const {
        return (Format == lfRaw || Format == lfSingleCSV || Format == lfClearAll) && Channels >= 4;
    }
    // The words after a break that its evidence is looked for in: four
    // scans, and a buffer beyond the one they end in (a short transfer's
    // fill has no place), up to the log's end; at most EvidenceSpan().
    std::uint64_t EvidenceEnd(std::uint64_t breakWord, std::uint64_t logWords) const;
    std::uint64_t EvidenceSpan() const;
};

// Where the lanes are set right again after lost words: from word Word on,
// every word stands Shift places later in the scans than its position
// (Shift: all the words lost before it).
struct TRealignment {
    std::uint64_t Word = 0;
    std::uint64_t Shift = 0;
};
using TRealignments = std::vector<TRealignment>; // by word, Shift growing

// The shift of the word at `position` (of the realignments at or before it).
std::uint64_t ShiftAt(const TRealignments& realignments, std::uint64_t position);
// The place of the word at `position`; of an end position, the place after
// the last word before it.
inline std::uint64_t PlaceOf(const TRealignments& realignments, std::uint64_t position) {
    return position + ShiftAt(realignments, position);
}
// The first position whose place is `place` or later (a lost place: the
// word after it).
std::uint64_t PositionOf(const TRealignments& realignments, std::uint64_t place);

// The channel sequence of one converter: its last valid word's converter
// channel and the places (invalid words) since.
struct TSequence {
    bool Known = false;
    std::uint8_t Last = 0;
    std::uint64_t Since = 0;
    std::uint32_t Due(std::uint32_t converterChannels) const {
        return static_cast<std::uint32_t>((Last + Since + 1) % converterChannels);
    }
};

// What carries over from one word to the next.
struct TScanState {
    std::array<TSequence, 2> Sequence{};
    bool InFill = false;         // no buffer size: inside a run of fill
    std::uint64_t FillUntil = 0; // buffer size known: fill up to here (a buffer's end)
    std::uint64_t Shift = 0;     // the words lost before the next word
    // Each converter's last valid word a break that set no lanes right: its
    // sequence may stand on a wrong word, so no evidence is taken from it.
    std::array<bool, 2> Broken{};
    // Fill at each converter's places since its last valid word.
    std::array<std::uint64_t, 2> FillSince{};
};

// Where the state at a span's start was not known: the first valid word of
// a converter there, for the break the state would have shown at it.
struct TFirstValid {
    bool Found = false;
    std::uint64_t Word = 0;
    std::uint8_t Channel = 0;      // converter channel
    std::uint64_t SinceBefore = 0; // that converter's invalid words before it
};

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
    std::uint8_t Found = 0;   // a break: the channel found (before the lanes were set right)
    std::uint8_t Due = 0;     // a break: the channel due (0xFF: not known)
    std::uint8_t Lost = 0;    // a break that sets the lanes right again: the words lost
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
    // The state's Shift holds also where the rest of the state is not
    // known.
    TWordClassifier(const TScanShape& shape, const std::uint32_t* words, std::size_t count,
                    std::uint64_t firstWord, const TScanState& state, bool entryKnown);

    // Takes the realignments the pass found: the shift at the first word
    // from them, and each break of theirs sets the lanes right again.
    void Follow(const TRealignments& realignments);
    // Finds where the lanes are set right again (the shape permitting), the
    // evidence read from `after` past the span's words, up to `logWords`,
    // the log's words as the reader knows them.
    void Discover(const TWordSource* after, std::uint64_t logWords);
    // What Discover found: the realignments, in order, and whether a
    // break's evidence ran into the log's end (more words may tell).
    const TRealignments& Found() const { return FFound; }
    bool Undecided() const { return FUndecided; }
    // Entry not known: a break whose evidence was weighed before both
    // converters' last words were known to be no breaks (the pass that
    // reads from the log's start may find otherwise there).
    bool Unjudged() const { return FUnjudged; }

    // The word at `position`, which goes up by one from firstWord (words
    // taken by SkipIntact are skipped).
    TWordClass Next(std::uint64_t position);

    // Whether the words [from, to) may be taken as an intact sequence:
    // both converters' channels known, no fill, no zero buffer and no
    // realignment followed there.
    // The words then are intact exactly when each word j shows, in
    // IntactBits, the pattern IntactPattern gives.
    bool MayBeIntact(std::uint64_t from, std::uint64_t to) const;
    // Whether both converters' channel sequences are known (else no word
    // may be taken as intact).
    bool SequencesKnown() const { return FState.Sequence[0].Known && FState.Sequence[1].Known; }
    // What word from + j (j < C) shows in IntactBits in an intact sequence,
    // and its channel. Valid while MayBeIntact.
    void IntactPattern(std::uint64_t from, std::uint32_t* pattern, std::uint8_t* channels) const;
    // A key that changes whenever IntactPattern would.
    std::uint32_t IntactPhase(std::uint64_t from) const;
    // The words [from, to) were found intact: the state moves past them.
    void SkipIntact(std::uint64_t from, std::uint64_t to);
    // Takes the words [from, to) (from: the next word), each as Next would,
    // intact stretches at once: intact(p, q) for the words [p, q) of one
    // (samples of the channels their bits and places give, no break), and
    // word(p, class) for each other word.
    template <class TIntact, class TWord>
    void Take(std::uint64_t from, std::uint64_t to, TIntact&& intact, TWord&& word);

    const TScanState& State() const { return FState; }
    // Entry not known: whether a word's kind depended on the state there,
    // and each converter's first valid word (for the break the state would
    // have shown there).
    bool DependsOnEntry() const { return FDependsOnEntry; }
    const std::array<TFirstValid, 2>& FirstValid() const { return FFirstValid; }

private:
    std::uint32_t Word(std::uint64_t position) const {
        return FWords[static_cast<std::size_t>(position - FFirst)];
    }
    std::uint32_t ConverterOf(std::uint64_t position) const {
        return static_cast<std::uint32_t>((position + FState.Shift) & 1u);
    }
    // Sets the lanes right at `position`: `lost` places before it.
    static void Realign(TScanState& state, std::uint64_t position, std::uint64_t lost);
    // The valid word at `position`, taken into the sequence.
    void TakeValid(std::uint64_t position, std::uint32_t word, TWordClass& result);
    // The number of lost words the words from the break at `position` on
    // show, 0 for none.
    std::uint32_t FindLost(std::uint64_t position);
    enum class TEvidence { Fits, Against, TooFew };
    // Whether the words [position, end) follow the state's sequences.
    TEvidence Weigh(const TScanState& state, const std::uint32_t* words, std::uint64_t position,
                    std::uint64_t end) const;
    // The words [position, end) read for the evidence (end less where the
    // log ended while read).
    const std::uint32_t* EvidenceWords(std::uint64_t position, std::uint64_t& end);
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
    std::array<TFirstValid, 2> FFirstValid{};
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
    // Follow: the realignments, the next one's index.
    const TRealignments* FRealignments = nullptr;
    std::size_t FNextRealignment = 0;
    std::uint64_t FRealignAt = ~std::uint64_t{0}; // its word
    // Discover: where the words after the span come from, and what was found.
    bool FDiscover = false;
    const TWordSource* FAfter = nullptr;
    std::uint64_t FLogWords = 0;
    TRealignments FFound;
    bool FUndecided = false;
    bool FUnjudged = false;
    // Whether each converter's Broken is known (entry not known: once a
    // word of it was taken with its sequence known).
    std::array<bool, 2> FBrokenKnown{};
    std::vector<std::uint32_t> FEvidence; // words [FEvidenceFrom, ...) read for the evidence
    std::uint64_t FEvidenceFrom = 0;
};

template <class TIntact, class TWord>
void TWordClassifier::Take(std::uint64_t from, std::uint64_t to, TIntact&& intact, TWord&& word) {
    // Stretches judged at once: as many words as a bucket of the index has.
    const std::uint64_t stretch = BucketScans * FShape.Channels;
    std::uint32_t pattern[16];
    std::uint8_t channels[16];
    std::uint32_t phase = ~0u;
    for (std::uint64_t p = from; p < to;) {
        const std::uint64_t end = std::min(to, p + stretch);
        if (MayBeIntact(p, end)) {
            if (IntactPhase(p) != phase) {
                phase = IntactPhase(p);
                IntactPattern(p, pattern, channels);
            }
            std::uint64_t q = p;
            for (std::uint32_t j = 0; q < end && (Word(q) & IntactBits) == pattern[j]; ++q) {
                j = j + 1 == FShape.Channels ? 0 : j + 1;
            }
            if (q > p) {
                SkipIntact(p, q);
                intact(p, q);
                p = q;
                continue;
            }
        }
        word(p, Next(p));
        ++p;
    }
}

} // namespace logread
