#include "logread/LogScan.h"

#include "logread/Classify.h"
#include "logread/TextLog.h"
#include "logread/WordSpan.h"

#include "platform/parallel.h"

#include <algorithm>
#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Eight words at a time where the processor has AVX2 (chosen when the
// program runs; the build itself targets the baseline).
#if defined(__x86_64__) && defined(__GNUC__)
#define LOGREAD_AVX2 1
#include <immintrin.h>
#endif

namespace logread {

namespace {

// The bits a word of an intact sequence shows in its place.
constexpr std::uint32_t SequenceBits = TWordClassifier::IntactBits;
// Marks a chunk lists; beyond them its marks are in its buckets only.
constexpr std::size_t MaxChunkMarks = 1u << 16;
// Places of each kind a pass lists.
constexpr std::size_t ListLimit = TScanTotals::ListLimit;
// Bytes a chunk of a raw log holds (whole buffers when their size is
// known); text logs are cut into chunks of lines of about this size.
constexpr std::size_t RawChunkTarget = 512u << 10;
// Read through views of the file (no buffer of the pass's to keep in the
// processor's caches), larger: fewer pieces to hand on.
constexpr std::size_t MappedChunkTarget = 2u << 20;
// The fast path's first pass over a bucket asks for the words this many
// bytes ahead: the processor's own prefetching stops at the end of a page,
// so the next page's words are on their way while this one's are worked.
constexpr std::size_t PrefetchAhead = 4096;
// Chunks read through a view: how far ahead of the one taken the disk is
// asked for the next (see ReadChunks).
constexpr std::uint64_t ReadAheadChunks = 4;
// Bytes of a raw log mapped at a time where the system maps files: few
// mappings (each costs the system its page tables), each at most this much
// of the reader's address space and resident memory.
constexpr std::size_t RawSegmentTarget = 64u << 20;
// Bytes of a segment handed on before they are released from the view.
constexpr std::size_t ReleaseBytes = 8u << 20;
constexpr std::size_t TextChunkTarget = 4u << 20;
// Chunks per processor worked on at once before they are handed on.
constexpr std::size_t ChunksPerThread = 4;
// Bytes read at a time when looking for a line's end.
constexpr std::size_t SearchPiece = 64u << 10;
constexpr std::uint64_t NoPlace = ~std::uint64_t{0};

template <class T> void NoteFirst(std::vector<T>& list, const T& item) {
    if (list.size() < ListLimit) {
        list.push_back(item);
    }
}

// Where a segment's samples go: per lane of the index, the bucket's
// envelope and the block's sums.
struct TSegmentLanes {
    TMinMax* Envelopes;
    TLaneSums* Sums;
    void Add(std::size_t lane, std::uint32_t word) {
        const std::int32_t counts = CountsOf(word);
        Envelopes[lane].Add(counts);
        TLaneSums& sums = Sums[lane];
        ++sums.Samples;
        sums.Sum += counts;
        sums.SumSquares += static_cast<std::uint64_t>(counts * counts);
    }
    void Add(std::size_t lane, std::int32_t low, std::int32_t high, std::int64_t sum,
             std::uint64_t squares, std::uint32_t count) {
        Envelopes[lane].Add(
            TMinMax{static_cast<std::int16_t>(low), static_cast<std::int16_t>(high)});
        TLaneSums& sums = Sums[lane];
        sums.Samples += count;
        sums.Sum += sum;
        sums.SumSquares += squares;
    }
};

std::atomic<TKernel> Kernel{TKernel::Auto};

// The words of a segment of an intact sequence, where word j (and j + C,
// j + 2 C, ...) shows pattern[j]: their samples per lane j, found at the
// speed of reading. Set up once per phase of the sequence (a bucket is a
// whole number of scans, so the phase holds from one clean bucket to the
// next).
class TFastKernel {
public:
    // pattern[j]: what word j of a scan shows; lane[j]: the index's lane of
    // its channel.
    void Setup(std::uint32_t channels, const std::uint32_t* pattern, const std::uint8_t* lane) {
        FChannels = channels;
        std::copy_n(pattern, channels, FPattern);
        std::copy_n(lane, channels, FLane);
        // A group of words that both scans and vectors of four divide.
        FGroup = channels % 4 == 0 ? channels : 2 * channels;
        FVectors = FGroup / 4;
        for (std::size_t i = 0; i < FGroup; ++i) {
            FLaneOf[i] = static_cast<std::uint8_t>(i % channels);
            FIndexLaneOf[i] = lane[i % channels];
        }
#if defined(__SSE2__)
        for (std::size_t r = 0; r < FVectors; ++r) {
            const auto at = [&](std::size_t k) {
                return static_cast<int>(pattern[FLaneOf[4 * r + k]]);
            };
            FExpected[r] = _mm_set_epi32(at(3), at(2), at(1), at(0));
        }
#endif
#if defined(LOGREAD_AVX2)
        FWideGroup = channels % 8 == 0 ? channels : channels % 4 == 0 ? 2 * channels : 4 * channels;
        FWideVectors = FWideGroup / 8;
        for (std::size_t i = 0; i < FWideGroup; ++i) {
            FWideLaneOf[i] = static_cast<std::uint8_t>(i % channels);
            FWideIndexLaneOf[i] = lane[i % channels];
        }
        for (std::size_t r = 0; r < FWideVectors; ++r) {
            for (std::size_t k = 0; k < 8; ++k) {
                FWideExpected[r][k] = pattern[FWideLaneOf[8 * r + k]];
            }
        }
#endif
    }

    // Adds the words to the lanes and returns true; false (lanes left as
    // they may be) when a word does not show its pattern.
    bool Run(const std::uint32_t* words, std::size_t count, TSegmentLanes& lanes) const {
        const TKernel kernel = Kernel.load(std::memory_order_relaxed);
        (void)kernel; // (a build without vector kernels has only the scalar one)
#if defined(LOGREAD_AVX2)
        static const bool avx2 = __builtin_cpu_supports("avx2") != 0;
        if (avx2 && kernel == TKernel::Auto) {
            return Wide(words, count, lanes);
        }
#endif
#if defined(__SSE2__)
        if (kernel != TKernel::Scalar) {
            return Vector(words, count, lanes);
        }
#endif
        return Scalar(words, count, lanes);
    }

private:
    bool Scalar(const std::uint32_t* words, std::size_t count, TSegmentLanes& lanes) const {
        std::uint32_t j = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint32_t word = words[i];
            if ((word & SequenceBits) != FPattern[j]) {
                return false;
            }
            lanes.Add(FLane[j], word);
            if (++j == FChannels) {
                j = 0;
            }
        }
        return true;
    }

#if defined(__SSE2__)
    // Four words at a time: the counts are the words' low halves, so the
    // 16-bit minimum and maximum of whole words give the counts' (the high
    // halves' results are not used), a multiply-add by (1, 0) their sums and
    // one of the low halves by themselves their squares.
    bool Vector(const std::uint32_t* words, std::size_t count, TSegmentLanes& lanes) const {
        const std::size_t groups = count / FGroup;
        if (groups != 0) {
            // One pass per vector position of the group, so that its sums
            // stay in registers; the segment stays in the first-level cache.
            for (std::size_t r = 0; r < FVectors; ++r) {
                if (!VectorPass(words + 4 * r, groups, r, lanes)) {
                    return false;
                }
            }
        }
        // The rest, less than a group, starts a scan.
        const std::size_t done = groups * FGroup;
        return Scalar(words + done, count - done, lanes);
    }

    bool VectorPass(const std::uint32_t* words, std::size_t groups, std::size_t r,
                    TSegmentLanes& lanes) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i sequenceBits = _mm_set1_epi32(static_cast<int>(SequenceBits));
        const __m128i countsBits = _mm_set1_epi32(0xFFFF);
        const __m128i oneZero = _mm_set1_epi32(1);
        const __m128i expected = FExpected[r];
        __m128i low = _mm_set1_epi16(32767);
        __m128i high = _mm_set1_epi16(-32768);
        __m128i sum = zero;
        __m128i wrong = zero;
        __m128i squaresLow = zero;
        __m128i squaresHigh = zero;
        const auto step = [&](const std::uint32_t* at, __m128i& squares) {
            if (r == 0) {
                _mm_prefetch(reinterpret_cast<const char*>(at) + PrefetchAhead, _MM_HINT_T0);
            }
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            wrong = _mm_or_si128(wrong, _mm_xor_si128(_mm_and_si128(v, sequenceBits), expected));
            low = _mm_min_epi16(low, v);
            high = _mm_max_epi16(high, v);
            sum = _mm_add_epi32(sum, _mm_madd_epi16(v, oneZero));
            const __m128i counts = _mm_and_si128(v, countsBits);
            squares = _mm_add_epi32(squares, _mm_madd_epi16(counts, counts));
        };
        // Three squares (each at most 2^30) fit 32 bits unsigned; then they
        // are widened to 64.
        const auto widen = [&](__m128i squares) {
            squaresLow = _mm_add_epi64(squaresLow, _mm_unpacklo_epi32(squares, zero));
            squaresHigh = _mm_add_epi64(squaresHigh, _mm_unpackhi_epi32(squares, zero));
        };
        std::size_t g = 0;
        for (; g + 3 <= groups; g += 3) {
            __m128i squares = zero;
            step(words + g * FGroup, squares);
            step(words + (g + 1) * FGroup, squares);
            step(words + (g + 2) * FGroup, squares);
            widen(squares);
        }
        __m128i squares = zero;
        for (; g < groups; ++g) {
            step(words + g * FGroup, squares);
        }
        widen(squares);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(wrong, zero)) != 0xFFFF) {
            return false;
        }
        alignas(16) std::int16_t lows[8], highs[8];
        alignas(16) std::int32_t sums[4];
        alignas(16) std::uint64_t squares64[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(lows), low);
        _mm_store_si128(reinterpret_cast<__m128i*>(highs), high);
        _mm_store_si128(reinterpret_cast<__m128i*>(sums), sum);
        _mm_store_si128(reinterpret_cast<__m128i*>(squares64), squaresLow);
        _mm_store_si128(reinterpret_cast<__m128i*>(squares64 + 2), squaresHigh);
        for (std::size_t k = 0; k < 4; ++k) {
            lanes.Add(FIndexLaneOf[4 * r + k], lows[2 * k], highs[2 * k], sums[k], squares64[k],
                      static_cast<std::uint32_t>(groups));
        }
        return true;
    }

    __m128i FExpected[8];
#endif
#if defined(LOGREAD_AVX2)
    bool Wide(const std::uint32_t* words, std::size_t count, TSegmentLanes& lanes) const {
        const std::size_t groups = count / FWideGroup;
        if (groups != 0 && FWideVectors == 2) {
            // 16 channels: both halves of a scan in one pass.
            if (!WidePair(words, groups, lanes)) {
                return false;
            }
        } else if (groups != 0) {
            for (std::size_t r = 0; r < FWideVectors; ++r) {
                if (!WidePass(words + 8 * r, groups, r, lanes)) {
                    return false;
                }
            }
        }
        const std::size_t done = groups * FWideGroup;
        return Scalar(words + done, count - done, lanes);
    }

    // The squares of a pass, four 64-bit sums of each half of a vector,
    // added to a lane's.
    struct TWideSquares {
        __m256i Low;
        __m256i High;
    };

    // The lanes of a pass's vector position r from its accumulators.
    __attribute__((target("avx2"))) void WideLanes(std::size_t r, __m256i low, __m256i high,
                                                   __m256i sum, const TWideSquares& squares,
                                                   std::size_t groups, TSegmentLanes& lanes) const {
        alignas(32) std::int16_t lows[16], highs[16];
        alignas(32) std::int32_t sums[8];
        alignas(32) std::uint64_t squaresOfLow[4], squaresOfHigh[4];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lows), low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(highs), high);
        _mm256_store_si256(reinterpret_cast<__m256i*>(sums), sum);
        _mm256_store_si256(reinterpret_cast<__m256i*>(squaresOfLow), squares.Low);
        _mm256_store_si256(reinterpret_cast<__m256i*>(squaresOfHigh), squares.High);
        // The unpacking works within each half: low has words 0, 1, 4, 5,
        // high words 2, 3, 6, 7.
        const std::uint64_t squares64[8] = {squaresOfLow[0],  squaresOfLow[1], squaresOfHigh[0],
                                            squaresOfHigh[1], squaresOfLow[2], squaresOfLow[3],
                                            squaresOfHigh[2], squaresOfHigh[3]};
        for (std::size_t k = 0; k < 8; ++k) {
            lanes.Add(FWideIndexLaneOf[8 * r + k], lows[2 * k], highs[2 * k], sums[k], squares64[k],
                      static_cast<std::uint32_t>(groups));
        }
    }

    // As WidePass, both vector positions of a group of 16 words at once:
    // one pass over the words, every load used twice as far.
    __attribute__((target("avx2"))) bool WidePair(const std::uint32_t* words, std::size_t groups,
                                                  TSegmentLanes& lanes) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i sequenceBits = _mm256_set1_epi32(static_cast<int>(SequenceBits));
        const __m256i countsBits = _mm256_set1_epi32(0xFFFF);
        const __m256i oneZero = _mm256_set1_epi32(1);
        const __m256i expected0 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FWideExpected[0]));
        const __m256i expected1 =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FWideExpected[1]));
        __m256i low0 = _mm256_set1_epi16(32767);
        __m256i high0 = _mm256_set1_epi16(-32768);
        __m256i low1 = low0;
        __m256i high1 = high0;
        __m256i sum0 = zero;
        __m256i sum1 = zero;
        __m256i wrong = zero;
        TWideSquares squares0{zero, zero};
        TWideSquares squares1{zero, zero};
        const auto step = [&](const std::uint32_t* at, __m256i& square0, __m256i& square1)
            __attribute__((target("avx2"))) {
            _mm_prefetch(reinterpret_cast<const char*>(at) + PrefetchAhead, _MM_HINT_T0);
            const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 8));
            wrong = _mm256_or_si256(
                wrong,
                _mm256_or_si256(_mm256_xor_si256(_mm256_and_si256(v0, sequenceBits), expected0),
                                _mm256_xor_si256(_mm256_and_si256(v1, sequenceBits), expected1)));
            low0 = _mm256_min_epi16(low0, v0);
            high0 = _mm256_max_epi16(high0, v0);
            low1 = _mm256_min_epi16(low1, v1);
            high1 = _mm256_max_epi16(high1, v1);
            sum0 = _mm256_add_epi32(sum0, _mm256_madd_epi16(v0, oneZero));
            sum1 = _mm256_add_epi32(sum1, _mm256_madd_epi16(v1, oneZero));
            const __m256i counts0 = _mm256_and_si256(v0, countsBits);
            const __m256i counts1 = _mm256_and_si256(v1, countsBits);
            square0 = _mm256_add_epi32(square0, _mm256_madd_epi16(counts0, counts0));
            square1 = _mm256_add_epi32(square1, _mm256_madd_epi16(counts1, counts1));
        };
        const auto widen = [&](TWideSquares & into, __m256i squares)
            __attribute__((target("avx2"))) {
            into.Low = _mm256_add_epi64(into.Low, _mm256_unpacklo_epi32(squares, zero));
            into.High = _mm256_add_epi64(into.High, _mm256_unpackhi_epi32(squares, zero));
        };
        // Three squares (each at most 2^30) fit 32 bits unsigned.
        std::size_t g = 0;
        for (; g + 3 <= groups; g += 3) {
            __m256i square0 = zero;
            __m256i square1 = zero;
            step(words + g * 16, square0, square1);
            step(words + (g + 1) * 16, square0, square1);
            step(words + (g + 2) * 16, square0, square1);
            widen(squares0, square0);
            widen(squares1, square1);
        }
        __m256i square0 = zero;
        __m256i square1 = zero;
        for (; g < groups; ++g) {
            step(words + g * 16, square0, square1);
        }
        widen(squares0, square0);
        widen(squares1, square1);
        if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(wrong, zero))) !=
            0xFFFFFFFFu) {
            return false;
        }
        WideLanes(0, low0, high0, sum0, squares0, groups, lanes);
        WideLanes(1, low1, high1, sum1, squares1, groups, lanes);
        return true;
    }

    // As VectorPass, eight words at a time.
    __attribute__((target("avx2"))) bool WidePass(const std::uint32_t* words, std::size_t groups,
                                                  std::size_t r, TSegmentLanes& lanes) const {
        const __m256i zero = _mm256_setzero_si256();
        const __m256i sequenceBits = _mm256_set1_epi32(static_cast<int>(SequenceBits));
        const __m256i countsBits = _mm256_set1_epi32(0xFFFF);
        const __m256i oneZero = _mm256_set1_epi32(1);
        const __m256i expected =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(FWideExpected[r]));
        __m256i low = _mm256_set1_epi16(32767);
        __m256i high = _mm256_set1_epi16(-32768);
        __m256i sum = zero;
        __m256i wrong = zero;
        __m256i squaresLow = zero;
        __m256i squaresHigh = zero;
        const auto step = [&](const std::uint32_t* at, __m256i& squares)
            __attribute__((target("avx2"))) {
            if (r == 0) {
                _mm_prefetch(reinterpret_cast<const char*>(at) + PrefetchAhead, _MM_HINT_T0);
            }
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
            wrong = _mm256_or_si256(wrong,
                                    _mm256_xor_si256(_mm256_and_si256(v, sequenceBits), expected));
            low = _mm256_min_epi16(low, v);
            high = _mm256_max_epi16(high, v);
            sum = _mm256_add_epi32(sum, _mm256_madd_epi16(v, oneZero));
            const __m256i counts = _mm256_and_si256(v, countsBits);
            squares = _mm256_add_epi32(squares, _mm256_madd_epi16(counts, counts));
        };
        const auto widen = [&](__m256i squares) __attribute__((target("avx2"))) {
            squaresLow = _mm256_add_epi64(squaresLow, _mm256_unpacklo_epi32(squares, zero));
            squaresHigh = _mm256_add_epi64(squaresHigh, _mm256_unpackhi_epi32(squares, zero));
        };
        std::size_t g = 0;
        for (; g + 3 <= groups; g += 3) {
            __m256i squares = zero;
            step(words + g * FWideGroup, squares);
            step(words + (g + 1) * FWideGroup, squares);
            step(words + (g + 2) * FWideGroup, squares);
            widen(squares);
        }
        __m256i squares = zero;
        for (; g < groups; ++g) {
            step(words + g * FWideGroup, squares);
        }
        widen(squares);
        if (static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi32(wrong, zero))) !=
            0xFFFFFFFFu) {
            return false;
        }
        WideLanes(r, low, high, sum, TWideSquares{squaresLow, squaresHigh}, groups, lanes);
        return true;
    }

    std::size_t FWideGroup = 0;
    std::size_t FWideVectors = 0;
    std::uint8_t FWideLaneOf[64] = {};
    std::uint8_t FWideIndexLaneOf[64] = {};
    alignas(32) std::uint32_t FWideExpected[8][8] = {};
#endif
    std::uint32_t FChannels = 0;
    std::uint32_t FPattern[16] = {};
    std::uint8_t FLane[16] = {};
    std::size_t FGroup = 0;
    std::size_t FVectors = 0;
    std::uint8_t FLaneOf[32] = {};
    std::uint8_t FIndexLaneOf[32] = {};
};

// One chunk's work: the words classified (Classify.h) and what they add to
// the result: the buckets' envelopes and marks, the blocks' sums, the totals
// and the marks one by one.
class TChunkWork {
public:
    TChunkWork(const TScanShape& shape, const std::uint32_t* words, std::size_t count,
               std::uint64_t firstWord, const TScanState& state, bool entryKnown, TChunkResult& out,
               const TWordSource* after, std::uint64_t logWords)
        : FShape(shape), FWords(words), FCount(count), FFirst(firstWord), FEnd(firstWord + count),
          FClassifier(shape, words, count, firstWord, state, entryKnown), FEntryKnown(entryKnown),
          FEntryShift(state.Shift), FOut(out),
          FLanes(static_cast<std::uint32_t>(shape.Lanes.size())) {
        FClassifier.Discover(after, logWords);
    }

    void Run();

private:
    std::size_t BucketAt(std::uint64_t position) const {
        return static_cast<std::size_t>(position / FShape.BucketWords() - FOut.FirstBucket);
    }
    std::size_t BlockAt(std::uint64_t position) const {
        return static_cast<std::size_t>(position / FShape.BlockWords() - FOut.FirstBlock);
    }
    bool TryFast(std::uint64_t from, std::uint64_t to);
    void Slow(std::uint64_t from, std::uint64_t to);
    void AddMark(std::uint64_t position, std::uint8_t kind, std::int8_t found = -1,
                 std::int8_t expected = -1, std::uint8_t lost = 0);
    void AddFillWord(std::uint64_t position, bool startsRun);
    void AddSample(std::uint64_t position, std::uint32_t channel, std::int32_t counts);

    const TScanShape& FShape;
    const std::uint32_t* FWords;
    std::size_t FCount;
    std::uint64_t FFirst;
    std::uint64_t FEnd;
    TWordClassifier FClassifier;
    bool FEntryKnown;
    std::uint64_t FEntryShift;
    TChunkResult& FOut;
    std::uint32_t FLanes;
    // The fast path's kernel for the sequence's phase.
    TFastKernel FKernel;
    std::uint32_t FKernelPhase = ~0u;
};

void TChunkWork::Run() {
    // Cleared, not replaced: a chunk's buffers are used again for the next.
    FOut.BucketMarks.clear();
    FOut.BucketEnvelopes.clear();
    FOut.BucketPlaces.clear();
    FOut.BlockSums.clear();
    FOut.Totals = TScanTotals{};
    FOut.Marks.clear();
    FOut.MarksCut = false;
    FOut.Fill.clear();
    FOut.ContinuesFill = false;
    FOut.Realignments.clear();
    FOut.Undecided = false;
    FOut.FirstWord = FFirst;
    FOut.EndWord = FEnd;
    const std::uint64_t bucketWords = FShape.BucketWords();
    const std::uint64_t blockWords = FShape.BlockWords();
    FOut.FirstBucket = FFirst / bucketWords;
    FOut.FirstBlock = FFirst / blockWords;
    if (FCount != 0) {
        const std::size_t buckets = static_cast<std::size_t>((FEnd - 1) / bucketWords) + 1 -
                                    static_cast<std::size_t>(FOut.FirstBucket);
        const std::size_t blocks = static_cast<std::size_t>((FEnd - 1) / blockWords) + 1 -
                                   static_cast<std::size_t>(FOut.FirstBlock);
        FOut.BucketMarks.assign(buckets, 0);
        FOut.BucketEnvelopes.assign(buckets * FLanes, TMinMax{});
        FOut.BlockSums.assign(blocks * FLanes, TLaneSums{});
    }
    FOut.Totals.Words = FCount;
    for (std::uint64_t from = FFirst; from < FEnd;) {
        const std::uint64_t to = std::min(FEnd, (from / bucketWords + 1) * bucketWords);
        // Word by word while a converter's channel sequence is not known (a
        // piece's first words), then the rest of the bucket on the fast path
        // where it holds.
        std::uint64_t at = from;
        for (; at < to && !FClassifier.SequencesKnown(); ++at) {
            Slow(at, at + 1);
        }
        if (at < to && !TryFast(at, to)) {
            Slow(at, to);
        }
        from = to;
    }
    // The run's channels' totals from the blocks and buckets.
    for (std::size_t lane = 0; lane < FLanes; ++lane) {
        TChannelTotals& totals = FOut.Totals.Channels[FShape.Lanes[lane]];
        for (std::size_t block = 0; block * FLanes < FOut.BlockSums.size(); ++block) {
            const TLaneSums& sums = FOut.BlockSums[block * FLanes + lane];
            totals.Samples += sums.Samples;
            totals.Sum += sums.Sum;
            totals.SumSquares.Add(sums.SumSquares);
        }
        for (std::size_t bucket = 0; bucket * FLanes < FOut.BucketEnvelopes.size(); ++bucket) {
            const TMinMax& envelope = FOut.BucketEnvelopes[bucket * FLanes + lane];
            if (!envelope.Empty()) {
                totals.Minimum = std::min<std::int32_t>(totals.Minimum, envelope.Min);
                totals.Maximum = std::max<std::int32_t>(totals.Maximum, envelope.Max);
            }
        }
    }
    FOut.EndState = FClassifier.State();
    FOut.EntryKnown = FEntryKnown;
    FOut.DependsOnEntry = FClassifier.DependsOnEntry();
    FOut.EntryShift = FEntryShift;
    FOut.FirstValid = FClassifier.FirstValid();
    FOut.Realignments = FClassifier.Found();
    FOut.Undecided = FClassifier.Undecided();
}

bool TChunkWork::TryFast(std::uint64_t from, std::uint64_t to) {
    if (!FClassifier.MayBeIntact(from, to)) {
        return false;
    }
    const std::uint32_t phase = FClassifier.IntactPhase(from);
    if (phase != FKernelPhase) {
        std::uint32_t pattern[16];
        std::uint8_t channels[16];
        std::uint8_t lanes[16];
        FClassifier.IntactPattern(from, pattern, channels);
        for (std::uint32_t j = 0; j < FShape.Channels; ++j) {
            lanes[j] = static_cast<std::uint8_t>(FShape.LaneOf[channels[j]]);
        }
        FKernel.Setup(FShape.Channels, pattern, lanes);
        FKernelPhase = phase;
    }
    // Straight into the bucket and the block; put back as they were when a
    // word is not as the sequence has it (the slow path then takes them).
    TSegmentLanes lanes{&FOut.BucketEnvelopes[BucketAt(from) * FLanes],
                        &FOut.BlockSums[BlockAt(from) * FLanes]};
    // (Copied as bytes: no lanes set up only to be overwritten, per bucket.)
    alignas(TMinMax) unsigned char envelopes[16 * sizeof(TMinMax)];
    alignas(TLaneSums) unsigned char sums[16 * sizeof(TLaneSums)];
    std::memcpy(envelopes, lanes.Envelopes, FLanes * sizeof(TMinMax));
    std::memcpy(sums, lanes.Sums, FLanes * sizeof(TLaneSums));
    const std::size_t count = static_cast<std::size_t>(to - from);
    if (!FKernel.Run(FWords + (from - FFirst), count, lanes)) {
        std::memcpy(lanes.Envelopes, envelopes, FLanes * sizeof(TMinMax));
        std::memcpy(lanes.Sums, sums, FLanes * sizeof(TLaneSums));
        return false;
    }
    FClassifier.SkipIntact(from, to);
    return true;
}

void TChunkWork::AddMark(std::uint64_t position, std::uint8_t kind, std::int8_t found,
                         std::int8_t expected, std::uint8_t lost) {
    FOut.BucketMarks[BucketAt(position)] |= kind;
    if (FOut.MarksCut) {
        return;
    }
    std::vector<TMarkRun>& marks = FOut.Marks;
    if (kind != MarkBreak && !marks.empty()) {
        TMarkRun& last = marks.back();
        if (last.Kind == kind && last.Word + last.Words == position && last.Words < 0xFFFFFFFFu) {
            ++last.Words;
            return;
        }
    }
    if (marks.size() >= MaxChunkMarks) {
        FOut.MarksCut = true;
        return;
    }
    marks.push_back(TMarkRun{position, 1, kind, found, expected, lost});
}

void TChunkWork::AddFillWord(std::uint64_t position, bool startsRun) {
    TScanTotals& totals = FOut.Totals;
    ++totals.FillWords;
    // A run that started before this chunk goes on: not a new one.
    const bool goesOn = !startsRun && (FOut.Fill.empty() ||
                                       FOut.Fill.back().Word + FOut.Fill.back().Words != position);
    if (startsRun || goesOn) {
        if (startsRun) {
            ++totals.ShortTransfers;
        } else {
            FOut.ContinuesFill = true;
        }
        FOut.Fill.push_back(TFillRun{position, 0});
        if (totals.FirstFill.size() < ListLimit) {
            totals.FirstFill.push_back(TFillRun{position, 0});
        }
    }
    ++FOut.Fill.back().Words;
    // The run grows in the list while it is the last one listed (a run
    // right after it, once the list is full, is another).
    if (!totals.FirstFill.empty() && totals.FirstFill.back().Word == FOut.Fill.back().Word) {
        ++totals.FirstFill.back().Words;
    }
    AddMark(position, MarkShortTransfer);
}

void TChunkWork::AddSample(std::uint64_t position, std::uint32_t channel, std::int32_t counts) {
    const std::int8_t lane = FShape.LaneOf[channel];
    if (lane < 0) {
        // A channel outside the run's: in the totals only (the run's go
        // there from the blocks at the end).
        TChannelTotals& totals = FOut.Totals.Channels[channel];
        ++totals.Samples;
        totals.Minimum = std::min(totals.Minimum, counts);
        totals.Maximum = std::max(totals.Maximum, counts);
        totals.Sum += counts;
        totals.SumSquares.Add(static_cast<std::uint64_t>(counts * counts));
        return;
    }
    FOut.BucketEnvelopes[BucketAt(position) * FLanes + static_cast<std::size_t>(lane)].Add(counts);
    TLaneSums& sums = FOut.BlockSums[BlockAt(position) * FLanes + static_cast<std::size_t>(lane)];
    ++sums.Samples;
    sums.Sum += counts;
    sums.SumSquares += static_cast<std::uint64_t>(counts * counts);
}

void TChunkWork::Slow(std::uint64_t from, std::uint64_t to) {
    TScanTotals& totals = FOut.Totals;
    for (std::uint64_t position = from; position < to; ++position) {
        const TWordClass word = FClassifier.Next(position);
        if (word.Break) {
            ++totals.Breaks;
            if (word.Lost != 0) {
                ++totals.Realignments;
                totals.LostWords += word.Lost;
            }
            const TMarkRun item{position,
                                1,
                                MarkBreak,
                                static_cast<std::int8_t>(word.Found),
                                static_cast<std::int8_t>(word.Due),
                                word.Lost};
            NoteFirst(totals.FirstBreaks, item);
            AddMark(position, MarkBreak, item.Found, item.Expected, item.Lost);
        }
        switch (word.Kind) {
        case TWordClass::Sample:
        case TWordClass::OtherChannel:
            AddSample(position, word.Channel, CountsOf(FWords[position - FFirst]));
            break;
        case TWordClass::GainChange: {
            ++totals.GainChanges;
            const std::uint32_t value = FWords[position - FFirst];
            NoteFirst(totals.FirstGainChanges,
                      TGainChange{position, word.Channel, static_cast<std::uint8_t>(GainOf(value)),
                                  FShape.Gains[word.Channel]});
            AddMark(position, MarkGainChange);
            break;
        }
        case TWordClass::Invalid:
            ++totals.InvalidWords;
            NoteFirst(totals.FirstInvalid, position);
            AddMark(position, MarkInvalid);
            break;
        case TWordClass::Fill:
            AddFillWord(position, word.StartsRun);
            break;
        case TWordClass::ZeroBuffer:
            if (word.StartsRun) {
                ++totals.ZeroBuffers;
                NoteFirst(totals.FirstZeroBuffers, position);
            }
            AddMark(position, MarkZeroBuffer);
            break;
        }
    }
}

} // namespace

void TChannelTotals::Add(const TChannelTotals& other) {
    Samples += other.Samples;
    Minimum = std::min(Minimum, other.Minimum);
    Maximum = std::max(Maximum, other.Maximum);
    Sum += other.Sum;
    SumSquares.Add(other.SumSquares);
}

void TScanTotals::Add(const TScanTotals& next, bool continuesFill) {
    Words += next.Words;
    for (std::size_t channel = 0; channel < Channels.size(); ++channel) {
        Channels[channel].Add(next.Channels[channel]);
    }
    InvalidWords += next.InvalidWords;
    Breaks += next.Breaks;
    ShortTransfers += next.ShortTransfers;
    FillWords += next.FillWords;
    ZeroBuffers += next.ZeroBuffers;
    GainChanges += next.GainChanges;
    Realignments += next.Realignments;
    LostWords += next.LostWords;
    const auto append = [](auto& into, const auto& from) {
        for (const auto& item : from) {
            if (into.size() < ListLimit) {
                into.push_back(item);
            }
        }
    };
    append(FirstInvalid, next.FirstInvalid);
    append(FirstBreaks, next.FirstBreaks);
    append(FirstZeroBuffers, next.FirstZeroBuffers);
    append(FirstGainChanges, next.FirstGainChanges);
    // A run of fill that goes on from the words before is one run.
    std::size_t from = 0;
    if (continuesFill && !FirstFill.empty() && !next.FirstFill.empty()) {
        TFillRun& last = FirstFill.back();
        if (last.Word + last.Words == next.FirstFill.front().Word) {
            last.Words += next.FirstFill.front().Words;
            from = 1;
        }
    }
    for (std::size_t i = from; i < next.FirstFill.size() && FirstFill.size() < ListLimit; ++i) {
        FirstFill.push_back(next.FirstFill[i]);
    }
}

void SetKernel(TKernel kernel) {
    Kernel.store(kernel, std::memory_order_relaxed);
}

void ProcessWords(const TScanShape& shape, const std::uint32_t* words, std::size_t count,
                  std::uint64_t firstWord, const TScanState& state, bool entryKnown,
                  TChunkResult& out, const TWordSource* after, std::uint64_t logWords) {
    TChunkWork work(shape, words, count, firstWord, state, entryKnown, out, after, logWords);
    work.Run();
}

// ---------------------------------------------------------------------------
// The pass.

struct TLogScanner::TPending {
    std::uint64_t FirstByte = 0;
    std::uint64_t EndByte = 0;
    // The chunk's words: Words, or a piece of the pass's view of the file.
    const std::uint32_t* Data = nullptr;
    std::size_t Count = 0;
    std::vector<std::uint32_t> Words;
    void UseWords() {
        Data = Words.data();
        Count = Words.size();
    }
    TChunkResult Result;
    std::unique_ptr<TWordObserver::TObservation> Observation;
    // Text logs.
    std::vector<char> Text;
    text::TParsedText Parsed;
};

namespace {

// Words in memory as a source, the first at position `first`.
class TWordsInMemory final : public TWordSource {
public:
    TWordsInMemory(const std::vector<std::uint32_t>& words, std::uint64_t first)
        : FWords(words), FFirst(first) {}
    std::uint64_t Words() const override { return FFirst + FWords.size(); }
    void Read(std::uint64_t from, std::uint64_t to,
              std::vector<std::uint32_t>& words) const override {
        from = std::clamp(from, FFirst, Words());
        to = std::clamp(to, from, Words());
        words.assign(FWords.begin() + static_cast<std::ptrdiff_t>(from - FFirst),
                     FWords.begin() + static_cast<std::ptrdiff_t>(to - FFirst));
    }

private:
    const std::vector<std::uint32_t>& FWords;
    std::uint64_t FFirst;
};

// The words of a chunk that are not fill, as pieces.
std::vector<TWordObserver::TPiece> Pieces(const std::uint32_t* words, const TChunkResult& result) {
    std::vector<TWordObserver::TPiece> pieces;
    std::uint64_t at = result.FirstWord;
    const auto add = [&](std::uint64_t to) {
        if (to > at) {
            pieces.push_back(
                {words + (at - result.FirstWord), static_cast<std::size_t>(to - at), at});
        }
    };
    for (const TFillRun& fill : result.Fill) {
        add(fill.Word);
        at = fill.Word + fill.Words;
    }
    add(result.EndWord);
    return pieces;
}

template <class T>
void InsertOrdered(std::vector<T>& list, const T& item, std::uint64_t position,
                   std::uint64_t (*placeOf)(const T&)) {
    const auto at = std::find_if(list.begin(), list.end(),
                                 [&](const T& other) { return placeOf(other) > position; });
    list.insert(at, item);
}

// A break found at a seam, into the marks where the pass would have put it:
// before the other mark of its word, splitting a run that reached over it
// from before.
void InsertBreak(std::vector<TMarkRun>& marks, const TMarkRun& item) {
    auto at = std::find_if(marks.begin(), marks.end(), [&](const TMarkRun& other) {
        return other.Word + other.Words > item.Word;
    });
    if (at != marks.end() && at->Word < item.Word && at->Kind != MarkBreak &&
        at->Kind != MarkPartialTail) {
        TMarkRun rest = *at;
        rest.Words = static_cast<std::uint32_t>(at->Word + at->Words - item.Word);
        rest.Word = item.Word;
        at->Words -= rest.Words;
        at = marks.insert(at + 1, rest);
    }
    while (at != marks.end() && at->Word < item.Word) {
        ++at;
    }
    marks.insert(at, item);
}

// A chunk worked without the state at its start, joined to the one before
// it: the break at each converter's first valid word that the state shows,
// and the state at the chunk's end. False, the chunk left as it was, where
// such a break may set the lanes right again (the chunk is then worked
// again in order).
bool JoinSeam(const TScanShape& shape, const TScanState& entry, TChunkResult& result) {
    const std::uint32_t n = shape.ConverterChannels();
    const auto breaksAt = [&](std::uint32_t k) {
        const TChunkResult::TFirstValid& first = result.FirstValid[k];
        TSequence sequence = entry.Sequence[k];
        sequence.Since += first.SinceBefore;
        return first.Found && sequence.Known && first.Channel != sequence.Due(n);
    };
    if (shape.Realigns() && (breaksAt(0) || breaksAt(1))) {
        return false;
    }
    for (std::uint32_t k = 0; k < 2; ++k) {
        const TChunkResult::TFirstValid& first = result.FirstValid[k];
        TSequence sequence = entry.Sequence[k];
        if (first.Found && sequence.Known) {
            sequence.Since += first.SinceBefore;
            const std::uint32_t due = sequence.Due(n);
            if (first.Channel != due) {
                const TMarkRun item{first.Word,
                                    1,
                                    MarkBreak,
                                    static_cast<std::int8_t>(first.Channel + 8 * k),
                                    static_cast<std::int8_t>(due + 8 * k),
                                    0};
                ++result.Totals.Breaks;
                InsertOrdered<TMarkRun>(result.Totals.FirstBreaks, item, item.Word,
                                        [](const TMarkRun& m) { return m.Word; });
                if (result.Totals.FirstBreaks.size() > ListLimit) {
                    result.Totals.FirstBreaks.pop_back();
                }
                if (!result.MarksCut) {
                    InsertBreak(result.Marks, item);
                }
                result.BucketMarks[static_cast<std::size_t>(first.Word / shape.BucketWords() -
                                                            result.FirstBucket)] |= MarkBreak;
            }
        }
        TSequence& end = result.EndState.Sequence[k];
        if (!end.Known) {
            TSequence carried = entry.Sequence[k];
            carried.Since += end.Since;
            end = carried;
            result.EndState.Broken[k] = entry.Broken[k];
            result.EndState.FillSince[k] += entry.FillSince[k];
        }
    }
    result.EntryKnown = true;
    return true;
}

} // namespace

TLogScanner::TLogScanner(const TLogFile& file, const TScanShape& shape, TScanOptions options)
    : FFile(file), FShape(shape), FOptions(std::move(options)),
      FThreads(FOptions.Threads == 0 ? rtl::ProcessorCount() : FOptions.Threads) {}

std::uint64_t TLogScanner::DataStart() const {
    return IsTextFormat(FShape.Format) ? text::HeaderBytes(FShape.Format) : 0;
}

bool TLogScanner::Cancelled() const {
    return FOptions.Cancel != nullptr && FOptions.Cancel->load(std::memory_order_relaxed);
}

bool TLogScanner::ReadWhole(TScanPosition& position, std::uint64_t endBytes, const TScanSink& sink,
                            TWordObserver* observer) {
    if (IsTextFormat(FShape.Format)) {
        return ReadText(position, endBytes, sink, observer);
    }
    return ReadRaw(position, endBytes, sink, observer);
}

void TLogScanner::Finish(TPending& chunk, TScanPosition& position, const TScanSink& sink,
                         TWordObserver* observer, const TWordSource* after) {
    TChunkResult& result = chunk.Result;
    if (!result.EntryKnown && (result.DependsOnEntry || result.EntryShift != position.State.Shift ||
                               !JoinSeam(FShape, position.State, result))) {
        ProcessWords(FShape, chunk.Data, chunk.Count, result.FirstWord, position.State, true,
                     result, after, after != nullptr ? after->Words() : 0);
        chunk.Observation.reset();
    }
    position.State = result.EndState;
    position.Undecided = position.Undecided || result.Undecided;
    if (observer != nullptr) {
        if (!chunk.Observation) {
            chunk.Observation = observer->Observe(Pieces(chunk.Data, result));
        }
        observer->Merge(std::move(chunk.Observation));
    }
    sink.Apply(result);
    position.Bytes = chunk.EndByte;
    position.Words = result.EndWord;
}

// What a raw pass reads: its chunks and where it started and ends (for
// the progress it reports).
struct TLogScanner::TRawPass {
    std::uint64_t Start = 0;
    std::uint64_t End = 0;
    std::uint64_t ChunkBytes = 0;
    std::uint64_t LogEnd = 0; // the log's words end (End before a partial buffer)
};

bool TLogScanner::ReadRaw(TScanPosition& position, std::uint64_t endBytes, const TScanSink& sink,
                          TWordObserver* observer) {
    const std::uint64_t bufferBytes = std::uint64_t{FShape.BufferWords} * 4;
    TRawPass pass;
    pass.End = bufferBytes != 0 ? endBytes / bufferBytes * bufferBytes : endBytes / 4 * 4;
    pass.LogEnd = endBytes;
    if (position.Bytes >= pass.End) {
        return true;
    }
    const std::uint64_t target = FOptions.ChunkBytes != 0
                                     ? FOptions.ChunkBytes
                                     : (TLogFile::MapsWords() ? MappedChunkTarget : RawChunkTarget);
    pass.ChunkBytes = bufferBytes != 0
                          ? std::max<std::uint64_t>(1, target / bufferBytes) * bufferBytes
                          : std::max<std::uint64_t>(8, target / 8 * 8);
    pass.Start = position.Bytes;
    // Where the system maps files, the words are read where the file's
    // pages are, a segment mapped at a time (no copy into buffers of the
    // pass's); else each chunk is read into its own buffer.
    const std::uint64_t segment =
        std::max<std::uint64_t>(
            1, (FOptions.SegmentBytes != 0 ? FOptions.SegmentBytes : RawSegmentTarget) /
                   pass.ChunkBytes) *
        pass.ChunkBytes;
    std::unique_ptr<rtl::TFileMapping> view = FFile.MapWords(
        position.Bytes,
        static_cast<std::size_t>(std::min<std::uint64_t>(segment, pass.End - position.Bytes)));
    if (!view) {
        return ReadChunks(position, pass.End, pass, nullptr, 0, sink, observer);
    }
    for (;;) {
        const std::uint64_t from = position.Bytes;
        const std::uint64_t to = std::min(pass.End, from + segment);
        if (!ReadChunks(position, to, pass, view.get(), from, sink, observer)) {
            return false;
        }
        if (position.Bytes != to || to == pass.End) {
            return true; // cut back under the pass, or at its end
        }
        view.reset();
        view = FFile.MapWords(to, static_cast<std::size_t>(std::min(segment, pass.End - to)));
    }
}

// The chunks from position up to end, through a view of the file from
// viewStart (or read into their own buffers without one).
bool TLogScanner::ReadChunks(TScanPosition& position, std::uint64_t end, const TRawPass& pass,
                             const rtl::TFileMapping* view, std::uint64_t viewStart,
                             const TScanSink& sink, TWordObserver* observer) {
    const std::uint64_t chunkBytes = pass.ChunkBytes;
    const std::uint64_t start = position.Bytes;
    const std::uint64_t chunks = (end - start + chunkBytes - 1) / chunkBytes;

    // A window of chunks: the threads take the next chunk one after another
    // (never more than the window ahead of the last one handed on), and the
    // thread that finishes the chunk due next hands on every finished one in
    // order, while the others go on. No thread waits for the slowest of a
    // batch.
    const std::size_t window =
        static_cast<std::size_t>(std::min<std::uint64_t>(ChunksPerThread * FThreads, chunks));
    std::vector<TPending> places(window);
    // A chunk's place is filled outside the lock and marked ready inside it;
    // the mark's release and acquire also order the place's contents.
    std::vector<std::atomic<std::uint8_t>> ready(window);
    struct TWindow {
        CRITICAL_SECTION Lock;
        CONDITION_VARIABLE Moved; // a chunk handed on, or the pass ended
        TWindow() {
            InitializeCriticalSection(&Lock);
            InitializeConditionVariable(&Moved);
        }
        ~TWindow() {
            DeleteConditionVariable(&Moved);
            DeleteCriticalSection(&Lock);
        }
        TWindow(const TWindow&) = delete;
        TWindow& operator=(const TWindow&) = delete;
    } shared;
    std::uint64_t taken = 0;    // chunks taken
    std::uint64_t handedOn = 0; // chunks handed on
    std::size_t released = 0;   // bytes of the view released (by the thread handing on)
    bool handing = false;       // a thread hands chunks on
    bool stop = false;          // cancelled, cut back or failed: take no more
    // The words lost before the last chunk handed on: what a chunk taken
    // now starts with (worked again should a chunk before it lose more).
    std::uint64_t shiftHandedOn = position.State.Shift;
    // A break near a chunk's end reads its evidence on in the log.
    const TRawWords after(FFile, pass.LogEnd / 4);
    bool cancelled = false;
    const auto enter = [&] { EnterCriticalSection(&shared.Lock); };
    const auto leave = [&] { LeaveCriticalSection(&shared.Lock); };

    // Hands on the finished chunks that are due, in order (the lock held on
    // entry and on return, not while a chunk is handed on; an error comes
    // out of it with the lock left).
    const auto handOn = [&] {
        while (!handing &&
               ready[static_cast<std::size_t>(handedOn % window)].load(std::memory_order_acquire) !=
                   0 &&
               !stop) {
            handing = true;
            while (!stop && ready[static_cast<std::size_t>(handedOn % window)].load(
                                std::memory_order_acquire) != 0) {
                TPending& chunk = places[static_cast<std::size_t>(handedOn % window)];
                leave();
                bool cut = chunk.FirstByte != position.Bytes;
                if (!cut) {
                    try {
                        Finish(chunk, position, sink, observer, &after);
                    } catch (...) {
                        enter();
                        handing = false;
                        stop = true;
                        WakeAllConditionVariable(&shared.Moved);
                        // The error leaves the pass: the lock stays behind.
                        leave();
                        throw;
                    }
                    cut = chunk.EndByte < std::min(end, chunk.FirstByte + chunkBytes);
                    if (view != nullptr) {
                        // What is handed on is not read again: out of the
                        // view a piece at a time, beside the other threads'
                        // work (rather than all at the segment's end, with
                        // every thread waiting).
                        const auto done = static_cast<std::size_t>(position.Bytes - viewStart);
                        if (done - released >= ReleaseBytes) {
                            view->Release(released, done - released);
                            released = done;
                        }
                    }
                }
                if (FOptions.Progress) {
                    FOptions.Progress({position.Bytes - pass.Start, pass.End - pass.Start});
                }
                enter();
                ready[static_cast<std::size_t>(handedOn % window)].store(0,
                                                                         std::memory_order_relaxed);
                ++handedOn;
                shiftHandedOn = position.State.Shift;
                if (cut) {
                    stop = true; // cut back under the pass: stop here
                }
                WakeAllConditionVariable(&shared.Moved);
            }
            handing = false;
        }
    };

    rtl::ParallelFor(FThreads, FThreads, [&](std::size_t) {
        enter();
        for (;;) {
            while (!stop && taken < chunks && taken >= handedOn + window) {
                SleepConditionVariableCS(&shared.Moved, &shared.Lock, INFINITE);
            }
            if (!stop && Cancelled()) {
                stop = true;
                cancelled = true;
                WakeAllConditionVariable(&shared.Moved);
            }
            if (stop || taken >= chunks) {
                break;
            }
            const std::uint64_t index = taken++;
            // Used only by the pass's first chunk, which is taken before any
            // chunk is handed on (which moves the position, outside the lock).
            TScanState entry = index == 0 ? position.State : TScanState{};
            entry.Shift = index == 0 ? entry.Shift : shiftHandedOn;
            leave();
            TPending& chunk = places[static_cast<std::size_t>(index % window)];
            if (view != nullptr) {
                // A view's pages are read from the disk when first touched,
                // in the system's read-ahead steps, which leave a pass that
                // works faster than the disk waiting at every step: the
                // chunks a few ahead asked for now, to be read beside the
                // work.
                const std::uint64_t ahead = start + (index + ReadAheadChunks) * chunkBytes;
                if (ahead < pass.End) {
                    FFile.WillRead(ahead, std::min(chunkBytes, pass.End - ahead));
                }
            }
            try {
                chunk.FirstByte = start + index * chunkBytes;
                chunk.EndByte = std::min(end, chunk.FirstByte + chunkBytes);
                const auto bytes = static_cast<std::size_t>(chunk.EndByte - chunk.FirstByte);
                const auto work = [&] {
                    ProcessWords(FShape, chunk.Data, chunk.Count, chunk.FirstByte / 4, entry,
                                 index == 0, chunk.Result, &after, after.Words());
                    chunk.Observation.reset();
                    if (observer != nullptr && !chunk.Result.DependsOnEntry) {
                        chunk.Observation = observer->Observe(Pieces(chunk.Data, chunk.Result));
                    }
                };
                if (view == nullptr) {
                    chunk.Words.resize(bytes / 4);
                    const std::size_t got = FFile.ReadWords(chunk.FirstByte / 4, chunk.Words.data(),
                                                            chunk.Words.size());
                    if (got < chunk.Words.size()) {
                        // Cut back while being read: what is gone counts as not there.
                        chunk.Words.resize(got);
                        chunk.EndByte = chunk.FirstByte + chunk.Words.size() * 4;
                    }
                    chunk.UseWords();
                    work();
                } else {
                    const auto at = static_cast<std::size_t>(chunk.FirstByte - viewStart);
                    chunk.Data = reinterpret_cast<const std::uint32_t*>(view->Data() + at);
                    chunk.Count = bytes / 4;
                    // The words worked on, then looked at: were they all the
                    // file's? A log cut back under the view reads as zeros
                    // from its new end; what is gone counts as not there.
                    for (;;) {
                        work();
                        const std::size_t valid = FFile.ValidBytes(*view);
                        const std::size_t words = valid > at ? (valid - at) / 4 : 0;
                        if (words >= chunk.Count) {
                            break;
                        }
                        chunk.Count = words;
                        chunk.EndByte = chunk.FirstByte + chunk.Count * 4;
                    }
                    if (chunk.Result.DependsOnEntry) {
                        // Worked again when handed on: from a copy, as they
                        // were (the file may be cut back by then).
                        chunk.Words.assign(chunk.Data, chunk.Data + chunk.Count);
                        chunk.UseWords();
                    }
                }
            } catch (...) {
                enter();
                stop = true;
                WakeAllConditionVariable(&shared.Moved);
                leave();
                throw;
            }
            enter();
            ready[static_cast<std::size_t>(index % window)].store(1, std::memory_order_release);
            handOn();
        }
        // The last chunks may wait for a thread to hand them on.
        handOn();
        leave();
    });
    return !cancelled;
}

namespace {

// The offset after the first line feed at or after `from` - 1 (a line's
// start at or after `from`), before `end`; none if there is none.
std::optional<std::uint64_t> LineStartFrom(const TLogFile& file, std::uint64_t from,
                                           std::uint64_t end) {
    std::vector<char> piece(SearchPiece);
    for (std::uint64_t at = from - 1; at < end;) {
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(SearchPiece, end - at));
        const std::size_t got = file.ReadAt(at, piece.data(), want);
        const void* feed = std::memchr(piece.data(), '\n', got);
        if (feed != nullptr) {
            return at + static_cast<std::uint64_t>(static_cast<const char*>(feed) - piece.data()) +
                   1;
        }
        if (got < want) {
            return std::nullopt;
        }
        at += got;
    }
    return std::nullopt;
}

// The offset after the last line feed before `end`, at or after `from`;
// `from` when there is none.
std::uint64_t LastLineEnd(const TLogFile& file, std::uint64_t from, std::uint64_t end) {
    std::vector<char> piece(SearchPiece);
    while (end > from) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(SearchPiece, end - from));
        const std::uint64_t at = end - want;
        const std::size_t got = file.ReadAt(at, piece.data(), want);
        for (std::size_t i = got; i > 0; --i) {
            if (piece[i - 1] == '\n') {
                return at + i;
            }
        }
        end = at;
    }
    return from;
}

} // namespace

void AppendRowWords(const text::TRow& row, std::uint64_t firstPosition, std::uint32_t n,
                    std::array<TSequence, 2>& order, std::vector<std::uint32_t>& words) {
    std::uint32_t lists[2][8];
    std::size_t sizes[2] = {0, 0};
    for (std::uint32_t k = 0; k < 2; ++k) {
        const std::uint32_t due = order[k].Known ? order[k].Due(n) : 0;
        for (std::uint32_t step = 0; step < 8; ++step) {
            const std::uint32_t channel = (due + step) & 7u;
            if ((row.Mask >> (channel + 8 * k) & 1u) != 0) {
                lists[k][sizes[k]++] = channel;
            }
        }
    }
    std::size_t taken[2] = {0, 0};
    const std::size_t total = sizes[0] + sizes[1];
    for (std::size_t i = 0; i < total; ++i) {
        std::uint32_t k = static_cast<std::uint32_t>((firstPosition + i) & 1u);
        if (taken[k] == sizes[k]) {
            k ^= 1u; // a row that breaks the alternation: the rest in turn
        }
        const std::uint32_t channel = lists[k][taken[k]++];
        const auto counts = static_cast<std::uint16_t>(row.Counts[channel + 8 * k]);
        const std::uint32_t word = channel << 20 | counts;
        words.push_back(word);
        // A zero word where another channel is due is fill: the sequence
        // goes on after it as before it.
        if (word != 0 || !order[k].Known || order[k].Due(n) == 0) {
            order[k] = TSequence{true, static_cast<std::uint8_t>(channel), 0};
        }
    }
}

namespace {

// A text log's lines made words: where each word's line starts, and the
// place of each bucket that starts among them.
struct TTextWords {
    std::vector<std::uint32_t> Words;
    std::vector<std::uint64_t> Lines; // the word's line, a byte offset
    std::vector<std::uint8_t> Starts; // 1: the first word of its line
    // The all-channel CSV's row order before each word that starts a line.
    std::vector<std::array<TSequence, 2>> Orders;
    std::vector<TTextPlace> Places;
    std::vector<std::uint64_t> PlaceWords;

    void Clear() {
        Words.clear();
        Lines.clear();
        Starts.clear();
        Orders.clear();
        Places.clear();
        PlaceWords.clear();
    }
    void Drop(std::size_t count) {
        const auto at = [count](auto& list) {
            list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(count));
        };
        at(Words);
        at(Lines);
        at(Starts);
        at(Orders);
    }
};

// Appends the words of parsed lines (firstByte: where they start) at
// position `firstWord` + what is there already.
void AppendTextWords(const TScanShape& shape, const text::TParsedText& parsed,
                     std::uint64_t firstByte, std::uint64_t firstWord,
                     std::array<TSequence, 2>& order, TTextWords& out) {
    const std::uint64_t bucketWords = shape.BucketWords();
    const std::uint32_t n = shape.ConverterChannels();
    const auto note = [&](std::uint64_t offset, std::size_t from,
                          const std::array<TSequence, 2>& before) {
        for (std::size_t i = from; i < out.Words.size(); ++i) {
            out.Lines.push_back(firstByte + offset);
            out.Starts.push_back(i == from ? 1 : 0);
            out.Orders.push_back(before);
            const std::uint64_t word = firstWord + i;
            if (word % bucketWords == 0) {
                TTextPlace place;
                place.Offset = firstByte + offset;
                place.WordInLine = static_cast<std::uint16_t>(i - from);
                for (std::size_t k = 0; k < 2; ++k) {
                    place.Due[k] =
                        before[k].Known ? static_cast<std::uint8_t>(before[k].Due(n)) : 0xFF;
                }
                out.Places.push_back(place);
                out.PlaceWords.push_back(word);
            }
        }
    };
    if (shape.Format == lfAllCSV) {
        for (const text::TRow& row : parsed.Rows) {
            const std::array<TSequence, 2> before = order;
            const std::size_t from = out.Words.size();
            if (row.Kind != text::TRow::Data) {
                out.Words.push_back(row.Word);
                ++order[(firstWord + from) & 1u].Since;
            } else {
                AppendRowWords(row, firstWord + from, n, order, out.Words);
            }
            note(row.Offset, from, before);
        }
        return;
    }
    const std::array<TSequence, 2> none{};
    for (std::size_t w = 0; w < parsed.Words.size(); ++w) {
        const std::size_t from = out.Words.size();
        out.Words.push_back(parsed.Words[w]);
        note(parsed.Offsets[w], from, none);
    }
}

} // namespace

bool TLogScanner::ReadText(TScanPosition& position, std::uint64_t endBytes, const TScanSink& sink,
                           TWordObserver* observer) {
    if (position.Bytes < DataStart()) {
        position.Bytes = DataStart();
    }
    if (position.Bytes >= endBytes) {
        return true;
    }
    const std::uint64_t end = LastLineEnd(FFile, position.Bytes, endBytes);
    const std::uint64_t start = position.Bytes;
    const text::TTextParser parser(FShape.Format, FShape.RangeCode);
    const std::uint64_t buffer = FShape.BufferWords;
    // Words made but not yet handed on: those after the last whole buffer
    // (a buffer is judged whole, its fill at its end; a partial one is the
    // tail's).
    TTextWords pending;
    std::array<TSequence, 2> order = position.RowOrder;
    std::uint64_t parsedTo = position.Bytes;
    while (parsedTo < end) {
        // Chunks of whole lines: each starts at the first line that starts
        // at or after its nominal start.
        std::vector<std::uint64_t> starts{parsedTo};
        while (starts.size() <= ChunksPerThread * FThreads && starts.back() < end) {
            const std::uint64_t nominal =
                starts.back() + (FOptions.ChunkBytes != 0 ? FOptions.ChunkBytes : TextChunkTarget);
            const std::optional<std::uint64_t> next =
                nominal < end ? LineStartFrom(FFile, nominal, end) : std::nullopt;
            starts.push_back(next ? *next : end);
        }
        const std::size_t chunks = starts.size() - 1;
        std::vector<TPending> batch(chunks);
        rtl::ParallelFor(chunks, FThreads, [&](std::size_t i) {
            TPending& chunk = batch[i];
            chunk.FirstByte = starts[i];
            chunk.EndByte = starts[i + 1];
            chunk.Text.resize(static_cast<std::size_t>(chunk.EndByte - chunk.FirstByte));
            const std::size_t got =
                FFile.ReadAt(chunk.FirstByte, chunk.Text.data(), chunk.Text.size());
            if (got < chunk.Text.size()) {
                // Cut back under the pass: up to its last whole line.
                const std::uint64_t whole =
                    LastLineEnd(FFile, chunk.FirstByte, chunk.FirstByte + got);
                chunk.Text.resize(static_cast<std::size_t>(whole - chunk.FirstByte));
                chunk.EndByte = whole;
            }
            parser.Parse(chunk.Text.data(), chunk.Text.size(), chunk.Parsed);
            chunk.Text = {};
        });
        for (std::size_t i = 0; i < chunks; ++i) {
            TPending& chunk = batch[i];
            if (chunk.FirstByte != parsedTo) {
                return true; // cut back under the pass
            }
            AppendTextWords(FShape, chunk.Parsed, chunk.FirstByte, position.Words, order, pending);
            chunk.Parsed = {};
            parsedTo = chunk.EndByte;
            // Hand on up to the last buffer's end that is a line's start;
            // where more text follows, the words a break's evidence may
            // need stay behind.
            std::size_t count = pending.Words.size();
            if (FShape.Realigns() && parsedTo < end) {
                const auto hold = static_cast<std::size_t>(FShape.EvidenceSpan());
                count = count > hold ? count - hold : 0;
                while (count > 0 && pending.Starts[count] == 0) {
                    --count;
                }
            }
            if (buffer != 0) {
                // None when no buffer's end is reached: a position from
                // elsewhere (a cache file) may lie anywhere in a buffer.
                const std::uint64_t bufferEnd = (position.Words + count) / buffer * buffer;
                count = bufferEnd > position.Words
                            ? static_cast<std::size_t>(bufferEnd - position.Words)
                            : 0;
                while (count > 0 && count < pending.Words.size() && pending.Starts[count] == 0) {
                    --count;
                }
            }
            if (count == 0) {
                continue;
            }
            chunk.Words.assign(pending.Words.begin(),
                               pending.Words.begin() + static_cast<std::ptrdiff_t>(count));
            chunk.UseWords();
            const TWordsInMemory after(pending.Words, position.Words);
            ProcessWords(FShape, chunk.Data, chunk.Count, position.Words, position.State, true,
                         chunk.Result, &after, after.Words());
            TChunkResult& result = chunk.Result;
            result.BucketPlaces.assign(result.BucketMarks.size(), TTextPlace{NoPlace});
            std::size_t used = 0;
            for (; used < pending.PlaceWords.size() &&
                   pending.PlaceWords[used] < position.Words + count;
                 ++used) {
                result.BucketPlaces[static_cast<std::size_t>(
                    pending.PlaceWords[used] / FShape.BucketWords() - result.FirstBucket)] =
                    pending.Places[used];
            }
            pending.Places.erase(pending.Places.begin(),
                                 pending.Places.begin() + static_cast<std::ptrdiff_t>(used));
            pending.PlaceWords.erase(pending.PlaceWords.begin(),
                                     pending.PlaceWords.begin() +
                                         static_cast<std::ptrdiff_t>(used));
            const bool rest = count < pending.Words.size();
            chunk.EndByte = rest ? pending.Lines[count] : parsedTo;
            const std::array<TSequence, 2> orderAfter = rest ? pending.Orders[count] : order;
            pending.Drop(count);
            Finish(chunk, position, sink, observer, nullptr);
            position.RowOrder = orderAfter;
        }
        if (FOptions.Progress) {
            FOptions.Progress({parsedTo - start, end - start});
        }
        if (Cancelled()) {
            return false;
        }
    }
    return true;
}

TTail TLogScanner::ReadTail(TScanPosition& position, std::uint64_t endBytes, const TScanSink& sink,
                            TWordObserver* observer) {
    TTail tail;
    tail.WholeBytes = position.Bytes;
    if (endBytes <= position.Bytes) {
        return tail;
    }
    TPending chunk;
    chunk.FirstByte = position.Bytes;
    chunk.EndByte = position.Bytes;
    std::array<TSequence, 2> order = position.RowOrder;
    TTextWords lines;
    if (!IsTextFormat(FShape.Format)) {
        const std::uint64_t wordEnd = endBytes / 4 * 4;
        const auto bytes = static_cast<std::size_t>(wordEnd - position.Bytes);
        chunk.Words.resize(bytes / 4);
        const std::size_t wanted = chunk.Words.size();
        chunk.Words.resize(FFile.ReadWords(position.Bytes / 4, chunk.Words.data(), wanted));
        chunk.EndByte = position.Bytes + chunk.Words.size() * 4;
        tail.CutBytes =
            static_cast<std::uint32_t>(chunk.Words.size() == wanted ? endBytes - wordEnd : 0);
    } else {
        // The whole lines after the last whole buffer, and a cut line.
        const std::uint64_t whole = LastLineEnd(FFile, position.Bytes, endBytes);
        std::vector<char> text(static_cast<std::size_t>(whole - position.Bytes));
        text.resize(FFile.ReadAt(position.Bytes, text.data(), text.size()));
        text::TParsedText parsed;
        text::TTextParser(FShape.Format, FShape.RangeCode).Parse(text.data(), text.size(), parsed);
        AppendTextWords(FShape, parsed, position.Bytes, position.Words, order, lines);
        chunk.Words = lines.Words;
        chunk.EndByte = position.Bytes + text.size();
        tail.CutBytes = static_cast<std::uint32_t>(
            std::min<std::uint64_t>(endBytes - chunk.EndByte, 0xFFFFFFFFu));
    }
    tail.PartialBufferWords = FShape.BufferWords != 0 ? chunk.Words.size() : 0;
    chunk.UseWords();
    ProcessWords(FShape, chunk.Data, chunk.Count, position.Words, position.State, true,
                 chunk.Result);
    TChunkResult& result = chunk.Result;
    if (!lines.Places.empty()) {
        result.BucketPlaces.assign(result.BucketMarks.size(), TTextPlace{NoPlace});
        for (std::size_t p = 0; p < lines.Places.size(); ++p) {
            result.BucketPlaces[static_cast<std::size_t>(
                lines.PlaceWords[p] / FShape.BucketWords() - result.FirstBucket)] = lines.Places[p];
        }
    }
    if (tail.PartialBufferWords != 0 || tail.CutBytes != 0) {
        // The partial tail is marked on every bucket it spans, or on the last
        // bucket of the log when it holds no whole word.
        const std::uint64_t bucketWords = FShape.BucketWords();
        if (result.BucketMarks.empty()) {
            const std::uint64_t last = position.Words == 0 ? 0 : position.Words - 1;
            result.FirstBucket = last / bucketWords;
            result.BucketMarks.assign(1, 0);
            result.BucketEnvelopes.assign(FShape.Lanes.size(), TMinMax{});
        }
        for (std::uint8_t& marks : result.BucketMarks) {
            marks |= MarkPartialTail;
        }
        const TMarkRun mark{position.Words,
                            static_cast<std::uint32_t>(tail.PartialBufferWords),
                            MarkPartialTail,
                            -1,
                            -1,
                            0};
        InsertOrdered<TMarkRun>(result.Marks, mark, mark.Word,
                                [](const TMarkRun& m) { return m.Word; });
    }
    Finish(chunk, position, sink, observer, nullptr);
    position.RowOrder = order;
    return tail;
}

} // namespace logread
