#include "logread/IndexWords.h"

#include "logread/TextLog.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace logread {

using store::TRecordView;

namespace {

// Text logs are read from a bucket's line in pieces of this size.
constexpr std::size_t TextReadPiece = 256u << 10;

} // namespace

void TWordReader::Read(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& words) {
    words.clear();
    if (to <= from) {
        return;
    }
    if (IsTextFormat(FShape.Format)) {
        ReadText(from, to, words);
        return;
    }
    words.resize(static_cast<std::size_t>(to - from));
    const std::size_t bytes = words.size() * 4;
    const std::size_t got = FFile.ReadAt(from * 4, words.data(), bytes);
    words.resize(got / 4);
    if constexpr (std::endian::native == std::endian::big) {
        for (std::uint32_t& word : words) {
            word =
                (word >> 24) | ((word >> 8) & 0xFF00u) | ((word << 8) & 0xFF0000u) | (word << 24);
        }
    }
}

void TWordReader::ReadText(std::uint64_t from, std::uint64_t to,
                           std::vector<std::uint32_t>& words) {
    // From the line of the bucket that holds `from`.
    const std::uint64_t bucket = from / FData.BucketWords;
    std::vector<std::uint8_t> record;
    FData.ReadLevel0(bucket, 1, record);
    const TRecordView view{record.data()};
    if (!view.PlaceSet()) {
        return;
    }
    const TTextPlace place = view.Place();
    const std::uint32_t n = FShape.ConverterChannels();
    std::array<TSequence, 2> order{};
    for (std::size_t k = 0; k < 2; ++k) {
        if (place.Due[k] != 0xFF) {
            order[k] = TSequence{true, static_cast<std::uint8_t>((place.Due[k] + n - 1) % n), 0};
        }
    }
    const text::TTextParser parser(FShape.Format, FShape.RangeCode);
    std::uint64_t position = bucket * FData.BucketWords; // of the next word made
    std::uint64_t skip = place.WordInLine;               // words of the first row before it
    std::uint64_t offset = place.Offset;
    std::vector<char> piece;
    std::vector<std::uint32_t> made;
    text::TParsedText parsed;
    while (position < to) {
        piece.resize(TextReadPiece);
        const std::size_t got = FFile.ReadAt(offset, piece.data(), piece.size());
        piece.resize(got);
        std::size_t whole = got;
        while (whole > 0 && piece[whole - 1] != '\n') {
            --whole;
        }
        if (whole == 0) {
            return; // no whole line left
        }
        parsed.Clear();
        parser.Parse(piece.data(), whole, parsed);
        offset += whole;
        made.clear();
        if (FShape.Format == lfAllCSV) {
            for (const text::TRow& row : parsed.Rows) {
                const std::uint64_t first = position - skip + made.size();
                if (row.Kind != text::TRow::Data) {
                    made.push_back(row.Word);
                    ++order[first & 1u].Since;
                } else {
                    AppendRowWords(row, first, n, order, made);
                }
            }
        } else {
            made = parsed.Words;
        }
        // The first row's words before the bucket's first word are not ours.
        const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip, made.size()));
        skip -= dropped;
        for (std::size_t i = dropped; i < made.size() && position < to; ++i, ++position) {
            if (position >= from) {
                words.push_back(made[i]);
            }
        }
    }
}

std::uint64_t TIndexWords::Words() const {
    return FData.Words;
}

void TIndexWords::Read(std::uint64_t from, std::uint64_t to,
                       std::vector<std::uint32_t>& words) const {
    FReader.Read(from, std::min(to, FData.Words), words);
}

namespace {

// Samples' kinds of converter 0 and 1 in turn, from either one: an even
// block's worth read from byte 0 or byte 1.
constexpr std::size_t AlternatingBlock = 64;
constexpr std::array<std::uint8_t, AlternatingBlock + 1> AlternatingKinds = [] {
    std::array<std::uint8_t, AlternatingBlock + 1> kinds{};
    for (std::size_t i = 0; i < kinds.size(); ++i) {
        kinds[i] = (i & 1u) != 0 ? KindHigh : std::uint8_t{0};
    }
    return kinds;
}();

} // namespace

std::uint64_t TakeWords(const TWordSource& source, const TScanShape& shape,
                        const TRealignments& realignments, std::uint64_t from, std::uint64_t to,
                        TWordSpan& span, std::vector<std::uint8_t>& kinds) {
    span.Load(source, shape, from, to, realignments);
    to = std::min(to, span.End());
    if (from >= to) {
        kinds.clear();
        return from;
    }
    TWordClassifier classifier = span.Classifier(shape, realignments);
    classifier.Take(
        span.First(), from, [](std::uint64_t, std::uint64_t) {},
        [](std::uint64_t, const TWordClass&) {});
    kinds.resize(static_cast<std::size_t>(to - from));
    std::uint8_t* out = kinds.data();
    classifier.Take(
        from, to,
        [&](std::uint64_t p, std::uint64_t q) {
            // Samples, of converter 0 and 1 in turn: copied from a block
            // that alternates (a frame takes millions of them).
            const auto phase = static_cast<std::size_t>((p + classifier.State().Shift) & 1u);
            const std::uint8_t* pattern = AlternatingKinds.data() + phase;
            std::uint8_t* at = out + (p - from);
            auto left = static_cast<std::size_t>(q - p);
            for (; left >= AlternatingBlock; left -= AlternatingBlock, at += AlternatingBlock) {
                std::memcpy(at, pattern, AlternatingBlock);
            }
            std::memcpy(at, pattern, left);
        },
        [&](std::uint64_t p, const TWordClass& word) {
            out[p - from] = static_cast<std::uint8_t>(word.Kind | (word.Break ? KindBreak : 0) |
                                                      (word.Channel >= 8 ? KindHigh : 0));
        });
    return to;
}

std::uint8_t MarksOf(std::uint8_t taken) {
    std::uint8_t marks = (taken & KindBreak) != 0 ? MarkBreak : 0;
    switch (KindOf(taken)) {
    case TWordClass::GainChange:
        marks |= MarkGainChange;
        break;
    case TWordClass::Invalid:
        marks |= MarkInvalid;
        break;
    case TWordClass::Fill:
        marks |= MarkShortTransfer;
        break;
    case TWordClass::ZeroBuffer:
        marks |= MarkZeroBuffer;
        break;
    default:
        break;
    }
    return marks;
}

std::uint64_t PartialTailFrom(const TIndexData& data) {
    if (!data.Provisional || data.Words == 0) {
        return ~std::uint64_t{0};
    }
    if (data.Tail.PartialBufferWords != 0) {
        return data.Words - data.Tail.PartialBufferWords;
    }
    return data.Tail.CutBytes != 0 ? data.Words - 1 : ~std::uint64_t{0};
}

} // namespace logread
