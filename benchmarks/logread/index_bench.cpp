// The envelope index of a large raw log: how long building it takes (read
// from the page cache, on every processor, the cache file written; "pass":
// the reading alone, before the cache file is written), how long
// opening it again from the cache takes to a first frame, and how long the
// queries of one frame take (1920 columns, every channel) at the whole-log,
// middle and single-sample zoom. index_speed.sh prints it beside cat.
//
//   logread_index_bench <raw log> <cache folder> [buffer size in bytes]
#include "logread/LogIndex.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from) {
    return std::chrono::duration<double>(Clock::now() - from).count();
}

// The best of some runs of a query, in milliseconds.
double BestMs(int runs, const std::function<void()>& query) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        query();
        best = std::min(best, Seconds(start) * 1000);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: logread_index_bench <raw log> <cache folder> [buffer size]\n");
        return 2;
    }
    const QString log = QString::fromLocal8Bit(argv[1]);
    logread::TIndexSettings settings;
    settings.Format = lfRaw;
    settings.BufferSize = argc > 3 ? static_cast<std::uint32_t>(std::atoi(argv[3])) : 30720;
    logread::TIndexOptions options;
    options.CacheFolder = QString::fromLocal8Bit(argv[2]);
    QDir(options.CacheFolder).removeRecursively();
    try {
        Clock::time_point start = Clock::now();
        double pass = 0;
        {
            logread::TLogIndex index(log, settings, options);
            index.Refresh();
            pass = Seconds(start);
            if (!index.SaveCache()) {
                std::fprintf(stderr, "logread_index_bench: the cache was not written\n");
                return 1;
            }
        }
        const double build = Seconds(start);

        start = Clock::now();
        logread::TLogIndex index(log, settings, options);
        index.Envelopes(0, index.Scans(), 1920, logread::TPrecision::Pixel);
        const double open = Seconds(start);
        if (!index.FromCache()) {
            std::fprintf(stderr, "logread_index_bench: the cache was not used\n");
            return 1;
        }
        const std::uint64_t scans = index.Scans();
        const std::uint64_t middle = scans / 2;
        const double whole =
            BestMs(20, [&] { index.Envelopes(0, scans, 1920, logread::TPrecision::Pixel); });
        const double zoomed = BestMs(20, [&] {
            index.Envelopes(middle, middle + scans / 1000, 1920, logread::TPrecision::Pixel);
        });
        const double single = BestMs(20, [&] { index.Samples(middle, middle + 1920); });
        const double cursors = BestMs(20, [&] { index.Statistics(scans / 3, 2 * scans / 3); });
        const double exact = BestMs(5, [&] { index.Envelopes(0, scans, 1920); });
        std::printf("build %.3f\npass %.3f\nopen %.4f\nframe_whole %.3f\nframe_middle %.3f\n"
                    "frame_single %.3f\ncursors %.3f\nframe_exact %.3f\ncache_bytes %lld\n",
                    build, pass, open, whole, zoomed, single, cursors, exact,
                    static_cast<long long>(QFileInfo(index.CacheFile()).size()));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "logread_index_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
