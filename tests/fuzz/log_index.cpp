// The envelope index over any words: a raw log of any content, read in one
// refresh or in two as it grows, with the buffer size told or not, asked at
// any positions and zooms. What must hold whatever the words:
// - the index read in two refreshes (in small chunks on two threads) is the
//   index read at once;
// - an exact envelope and the statistics of a range are those of its
//   samples one by one, and the statistics of the whole log its totals;
// - its own cache file is taken back and answers the same.
//
// Input: two bytes of settings, Queries queries of five bytes (see
// index_fuzz.h), then the log. Settings byte 0: bits 0-2 the channels
// (2, 4, .. 16), bits 3-5 the DMA buffer size told (see BufferSizes), bit 6
// two threads, bit 7 two refreshes; byte 1: bits 0-3 the chunk bytes (0:
// the usual, else 64 times that), bits 4-7 where the first refresh ends, in
// sixteenths of the log.
#include "index_fuzz.h"

#include "logread/LogIndex.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace {

using namespace logread;
using indexfuzz::Require;
using indexfuzz::RequireSame;

constexpr std::size_t Queries = 8;
constexpr std::size_t HeaderBytes = 2 + Queries * indexfuzz::QueryBytes;
constexpr std::uint32_t BufferSizes[] = {0, 8, 1000, 2048, 2080, 4096, 8192, 30720};

void Write(const QString& path, const std::uint8_t* data, std::size_t size, bool append) {
    QFile file(path);
    Require(file.open(append ? QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate));
    Require(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) ==
            static_cast<qint64>(size));
}

// An exact envelope and the statistics of [from, to) are those of its
// samples one by one.
void RequireSamplesAgree(const TLogIndex& index, std::uint64_t from, std::uint64_t to) {
    const std::vector<std::uint32_t>& ids = index.ChannelIds();
    std::array<int, 16> laneOf{};
    laneOf.fill(-1);
    for (std::size_t lane = 0; lane < ids.size(); ++lane) {
        laneOf[ids[lane]] = static_cast<int>(lane);
    }
    std::vector<TStatistics> want(ids.size());
    for (const TSampleWord& word : index.Samples(from, to)) {
        if (word.Kind != TSampleWord::Sample || laneOf[word.Channel] < 0) {
            continue;
        }
        TStatistics& s = want[static_cast<std::size_t>(laneOf[word.Channel])];
        ++s.Samples;
        s.Sum += word.Counts;
        s.Minimum = std::min<std::int32_t>(s.Minimum, word.Counts);
        s.Maximum = std::max<std::int32_t>(s.Maximum, word.Counts);
    }
    const auto columns = index.Envelopes(from, to, 1, TPrecision::Exact);
    const auto statistics = index.Statistics(from, to);
    for (std::size_t lane = 0; lane < ids.size(); ++lane) {
        const TColumn& column = columns[lane][0];
        Require(want[lane].Samples == statistics[lane].Samples);
        Require(want[lane].Sum == statistics[lane].Sum);
        if (want[lane].Samples == 0) {
            Require(column.Empty());
        } else {
            Require(column.Min == want[lane].Minimum && column.Max == want[lane].Maximum);
            Require(statistics[lane].Minimum == want[lane].Minimum &&
                    statistics[lane].Maximum == want[lane].Maximum);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto folder = std::make_unique<QTemporaryDir>();
    if (size < HeaderBytes || !folder->isValid()) {
        return 0;
    }
    const std::uint8_t* log = data + HeaderBytes;
    const std::size_t logBytes = size - HeaderBytes;
    const QString path = QDir(folder->path()).filePath(QStringLiteral("log 62500 Hz @ 1 Raw.bin"));

    TIndexSettings settings;
    settings.Format = lfRaw;
    settings.Channels = 2 * (1u + (data[0] & 7u));
    settings.BufferSize = BufferSizes[(data[0] >> 3) & 7u];
    TIndexOptions options;
    options.CacheFolder = QDir(folder->path()).filePath(QStringLiteral("cache"));
    options.Threads = (data[0] & 0x40u) != 0 ? 2 : 1;
    options.ChunkBytes = 64u * (data[1] & 15u);
    const bool grows = (data[0] & 0x80u) != 0;
    const std::size_t first = grows ? logBytes * (data[1] >> 4) / 16 : logBytes;

    TIndexOptions plain;
    plain.UseCache = false;
    plain.Threads = 1;

    // A log without a whole word yet is refused; then it is read at once.
    const auto open = [&]() -> std::unique_ptr<TLogIndex> {
        try {
            return std::make_unique<TLogIndex>(path, settings, options);
        } catch (const TLogError&) {
            return nullptr;
        }
    };
    Write(path, log, first, false);
    std::unique_ptr<TLogIndex> opened = open();
    if (!opened && first != logBytes) {
        Write(path, log, logBytes, false);
        opened = open();
    } else if (opened && first != logBytes) {
        opened->Refresh();
        Write(path, log + first, logBytes - first, true);
    }
    if (!opened) {
        return 0;
    }
    TLogIndex& index = *opened;
    index.Refresh();
    TLogIndex reference(path, settings, plain);
    reference.Refresh();
    RequireSame(index, reference);

    const std::uint64_t scans = reference.Scans();
    const TScanTotals& totals = reference.Totals();
    const auto whole = reference.Statistics(0, scans);
    for (std::size_t lane = 0; lane < whole.size(); ++lane) {
        const TChannelTotals& channel = totals.Channels[reference.ChannelIds()[lane]];
        Require(whole[lane].Samples == channel.Samples && whole[lane].Sum == channel.Sum);
    }
    for (std::size_t q = 0; q < Queries; ++q) {
        const indexfuzz::TQuery query = indexfuzz::QueryOf(data + 2 + q * indexfuzz::QueryBytes);
        const std::uint64_t from = std::min(scans, indexfuzz::PositionOf(query.From, 0, scans));
        const std::uint64_t to = std::min(scans, indexfuzz::PositionOf(query.To, 0, scans));
        RequireSamplesAgree(reference, std::min(from, to), std::max(from, to));
        indexfuzz::Ask(index, query);
    }

    // Its own cache file is taken back.
    Require(index.SaveCache());
    const TLogIndex cached(path, settings, options);
    Require(cached.FromCache());
    RequireSame(cached, reference);
    for (std::size_t q = 0; q < Queries; ++q) {
        indexfuzz::Ask(cached, indexfuzz::QueryOf(data + 2 + q * indexfuzz::QueryBytes));
    }
    return 0;
}
