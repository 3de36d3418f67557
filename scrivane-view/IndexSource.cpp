#include "IndexSource.h"

#include "Units.h"

#include "logread/ScanReader.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <stdexcept>

namespace logview {

static_assert(mkInvalid == logread::MarkInvalid && mkBreak == logread::MarkBreak &&
                  mkShortTransfer == logread::MarkShortTransfer &&
                  mkPartialTail == logread::MarkPartialTail &&
                  mkZeroBuffer == logread::MarkZeroBuffer &&
                  mkGainChange == logread::MarkGainChange,
              "the viewer's marks are the index's");

namespace {

// With the system's separators, as the log library quotes a path.
QString Quoted(const QString& path) {
    return QStringLiteral("'") + QDir::toNativeSeparators(path) + QStringLiteral("'");
}

// Whether bounds split their range as the index splits it.
bool Even(std::span<const TScan> bounds) {
    // Needs at least two bounds, which the callers of Columns ensure. Only inner bounds are
    // compared, with the product taken before the division: 0, 3, 6, 10 is even, as 10*1/3 is 3
    // and 10*2/3 is 6, while 0, 4, 6, 10 is not.
    const std::size_t columns = bounds.size() - 1;
    const auto first = static_cast<std::uint64_t>(bounds.front());
    const std::uint64_t span = static_cast<std::uint64_t>(bounds.back()) - first;
    for (std::size_t k = 1; k < columns; ++k) {
        if (static_cast<std::uint64_t>(bounds[k]) != first + span * k / columns) {
            return false;
        }
    }
    return true;
}

} // namespace

namespace {

// A scan reader over the index and rows of it, together.
class TIndexRows final : public TScanSource {
public:
    TIndexRows(std::shared_ptr<const logread::TLogIndex> index, std::vector<std::uint32_t> channels,
               TScan first, TScan end)
        : FReader(std::move(index)), FRows(FReader, static_cast<std::uint64_t>(first),
                                           static_cast<std::uint64_t>(end), std::move(channels)) {}
    bool Next(TScanBlock& block) override { return FRows.Next(block); }
    void Rewind() override { FRows.Rewind(); }
    std::uint64_t Rows() override { return FRows.Rows(); }

private:
    logread::TScanReader FReader;
    logread::TLogScanSource FRows;
};

} // namespace

std::unique_ptr<TScanSource> TIndexSource::Rows(const std::vector<int>& lanes, TScan first,
                                                TScan end) const {
    std::vector<std::uint32_t> channels;
    for (const int lane : lanes) {
        channels.push_back(static_cast<std::uint32_t>(ChannelNumber(lane)));
    }
    return std::make_unique<TIndexRows>(FIndex, std::move(channels), std::max<TScan>(first, 0),
                                        std::max(first, end));
}

// The title is read through FIndex, not through the parameter, which has been moved from by then.
// This relies on FIndex being declared before FTitle, and on an index that is not null.
TIndexSource::TIndexSource(std::shared_ptr<logread::TLogIndex> index, double rate,
                           std::uint32_t rangeCode)
    : FIndex(std::move(index)), FTitle(QFileInfo(FIndex->Path()).fileName()), FRate(rate),
      FRangeCode(rangeCode) {
    // Written as a negation so that a NaN rate is refused too.
    if (!(rate > 0)) {
        throw std::invalid_argument("TIndexSource: a rate above 0");
    }
    FLaneOf.fill(-1);
    const std::vector<std::uint32_t>& channels = FIndex->ChannelIds();
    for (std::size_t lane = 0; lane < channels.size(); ++lane) {
        FLaneOf[channels[lane] % 16] = static_cast<int>(lane);
    }
    FScans = static_cast<TScan>(FIndex->Scans());
}

// Members are destroyed in reverse order of declaration, so the atomics and the failure text would
// go before FFollower while its thread could still write to them. Resetting it here ends it while
// they exist.
TIndexSource::~TIndexSource() {
    FFollower.reset();
}

// Only the first call has an effect; a later one is ignored along with its interval and callback.
// The callbacks hold this, so the object must stay in place while the follower lives.
void TIndexSource::Follow(unsigned intervalMs, std::function<void()> changed) {
    if (FFollower) {
        return;
    }
    FChanged = std::move(changed);
    logread::TRefreshOptions options;
    options.Progress = [this](const logread::TScanProgress& progress) {
        FPassTotal.store(progress.Total);
        FPassBytes.store(progress.Bytes);
    };
    auto report = [this](logread::TRefreshOutcome outcome, const std::string& error) {
        // Marks the pass as finished even when it failed midway, so that Indexing stops reporting
        // progress.
        FPassBytes.store(FPassTotal.load());
        if (!error.empty()) {
            int none = 0;
            // The step from 0 to 1 succeeds once, so only the first failure writes the text. The 2
            // is stored after the text is complete, and Refresh reads the text only after seeing
            // it; the string therefore needs no lock.
            if (FFailureState.compare_exchange_strong(none, 1)) {
                FFailure = error;
                FFailureState.store(2);
            }
        } else if (outcome == logread::TRefreshOutcome::Rebuilt) {
            // Growth needs no flag, as Refresh sees it in the number of scans. A rebuild may leave
            // that number unchanged, so it has to be told.
            FRebuilt.store(true);
        }
        // Comes last, so that a Refresh set off by this call finds the news above already stored.
        if (FChanged) {
            FChanged();
        }
    };
    FFollower.reset(
        new logread::TLogFollower(FIndex, intervalMs, std::move(report), std::move(options)));
    FFollower->Start();
}

void TIndexSource::PauseFollowing(bool paused) {
    if (FFollower) {
        FFollower->SetPaused(paused);
    }
}

// No value without a follower, before a total is known (which also avoids dividing by zero), or
// once the bytes reach the total. With 30 of 120 bytes read it gives 0.25.
std::optional<double> TIndexSource::Indexing() const {
    const std::uint64_t total = FPassTotal.load();
    const std::uint64_t bytes = FPassBytes.load();
    if (!FFollower || total == 0 || bytes >= total) {
        return std::nullopt;
    }
    return static_cast<double>(bytes) / static_cast<double>(total);
}

int TIndexSource::ChannelNumber(int lane) const {
    return static_cast<int>(FIndex->ChannelIds().at(static_cast<std::size_t>(lane)));
}

// The emptied keys cannot match a later request: columns are asked for with at least two bounds,
// samples with an end above 0, and statistics with a first scan of 0 or more.
void TIndexSource::Forget() const {
    FColumnBounds.clear();
    FColumns.clear();
    FSamplesFirst = FSamplesEnd = 0;
    FSamples.clear();
    FStatsFirst = FStatsLast = -1;
}

// There is no way back from this state: FLost stays set and the reason stays the first one. The
// follower is paused, as its further news would not be used.
TRefresh TIndexSource::Lose(const QString& reason) {
    FLost = true;
    FLostReason = reason;
    PauseFollowing(true);
    return TRefresh::Lost;
}

TRefresh TIndexSource::Refresh() {
    if (FLost) {
        return TRefresh::Lost;
    }
    bool rebuilt = false;
    if (FFollower) {
        if (FFailureState.load() == 2) {
            return Lose(QStringLiteral("%1 can no longer be read: %2.")
                            .arg(Quoted(Path()), QString::fromStdString(FFailure)));
        }
        // Reads and clears the flag in one step, before the scans are counted, so a rebuild
        // reported after this stays flagged for the next Refresh.
        rebuilt = FRebuilt.exchange(false);
    } else {
        try {
            rebuilt = FIndex->Refresh() == logread::TRefreshOutcome::Rebuilt;
        } catch (const std::exception& error) {
            return Lose(QStringLiteral("%1 can no longer be read: %2.")
                            .arg(Quoted(Path()), QString::fromStdString(error.what())));
        }
    }
    // The index goes on reading the file it opened, which a removed log
    // still is: the log shown stays as it was.
    if (!QFileInfo::exists(Path())) {
        return Lose(
            QStringLiteral("%1 was removed or renamed; shown as it was.").arg(Quoted(Path())));
    }
    const auto scans = static_cast<TScan>(FIndex->Scans());
    // After a rebuild the same length may hold other samples, so it still counts as a change. Grew
    // thus means changed and not shorter: 1000 scans rebuilt to 1000 give Grew, to 800 give
    // Shrank.
    if (scans == FScans && !rebuilt) {
        return TRefresh::Unchanged;
    }
    Forget();
    const TScan before = FScans;
    FScans = scans;
    return scans < before ? TRefresh::Shrank : TRefresh::Grew;
}

// The bounds are compared by content, so a caller may pass them from another buffer. The reference
// returned is good until a call with other bounds, or until Refresh finds a change.
const std::vector<std::vector<logread::TColumn>>&
TIndexSource::Columns(std::span<const TScan> bounds) const {
    if (std::equal(bounds.begin(), bounds.end(), FColumnBounds.begin(), FColumnBounds.end())) {
        return FColumns;
    }
    const std::size_t columns = bounds.size() - 1;
    const std::size_t lanes = FIndex->ChannelIds().size();
    if (Even(bounds)) {
        FColumns = FIndex->Envelopes(static_cast<std::uint64_t>(bounds.front()),
                                     static_cast<std::uint64_t>(bounds.back()), columns,
                                     logread::TPrecision::Pixel);
    } else {
        FColumns.assign(lanes, std::vector<logread::TColumn>(columns));
        for (std::size_t k = 0; k < columns; ++k) {
            // Asks for a single column, so each lane's answer is at index 0; the result is turned
            // from column by column to lane by lane.
            const auto column = FIndex->Envelopes(static_cast<std::uint64_t>(bounds[k]),
                                                  static_cast<std::uint64_t>(bounds[k + 1]), 1);
            for (std::size_t lane = 0; lane < lanes; ++lane) {
                FColumns[lane][k] = column[lane][0];
            }
        }
    }
    FColumnBounds.assign(bounds.begin(), bounds.end());
    return FColumns;
}

// Fewer than two bounds enclose no column, and the output is then left untouched. A lane out of
// range raises std::out_of_range.
void TIndexSource::Envelope(int lane, std::span<const TScan> bounds,
                            std::span<TEnvelope> columns) const {
    if (bounds.size() < 2) {
        return;
    }
    const std::vector<logread::TColumn>& found = Columns(bounds).at(static_cast<std::size_t>(lane));
    for (std::size_t k = 0; k < columns.size() && k < found.size(); ++k) {
        const logread::TColumn& column = found[k];
        columns[k] = TEnvelope{column.Min, column.Max, column.Marks, !column.Empty()};
    }
}

void TIndexSource::MarkColumns(std::span<const TScan> bounds, std::span<TMarks> columns) const {
    if (bounds.size() < 2) {
        return;
    }
    // Every lane of a column carries the marks of all the column's words.
    const std::vector<logread::TColumn>& found = Columns(bounds).front();
    for (std::size_t k = 0; k < columns.size() && k < found.size(); ++k) {
        columns[k] = found[k].Marks;
    }
}

void TIndexSource::LoadSamples(TScan first, TScan end) const {
    if (first >= FSamplesFirst && end <= FSamplesEnd) {
        return;
    }
    const std::size_t lanes = FIndex->ChannelIds().size();
    FSamplesFirst = first;
    FSamplesEnd = end;
    FSamples.assign(static_cast<std::size_t>(end - first) * lanes, TSample{});
    for (TScan from = first; from < end;) {
        const auto words =
            FIndex->Samples(static_cast<std::uint64_t>(from), static_cast<std::uint64_t>(end));
        if (words.empty()) {
            break;
        }
        for (const logread::TSampleWord& word : words) {
            if (word.Kind != logread::TSampleWord::Sample) {
                continue;
            }
            const int lane = FLaneOf[word.Channel % 16];
            const auto scan = static_cast<TScan>(word.Scan);
            if (lane < 0 || scan >= end) {
                continue;
            }
            // A scan that holds a channel twice (a break) shows its first.
            TSample& sample = FSamples[static_cast<std::size_t>(scan - first) * lanes +
                                       static_cast<std::size_t>(lane)];
            if (!sample.Valid) {
                sample = TSample{word.Counts, true};
            }
        }
        from = static_cast<TScan>(words.back().Scan) + 1;
    }
}

// Scans outside the log stay invalid in the output. With first -2 and room for 5, scans 0 to 2 are
// read and land in places 2 to 4.
void TIndexSource::Samples(int lane, TScan first, std::span<TSample> out) const {
    std::fill(out.begin(), out.end(), TSample{});
    const TScan last = first + static_cast<TScan>(out.size());
    const TScan from = std::clamp<TScan>(first, 0, FScans);
    const TScan to = std::clamp<TScan>(last, from, FScans);
    if (from >= to) {
        return;
    }
    LoadSamples(from, to);
    const std::size_t lanes = FIndex->ChannelIds().size();
    for (TScan scan = from; scan < to; ++scan) {
        // The two offsets differ: the output starts at first, while the kept samples may start
        // earlier, at FSamplesFirst.
        out[static_cast<std::size_t>(scan - first)] =
            FSamples[static_cast<std::size_t>(scan - FSamplesFirst) * lanes +
                     static_cast<std::size_t>(lane)];
    }
}

TStats TIndexSource::Stats(int lane, TScan first, TScan last) const {
    first = std::clamp<TScan>(first, 0, FScans);
    last = std::clamp<TScan>(last, first, FScans);
    // The lane is not part of the key, because FStats holds all lanes for the range. The
    // comparison uses the clamped limits, so requests that reach differently far past the end
    // share one result.
    if (first != FStatsFirst || last != FStatsLast) {
        FStats =
            FIndex->Statistics(static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last));
        FStatsFirst = first;
        FStatsLast = last;
    }
    const logread::TStatistics& found = FStats.at(static_cast<std::size_t>(lane));
    TStats stats;
    stats.Count = static_cast<std::int64_t>(found.Samples);
    // Without samples there is no minimum or maximum to take over, so both keep their defaults;
    // Count tells the two cases apart.
    if (found.Samples > 0) {
        stats.Min = static_cast<std::int16_t>(found.Minimum);
        stats.Max = static_cast<std::int16_t>(found.Maximum);
    }
    stats.Sum = found.Sum;
    stats.SumSquares = found.SumSquares.Low;
    stats.SumSquaresHigh = found.SumSquares.High;
    return stats;
}

TMeasureJob TIndexSource::MeasureJob(std::span<const int> lanes, TScan first, TScan end,
                                     const analysis::TMeasureOptions& options) const {
    analysis::TLogSelection selection;
    first = std::clamp<TScan>(first, 0, FScans);
    selection.First = static_cast<std::uint64_t>(first);
    selection.End = static_cast<std::uint64_t>(std::clamp<TScan>(end, first, FScans));
    for (const int lane : lanes) {
        selection.Channels.push_back(FIndex->ChannelIds().at(static_cast<std::size_t>(lane)));
    }
    selection.RateHz = FRate;
    selection.UnitsPerCount = VoltsPerCount(FRangeCode).value_or(1.0);
    return [index = FIndex, selection, options](const analysis::TMeasureControl& control) {
        return analysis::MeasureLog(index, selection, options, control);
    };
}

namespace {

// A mark as the viewer places it: the partial tail of a log that ends in a
// cut word starts past its last whole word, and is shown on its last scan.
std::optional<TMarkPlace> PlaceOf(const std::optional<logread::TMark>& mark, TScan scans) {
    if (!mark) {
        return std::nullopt;
    }
    auto scan = static_cast<TScan>(mark->Scan);
    // In a log of 100 scans, 0 to 99, a partial tail marked at 100 is shown at 99. Other marks at
    // or past the end are dropped below; the index may already hold scans that Refresh has not yet
    // taken over.
    if (scan == scans && (mark->Kind & logread::MarkPartialTail) != 0) {
        scan = scans - 1;
    }
    if (scan >= scans) {
        return std::nullopt;
    }
    return TMarkPlace{scan, mark->Kind};
}

} // namespace

std::optional<TMarkPlace> TIndexSource::NextMark(TScan after) const {
    if (FScans <= 0) {
        return std::nullopt;
    }
    // The search starts at the scan after the given one, and any negative start becomes 0. The
    // limit is one more than the number of scans, so that a partial tail's mark falls inside it.
    const auto first = static_cast<std::uint64_t>(std::max<TScan>(after + 1, 0));
    const auto marks = FIndex->Marks(first, static_cast<std::uint64_t>(FScans) + 1, 1);
    return PlaceOf(marks.empty() ? std::nullopt : std::optional(marks.front()), FScans);
}

// Nothing lies before scan 0. With 100 scans, a call from 100 or beyond asks the index with 101,
// which takes in a tail mark at 100, and PlaceOf then moves it to 99.
std::optional<TMarkPlace> TIndexSource::PreviousMark(TScan before) const {
    if (before <= 0 || FScans <= 0) {
        return std::nullopt;
    }
    // From the end, the tail's mark past the last whole word counts too.
    const TScan query = before >= FScans ? FScans + 1 : before;
    return PlaceOf(FIndex->PreviousMark(static_cast<std::uint64_t>(query)), FScans);
}

} // namespace logview
