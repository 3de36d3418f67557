// Figures of the logger on the simulated board, printed in one run:
//
// 1. Plain sequential file writes of DMA-sized blocks to the log folder.
// 2. The highest sustained raw logging rate: runs of the acquisition and
//    writer threads at doubling rates (16 channels, pattern source) until the
//    backlog reaches the window's halt at 256 buffers or the board overruns.
//    Also a run on an unpaced board (transfers filled as soon as queued),
//    which shows how fast the threads drain when the board never waits.
// 3. The CPU time per second of wall time of a run at the default settings
//    (62500 Hz, 16 channels, raw and All-channel CSV): of the whole process,
//    and by thread, so that the program's own threads (acquisition and log
//    writer) show apart from the simulated board's DMA engine.
// 4. The same runs through the logger's window (Go, the run, Stop), which
//    adds the window's own thread: what it costs to show the run.
//
//   scrivane_benchmark [folder] [seconds] [cpu]
//
// With "cpu", only the CPU figures (3 and 4).
#include "MainUnit.h"
#include "run/DataThread.h"
#include "run/LogMessages.h"
#include "run/RunControl.h"

#include "formats/LogFormats.h"

#include "board/DmaControl.h"
#include "platform/filestream.h"
#include "platform/forms.h"
#include "platform/sysutils.h"
#include "simboard/VoxtrelSim.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr std::uint32_t BufferBytes = 0xF00 * 8;

double Now() {
    LARGE_INTEGER count{};
    LARGE_INTEGER frequency{};
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The threads' names as the program and the simulated board give them.
const char* const AcquisitionThread = "Acquisition";
const char* const WriterThread = "Log writer";
const char* const EngineThread = "DMA engine";
// The process's first thread, which runs the window.
const char* const MainThread = "main";

// CPU seconds of each live thread of the process by its id, with its name
// (the kernel's scheduler statistics: nanoseconds on a CPU).
struct ThreadCpu {
    std::string name;
    double seconds = 0;
};
std::map<std::string, ThreadCpu> ThreadCpuSeconds() {
    std::map<std::string, ThreadCpu> threads;
    const QStringList ids =
        QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& id : ids) {
        const std::string task = "/proc/self/task/" + id.toStdString();
        ThreadCpu thread;
        std::ifstream comm(task + "/comm");
        std::ifstream schedstat(task + "/schedstat");
        unsigned long long ns = 0;
        if (!std::getline(comm, thread.name) || !(schedstat >> ns)) {
            continue; // the thread ended meanwhile
        }
        if (id.toLongLong() == static_cast<long long>(getpid())) {
            thread.name = MainThread;
        }
        thread.seconds = static_cast<double>(ns) / 1e9;
        threads[id.toStdString()] = thread;
    }
    return threads;
}

// CPU seconds by thread name between two looks (a thread started in between
// counts from 0).
std::map<std::string, double> CpuByName(const std::map<std::string, ThreadCpu>& before,
                                        const std::map<std::string, ThreadCpu>& after) {
    std::map<std::string, double> byName;
    for (const auto& [id, thread] : after) {
        const auto earlier = before.find(id);
        byName[thread.name] +=
            thread.seconds - (earlier != before.end() ? earlier->second.seconds : 0.0);
    }
    return byName;
}

// Prints the threads' status lines and takes their other messages.
class TStatusWatch : public TForm {
public:
    TStatusWatch() {
        for (const UINT message : {WM_LOGHALT, WM_LOGFAILED, WM_RUNENDED}) {
            SetMessageHandler(message, [](TMessage&) {});
        }
        SetMessageHandler(WM_LOGTEXT, [](TMessage& message) {
            std::printf("  status: %s\n", reinterpret_cast<char*>(message.LParam));
            rtl::StrDispose(reinterpret_cast<char*>(message.LParam));
        });
    }
};

double PlainWriteMBps(const std::string& folder, double seconds) {
    const std::string name = folder + "/plain-write.bin";
    std::vector<char> block(BufferBytes, 'x');
    std::uint64_t bytes = 0;
    const double start = Now();
    {
        rtl::TFileStream file(name, rtl::fmCreate);
        while (Now() - start < seconds) {
            for (int n = 0; n < 64; ++n) {
                file.WriteBuffer(block.data(), block.size());
            }
            bytes += 64u * block.size();
        }
    }
    const double elapsed = Now() - start;
    QFile::remove(QString::fromStdString(name));
    return static_cast<double>(bytes) / elapsed / 1e6;
}

struct RunFigures {
    double mbPerSecond = 0;
    double cpuPerSecond = 0;
    std::map<std::string, double> cpuPerSecondByThread; // by name
    LPARAM deepest = 0;
    std::uint32_t overruns = 0;
};

// One run of the two threads for the given time, as Go and Stop drive them.
RunFigures Run(const std::string& folder, std::uint32_t dmaMode, double rate, std::uint8_t format,
               double seconds, bool pattern = false) {
    VoxtrelSim_Reset();
    VoxtrelSim_SetDmaMode(0, dmaMode);
    if (pattern) {
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    }
    TStatusWatch watch;
    const QString old = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder));

    ADC_SetRange1(0, 0, 0xFFFFFFFFu, 1);
    ADC_SetRange1(0, 1, 0xFFFFFFFFu, 1);
    ADC_SetRate(0, 0, rate);
    SendDMAControl(0, DMA_START);
    TThreadPtr<TDataThread> thread(new TDataThread(0, TLogSettings{format, BufferBytes, 1}));
    thread->hDataWnd = watch.Handle();
    thread->hStatusWnd = watch.Handle();
    thread->FNSuffix = "benchmark";
    thread->Start();
    VoxtrelSim_StartConversion(0, 16, 0);

    const double cpuStart = ProcessCpuSeconds();
    const auto threadsStart = ThreadCpuSeconds();
    const double start = Now();
    while (Now() - start < seconds) {
        QCoreApplication::processEvents();
        Sleep(5);
    }
    const double cpu = ProcessCpuSeconds() - cpuStart;
    const auto threadsEnd = ThreadCpuSeconds();
    const double elapsed = Now() - start;
    VoxtrelSimStats stats{};
    VoxtrelSim_GetStats(0, &stats);
    const std::int64_t deepest = thread->TakeBacklogPeak(); // since the start

    thread->RequestStop();
    while (!thread->bDone()) {
        QCoreApplication::processEvents();
        Sleep(1);
    }
    thread.reset();
    QCoreApplication::processEvents();

    RunFigures figures;
    for (const QFileInfo& file : QDir().entryInfoList({"*benchmark*"}, QDir::Files)) {
        figures.mbPerSecond = static_cast<double>(file.size()) / elapsed / 1e6;
        QFile::remove(file.filePath());
    }
    figures.cpuPerSecond = cpu / elapsed;
    for (const auto& [name, threadCpu] : CpuByName(threadsStart, threadsEnd)) {
        figures.cpuPerSecondByThread[name] = threadCpu / elapsed;
    }
    figures.deepest = static_cast<LPARAM>(deepest);
    figures.overruns = stats.Overruns;
    QDir::setCurrent(old);
    return figures;
}

// Lets the window's event loop run for the given time, as the program's own
// loop would: asleep until something arrives.
void RunEventLoop(double seconds) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
}

// One run through the logger's window at its defaults but the format:
// Go, a second to settle, the measured time, Stop.
RunFigures WindowRun(const std::string& folder, int formatItem, double seconds) {
    VoxtrelSim_Reset();
    const QString old = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(folder));
    RunFigures figures;
    {
        TMainForm form;
        form.show();
        form.LogFormatRadios->SetItemIndex(formatItem);
        form.GoButton->click();
        RunEventLoop(1.0);
        const auto threadsStart = ThreadCpuSeconds();
        const double start = Now();
        RunEventLoop(seconds);
        const auto threadsEnd = ThreadCpuSeconds();
        const double elapsed = Now() - start;
        form.StopButton->click();
        for (const auto& [name, threadCpu] : CpuByName(threadsStart, threadsEnd)) {
            figures.cpuPerSecondByThread[name] = threadCpu / elapsed;
        }
    }
    for (const QFileInfo& file : QDir().entryInfoList({"*Hz @*"}, QDir::Files)) {
        QFile::remove(file.filePath());
    }
    QDir::setCurrent(old);
    return figures;
}

} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    const std::string folder = argc > 1 ? argv[1] : QDir::currentPath().toStdString();
    const double seconds = argc > 2 ? std::stod(argv[2]) : 5.0;
    // "cpu" as a third argument: only the CPU figures of the default runs.
    const bool cpuOnly = argc > 3 && std::string(argv[3]) == "cpu";
    std::printf("Logger figures, folder %s, %.0f s per measurement\n\n", folder.c_str(), seconds);

    if (!cpuOnly) {
        const double plain = PlainWriteMBps(folder, seconds);
        std::printf("Plain sequential writes of %u-byte blocks: %8.1f MB/s\n", BufferBytes, plain);

        // Doubling rates until one falls behind, then halving the step between
        // the last rate kept up with and the first that was not.
        double sustained = 0;
        double kept = 0;
        double failed = 0;
        const auto tryRate = [&](double rate) {
            const RunFigures run =
                Run(folder, VOXTREL_SIM_DMA_REALTIME, rate, lfRaw, seconds, true);
            const bool ok = run.deepest < 256 && run.overruns == 0;
            std::printf("  %8.0f Hz x 16: %7.1f MB/s, deepest backlog %4ld, overruns %u: %s\n",
                        rate, run.mbPerSecond, static_cast<long>(run.deepest), run.overruns,
                        ok ? "kept up" : "fell behind");
            if (ok && rate > kept) {
                kept = rate;
                sustained = run.mbPerSecond;
            }
            return ok;
        };
        for (double rate = 62500; rate <= 10e6; rate *= 2) {
            if (!tryRate(rate)) {
                failed = rate;
                break;
            }
        }
        for (int step = 0; step < 3 && failed > 0; ++step) {
            const double rate = (kept + failed) / 2;
            if (!tryRate(rate)) {
                failed = rate;
            }
        }
        std::printf("Highest sustained raw logging rate:      %8.1f MB/s = %.1f M samples/s\n",
                    sustained, sustained / 4);
        std::printf("Ratio of sustained logging to plain writes: %5.2f\n", sustained / plain);
        const RunFigures unpaced =
            Run(folder, VOXTREL_SIM_DMA_UNPACED, 62500, lfRaw, seconds, true);
        std::printf("Raw logging on an unpaced board:         %8.1f MB/s, deepest backlog %ld\n\n",
                    unpaced.mbPerSecond, static_cast<long>(unpaced.deepest));
    }

    const struct {
        const char* what;
        std::uint8_t format;
        bool pattern;
    } defaults[] = {
        {"raw, default signals (sine)", lfRaw, false},
        {"raw, pattern source", lfRaw, true},
        {"All-channel CSV, default signals", lfAllCSV, false},
    };
    for (const auto& run : defaults) {
        const RunFigures figures =
            Run(folder, VOXTREL_SIM_DMA_REALTIME, 62500, run.format, seconds, run.pattern);
        std::printf("Default run (62500 Hz, 16 channels), %-34s CPU %.3f s per s (%.1f%% of one "
                    "core), %.2f MB/s, deepest backlog %ld\n",
                    (std::string(run.what) + ":").c_str(), figures.cpuPerSecond,
                    100 * figures.cpuPerSecond, figures.mbPerSecond,
                    static_cast<long>(figures.deepest));
        std::map<std::string, double> byThread = figures.cpuPerSecondByThread;
        const auto take = [&byThread](const char* name) {
            const double share = byThread[name];
            byThread.erase(name);
            return 100 * share;
        };
        const double acquisition = take(AcquisitionThread);
        const double writer = take(WriterThread);
        const double engine = take(EngineThread);
        double others = 0;
        for (const auto& [name, share] : byThread) {
            others += 100 * share;
        }
        std::printf("    by thread, %% of one core: program %.1f (acquisition %.1f, log writer "
                    "%.1f), simulated board's DMA engine %.1f, others %.1f\n",
                    acquisition + writer, acquisition, writer, engine, others);
    }
    std::printf("\n");
    for (const int item : {0, 1}) {
        const RunFigures figures = WindowRun(folder, item, seconds);
        std::map<std::string, double> byThread = figures.cpuPerSecondByThread;
        const auto take = [&byThread](const char* name) {
            const double share = byThread[name];
            byThread.erase(name);
            return 100 * share;
        };
        const double window = take(MainThread);
        const double acquisition = take(AcquisitionThread);
        const double writer = take(WriterThread);
        const double engine = take(EngineThread);
        double others = 0;
        for (const auto& [name, share] : byThread) {
            others += 100 * share;
        }
        std::printf("Window run (62500 Hz, 16 channels), %-16s %% of one core: window's thread "
                    "%.1f, acquisition %.1f, log writer %.1f, program in all %.1f; simulated "
                    "board's DMA engine %.1f, others %.1f\n",
                    item == 0 ? "raw:" : "All-channel CSV:", window, acquisition, writer,
                    window + acquisition + writer, engine, others);
    }
    std::printf("(Thread CPU from /proc/self/task/*/schedstat, in nanoseconds.)\n");
    return 0;
}
