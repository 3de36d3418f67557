#include "logread/ScanReader.h"

#include "logread/Identify.h"
#include "logread/LogFile.h"
#include "logread/LogIndex.h"

#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace logread {

namespace {

// Scans a thread reads at a time (4 MiB of a 16-channel raw log).
constexpr std::uint64_t PieceScans = 1u << 16;
// Scans judged at a time on the fast path.
constexpr std::uint64_t SegmentScans = 64;
constexpr std::uint64_t NoWord = ~std::uint64_t{0};

// An index's log as a source of words, as far as it was indexed when the
// reader was made.
class TIndexWords final : public TWordSource {
public:
    explicit TIndexWords(const TLogIndex& index) : FIndex(index), FWords(index.Words()) {}
    std::uint64_t Words() const override { return FWords; }
    void Read(std::uint64_t from, std::uint64_t to,
              std::vector<std::uint32_t>& words) const override {
        FIndex.ReadWords(from, std::min(to, FWords), words);
    }

private:
    const TLogIndex& FIndex;
    std::uint64_t FWords;
};

// The flag bit of each kind of word.
std::uint32_t FlagOf(TWordClass::TKind kind) {
    switch (kind) {
    case TWordClass::OtherChannel:
        return RowOtherChannel;
    case TWordClass::GainChange:
        return RowGainChange;
    case TWordClass::Invalid:
        return RowInvalidWord;
    case TWordClass::Fill:
        return RowShortTransfer;
    case TWordClass::ZeroBuffer:
        return RowZeroBuffer;
    default:
        return 0;
    }
}

// Intact scans whose columns are every channel at its place (the words of
// converter 0, then converter 1's): rows of them while every word shows its
// pattern, eight words at a time where the processor can. Returns the scans
// done.
std::size_t IntactRowsInOrder(const std::uint32_t* words, std::size_t scans, std::uint32_t c,
                              const std::uint32_t* pattern, std::int16_t* counts,
                              std::uint32_t* flags) {
    std::size_t done = 0;
#if defined(__SSE2__)
    if (c % 8 == 0) {
        const __m128i bits = _mm_set1_epi32(static_cast<int>(TWordClassifier::IntactBits));
        __m128i expected[4];
        for (std::uint32_t r = 0; r < c / 4; ++r) {
            expected[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pattern + 4 * r));
        }
        // The low halves of the words as int16, sign and all, then the even
        // places' and the odd ones' apart.
        const auto low = [](__m128i v) { return _mm_srai_epi32(_mm_slli_epi32(v, 16), 16); };
        for (; done < scans; ++done) {
            const std::uint32_t* scan = words + done * c;
            __m128i off = _mm_setzero_si128();
            __m128i packed[2];
            for (std::uint32_t half = 0; half < c / 8; ++half) {
                const __m128i a =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 8 * half));
                const __m128i b =
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(scan + 8 * half + 4));
                off = _mm_or_si128(off, _mm_xor_si128(_mm_and_si128(a, bits), expected[2 * half]));
                off = _mm_or_si128(off,
                                   _mm_xor_si128(_mm_and_si128(b, bits), expected[2 * half + 1]));
                packed[half] = _mm_packs_epi32(low(a), low(b));
            }
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(off, _mm_setzero_si128())) != 0xFFFF) {
                break;
            }
            std::int16_t* out = counts + done * c;
            if (c == 16) {
                const __m128i evens = _mm_packs_epi32(low(packed[0]), low(packed[1]));
                const __m128i odds =
                    _mm_packs_epi32(_mm_srai_epi32(packed[0], 16), _mm_srai_epi32(packed[1], 16));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out), evens);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), odds);
            } else {
                const __m128i evens = _mm_packs_epi32(low(packed[0]), low(packed[0]));
                const __m128i odds =
                    _mm_packs_epi32(_mm_srai_epi32(packed[0], 16), _mm_srai_epi32(packed[0], 16));
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out), evens);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 4), odds);
            }
            flags[done] = 0;
        }
    }
#else
    (void)words;
    (void)scans;
    (void)c;
    (void)pattern;
    (void)counts;
    (void)flags;
#endif
    return done;
}

} // namespace

// The columns asked for: each channel's column (-1: not asked for).
struct TScanReader::TColumns {
    std::size_t Count = 0;
    std::array<std::int8_t, 16> Of{};
    std::uint32_t Empty = 0; // every column's empty bit
};

TScanReader::TScanReader(const QString& path, const TLogSettings& settings, TLostWords lostWords)
    : FFile(std::make_unique<TLogFile>(path)) {
    const std::uint64_t size = FFile->OpenedSize();
    const TRunStart start = ReadRunStart(*FFile, lfRaw, 0, settings.Channels);
    if (start.Channels < 2 || start.Channels > 16 || start.Channels % 2 != 0) {
        throw TLogError(TLogError::BadInput, start.Channels == 0
                                                 ? Quoted(path) + " holds no sample word yet"
                                                 : "a run's channel count is even, 2 to 16");
    }
    TLogSettings raw = settings;
    raw.Format = lfRaw;
    FShape = TScanShape(raw, start, 0);
    FSource = std::make_unique<TRawWords>(*FFile);
    const std::uint64_t words = size / 4;
    FTail.CutBytes = static_cast<std::uint32_t>(size % 4);
    FTail.PartialBufferWords = FShape.BufferWords != 0 ? words % FShape.BufferWords : 0;
    FTail.WholeBytes = 4 * (words - FTail.PartialBufferWords);
    if (FShape.Realigns() && lostWords == TLostWords::AssumeNone) {
        FAssumeNone = true;
    } else if (FShape.Realigns()) {
        // Where the lanes are set right again, found as the pass finds it.
        TLogScanner scanner(*FFile, FShape);
        TScanPosition position;
        const TScanSink sink([this](const TChunkResult& chunk) {
            FRealignments.insert(FRealignments.end(), chunk.Realignments.begin(),
                                 chunk.Realignments.end());
        });
        scanner.ReadWhole(position, size, sink);
        scanner.ReadTail(position, size, sink);
    }
}

TScanReader::TScanReader(std::shared_ptr<const TLogIndex> index)
    : FIndex(std::move(index)), FShape(FIndex->Shape()), FTail(FIndex->Tail()) {
    // The words first: realignments the index finds after them are past them.
    FSource = std::make_unique<TIndexWords>(*FIndex);
    FRealignments = FIndex->Realignments();
}

TScanReader::~TScanReader() = default;

std::uint64_t TScanReader::Scans() const {
    return (PlaceOf(FRealignments, Words()) + FShape.Channels - 1) / FShape.Channels;
}

std::uint64_t TScanReader::TailFrom() const {
    const std::uint64_t words = Words();
    if (FTail.PartialBufferWords != 0 && FTail.PartialBufferWords <= words) {
        return words - FTail.PartialBufferWords;
    }
    return FTail.CutBytes != 0 && words != 0 ? words - 1 : NoWord;
}

TScanReadResult TScanReader::Read(std::uint64_t first, std::uint64_t end,
                                  std::span<const std::uint32_t> columns, std::int16_t* counts,
                                  std::uint32_t* flags, unsigned threads) const {
    const std::span<const std::uint32_t> asked =
        columns.empty() ? std::span<const std::uint32_t>(FShape.Lanes) : columns;
    if (asked.size() > 16) {
        throw std::invalid_argument("at most 16 channels can be read at once");
    }
    TColumns wanted;
    wanted.Of.fill(-1);
    wanted.Count = asked.size();
    for (std::size_t j = 0; j < asked.size(); ++j) {
        const std::uint32_t channel = asked[j];
        if (channel >= 16 || FShape.LaneOf[channel] < 0) {
            throw std::invalid_argument("channel " + std::to_string(channel) +
                                        " is not one of the run's");
        }
        if (wanted.Of[channel] >= 0) {
            throw std::invalid_argument("channel " + std::to_string(channel) +
                                        " is asked for twice");
        }
        wanted.Of[channel] = static_cast<std::int8_t>(j);
    }
    wanted.Empty = static_cast<std::uint32_t>((std::uint64_t{1} << wanted.Count) - 1);
    TScanReadResult result;
    if (end <= first) {
        return result;
    }
    // A piece at a time, each worker taking the next; what each found is
    // added up at the end.
    const std::uint64_t pieces = (end - first + PieceScans - 1) / PieceScans;
    const unsigned workers = static_cast<unsigned>(
        std::min<std::uint64_t>(pieces, threads != 0 ? threads : rtl::ProcessorCount()));
    std::atomic<std::uint64_t> next{0};
    std::vector<TScanReadResult> found(workers);
    const auto work = [&](std::size_t worker) {
        for (std::uint64_t piece; (piece = next.fetch_add(1)) < pieces;) {
            const std::uint64_t from = first + piece * PieceScans;
            const std::uint64_t to = std::min(end, from + PieceScans);
            const std::size_t row = static_cast<std::size_t>(from - first);
            ReadPiece(from, to, wanted, counts + row * wanted.Count,
                      flags != nullptr ? flags + row : nullptr, found[worker]);
        }
    };
    if (workers <= 1) {
        work(0);
    } else {
        rtl::ParallelFor(workers, workers, work);
    }
    for (const TScanReadResult& part : found) {
        result.OtherChannelSamples += part.OtherChannelSamples;
        result.LostWords = result.LostWords || part.LostWords;
    }
    if (result.LostWords) {
        throw TLostWordsFound();
    }
    return result;
}

void TScanReader::ReadPiece(std::uint64_t first, std::uint64_t end, const TColumns& columns,
                            std::int16_t* counts, std::uint32_t* flagsOut,
                            TScanReadResult& result) const {
    const std::uint32_t c = FShape.Channels;
    const std::size_t n = columns.Count;
    const auto rows = static_cast<std::size_t>(end - first);
    std::fill_n(counts, rows * n, std::int16_t{0});
    // The empty bits are where a row's columns are filled from: a row's
    // flags are kept here when the caller takes none.
    thread_local std::vector<std::uint32_t> ownFlags;
    std::uint32_t* flags = flagsOut;
    if (flags == nullptr) {
        ownFlags.resize(rows);
        flags = ownFlags.data();
    }
    std::fill_n(flags, rows, columns.Empty);

    // Rows are by place: a word's row is its place / C (its position and
    // the words lost before it).
    const TRealignments& realignments = FRealignments;
    const std::uint64_t logWords = Words();
    const std::uint64_t from = PositionOf(realignments, first * c);
    const std::uint64_t to = std::min(PositionOf(realignments, end * c), logWords);
    const auto rowOf = [&](std::uint64_t place) {
        return static_cast<std::size_t>(place / c - first);
    };
    thread_local TWordSpan span;
    std::uint64_t read = from;
    if (from < to) {
        span.Load(*FSource, FShape, from, to, realignments);
        read = std::min(to, span.End());
        TWordClassifier classifier = span.Classifier(FShape, realignments);
        if (FAssumeNone) {
            // Breaks looked at as the pass looks at them, to tell of lost words.
            classifier.Discover(FSource.get(), logWords);
        }
        const std::uint64_t segmentWords = SegmentScans * c;
        std::uint32_t pattern[16];
        std::uint8_t channels[16];
        std::int8_t columnAt[16];
        std::uint32_t phase = ~0u;
        bool inOrder = false;
        const auto setPattern = [&](std::uint64_t p) {
            if (classifier.IntactPhase(p) != phase) {
                phase = classifier.IntactPhase(p);
                classifier.IntactPattern(p, pattern, channels);
                // Every channel, its words at their places in the scan
                // (converter 0's first): the columns are the words in order.
                inOrder = n == c;
                for (std::uint32_t j = 0; j < c; ++j) {
                    columnAt[j] = columns.Of[channels[j]];
                    inOrder =
                        inOrder && columnAt[j] == static_cast<std::int8_t>(j % 2 * (c / 2) + j / 2);
                }
            }
        };
        bool lostFound = false; // AssumeNone: lost words found, the rows of no more use
        for (std::uint64_t p = span.First(); p < read && !lostFound;) {
            // Segments end at `from` (the words before it are only taken),
            // at whole numbers of segments of places and at the end.
            const std::uint64_t shift = classifier.State().Shift;
            const std::uint64_t segmentEnd = std::min(
                p < from ? from : read, ((p + shift) / segmentWords + 1) * segmentWords - shift);
            std::uint64_t fastTo = p;
            if (classifier.MayBeIntact(p, segmentEnd)) {
                setPattern(p);
                if (p < from) {
                    // Only taken: as far as every word shows its pattern.
                    for (std::uint32_t j = 0; fastTo < segmentEnd; ++fastTo) {
                        if ((span.Word(fastTo) & TWordClassifier::IntactBits) != pattern[j]) {
                            break;
                        }
                        j = j + 1 == c ? 0 : j + 1;
                    }
                }
                // Rows: whole scans while every word shows its pattern (from
                // a scan's start: after lost words the first is taken word
                // by word).
                const bool atScan = (p + shift) % c == 0;
                if (p >= from && atScan && inOrder) {
                    const std::size_t scansDone = IntactRowsInOrder(
                        &span.Words()[static_cast<std::size_t>(fastTo - span.First())],
                        static_cast<std::size_t>((segmentEnd - fastTo) / c), c, pattern,
                        counts + rowOf(fastTo + shift) * n, flags + rowOf(fastTo + shift));
                    fastTo += scansDone * c;
                }
                for (; p >= from && atScan && fastTo + c <= segmentEnd; fastTo += c) {
                    const std::uint32_t* words =
                        &span.Words()[static_cast<std::size_t>(fastTo - span.First())];
                    std::uint32_t off = 0;
                    for (std::uint32_t j = 0; j < c; ++j) {
                        off |= (words[j] & TWordClassifier::IntactBits) ^ pattern[j];
                    }
                    if (off != 0) {
                        break;
                    }
                    const std::size_t row = rowOf(fastTo + shift);
                    std::int16_t* out = counts + row * n;
                    for (std::uint32_t j = 0; j < c; ++j) {
                        if (columnAt[j] >= 0) {
                            out[columnAt[j]] = CountsOf(words[j]);
                        }
                    }
                    flags[row] = 0;
                }
                if (fastTo > p) {
                    classifier.SkipIntact(p, fastTo);
                }
            }
            for (std::uint64_t q = fastTo; q < segmentEnd; ++q) {
                const TWordClass word = classifier.Next(q);
                if (word.Lost != 0 && FAssumeNone) {
                    lostFound = true;
                    break;
                }
                if (q < from) {
                    continue;
                }
                const std::uint64_t place = q + classifier.State().Shift;
                const std::size_t row = rowOf(place);
                std::uint32_t& rowFlags = flags[row];
                if (word.Break) {
                    rowFlags |= RowSequenceBreak;
                    // The scans the lost words were of are flagged too.
                    for (std::uint64_t lost = place - word.Lost; lost < place; lost += c) {
                        if (lost >= first * c) {
                            flags[rowOf(lost)] |= RowSequenceBreak;
                        }
                    }
                }
                if (word.Kind == TWordClass::Sample) {
                    const std::int8_t column = columns.Of[word.Channel];
                    // A channel twice in a scan (after a break): the first
                    // stays.
                    if (column >= 0 && (rowFlags >> column & 1u) != 0) {
                        counts[row * n + static_cast<std::size_t>(column)] = CountsOf(span.Word(q));
                        rowFlags &= ~(1u << column);
                    }
                    continue;
                }
                if (word.Kind == TWordClass::OtherChannel) {
                    ++result.OtherChannelSamples;
                }
                rowFlags |= FlagOf(word.Kind);
            }
            p = segmentEnd;
        }
        result.LostWords = result.LostWords || !classifier.Found().empty() || classifier.Unjudged();
    }
    // Words lost just before the next piece's first word: their scans are
    // this piece's.
    const auto next =
        std::lower_bound(realignments.begin(), realignments.end(), read,
                         [](const TRealignment& r, std::uint64_t p) { return r.Word < p; });
    if (next != realignments.end() && next->Word == read && read < logWords) {
        const std::uint64_t before = next == realignments.begin() ? 0 : std::prev(next)->Shift;
        for (std::uint64_t place = std::max(read + before, first * c);
             place < std::min(read + next->Shift, end * c); ++place) {
            flags[rowOf(place)] |= RowSequenceBreak;
        }
    }
    // Where the log ends: the partial tail's rows, and the rows it ends in
    // or before.
    const std::uint64_t readPlace = PlaceOf(realignments, read);
    const std::uint64_t tailFrom = TailFrom();
    if (tailFrom < read) {
        for (std::uint64_t row = std::max(first, PlaceOf(realignments, tailFrom) / c);
             row * c < readPlace && row < end; ++row) {
            flags[row - first] |= RowPartialTail;
        }
    }
    for (std::uint64_t row = std::max(first, readPlace / c); row < end; ++row) {
        if ((row + 1) * c > readPlace) {
            flags[row - first] |= RowBeyondLogEnd;
        }
    }
}

TLogScanSource::TLogScanSource(const TScanReader& reader, std::uint64_t first, std::uint64_t end,
                               std::vector<std::uint32_t> columns, unsigned threads)
    : FReader(reader), FFirst(first), FEnd(std::max(first, end)), FColumns(std::move(columns)),
      FThreads(threads), FAt(first), FCountedTo(first) {
    if (FColumns.empty()) {
        FColumns = reader.ChannelIds();
    }
}

bool TLogScanSource::Next(TScanBlock& block) {
    // Blocks of a few pieces: every thread has one.
    constexpr std::uint64_t BlockScans = 4 * PieceScans;
    block.Clear();
    block.Columns = FColumns.size();
    if (FAt >= FEnd) {
        return false;
    }
    const std::uint64_t to = std::min(FEnd, FAt + BlockScans);
    const auto rows = static_cast<std::size_t>(to - FAt);
    block.Counts.resize(rows * block.Columns);
    block.Flags.resize(rows);
    const TScanReadResult result =
        FReader.Read(FAt, to, FColumns, block.Counts.data(), block.Flags.data(), FThreads);
    if (to > FCountedTo) {
        FOtherChannelSamples += result.OtherChannelSamples;
        FCountedTo = to;
    }
    FAt = to;
    return true;
}

} // namespace logread
