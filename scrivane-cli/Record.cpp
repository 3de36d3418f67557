#include "Record.h"

#include "Convert.h"
#include "Progress.h"
#include "RawLog.h"

#include "LogMessages.h"
#include "LogThread.h"
#include "RunControl.h"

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

#include <atomic>
#include <cmath>
#include <memory>
#include <string>

namespace {

// The record command's own messages, posted by the run's threads beside the
// logger's two: the buffer count asked for has been logged; the log writer
// failed (its own status line says why).
constexpr UINT WM_RECORDLIMIT = WM_LOGTEXT + 1;
constexpr UINT WM_RECORDWRITEFAILED = WM_LOGTEXT + 2;


constexpr int TickMs = 50;
constexpr qint64 ProgressMs = 250;

// What the run's threads count for the progress line and the end.
struct TRecordCounters {
    std::atomic<std::uint64_t> BuffersLogged{0};
    std::atomic<std::uint64_t> BytesWritten{0};
    std::uint64_t Limit = 0; // buffers; 0 for none
    HWND Receiver = 0;
    // Set on the acquisition thread before the writer starts; read once the
    // run's threads are gone.
    std::string FileName;
};

// The logger's writer, counting what it is given and writes, and taking no
// buffer beyond the count asked for.
class TRecordLogThread : public TLogThread {
public:
    TRecordLogThread(const TLogSettings& log, std::shared_ptr<TRecordCounters> counters)
        : TLogThread(log), FCounters(std::move(counters)),
          FHeaderBytes(LogHeaderLine(log.Format).size()) {}

    void OpenFN(const std::string& Suffix) override {
        TLogThread::OpenFN(Suffix);
        FCounters->FileName = FileName();
        FCounters->BytesWritten += FileName().empty() ? 0 : FHeaderBytes;
    }
    void PutItem(TDMABuffer NewItem) override {
        const std::uint64_t limit = FCounters->Limit;
        if (limit != 0 && FCounters->BuffersLogged.load() >= limit) {
            return; // past the end asked for: dropped, and the run is stopping
        }
        TLogThread::PutItem(std::move(NewItem));
        if (++FCounters->BuffersLogged == limit) {
            PostMessageW(FCounters->Receiver, WM_RECORDLIMIT, 0, 0);
        }
    }

protected:
    void Execute() override {
        try {
            TLogThread::Execute();
        } catch (...) {
            PostMessageW(FCounters->Receiver, WM_RECORDWRITEFAILED, 0, 0);
            throw;
        }
    }
    void WriteBlock(const void* data, std::size_t size) override {
        TLogThread::WriteBlock(data, size);
        FCounters->BytesWritten += size;
    }

private:
    std::shared_ptr<TRecordCounters> FCounters;
    std::size_t FHeaderBytes;
};

class TRecordDataThread : public TDataThread {
public:
    TRecordDataThread(std::int64_t device, const TLogSettings& log,
                      std::shared_ptr<TRecordCounters> counters)
        : TDataThread(device, log), FCounters(std::move(counters)) {}

protected:
    TLogThread* CreateLogThread(const TLogSettings& log) override {
        return new TRecordLogThread(log, FCounters);
    }

private:
    std::shared_ptr<TRecordCounters> FCounters;
};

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

// One run, from its start to its end.
class TRecorder {
public:
    TRecorder(std::FILE* out, std::FILE* err, bool progress, std::uint64_t limit,
              std::optional<double> seconds)
        : FOut(out), FErr(err), FProgress(progress), FSeconds(seconds),
          FCounters(std::make_shared<TRecordCounters>()),
          FRun(FReceiver.Handle(), [this](const std::string& line) { PrintLine(line); }) {
        FCounters->Limit = limit;
        FCounters->Receiver = FReceiver.Handle();
        SetMessageDisposer(WM_LOGTEXT, DisposeLogText);
        FReceiver.SetMessageHandler(WM_LOGTEXT, [this](TMessage& message) {
            char* text = reinterpret_cast<char*>(message.LParam);
            PrintLine(text);
            rtl::StrDispose(text);
        });
        FReceiver.SetMessageHandler(WM_LOGDEPTH, [this](TMessage& message) {
            FBacklog = message.LParam;
            if (FBacklog >= LogBacklogLimit && FEnd == TEnd::Running) {
                for (const char* line : BacklogHaltLines) {
                    PrintLine(line);
                }
                RequestStop(TEnd::Backlog);
            }
        });
        FReceiver.SetMessageHandler(WM_RECORDLIMIT,
                                    [this](TMessage&) { RequestStop(TEnd::Asked); });
        FReceiver.SetMessageHandler(WM_RECORDWRITEFAILED, [this](TMessage&) {
            FWriteFailed = true;
            RequestStop(TEnd::Failure);
        });
        const std::shared_ptr<TRecordCounters> counters = FCounters;
        FRun.SetDataThreadFactory([counters](std::int64_t device, const TLogSettings& log) {
            return new TRecordDataThread(device, log, counters);
        });
    }

    TExitCode Run(const TRunSettings& settings) {
        TStopSignals stopRequests([this](TStopSignals::TRequest) { RequestStop(TEnd::Asked); });
        bool started = false;
        // The run's threads (and the board's) never take the signals.
        stopRequests.WithSignalsBlocked([&] { started = FRun.Start(settings); });
        if (!started) {
            return Finish(ExitFailure, "the run could not start (see the line above)");
        }
        FBufferSize = FRun.BufferSize();
        FClock.start();
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, [this] { Tick(); });
        tick.start(TickMs);
        const int code = FLoop.exec();
        tick.stop();
        ClearProgress();
        return static_cast<TExitCode>(code);
    }

private:
    enum class TEnd { Running, Asked, Backlog, Failure };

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

    void Tick() {
        const qint64 elapsed = FClock.elapsed();
        if (FSeconds && FEnd == TEnd::Running &&
            static_cast<double>(elapsed) >= *FSeconds * 1000.0) {
            RequestStop(TEnd::Asked);
        }
        if (FRun.ThreadDone() && FEnd == TEnd::Running) {
            RequestStop(TEnd::Failure); // the thread ended by itself
        }
        if (FProgress && FEnd == TEnd::Running &&
            (!FProgressDrawn || FSinceDrawn.elapsed() >= ProgressMs)) {
            const std::uint64_t samples = FCounters->BuffersLogged.load() * (FBufferSize / 4);
            char text[160];
            std::snprintf(text, sizeof text,
                          "record %s  %llu samples  %.1f MB written  backlog %lld",
                          Clock(elapsed).c_str(), static_cast<unsigned long long>(samples),
                          static_cast<double>(FCounters->BytesWritten.load()) / 1e6,
                          static_cast<long long>(FBacklog));
            DrawStatusLine(text);
            FProgressDrawn = true;
            FSinceDrawn.start();
        }
    }

    void RequestStop(TEnd why) {
        if (FEnd != TEnd::Running) {
            return;
        }
        FEnd = why;
        // Stop waits for the threads while it handles their messages; it
        // runs from the event loop, not inside the handler that asked.
        QTimer::singleShot(0, [this] { Stop(); });
    }

    void Stop() {
        const bool stopped = FRun.Stop([] { QCoreApplication::processEvents(); });
        TExitCode code = ExitFailure;
        std::string why = "the run ended by a board or file failure (see the lines above)";
        if (!stopped) {
            why = "DMA could not be stopped (see the line above)";
        } else if (FEnd == TEnd::Backlog) {
            code = ExitBacklogHalt;
            why = "halted: the log writer fell " + std::to_string(LogBacklogLimit) +
                  " buffers behind";
        } else if (FEnd == TEnd::Asked && !FWriteFailed &&
                   FRun.EndCode() == ERROR_OPERATION_ABORTED) {
            code = ExitDone;
        }
        FLoop.exit(Finish(code, why, stopped));
    }

    // Says where the log is and how the run ended; returns code.
    TExitCode Finish(TExitCode code, const std::string& why, bool threadsGone = true) {
        ClearProgress();
        if (threadsGone && !FCounters->FileName.empty()) {
            const std::uint64_t buffers = FCounters->BuffersLogged.load();
            // The log was created from its UTF-8 name.
            rtl::WriteText(FOut, Quoted(QDir::current().filePath(
                                     QString::fromStdString(FCounters->FileName))) +
                                     ": " + std::to_string(buffers) + " buffers of " +
                                     std::to_string(FBufferSize) + " bytes, " +
                                     std::to_string(buffers * (FBufferSize / 4)) +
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
    std::shared_ptr<TRecordCounters> FCounters;
    TMessageWindow FReceiver;
    TRun FRun;
    QEventLoop FLoop;
    QElapsedTimer FClock;
    QElapsedTimer FSinceDrawn;
    TEnd FEnd = TEnd::Running;
    bool FWriteFailed = false;
    bool FProgressDrawn = false;
    LPARAM FBacklog = 0;
    std::uint32_t FBufferSize = 0;
};

} // namespace

TExitCode RecordLog(const TRecordOptions& options, std::FILE* out, std::FILE* err) {
    // The companion's own settings first: nothing has touched the board yet.
    const std::uint8_t format = ParseLogFormat(options.Format);
    const std::int64_t board = ParseBoard(options.Board);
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

    TRecorder recorder(out, err, options.Progress, limit, seconds);
    return recorder.Run(settings);
}
