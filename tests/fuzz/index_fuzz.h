// What the index targets share: every query of an envelope index at
// positions and zooms an input chooses (a query may answer anything of the
// right shape; it raises nothing but std::invalid_argument for a channel
// not of the run), and what two indexes of one log must agree on.
#pragma once

#include "logread/LogIndex.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace indexfuzz {

inline void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// Five bytes of input: what to ask, and two positions.
struct TQuery {
    std::uint8_t Kind = 0;
    std::uint16_t From = 0;
    std::uint16_t To = 0;
};
constexpr std::size_t QueryBytes = 5;

inline TQuery QueryOf(const std::uint8_t* bytes) {
    return TQuery{bytes[0], static_cast<std::uint16_t>(bytes[1] | bytes[2] << 8),
                  static_cast<std::uint16_t>(bytes[3] | bytes[4] << 8)};
}

// A position: a share of the log and a little past it, or (Kind bit 7) far
// past it.
inline std::uint64_t PositionOf(std::uint16_t value, std::uint8_t kind, std::uint64_t scans) {
    if ((kind & 0x80u) != 0) {
        return std::uint64_t{value} * 1000003u;
    }
    return (scans + 3) * value / 65535u;
}

inline void Ask(const logread::TLogIndex& index, const TQuery& query) {
    const std::uint64_t scans = index.Scans();
    const std::uint64_t from = PositionOf(query.From, query.Kind, scans);
    const std::uint64_t to = PositionOf(query.To, query.Kind, scans);
    const std::size_t lanes = index.ChannelIds().size();
    const std::uint32_t channel = query.From % 17u; // 16: never a channel
    const auto precision =
        (query.Kind & 8u) != 0 ? logread::TPrecision::Pixel : logread::TPrecision::Exact;
    const std::size_t columns = query.To % 2000u;
    switch (query.Kind & 7u) {
    case 0: {
        const auto envelopes = index.Envelopes(from, to, columns, precision);
        Require(envelopes.size() == lanes);
        for (const auto& lane : envelopes) {
            Require(lane.size() == columns);
        }
        break;
    }
    case 1:
        try {
            Require(index.Envelope(channel, from, to, columns % 300u, precision).size() ==
                    columns % 300u);
        } catch (const std::invalid_argument&) {
            // not a channel of the run
        }
        break;
    case 2:
        Require(index.Statistics(from, to).size() == lanes);
        try {
            index.Statistics(channel, from, to);
        } catch (const std::invalid_argument&) {
        }
        break;
    case 3: {
        const auto samples = index.Samples(from, to);
        Require(samples.size() <= (to > from ? (to - from) * index.Channels() : 0));
        break;
    }
    case 4:
        Require(index.Marks(from, to, query.Kind % 50u).size() <= query.Kind % 50u);
        break;
    case 5:
        index.NextMark(from);
        index.PreviousMark(from);
        break;
    case 6: {
        const std::size_t level = query.From % (index.Levels() + 2);
        const auto buckets = index.LevelBuckets(level, query.To % 64u, query.From % 300u);
        Require(buckets.size() <= (query.From % 300u) * lanes);
        break;
    }
    default:
        index.Totals();
        index.Tail();
        index.VoltsOf(static_cast<double>(query.From) - 32768.0);
        break;
    }
}

inline bool SameColumns(const std::vector<std::vector<logread::TColumn>>& a,
                        const std::vector<std::vector<logread::TColumn>>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t lane = 0; lane < a.size(); ++lane) {
        if (a[lane].size() != b[lane].size()) {
            return false;
        }
        for (std::size_t k = 0; k < a[lane].size(); ++k) {
            const logread::TColumn& x = a[lane][k];
            const logread::TColumn& y = b[lane][k];
            if (x.Min != y.Min || x.Max != y.Max || x.Marks != y.Marks) {
                return false;
            }
        }
    }
    return true;
}

inline bool SameMarks(const std::vector<logread::TMark>& a, const std::vector<logread::TMark>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const logread::TMark& x, const logread::TMark& y) {
                          return x.Word == y.Word && x.Words == y.Words && x.Kind == y.Kind &&
                                 x.Found == y.Found && x.Expected == y.Expected &&
                                 x.Lost == y.Lost && x.Scan == y.Scan &&
                                 x.Approximate == y.Approximate;
                      });
}

inline bool SameTotals(const logread::TScanTotals& a, const logread::TScanTotals& b) {
    if (a.Words != b.Words || a.InvalidWords != b.InvalidWords || a.Breaks != b.Breaks ||
        a.Realignments != b.Realignments || a.LostWords != b.LostWords ||
        a.ShortTransfers != b.ShortTransfers || a.FillWords != b.FillWords ||
        a.FirstInvalid != b.FirstInvalid || a.FirstBreaks.size() != b.FirstBreaks.size() ||
        a.FirstFill.size() != b.FirstFill.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.FirstFill.size(); ++i) {
        if (a.FirstFill[i].Word != b.FirstFill[i].Word ||
            a.FirstFill[i].Words != b.FirstFill[i].Words) {
            return false;
        }
    }
    for (std::size_t channel = 0; channel < a.Channels.size(); ++channel) {
        const logread::TChannelTotals& x = a.Channels[channel];
        const logread::TChannelTotals& y = b.Channels[channel];
        if (x.Samples != y.Samples || x.Minimum != y.Minimum || x.Maximum != y.Maximum ||
            x.Sum != y.Sum || x.SumSquares.High != y.SumSquares.High ||
            x.SumSquares.Low != y.SumSquares.Low) {
            return false;
        }
    }
    return true;
}

// Two indexes of the same log answer the same.
inline void RequireSame(const logread::TLogIndex& a, const logread::TLogIndex& b) {
    Require(a.Words() == b.Words() && a.Scans() == b.Scans() && a.Levels() == b.Levels());
    Require(SameTotals(a.Totals(), b.Totals()));
    const logread::TRealignments ra = a.Realignments();
    const logread::TRealignments rb = b.Realignments();
    Require(std::equal(ra.begin(), ra.end(), rb.begin(), rb.end(),
                       [](const logread::TRealignment& x, const logread::TRealignment& y) {
                           return x.Word == y.Word && x.Shift == y.Shift;
                       }));
    const logread::TTail x = a.Tail();
    const logread::TTail y = b.Tail();
    Require(x.WholeBytes == y.WholeBytes && x.PartialBufferWords == y.PartialBufferWords &&
            x.CutBytes == y.CutBytes);
    const std::uint64_t scans = a.Scans();
    Require(SameMarks(a.Marks(0, scans + 1, 100000), b.Marks(0, scans + 1, 100000)));
    for (const std::size_t columns : {std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
        for (const logread::TPrecision precision :
             {logread::TPrecision::Exact, logread::TPrecision::Pixel}) {
            Require(SameColumns(a.Envelopes(0, scans, columns, precision),
                                b.Envelopes(0, scans, columns, precision)));
        }
    }
    for (std::size_t level = 0; level < a.Levels(); ++level) {
        Require(SameColumns({a.LevelBuckets(level, 0, 1u << 16)},
                            {b.LevelBuckets(level, 0, 1u << 16)}));
    }
}

} // namespace indexfuzz
