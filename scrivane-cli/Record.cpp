#include "Record.h"

#include "Convert.h"
#include "Progress.h"
#include "RawLog.h"

#include "run/HeadlessRun.h"
#include "run/LogThread.h"
#include "run/RunControl.h"

#include "board/Voxtrel.h"
#include "platform/callqueue.h"
#include "platform/console.h"
#include "platform/stopsignals.h"
#include "platform/sysutils.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace {

constexpr qint64 ProgressMs = 250;
// How often the wait for the output at the end looks for a stop request.
constexpr DWORD OutputPassMs = 50;

std::int64_t ParseBoard(const QString& text) {
    bool ok = false;
    const qlonglong board = text.trimmed().toLongLong(&ok, 10);
    if (!ok || board < 0) {
        throw TCliError(ExitBadInput, "--board '" + text.toStdString() +
                                          "' is not a board: give its index from the board list "
                                          "(scrivane-cli boards)");
    }
    return board;
}

double ParseSeconds(const QString& text) {
    bool ok = false;
    const double seconds = text.trimmed().toDouble(&ok);
    if (!ok || !(seconds > 0) || !std::isfinite(seconds)) {
        throw TCliError(ExitBadInput, "--seconds '" + text.toStdString() +
                                          "' is not a duration: give the seconds to log, above 0");
    }
    return seconds;
}

std::uint64_t ParseBuffers(const QString& text) {
    bool ok = false;
    const qulonglong buffers = text.trimmed().toULongLong(&ok, 10);
    if (!ok || buffers == 0) {
        throw TCliError(ExitBadInput, "--buffers '" + text.toStdString() +
                                          "' is not a buffer count: give the buffers to log, 1 "
                                          "or more");
    }
    return buffers;
}

// Makes the folder the current one, once it is known that a file can be made
// in it.
void EnterFolder(const QString& folder) {
    if (folder.isEmpty()) {
        return;
    }
    if (!QFileInfo(folder).isDir()) {
        throw TCliError(ExitBadInput, "cannot log into " + Quoted(folder) + ": no such folder");
    }
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".scrivane-cli-XXXXXX")));
    if (!probe.open()) {
        throw TCliError(ExitBadInput, "cannot log into " + Quoted(folder) +
                                          ": no file can be made there (" +
                                          probe.errorString().toStdString() + ")");
    }
    probe.close();
    probe.remove();
    if (!QDir::setCurrent(folder)) {
        throw TCliError(ExitBadInput, "cannot log into " + Quoted(folder));
    }
}

std::string Clock(qint64 ms) {
    const qint64 seconds = ms / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, seconds / 60 % 60,
                  seconds % 60);
    return text;
}

// One run, from its start to its end, shown as the logger's memo shows it:
// the run goes on a thread of its own (THeadlessRun), and what the run says
// is written by threads of their own too (rtl::TTextQueue), so that neither
// the run's end nor a stop ever waits on standard error or output (a paused
// terminal, a pipe nobody reads).
class TRecorder : public QObject {
public:
    TRecorder(std::FILE* out, std::FILE* err, bool progress)
        : FOut(out), FErr(err), FProgress(progress), FRun([this] {
              // From the run's thread: the news is shown on this one.
              FCalls.Post([this] { ShowNews(); });
          }) {}

    // The user asks to stop (Ctrl+C, SIGTERM, SIGHUP): the run stops as Stop
    // stops it, and once it has ended, output that a stream holds up is
    // not waited for any more.
    void RequestStop() {
        FStopRequested = true;
        FRun.Stop();
    }

    TExitCode Run(const THeadlessSettings& settings, TStopSignals& stopRequests) {
        bool started = false;
        // The run's threads (and the board's) and the output's never take
        // the signals.
        stopRequests.WithSignalsBlocked([&] {
            FOutput = std::make_unique<rtl::TTextQueue>(std::vector<std::FILE*>{FOut, FErr});
            started = FRun.Start(settings);
        });
        ShowNews();
        if (!started) {
            return Finish(ExitFailure, "the run could not start (see the line above)");
        }
        FBufferSize = FRun.BufferSize();
        FClock.start();
        // Nothing else wakes this thread while the run goes on, unless a
        // progress line is drawn.
        QTimer tick;
        if (FProgress) {
            QObject::connect(&tick, &QTimer::timeout, this, [this] { DrawProgress(); });
            tick.start(static_cast<int>(ProgressMs));
            DrawProgress();
        }
        if (!FRun.Ended()) {
            FLoop.exec(); // until ShowNews sees the end
        }
        tick.stop();
        ShowNews();

        const THeadlessEnd end = FRun.End();
        switch (end.Kind) {
        case THeadlessEndKind::Stopped:
            return Finish(ExitDone, {});
        case THeadlessEndKind::BacklogHalt:
            return Finish(ExitBacklogHalt, "halted: the log writer fell " +
                                               std::to_string(LogBacklogLimit) + " buffers behind");
        case THeadlessEndKind::StopFailed:
            return Finish(ExitFailure, "DMA could not be stopped (see the line above)");
        default:
            return Finish(ExitFailure,
                          "the run ended by a board or file failure (see the lines above)");
        }
    }

private:
    // The run's lines not shown yet; at its end, the end of the wait.
    void ShowNews() {
        for (const std::string& line : FRun.Lines(FShown)) {
            ++FShown;
            ClearProgress();
            FOutput->Write(FErr, line + "\n");
        }
        if (FRun.Ended() && FLoop.isRunning()) {
            FLoop.exit(0);
        }
    }

    void ClearProgress() {
        if (FProgressDrawn) {
            FOutput->Write(FErr, ClearedStatusLineText());
            FProgressDrawn = false;
        }
    }

    void DrawProgress() {
        if (FStopRequested || FRun.Ended()) {
            return;
        }
        const TRunTotals totals = FRun.Totals();
        const std::uint64_t samples = totals.BuffersWritten * (FBufferSize / 4);
        char text[160];
        std::snprintf(text, sizeof text, "record %s  %llu samples  %.1f MB written  backlog %lld",
                      Clock(FClock.elapsed()).c_str(), static_cast<unsigned long long>(samples),
                      static_cast<double>(totals.BytesWritten) / 1e6,
                      static_cast<long long>(FRun.TakeBacklog()));
        // A newer one replaces it if the terminal has not taken it yet.
        FOutput->Write(FErr, StatusLineText(text), true);
        FProgressDrawn = true;
    }

    // Says where the log is (whenever there is one) and how the run ended,
    // then waits for the output; returns code. Standard output may have
    // gone (a closed terminal or pipe): then the summary is lost, not the
    // run's end.
    TExitCode Finish(TExitCode code, const std::string& why) {
        ClearProgress();
        const std::string log = FRun.LogPath();
        if (!log.empty()) {
            const TRunTotals totals = FRun.Totals();
            FOutput->Write(FOut, Quoted(QString::fromStdString(log)) + ": " +
                                     std::to_string(totals.BuffersWritten) + " buffers of " +
                                     std::to_string(FBufferSize) + " bytes, " +
                                     std::to_string(totals.BuffersWritten * (FBufferSize / 4)) +
                                     " sample words\n");
        }
        if (code != ExitDone) {
            FOutput->Write(FErr, "scrivane-cli record: " + why + "\n");
        }
        // The run has ended: what is left to write is written as the streams
        // take it (a paused terminal, a pipe not read yet), unless the user
        // asks to stop (or has asked, to stop the run): then what a stream
        // holds up is dropped.
        while (!FOutput->WaitWritten(OutputPassMs)) {
            QCoreApplication::processEvents();
            if (FStopRequested) {
                break;
            }
        }
        return code;
    }

    std::FILE* FOut;
    std::FILE* FErr;
    const bool FProgress;
    std::unique_ptr<rtl::TTextQueue> FOutput;
    // The run's news, handed to this thread.
    TCallQueue FCalls;
    // Ends before anything above goes: its news comes to this object.
    THeadlessRun FRun;
    QEventLoop FLoop;
    QElapsedTimer FClock;
    std::size_t FShown = 0;
    bool FStopRequested = false;
    bool FProgressDrawn = false;
    std::uint32_t FBufferSize = 0;
};

} // namespace

TExitCode RecordLog(const TRecordOptions& options, std::FILE* out, std::FILE* err) {
    // Before anything else: a stop asked from the first moment on is the
    // run's (one asked before the run has started stops it as soon as it
    // has), never the end of the program with no line and no log.
    TRecorder* recorder = nullptr;
    TStopSignals stopRequests([&recorder](TStopSignals::TRequest) {
        if (recorder != nullptr) {
            recorder->RequestStop();
        }
    });

    // The companion's own settings first: nothing has touched the board yet.
    const std::uint8_t format = ParseLogFormat(options.Format);
    const std::int64_t board = ParseBoard(options.Board);
    const std::int64_t boards =
        std::max<std::int64_t>(BRD_GetHighestBoardIndex() + std::int64_t{1}, 0);
    if (board >= boards) {
        throw TCliError(ExitBadInput, "No board " + std::to_string(board) + " (the list has " +
                                          std::to_string(boards) + ").");
    }
    const std::uint32_t rangeCode = ParseRangeCode(options.Range);
    THeadlessSettings settings;
    if (options.Seconds) {
        settings.Seconds = ParseSeconds(*options.Seconds);
    }
    std::uint64_t limit = 0;
    if (options.Buffers) {
        limit = ParseBuffers(*options.Buffers);
    }
    EnterFolder(options.Folder);

    // Then Go's own checks, after its board reset, with its messages.
    TRun::ResetBoard(board);
    try {
        settings.Run =
            CheckedRunSettings(board, rangeCode, options.Differential,
                               options.Channels.toStdString(), options.Rate.toStdString());
    } catch (const rtl::Exception& error) {
        throw TCliError(ExitBadInput, error.what());
    }
    settings.Run.Format = format;
    settings.Run.BufferLimit = limit;

    TRecorder run(out, err, options.Progress);
    recorder = &run;
    if (stopRequests.FirstRequest()) {
        run.RequestStop(); // asked already, before the event loop could tell
    }
    const TExitCode code = run.Run(settings, stopRequests);
    recorder = nullptr;
    return code;
}
