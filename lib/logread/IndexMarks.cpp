// The queries of marks: listed one by one, and per bucket past the list.
#include "logread/IndexPyramid.h"

#include "logread/LogIndex.h"

#include <algorithm>
#include <iterator>

namespace logread {

using store::ECorruptCache;
using store::THold;
using store::TRecordView;

namespace {

TMark MarkOf(const TMarkRun& run, const TIndexData& data, std::uint32_t channels) {
    TMark mark;
    mark.Word = run.Word;
    mark.Scan = data.ScanOfWord(run.Word, channels);
    mark.Words = run.Words;
    mark.Kind = run.Kind;
    mark.Found = run.Found;
    mark.Expected = run.Expected;
    mark.Lost = run.Lost;
    return mark;
}

// The marks of a bucket of level 1 (a group of 16 of level 0).
std::uint8_t GroupMarks(TIndexData& data, std::uint64_t group) {
    std::uint8_t marks = 0;
    std::vector<TMinMax> envelopes(data.Lanes);
    data.Upper[0].Read(group, 1, &marks, envelopes.data());
    return marks;
}

} // namespace

std::vector<TMark> TLogIndex::Marks(std::uint64_t firstScan, std::uint64_t endScan,
                                    std::size_t limit) const {
    TIndexData& data = *FData;
    std::vector<TMark> result;
    THold hold(data.Lock);
    const std::uint32_t channels = FShape.Channels;
    const std::uint64_t from = data.WordOfScan(firstScan, channels);
    const std::uint64_t to = data.WordOfScan(endScan, channels);
    auto at =
        std::lower_bound(data.Marks.begin(), data.Marks.end(), from,
                         [](const TMarkRun& mark, std::uint64_t word) { return mark.Word < word; });
    for (; at != data.Marks.end() && at->Word < to && result.size() < limit; ++at) {
        result.push_back(MarkOf(*at, data, channels));
    }
    if (data.MarksCut && result.size() < limit && to > data.MarksCutAt) {
        // Past the listed marks: per bucket.
        try {
            std::vector<std::uint8_t> record;
            for (std::uint64_t b = std::max(from, data.MarksCutAt) / data.BucketWords;
                 b < data.Level0Buckets() && b * data.BucketWords < to && result.size() < limit;
                 ++b) {
                if ((b + 1) % LevelFanout == 0 || b % LevelFanout == 0) {
                    // Skip groups of 16 without a mark.
                    const std::size_t group = static_cast<std::size_t>(b / LevelFanout);
                    if (b % LevelFanout == 0 && group < data.Upper[0].Size() &&
                        GroupMarks(data, group) == 0) {
                        b += LevelFanout - 1;
                        continue;
                    }
                }
                data.ReadLevel0(b, 1, record);
                const std::uint8_t marks = TRecordView{record.data()}.Marks();
                if (marks != 0) {
                    TMark mark;
                    mark.Word = b * data.BucketWords;
                    mark.Scan = data.ScanOfWord(mark.Word, channels);
                    mark.Words = static_cast<std::uint32_t>(data.BucketWords);
                    mark.Kind = marks;
                    mark.Approximate = true;
                    result.push_back(mark);
                }
            }
        } catch (const ECorruptCache&) {
            data.Corrupt = true;
        }
    }
    return result;
}

std::optional<TMark> TLogIndex::NextMark(std::uint64_t scan) const {
    const std::uint64_t scans = Scans();
    const std::vector<TMark> marks = Marks(scan + 1, std::max(scans, scan + 1) + 1, 1);
    if (marks.empty()) {
        return std::nullopt;
    }
    return marks.front();
}

std::optional<TMark> TLogIndex::PreviousMark(std::uint64_t scan) const {
    TIndexData& data = *FData;
    THold hold(data.Lock);
    const std::uint64_t before = data.WordOfScan(scan, FShape.Channels);
    if (data.MarksCut && before > data.MarksCutAt) {
        try {
            std::vector<std::uint8_t> record;
            for (std::uint64_t b = (before - 1) / data.BucketWords + 1;
                 b-- > data.MarksCutAt / data.BucketWords;) {
                data.ReadLevel0(b, 1, record);
                const std::uint8_t marks = TRecordView{record.data()}.Marks();
                if (marks != 0) {
                    TMark mark;
                    mark.Word = b * data.BucketWords;
                    mark.Scan = data.ScanOfWord(mark.Word, FShape.Channels);
                    mark.Words = static_cast<std::uint32_t>(data.BucketWords);
                    mark.Kind = marks;
                    mark.Approximate = true;
                    return mark;
                }
            }
        } catch (const ECorruptCache&) {
            data.Corrupt = true;
            return std::nullopt;
        }
    }
    auto at =
        std::lower_bound(data.Marks.begin(), data.Marks.end(), before,
                         [](const TMarkRun& mark, std::uint64_t word) { return mark.Word < word; });
    if (at == data.Marks.begin()) {
        return std::nullopt;
    }
    return MarkOf(*std::prev(at), data, FShape.Channels);
}

} // namespace logread
