#include "logread/Classify.h"

#include "logread/WordSpan.h"

#include "formats/LogFormats.h"

#include <algorithm>

namespace logread {

namespace {

constexpr std::uint64_t NoPlace = ~std::uint64_t{0};
// Without the buffer size a run of fill may be of any length: the evidence
// looks this far past its four scans.
constexpr std::uint64_t EvidenceWithoutBuffers = 8192;

} // namespace

TScanShape::TScanShape(const TLogSettings& settings, const TRunStart& start,
                       std::uint32_t rangeCode)
    : Format(settings.Format), Channels(start.Channels), BufferWords(settings.BufferSize / 4),
      RangeCode(rangeCode), Lanes(RunChannels(start.Channels)), Gains(start.Gains) {
    LaneOf.fill(-1);
    for (std::size_t lane = 0; lane < Lanes.size(); ++lane) {
        LaneOf[Lanes[lane]] = static_cast<std::int8_t>(lane);
    }
}

std::uint64_t TScanShape::EvidenceSpan() const {
    const std::uint64_t scans = 4 * std::uint64_t{Channels};
    return BufferWords != 0 ? scans + 2 * std::uint64_t{BufferWords}
                            : scans + EvidenceWithoutBuffers;
}

std::uint64_t TScanShape::EvidenceEnd(std::uint64_t breakWord, std::uint64_t logWords) const {
    const std::uint64_t scansEnd = breakWord + 4 * std::uint64_t{Channels};
    const std::uint64_t end = BufferWords != 0 ? ((scansEnd - 1) / BufferWords + 2) * BufferWords
                                               : scansEnd + EvidenceWithoutBuffers;
    return std::min(end, logWords);
}

std::uint64_t ShiftAt(const TRealignments& realignments, std::uint64_t position) {
    const auto after =
        std::upper_bound(realignments.begin(), realignments.end(), position,
                         [](std::uint64_t p, const TRealignment& r) { return p < r.Word; });
    return after == realignments.begin() ? 0 : std::prev(after)->Shift;
}

std::uint64_t PositionOf(const TRealignments& realignments, std::uint64_t place) {
    // The realignment whose lost places start last at or before `place`
    // (they start at its word's place before it).
    std::size_t low = 0;
    std::size_t high = realignments.size();
    while (low < high) {
        const std::size_t middle = (low + high) / 2;
        const std::uint64_t before = middle == 0 ? 0 : realignments[middle - 1].Shift;
        if (realignments[middle].Word + before <= place) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    if (low == 0) {
        return place;
    }
    const TRealignment& at = realignments[low - 1];
    return place >= at.Word + at.Shift ? place - at.Shift : at.Word;
}

TWordClassifier::TWordClassifier(const TScanShape& shape, const std::uint32_t* words,
                                 std::size_t count, std::uint64_t firstWord,
                                 const TScanState& state, bool entryKnown)
    : FShape(shape), FWords(words), FFirst(firstWord), FEnd(firstWord + count),
      FState(entryKnown ? state : TScanState{}), FEntryKnown(entryKnown),
      FN(shape.ConverterChannels()), FBrokenKnown{entryKnown, entryKnown} {
    FState.Shift = state.Shift;
    FindZeroRuns();
}

void TWordClassifier::Follow(const TRealignments& realignments) {
    FRealignments = &realignments;
    const auto next =
        std::lower_bound(realignments.begin(), realignments.end(), FFirst,
                         [](const TRealignment& r, std::uint64_t p) { return r.Word < p; });
    FNextRealignment = static_cast<std::size_t>(next - realignments.begin());
    FRealignAt = next == realignments.end() ? NoPlace : next->Word;
    FState.Shift = next == realignments.begin() ? 0 : std::prev(next)->Shift;
}

void TWordClassifier::Discover(const TWordSource* after, std::uint64_t logWords) {
    FDiscover = FShape.Realigns();
    FAfter = after;
    FLogWords = std::max(logWords, FEnd);
}

std::uint32_t TWordClassifier::DueWord(const TSequence& sequence, std::uint32_t converter) const {
    const std::uint32_t due = sequence.Due(FN);
    return due << 20 | std::uint32_t{FShape.Gains[due + 8 * converter]} << 16;
}

void TWordClassifier::FindZeroRuns() {
    const std::uint64_t buffer = FShape.BufferWords;
    if (buffer == 0 || FEnd == FFirst) {
        return;
    }
    // Every buffer end in the span, and its end if the span ends inside a
    // buffer (a partial buffer at the log's end is judged the same way).
    for (std::uint64_t end = (FFirst / buffer + 1) * buffer;; end += buffer) {
        const std::uint64_t to = std::min(end, FEnd);
        const std::uint64_t bufferStart = end - buffer;
        const std::uint64_t from0 = std::max(bufferStart, FFirst);
        std::uint64_t from = to;
        while (from > from0 && Word(from - 1) == 0) {
            --from;
        }
        if (from < to) {
            const bool whole = from == bufferStart && to == end;
            FZeroRuns.push_back({from, to, whole ? to : NoPlace, whole});
        }
        if (end >= FEnd) {
            break;
        }
    }
}

// The zero words at a buffer's end from `position` on: samples while the
// word due where they are is a zero word, fill from the first place where
// another is due.
void TWordClassifier::DecideFill(std::uint64_t position) {
    TZeroRun& run = FZeroRuns[FNextRun];
    std::array<TSequence, 2> ahead = FState.Sequence;
    run.FillFrom = run.To;
    for (std::uint64_t p = position; p < run.To; ++p) {
        const std::uint32_t converter = ConverterOf(p);
        TSequence& sequence = ahead[converter];
        if (!sequence.Known) {
            if (!FEntryKnown) {
                FDependsOnEntry = true;
            }
        } else if (DueWord(sequence, converter) != 0) {
            run.FillFrom = p;
            break;
        }
        sequence = TSequence{true, 0, 0};
    }
    if (run.FillFrom < run.To) {
        FState.FillUntil = run.To;
        FFillFrom = run.FillFrom;
    }
}

void TWordClassifier::Realign(TScanState& state, std::uint64_t position, std::uint64_t lost) {
    for (std::uint64_t i = 0; i < lost; ++i) {
        ++state.Sequence[(position + state.Shift + i) & 1u].Since;
    }
    state.Shift += lost;
}

const std::uint32_t* TWordClassifier::EvidenceWords(std::uint64_t position, std::uint64_t& end) {
    if (end <= FEnd) {
        return FWords + static_cast<std::size_t>(position - FFirst);
    }
    const std::uint64_t held = FEvidence.size();
    if (FEvidenceFrom > position || FEvidenceFrom + held < end) {
        // The span's words from `position`, and those after it (read once
        // for the breaks near the span's end).
        FEvidence.assign(FWords + static_cast<std::size_t>(position - FFirst),
                         FWords + static_cast<std::size_t>(FEnd - FFirst));
        if (FAfter != nullptr) {
            std::vector<std::uint32_t> after;
            FAfter->Read(FEnd, end, after);
            FEvidence.insert(FEvidence.end(), after.begin(), after.end());
        }
        FEvidenceFrom = position;
    }
    end = std::min(end, FEvidenceFrom + FEvidence.size());
    return FEvidence.data() + static_cast<std::size_t>(position - FEvidenceFrom);
}

std::uint32_t TWordClassifier::FindLost(std::uint64_t position) {
    if (!FState.Sequence[0].Known || !FState.Sequence[1].Known) {
        if (!FEntryKnown) {
            FDependsOnEntry = true; // worked again from the state before it
        }
        return 0;
    }
    if (FState.Broken[0] || FState.Broken[1]) {
        return 0;
    }
    if (!FBrokenKnown[0] || !FBrokenKnown[1]) {
        FUnjudged = true;
    }
    const std::uint64_t nominal = FShape.EvidenceEnd(position, ~std::uint64_t{0});
    std::uint64_t end = FShape.EvidenceEnd(position, FLogWords);
    const std::uint32_t* words = EvidenceWords(position, end);
    const bool cut = end < nominal;
    bool tooFew = false;
    if (FState.FillSince[0] != 0 || FState.FillSince[1] != 0) {
        // The fill's words as the lost ones, each in its place.
        TScanState inPlace = FState;
        for (std::size_t k = 0; k < 2; ++k) {
            inPlace.Sequence[k].Since += inPlace.FillSince[k];
        }
        const TEvidence evidence = Weigh(inPlace, words, position, end);
        if (evidence == TEvidence::Fits) {
            return 0;
        }
        tooFew = evidence == TEvidence::TooFew;
    }
    for (std::uint32_t lost = 1; lost < FShape.Channels; ++lost) {
        TScanState trial = FState;
        Realign(trial, position, lost);
        const TEvidence evidence = Weigh(trial, words, position, end);
        if (evidence == TEvidence::Fits) {
            return lost;
        }
        tooFew = tooFew || evidence == TEvidence::TooFew;
    }
    if (tooFew && cut) {
        FUndecided = true;
    }
    return 0;
}

TWordClassifier::TEvidence TWordClassifier::Weigh(const TScanState& state,
                                                  const std::uint32_t* words,
                                                  std::uint64_t position, std::uint64_t end) const {
    // Two scans' worth of valid words, none a break.
    const std::uint64_t needed = 2 * std::uint64_t{FShape.Channels};
    TWordClassifier reading(FShape, words, static_cast<std::size_t>(end - position), position,
                            state, true);
    std::uint64_t agreeing = 0;
    for (std::uint64_t p = position; p < end; ++p) {
        const TWordClass taken = reading.Next(p);
        if (taken.Break) {
            return TEvidence::Against;
        }
        if (taken.Kind == TWordClass::Sample || taken.Kind == TWordClass::GainChange) {
            if (++agreeing == needed) {
                return TEvidence::Fits;
            }
        }
    }
    return TEvidence::TooFew;
}

// (Inlined: the words the fast path leaves, a chunk's first ones among
// them, come through here one by one.)
[[gnu::always_inline]] inline void
TWordClassifier::TakeValid(std::uint64_t position, std::uint32_t word, TWordClass& result) {
    const std::uint32_t converterChannel = ConverterChannel(word);
    std::uint32_t converter = ConverterOf(position);
    const TSequence& before = FState.Sequence[converter];
    const bool knownBefore = before.Known;
    if (position == FRealignAt) [[unlikely]] {
        // A break the lanes were set right at.
        const TRealignment& realignment = (*FRealignments)[FNextRealignment];
        result.Break = true;
        result.Found = static_cast<std::uint8_t>(converterChannel + 8 * converter);
        result.Due = before.Known ? static_cast<std::uint8_t>(before.Due(FN) + 8 * converter)
                                  : std::uint8_t{0xFF};
        result.Lost = static_cast<std::uint8_t>(realignment.Shift - FState.Shift);
        Realign(FState, position, realignment.Shift - FState.Shift);
        ++FNextRealignment;
        FRealignAt = FNextRealignment < FRealignments->size()
                         ? (*FRealignments)[FNextRealignment].Word
                         : NoPlace;
        converter = ConverterOf(position);
    } else if (before.Known) {
        const std::uint32_t due = before.Due(FN);
        if (converterChannel != due) [[unlikely]] {
            result.Break = true;
            result.Found = static_cast<std::uint8_t>(converterChannel + 8 * converter);
            result.Due = static_cast<std::uint8_t>(due + 8 * converter);
            if (FDiscover) {
                if (const std::uint32_t lost = FindLost(position); lost != 0) {
                    result.Lost = static_cast<std::uint8_t>(lost);
                    Realign(FState, position, lost);
                    FFound.push_back(TRealignment{position, FState.Shift});
                    converter = ConverterOf(position);
                }
            }
        }
    } else if (!FEntryKnown && !FFirstValid[converter].Found) {
        FFirstValid[converter] = {true, position, static_cast<std::uint8_t>(converterChannel),
                                  before.Since};
    }
    FState.Sequence[converter] = TSequence{true, static_cast<std::uint8_t>(converterChannel), 0};
    FState.Broken[converter] = result.Break && result.Lost == 0;
    FBrokenKnown[converter] = FBrokenKnown[converter] || knownBefore || result.Lost != 0;
    FState.FillSince[converter] = 0;
    result.Channel = static_cast<std::uint8_t>(converterChannel + 8 * converter);
    if (FShape.LaneOf[result.Channel] < 0) {
        result.Kind = TWordClass::OtherChannel;
    } else if (GainOf(word) != FShape.Gains[result.Channel]) {
        result.Kind = TWordClass::GainChange;
    }
}

TWordClass TWordClassifier::Next(std::uint64_t position) {
    const std::uint32_t word = Word(position);
    const std::uint32_t converter = ConverterOf(position);
    TSequence& sequence = FState.Sequence[converter];
    TWordClass result;

    if (FShape.BufferWords != 0) {
        while (FNextRun < FZeroRuns.size() && FZeroRuns[FNextRun].To <= position) {
            ++FNextRun;
        }
        if (FNextRun < FZeroRuns.size() && FZeroRuns[FNextRun].From <= position) {
            const TZeroRun& run = FZeroRuns[FNextRun];
            if (run.WholeBuffer) {
                ++sequence.Since;
                result.Kind = TWordClass::ZeroBuffer;
                result.StartsRun = position == run.From;
                return result;
            }
            if (run.FillFrom == NoPlace) {
                DecideFill(position);
            }
        }
        if (FState.FillUntil > position && position >= FFillFrom) {
            ++FState.FillSince[converter];
            result.Kind = TWordClass::Fill;
            result.StartsRun = position == FFillFrom;
            return result;
        }
    } else if (FState.InFill) {
        if (word == 0) {
            ++FState.FillSince[converter];
            result.Kind = TWordClass::Fill;
            return result;
        }
        FState.InFill = false;
    }

    if (IsInvalidWord(word)) {
        ++sequence.Since;
        result.Kind = TWordClass::Invalid;
        return result;
    }
    if (FShape.BufferWords == 0 && word == 0) {
        if (sequence.Known && DueWord(sequence, converter) != 0) {
            FState.InFill = true;
            ++FState.FillSince[converter];
            result.Kind = TWordClass::Fill;
            result.StartsRun = true;
            return result;
        }
        if (!sequence.Known && !FEntryKnown) {
            FDependsOnEntry = true;
        }
    }
    TakeValid(position, word, result);
    return result;
}

bool TWordClassifier::MayBeIntact(std::uint64_t from, std::uint64_t to) const {
    const std::array<TSequence, 2>& sequence = FState.Sequence;
    if (!sequence[0].Known || !sequence[1].Known || FState.InFill || FState.FillUntil > from ||
        (FRealignAt >= from && FRealignAt < to)) {
        return false;
    }
    // A whole buffer of zeros is no sample even where zero words are due.
    for (std::size_t r = FNextRun; r < FZeroRuns.size() && FZeroRuns[r].From < to; ++r) {
        if (FZeroRuns[r].WholeBuffer && FZeroRuns[r].To > from) {
            return false;
        }
    }
    return true;
}

void TWordClassifier::IntactPattern(std::uint64_t from, std::uint32_t* pattern,
                                    std::uint8_t* channels) const {
    const std::array<TSequence, 2>& sequence = FState.Sequence;
    for (std::uint32_t j = 0; j < FShape.Channels; ++j) {
        const std::uint32_t converter = ConverterOf(from + j);
        const std::uint32_t channel = (sequence[converter].Due(FN) + j / 2) % FN;
        channels[j] = static_cast<std::uint8_t>(channel + 8 * converter);
        pattern[j] = channel << 20 | std::uint32_t{FShape.Gains[channels[j]]} << 16;
    }
}

std::uint32_t TWordClassifier::IntactPhase(std::uint64_t from) const {
    const std::array<TSequence, 2>& sequence = FState.Sequence;
    return ConverterOf(from) | sequence[0].Due(FN) << 1 | sequence[1].Due(FN) << 5;
}

void TWordClassifier::SkipIntact(std::uint64_t from, std::uint64_t to) {
    // The last word of each converter sets its sequence.
    for (std::uint64_t position = to - std::min<std::uint64_t>(2, to - from); position < to;
         ++position) {
        FState.Sequence[ConverterOf(position)] =
            TSequence{true, static_cast<std::uint8_t>(ConverterChannel(Word(position))), 0};
        FState.Broken[ConverterOf(position)] = false;
        FBrokenKnown[ConverterOf(position)] = true;
        FState.FillSince[ConverterOf(position)] = 0;
    }
}

} // namespace logread
