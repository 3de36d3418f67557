// Reading words of the log back for the queries, and how each word is to
// be taken (sample, invalid, fill) from the index's marks.
#pragma once

#include "logread/IndexPyramid.h"
#include "logread/LogFile.h"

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

// How a word of the log is taken: sample, invalid or fill; fill and breaks
// from the index's marks.
struct TWordKinds {
    const TIndexData& Data;
    std::uint64_t TailFrom; // the partial tail's first word (none: past the end)

    // Marks overlapping [from, to), by kind bits; whether they are known
    // there one by one.
    bool Exact(std::uint64_t to) const { return !Data.MarksCut || to <= Data.MarksCutAt; }
    std::uint8_t MarksIn(std::uint64_t from, std::uint64_t to) const;
    // The fill runs overlapping [from, to), in order.
    void FillIn(std::uint64_t from, std::uint64_t to, std::vector<TFillRun>& fill) const;
};

// The first word the partial tail mark covers (past the end: none).
std::uint64_t PartialTailFrom(const TIndexData& data);

} // namespace logread
