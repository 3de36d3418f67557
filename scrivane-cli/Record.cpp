#include "Record.h"

#include "Convert.h"
#include "Progress.h"
#include "RawLog.h"

#include "run/LogMessages.h"
#include "run/RunControl.h"

#include "board/Voxtrel.h"
#include "platform/console.h"
#include "platform/messages.h"
#include "platform/stopsignals.h"
#include "platform/sysutils.h"
#include "platform/winuser.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <string>

namespace {

constexpr qint64 ProgressMs = 250;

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

// One run, from its start to its end: the run's observer, which shows its
// lines and numbers and stops it when it must.
class TRecorder : private TRunObserver {
public:
    TRecorder(std::FILE* out, std::FILE* err, bool progress, std::optional<double> seconds)
        : FOut(out), FErr(err), FProgress(progress), FSeconds(seconds),
          FRun(FReceiver.Handle(), *this) {
        SetMessageDisposer(WM_LOGTEXT, DisposeLogText);
        for (const UINT message : TRun::RunMessages) {
            FReceiver.SetMessageHandler(message, [this](TMessage& Message) {
                FRun.HandleMessage(Message.Msg, Message.WParam, Message.LParam);
            });
        }
    }

    TExitCode Run(const TRunSettings& settings) {
        TStopSignals stopRequests([this](TStopSignals::TRequest) { RequestStop(); });
        bool started = false;
        // The run's threads (and the board's) never take the signals.
        stopRequests.WithSignalsBlocked([&] { started = FRun.Start(settings); });
        if (!started) {
            return Finish(ExitFailure, "the run could not start (see the line above)");
        }
        FBufferSize = FRun.BufferSize();
        FClock.start();
        QTimer end;
        if (FSeconds) {
            end.setSingleShot(true);
            QObject::connect(&end, &QTimer::timeout, [this] { RequestStop(); });
            end.start(static_cast<int>(std::min(*FSeconds * 1000.0, 2147483647.0)));
        }
        // Nothing else wakes this thread while the run goes on, unless a
        // progress line is drawn.
        QTimer tick;
        if (FProgress) {
            QObject::connect(&tick, &QTimer::timeout, [this] { DrawProgress(); });
            tick.start(static_cast<int>(ProgressMs));
            DrawProgress();
        }
        const int code = FLoop.exec();
        tick.stop();
        ClearProgress();
        return static_cast<TExitCode>(code);
    }

private:
    void RunLine(const std::string& line) override { PrintLine(line); }
    void RunMustStop() override { RequestStop(); }
    void RunThreadEnded() override { RequestStop(); }

    void PrintLine(const std::string& line) {
        ClearProgress();
        rtl::WriteText(FErr, line + "\n");
    }

    void ClearProgress() {
        if (FProgressDrawn) {
            ClearStatusLine();
            FProgressDrawn = false;
        }
    }

    void DrawProgress() {
        if (FStopRequested) {
            return;
        }
        const TRunTotals totals = FRun.Totals();
        const std::uint64_t samples = totals.BuffersWritten * (FBufferSize / 4);
        char text[160];
        std::snprintf(text, sizeof text, "record %s  %llu samples  %.1f MB written  backlog %lld",
                      Clock(FClock.elapsed()).c_str(), static_cast<unsigned long long>(samples),
                      static_cast<double>(totals.BytesWritten) / 1e6,
                      static_cast<long long>(FRun.TakeBacklog()));
        DrawStatusLine(text);
        FProgressDrawn = true;
    }

    void RequestStop() {
        if (FStopRequested) {
            return;
        }
        FStopRequested = true;
        // Stop waits for the threads while it handles their messages; it
        // runs from the event loop, not inside the handler that asked.
        QTimer::singleShot(0, [this] { Stop(); });
    }

    void Stop() {
        const auto pump = [] { QCoreApplication::processEvents(); };
        const bool stopped = FRun.Stop(pump);
        if (!stopped) {
            // DMA could not be stopped: the thread is ended all the same
            // (its every wait is bounded), so the log is whole and is named.
            FRun.EndThread(pump);
        }
        TExitCode code = ExitFailure;
        std::string why = "the run ended by a board or file failure (see the lines above)";
        if (!stopped) {
            why = "DMA could not be stopped (see the line above)";
        } else if (FRun.End().Kind == TRunEndKind::Stopped) {
            code = ExitDone;
        } else if (FRun.End().Kind == TRunEndKind::BacklogHalt) {
            code = ExitBacklogHalt;
            why = "halted: the log writer fell " + std::to_string(LogBacklogLimit) +
                  " buffers behind";
        }
        FLoop.exit(Finish(code, why));
    }

    // Says where the log is (whenever there is one) and how the run ended;
    // returns code. Standard output may have gone (a closed terminal or
    // pipe): then the summary is lost, not the run's end.
    TExitCode Finish(TExitCode code, const std::string& why) {
        ClearProgress();
        const TRunTotals totals = FRun.Totals();
        if (!totals.FileName.empty()) {
            // The log was created from its UTF-8 name.
            rtl::WriteText(
                FOut, Quoted(QDir::current().filePath(QString::fromStdString(totals.FileName))) +
                          ": " + std::to_string(totals.BuffersWritten) + " buffers of " +
                          std::to_string(FBufferSize) + " bytes, " +
                          std::to_string(totals.BuffersWritten * (FBufferSize / 4)) +
                          " sample words\n");
        }
        if (code != ExitDone) {
            rtl::WriteText(FErr, "scrivane-cli record: " + why + "\n");
        }
        return code;
    }

    std::FILE* FOut;
    std::FILE* FErr;
    const bool FProgress;
    const std::optional<double> FSeconds;
    TMessageWindow FReceiver;
    TRun FRun;
    QEventLoop FLoop;
    QElapsedTimer FClock;
    bool FStopRequested = false;
    bool FProgressDrawn = false;
    std::uint32_t FBufferSize = 0;
};

} // namespace

TExitCode RecordLog(const TRecordOptions& options, std::FILE* out, std::FILE* err) {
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
    std::optional<double> seconds;
    if (options.Seconds) {
        seconds = ParseSeconds(*options.Seconds);
    }
    std::uint64_t limit = 0;
    if (options.Buffers) {
        limit = ParseBuffers(*options.Buffers);
    }
    EnterFolder(options.Folder);

    // Then Go's own checks, after its board reset, with its messages.
    TRun::ResetBoard(board);
    TRunSettings settings;
    try {
        settings = CheckedRunSettings(board, rangeCode, options.Differential,
                                      options.Channels.toStdString(), options.Rate.toStdString());
    } catch (const rtl::Exception& error) {
        throw TCliError(ExitBadInput, error.what());
    }
    settings.Format = format;
    settings.BufferLimit = limit;

    TRecorder recorder(out, err, options.Progress, seconds);
    return recorder.Run(settings);
}
