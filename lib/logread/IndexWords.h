// Reading words of the log back for the queries, each taken as the pass
// took it.
#pragma once

#include "logread/IndexPyramid.h"
#include "logread/LogFile.h"
#include "logread/WordSpan.h"

#include <cstdint>
#include <vector>

namespace logread {

// The words [from, to) of the log, and how each is to be taken.
class TWordReader {
public:
    TWordReader(const TLogFile& file, const TScanShape& shape, TIndexData& data)
        : FFile(file), FShape(shape), FData(data) {}

    void Read(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& words);

private:
    void ReadText(std::uint64_t from, std::uint64_t to, std::vector<std::uint32_t>& words);

    const TLogFile& FFile;
    const TScanShape& FShape;
    TIndexData& FData;
};

// The index's log as a source of words (any format), up to what is
// indexed.
class TIndexWords final : public TWordSource {
public:
    TIndexWords(TWordReader& reader, const TIndexData& data) : FReader(reader), FData(data) {}
    std::uint64_t Words() const override;
    void Read(std::uint64_t from, std::uint64_t to,
              std::vector<std::uint32_t>& words) const override;

private:
    TWordReader& FReader;
    const TIndexData& FData;
};

// How a word was taken, in a byte: its kind (TWordClass::TKind), KindBreak
// for a break and KindHigh for a word of converter 1 (its place odd). A
// sample (0 or KindHigh) is of the channel its bits and place give.
constexpr std::uint8_t KindBreak = 0x80;
constexpr std::uint8_t KindHigh = 0x40;
inline TWordClass::TKind KindOf(std::uint8_t taken) {
    return static_cast<TWordClass::TKind>(taken & ~(KindBreak | KindHigh));
}
// The channel of a sample (or a word of another gain) taken so.
inline std::uint32_t ChannelOf(std::uint8_t taken, std::uint32_t word) {
    return ConverterChannel(word) + ((taken & KindHigh) != 0 ? 8u : 0u);
}

// The words [from, to) of the log and how each is taken, exactly as the
// pass took them (WordSpan.h): kinds[i] is word from + i's, span holds the
// words. Returns the end of what was read (to, or less where the log
// ended).
std::uint64_t TakeWords(const TWordSource& source, const TScanShape& shape,
                        const TRealignments& realignments, std::uint64_t from, std::uint64_t to,
                        TWordSpan& span, std::vector<std::uint8_t>& kinds);
// The marks a word taken so carries (the partial tail's aside).
std::uint8_t MarksOf(std::uint8_t taken);

// The first word the partial tail mark covers (past the end: none).
std::uint64_t PartialTailFrom(const TIndexData& data);

} // namespace logread
