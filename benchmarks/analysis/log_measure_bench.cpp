// The measurements of a selection of a real raw log, as the viewer takes
// them: read by the log library's scan reader through the log's envelope
// index (cached), every channel's timing and spectrum, streamed in blocks. Prints the best of some
// runs of the reading alone and of the whole measuring, in seconds, of the first `scans` scans
// (default 10^6) of the log; measure_speed.sh runs it on two processors beside the image command's
// report end to end.
//
//   analysis_log_measure_bench <raw log> <cache folder> [scans]
#include "analysis/LogMeasure.h"

#include "logread/LogIndex.h"
#include "logread/ScanReader.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double BestSeconds(int runs, const std::function<void()>& work) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const Clock::time_point start = Clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: analysis_log_measure_bench <raw log> <cache folder> [scans]\n");
        return 2;
    }
    logread::TIndexSettings settings;
    settings.Format = lfRaw;
    settings.BufferSize = 30720;
    settings.RangeCode = 1;
    logread::TIndexOptions options;
    options.CacheFolder = QString::fromLocal8Bit(argv[2]);
    try {
        const auto log = std::make_shared<logread::TLogIndex>(QString::fromLocal8Bit(argv[1]),
                                                              settings, options);
        log->Refresh();
        const logread::TLogIndex& index = *log;
        const std::uint64_t scans = std::min<std::uint64_t>(
            argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1000000, index.Scans());
        const std::vector<std::uint32_t>& channels = index.ChannelIds();
        const std::size_t columns = channels.size();
        std::vector<std::int16_t> counts(analysis::MeasureBlockRows * columns);
        std::vector<std::uint32_t> flags(analysis::MeasureBlockRows);
        const logread::TScanReader reader(log);
        const double read = BestSeconds(3, [&] {
            for (std::uint64_t at = 0; at < scans; at += analysis::MeasureBlockRows) {
                const auto rows = static_cast<std::size_t>(
                    std::min<std::uint64_t>(analysis::MeasureBlockRows, scans - at));
                reader.Read(at, at + rows, channels, counts.data(), flags.data(), 1);
            }
        });
        analysis::TLogSelection selection;
        selection.End = scans;
        selection.RateHz = 62500;
        selection.UnitsPerCount = 5.0 / 32768;
        const double timing = BestSeconds(3, [&] {
            analysis::TMeasureOptions timingOnly;
            timingOnly.Spectrum = false;
            analysis::MeasureLog(log, selection, timingOnly);
        });
        const double all = BestSeconds(3, [&] { analysis::MeasureLog(log, selection); });
        std::printf("scans %llu channels %zu\n", static_cast<unsigned long long>(scans), columns);
        std::printf("read_s %.4f\n", read);
        std::printf("timing_s %.4f\n", timing);
        std::printf("measure_s %.4f\n", all);
        return 0;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "analysis_log_measure_bench: %s\n", error.what());
        return 1;
    }
}
