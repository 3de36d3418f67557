// The envelope of every lane over a range of words, exactly: whole buckets
// from the levels, the words at the edges read from the log; and the sums
// of the words at the edges, for the statistics.
#pragma once

#include "logread/IndexWords.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace logread {

class TEnvelopeWork {
public:
    TEnvelopeWork(const TLogFile& file, const TScanShape& shape, TIndexData& data)
        : FShape(shape), FData(data), FReader(file, shape, data), FSource(FReader, data),
          FTailFrom(PartialTailFrom(data)), FLanes(data.Lanes) {}

    // Adds [from, to) to lanes and marks.
    void Range(std::uint64_t from, std::uint64_t to, TMinMax* lanes, std::uint8_t& marks);
    // Adds the words [from, to) read from the log.
    void Words(std::uint64_t from, std::uint64_t to, TMinMax* lanes, std::uint8_t& marks,
               TLaneSums* sums = nullptr);
    // Adds buckets [first, end) of a level.
    void Buckets(std::size_t level, std::uint64_t first, std::uint64_t end, TMinMax* lanes,
                 std::uint8_t& marks);

private:
    const TScanShape& FShape;
    TIndexData& FData;
    TWordReader FReader;
    TIndexWords FSource;
    std::uint64_t FTailFrom;
    std::size_t FLanes;
    std::vector<std::uint8_t> FRecords;
    // A level's buckets read.
    std::vector<std::uint8_t> FMarks;
    std::vector<TMinMax> FEnvelopes;
    // The words of the last bucket read and how each is taken, shared by
    // neighbouring columns.
    std::uint64_t FCachedFrom = 0;
    std::uint64_t FCachedTo = 0;
    TWordSpan FCachedSpan;
    std::vector<std::uint8_t> FCached;
    TWordSpan FSpan;
    std::vector<std::uint8_t> FKinds;
};

} // namespace logread
