#include "logread/Classify.h"

#include "formats/LogFormats.h"

#include <algorithm>

namespace logread {

namespace {

constexpr std::uint64_t NoPlace = ~std::uint64_t{0};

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

TWordClassifier::TWordClassifier(const TScanShape& shape, const std::uint32_t* words,
                                 std::size_t count, std::uint64_t firstWord,
                                 const TScanState& state, bool entryKnown)
    : FShape(shape), FWords(words), FFirst(firstWord), FEnd(firstWord + count),
      FState(entryKnown ? state : TScanState{}), FEntryKnown(entryKnown),
      FN(shape.ConverterChannels()) {
    FindZeroRuns();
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
        const auto converter = static_cast<std::uint32_t>(p & 1u);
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

TWordClass TWordClassifier::Next(std::uint64_t position) {
    const std::uint32_t word = Word(position);
    const auto converter = static_cast<std::uint32_t>(position & 1u);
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
            result.Kind = TWordClass::Fill;
            result.StartsRun = position == FFillFrom;
            return result;
        }
    } else if (FState.InFill) {
        if (word == 0) {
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
            result.Kind = TWordClass::Fill;
            result.StartsRun = true;
            return result;
        }
        if (!sequence.Known && !FEntryKnown) {
            FDependsOnEntry = true;
        }
    }
    const std::uint32_t converterChannel = ConverterChannel(word);
    const std::uint32_t high = 8 * converter;
    if (sequence.Known) {
        const std::uint32_t due = sequence.Due(FN);
        if (converterChannel != due) {
            result.Break = true;
            result.Due = static_cast<std::uint8_t>(due + high);
        }
    } else if (!FEntryKnown && !FFirstValid[converter].Found) {
        FFirstValid[converter] = {true, position, static_cast<std::uint8_t>(converterChannel),
                                  sequence.Since};
    }
    sequence = TSequence{true, static_cast<std::uint8_t>(converterChannel), 0};
    result.Channel = static_cast<std::uint8_t>(converterChannel + high);
    if (FShape.LaneOf[result.Channel] < 0) {
        result.Kind = TWordClass::OtherChannel;
    } else if (GainOf(word) != FShape.Gains[result.Channel]) {
        result.Kind = TWordClass::GainChange;
    }
    return result;
}

bool TWordClassifier::MayBeIntact(std::uint64_t from, std::uint64_t to) const {
    const std::array<TSequence, 2>& sequence = FState.Sequence;
    if (!sequence[0].Known || !sequence[1].Known || FState.InFill || FState.FillUntil > from) {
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
        const auto converter = static_cast<std::uint32_t>((from + j) & 1u);
        const std::uint32_t channel = (sequence[converter].Due(FN) + j / 2) % FN;
        channels[j] = static_cast<std::uint8_t>(channel + 8 * converter);
        pattern[j] = channel << 20 | std::uint32_t{FShape.Gains[channels[j]]} << 16;
    }
}

std::uint32_t TWordClassifier::IntactPhase(std::uint64_t from) const {
    const std::array<TSequence, 2>& sequence = FState.Sequence;
    return static_cast<std::uint32_t>(from & 1u) | sequence[0].Due(FN) << 1 |
           sequence[1].Due(FN) << 5;
}

void TWordClassifier::SkipIntact(std::uint64_t from, std::uint64_t to) {
    // The last word of each converter sets its sequence.
    for (std::uint64_t position = to - std::min<std::uint64_t>(2, to - from); position < to;
         ++position) {
        FState.Sequence[position & 1u] =
            TSequence{true, static_cast<std::uint8_t>(ConverterChannel(Word(position))), 0};
    }
}

} // namespace logread
