// One frame of the log viewer, 1920x1080 with 16 channels, drawn into an
// image as the window draws it, at the zooms a user goes through: the whole
// log, the middle (tens of samples a pixel; and just below the zoom from
// which the columns are cut on the log's buckets, where the most samples are
// read), about one sample a pixel, and single samples as dots. Each frame is
// one pixel further on, as while panning. The goal is 16 ms a frame (60
// frames a second), printed beside each figure. "overview drawn" also draws
// the overview strip of the whole log, as the first frame after the log
// grew; the window otherwise keeps it.
//
// Also: OpenToFirstFrame, a log opened with its index in the cache and its
// first frame drawn (the log's own, --log); FollowLatency, the time from a
// buffer written to a log to the view model showing it, with the follower
// the window uses (a log of its own in a temporary folder).
//
//   scrivaneview_frame_benchmark [--scans=N | --log=PATH] [benchmark options]
//
// Without --log, the log is held in memory with its min/max pyramid (64
// samples a bucket at the bottom, 16 buckets a bucket above), 2^20 scans by
// default. With --log, the log on the disk through its envelope index (kept
// in the user's cache folder, built at the first run).
#include "LogOpener.h"
#include "MemorySource.h"
#include "PlotRenderer.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace logview;

constexpr int Lanes = 16;
constexpr double Rate = 62500;
constexpr double FrameGoalMs = 16;
const QSize FrameSize(1920, 1080);
TScan LogScans = TScan{1} << 20;
QString LogPath; // --log

// A noisy sine per channel, an invalid word every 100,000 scans.
std::unique_ptr<TMemorySource> MakeLog() {
    std::vector<int> numbers;
    for (int lane = 0; lane < Lanes; ++lane) {
        numbers.push_back(lane % 2 == 0 ? lane / 2 : 8 + lane / 2);
    }
    auto log = std::make_unique<TMemorySource>("benchmark log", Rate, 1, numbers);
    constexpr TScan Chunk = 65536;
    std::vector<TSample> samples;
    std::vector<TMarks> marks;
    std::uint32_t noise = 12345;
    for (TScan first = 0; first < LogScans; first += Chunk) {
        samples.clear();
        marks.clear();
        for (TScan scan = first; scan < std::min(first + Chunk, LogScans); ++scan) {
            for (int lane = 0; lane < Lanes; ++lane) {
                noise = noise * 1664525u + 1013904223u;
                const double wave = 12000 * std::sin(static_cast<double>(scan) * (lane + 1) * 1e-4);
                samples.push_back(
                    {static_cast<std::int16_t>(wave + static_cast<double>(noise >> 22) - 512),
                     true});
            }
            marks.push_back(scan % 100'000 == 99'999 ? mkInvalid : TMarks{0});
        }
        log->Append(samples, marks);
    }
    log->Refresh();
    return log;
}

std::unique_ptr<TViewSource> OpenBenchmarkLog() {
    if (LogPath.isEmpty()) {
        return MakeLog();
    }
    TOpenedLog opened = OpenLog(LogPath);
    if (!opened.Source) {
        std::fprintf(stderr, "scrivaneview_frame_benchmark: %s\n",
                     opened.Error.toLocal8Bit().constData());
        std::exit(2);
    }
    return std::move(opened.Source);
}

TPlotModel& Model() {
    static TPlotModel model(OpenBenchmarkLog());
    return model;
}

// Draws frames at a span (scans across the plot), from the log's middle.
void Frame(benchmark::State& state, double span, bool overviewCached) {
    TPlotModel& model = Model();
    model.SetFollowing(false);
    TPlotRenderer::Layout(FrameSize, model);
    const double middle = static_cast<double>(model.Scans()) / 2;
    model.ZoomTo(middle - span / 2, middle + span / 2);
    QImage image(FrameSize, QImage::Format_RGB32);
    TPlotRenderer renderer;
    renderer.SetCacheOverview(overviewCached);
    {
        QPainter painter(&image);
        renderer.Paint(painter, FrameSize, model); // the overview kept, fonts loaded
    }
    double direction = 1;
    for (auto _ : state) {
        model.PanPixels(direction);
        direction = -direction;
        QPainter painter(&image);
        renderer.Paint(painter, FrameSize, model);
    }
    state.counters["scans_per_pixel"] = model.ScansPerPixel();
    state.counters["goal_ms"] = FrameGoalMs;
}

void WholeLog(benchmark::State& state) {
    Frame(state, static_cast<double>(Model().Scans()), true);
}
void WholeLogOverviewDrawn(benchmark::State& state) {
    Frame(state, static_cast<double>(Model().Scans()), false);
}
void Middle(benchmark::State& state) {
    Frame(state, 40.0 * 1800, true);
}
// Just below the zoom from which columns begin and end on the source's
// buckets: the most samples read at the columns' edges.
void MiddleMostEdgeReads(benchmark::State& state) {
    Frame(state, 250.0 * 1800, true);
}
void AboutOneSamplePerPixel(benchmark::State& state) {
    Frame(state, 1.2 * 1800, true);
}
void SampleLines(benchmark::State& state) {
    Frame(state, 0.5 * 1800, true);
}
void SingleSamples(benchmark::State& state) {
    Frame(state, 60, true);
}

// The log opened with its index cached, to its first frame drawn.
void OpenToFirstFrame(benchmark::State& state) {
    if (LogPath.isEmpty()) {
        state.SkipWithError("needs --log");
        return;
    }
    (void)Model(); // the index built and cached
    QImage image(FrameSize, QImage::Format_RGB32);
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        TPlotModel model(OpenBenchmarkLog());
        TPlotRenderer renderer;
        QPainter painter(&image);
        renderer.Paint(painter, FrameSize, model);
        painter.end();
        state.SetIterationTime(static_cast<double>(clock.nsecsElapsed()) * 1e-9);
    }
}

// Waits in the event loop for ms (events are handled meanwhile).
void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// A buffer of the logger's (30720 bytes, 16 channels) written to a log the
// window follows, to the view model showing it: as the window takes it, the
// follower's report posted to the event loop, where the model looks.
void FollowLatency(benchmark::State& state) {
    QTemporaryDir folder;
    const QString path = folder.filePath("20261216_030502 62500 Hz @ 1 Raw.bin");
    constexpr int BufferScans = 480;
    std::uint32_t scan = 0;
    const auto append = [&] {
        QByteArray bytes;
        for (int s = 0; s < BufferScans; ++s, ++scan) {
            for (std::uint32_t place = 0; place < Lanes; ++place) {
                const std::uint32_t word = (place / 2) << 20 | 1u << 16 | (scan & 0x7FFFu);
                const char le[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                                    static_cast<char>(word >> 16), static_cast<char>(word >> 24)};
                bytes.append(le, 4);
            }
        }
        QFile file(path);
        if (!file.open(QIODevice::Append) || file.write(bytes) != bytes.size()) {
            std::fprintf(stderr, "scrivaneview_frame_benchmark: cannot write %s\n",
                         path.toLocal8Bit().constData());
            std::exit(1);
        }
    };
    append();
    TOpenOptions options;
    options.Build = false;
    options.Index.CacheFolder = folder.filePath("cache");
    TOpenedLog opened = OpenLog(path, {}, options);
    if (!opened.Source) {
        state.SkipWithError(opened.Error.toStdString().c_str());
        return;
    }
    TIndexSource* source = opened.Source.get();
    TPlotModel model(std::move(opened.Source));
    source->Follow(100, [&model] {
        QMetaObject::invokeMethod(
            qApp, [&model] { model.Poll(); }, Qt::QueuedConnection);
    });
    const auto shown = [&] {
        while (model.Scans() < static_cast<TScan>(scan)) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
    };
    shown();
    double longest = 0;
    int phase = 0;
    for (auto _ : state) {
        Wait(phase = (phase + 37) % 100); // at every phase of the follower's looks
        QElapsedTimer clock;
        clock.start();
        append();
        shown();
        const double seconds = static_cast<double>(clock.nsecsElapsed()) * 1e-9;
        longest = std::max(longest, seconds * 1000);
        state.SetIterationTime(seconds);
    }
    state.counters["longest_ms"] = longest;
    state.counters["goal_ms"] = 250;
}

BENCHMARK(OpenToFirstFrame)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(FollowLatency)->UseManualTime()->Iterations(30)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeLog)->Unit(benchmark::kMillisecond);
BENCHMARK(WholeLogOverviewDrawn)->Unit(benchmark::kMillisecond);
BENCHMARK(Middle)->Unit(benchmark::kMillisecond);
BENCHMARK(MiddleMostEdgeReads)->Unit(benchmark::kMillisecond);
BENCHMARK(AboutOneSamplePerPixel)->Unit(benchmark::kMillisecond);
BENCHMARK(SampleLines)->Unit(benchmark::kMillisecond);
BENCHMARK(SingleSamples)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    for (int index = 1; index < argc;) {
        if (std::strncmp(argv[index], "--scans=", 8) == 0) {
            LogScans = std::max<TScan>(std::atoll(argv[index] + 8), 1024);
        } else if (std::strncmp(argv[index], "--log=", 6) == 0) {
            LogPath = QString::fromLocal8Bit(argv[index] + 6);
        } else {
            ++index;
            continue;
        }
        for (int rest = index; rest + 1 < argc; ++rest) {
            argv[rest] = argv[rest + 1];
        }
        --argc;
    }
    QGuiApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
