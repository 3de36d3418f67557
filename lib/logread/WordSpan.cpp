#include "logread/WordSpan.h"

#include "logread/LogFile.h"

#include "formats/LogFormats.h"

#include <algorithm>

namespace logread {

namespace {

// Words looked at before a span at first, then four times as many each
// time, up to the most.
constexpr std::uint64_t FirstLookBack = 16;
constexpr std::uint64_t MostLookBack = 1u << 20;

bool SetsSequence(std::uint32_t word) {
    return word != 0 && !IsInvalidWord(word);
}

} // namespace

TRawWords::TRawWords(const TLogFile& file) : FFile(file), FWords(file.OpenedSize() / 4) {}

void TRawWords::Read(std::uint64_t from, std::uint64_t to,
                     std::vector<std::uint32_t>& words) const {
    to = std::min(to, FWords);
    words.resize(from < to ? static_cast<std::size_t>(to - from) : 0);
    words.resize(FFile.ReadWords(from, words.data(), words.size()));
}

void TWordSpan::Load(const TWordSource& source, const TScanShape& shape, std::uint64_t from,
                     std::uint64_t to, const TRealignments& realignments) {
    // The second word of a pair is no realignment's: a shift between them
    // may make both of one converter.
    const auto realignedAt = [&](std::uint64_t p) {
        return std::binary_search(
            realignments.begin(), realignments.end(), TRealignment{p, 0},
            [](const TRealignment& a, const TRealignment& b) { return a.Word < b.Word; });
    };
    const std::uint64_t logWords = source.Words();
    to = std::min(to, logWords);
    from = std::min(from, to);
    // Back to two neighbouring words that set both sequences, the second
    // before `from`.
    FFromLogStart = true;
    FFirst = 0;
    std::uint64_t high = from; // words [low, high) read, pairs (p, p + 1) within them
    for (std::uint64_t look = FirstLookBack; high > 1 && FFromLogStart;
         look = std::min(MostLookBack, look * 4)) {
        const std::uint64_t low = high > look ? high - look : 0;
        source.Read(low, high, FBefore);
        for (std::uint64_t p = low + FBefore.size(); p >= low + 2; --p) {
            if (SetsSequence(FBefore[static_cast<std::size_t>(p - 2 - low)]) &&
                SetsSequence(FBefore[static_cast<std::size_t>(p - 1 - low)]) &&
                !realignedAt(p - 1)) {
                FFirst = p - 2;
                FFromLogStart = false;
                break;
            }
        }
        // The next piece ends with this one's first word, so that it pairs
        // with the word before it.
        high = low + 1;
        if (low == 0) {
            break;
        }
    }
    source.Read(FFirst, to, FWords);
    const std::uint64_t buffer = shape.BufferWords;
    if (buffer != 0 && !FWords.empty() && FWords.back() == 0 && End() == to) {
        // The buffer's last words may be zero too: read on to its end.
        const std::uint64_t bufferEnd = std::min(logWords, (to + buffer - 1) / buffer * buffer);
        if (bufferEnd > to) {
            source.Read(to, bufferEnd, FBefore);
            FWords.insert(FWords.end(), FBefore.begin(), FBefore.end());
        }
    }
}

TWordClassifier TWordSpan::Classifier(const TScanShape& shape,
                                      const TRealignments& realignments) const {
    TWordClassifier classifier(shape, FWords.data(), FWords.size(), FFirst, TScanState{},
                               FFromLogStart);
    classifier.Follow(realignments);
    return classifier;
}

} // namespace logread
