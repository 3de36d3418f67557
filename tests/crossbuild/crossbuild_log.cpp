// Logs fixed runs of the simulated board's pattern source in every log
// format and writes what came out under fixed names to a folder, so that
// the files of two builds of the logger (64-bit and 32-bit) can be compared
// byte for byte.
//
//   crossbuild_log <folder>
//
// The board runs in stepped mode: the tool completes a fixed number of
// transfers itself, each with a whole buffer of the words the board would
// convert next, and lets the acquisition thread take each one before it
// completes the next, so every run logs the same buffers.
//
// Files written:
//   raw.bin, all.csv        Go and Stop on the window (its two formats)
//   raw-sine.bin            the same in raw, of the board's default signals
//   single.csv, clearall.txt the run object driven directly, with no window
//   memo-*.txt              the window's status lines of a run
//   calls-*.txt             the board calls of the window's thread, with results
// "noboard" is Go with an empty board list (board index -1).
//
// Exits 1 when a run did not log what it should (wrong size, no file).
#include "DataThread.h"
#include "LogMessages.h"
#include "MainUnit.h"
#include "RunControl.h"
#include "formats/LogFormats.h"

#include "board/Voxtrel.h"
#include "platform/forms.h"
#include "platform/messages.h"
#include "platform/sysutils.h"
#include "simboard/SimTesting.h"
#include "simboard/VoxtrelSim.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Buffers each run logs.
constexpr std::uint32_t Buffers = 6;
// The byte size of the buffers Go asks the board for.
constexpr std::uint32_t ExpectedBufferBytes = board::DmaBufferRequest << board::DmaBufferUnitShift;
constexpr DWORD WaitMs = 30000;

int Failures = 0;

void Fail(const std::string& text) {
    std::fprintf(stderr, "crossbuild_log: %s\n", text.c_str());
    ++Failures;
}

// Board 0 streams the pattern on every channel (or, with defaultSignals, its
// default sine signals), with an invalid word now and then, in stepped mode;
// noBoard: the library reports no board at all.
void PrepareBoard(bool noBoard, bool defaultSignals = false) {
    VoxtrelSim_Reset();
    if (!defaultSignals) {
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    }
    VoxtrelSim_SetInvalidWords(0, 997, 5);
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
    if (noBoard) {
        VoxtrelSim_SetBoardCount(0);
    }
}

// Completes the run's transfers one by one; each time the acquisition
// thread has taken the buffer and queued the transfer again (four in flight)
// before the next completes, so none is still unread when the run stops.
bool CompleteBuffers() {
    for (std::uint32_t n = 0; n < Buffers; ++n) {
        if (VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs) != 1) {
            Fail("the acquisition thread did not queue its transfers");
            return false;
        }
        if (VoxtrelSim_CompleteNextGenerated(0, 0) != 0) {
            Fail("no transfer to complete");
            return false;
        }
    }
    if (VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs) != 1) {
        Fail("the acquisition thread did not take the last buffer");
        return false;
    }
    return true;
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size()) {
        Fail("cannot write " + path.toStdString());
        return false;
    }
    return true;
}

// Moves the one log file of the run's folder to the output under a fixed
// name, after checking its size (raw: every buffer whole; text: not empty,
// lines ended by CR LF).
void KeepLog(const QDir& work, const QDir& out, const QString& name, std::uint8_t format) {
    const QStringList files = work.entryList(QDir::Files);
    if (files.size() != 1) {
        Fail(name.toStdString() + ": " + std::to_string(files.size()) + " log files");
        return;
    }
    QFile file(work.filePath(files[0]));
    if (!file.open(QIODevice::ReadOnly)) {
        Fail("cannot read " + files[0].toStdString());
        return;
    }
    const QByteArray bytes = file.readAll();
    if (format == lfRaw) {
        if (bytes.size() != static_cast<qsizetype>(Buffers * ExpectedBufferBytes)) {
            Fail(name.toStdString() + ": " + std::to_string(bytes.size()) + " bytes, expected " +
                 std::to_string(Buffers * ExpectedBufferBytes));
        }
    } else if (bytes.size() <= static_cast<qsizetype>(LogHeaderLine(format).size()) ||
               !bytes.endsWith("\r\n")) {
        Fail(name.toStdString() + ": no lines");
    }
    WriteFile(out.filePath(name), bytes);
    std::printf("%s: %lld bytes (%s)\n", name.toUtf8().constData(),
                static_cast<long long>(bytes.size()), files[0].toUtf8().constData());
}

// The board calls this thread made, as text with their results.
QByteArray CallsOfThisThread() {
    QByteArray text;
    voxtrelsim::ForEachCall(
        {.ThreadId = GetCurrentThreadId()}, [&text](std::uint32_t n, const VoxtrelSimCall& call) {
            text += voxtrelsim::CallText(n);
            text += " -> " + QByteArray::number(call.Result, 16).toUpper() + "\n";
        });
    return text;
}

// One run through the window: Go with the given log format, the buffers,
// Stop.
void WindowRun(const QDir& out, int formatIndex, const QString& tag, bool noBoard,
               bool defaultSignals = false) {
    PrepareBoard(noBoard, defaultSignals);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    {
        TMainForm form;
        form.LogFormatRadios->SetItemIndex(formatIndex);
        form.GoButton->click();
        // Without a board Go ends at its first DMA stop, which fails.
        if (!noBoard) {
            if (form.StopButton->isEnabled()) {
                CompleteBuffers();
                form.StopButton->click();
            } else {
                Fail(tag.toStdString() + ": Go did not start a run");
            }
        }
        WriteFile(out.filePath("memo-" + tag + ".txt"), form.LogMemo->toPlainText().toUtf8());
        WriteFile(out.filePath("calls-" + tag + ".txt"), CallsOfThisThread());
    }
    const std::uint8_t format = formatIndex == 0 ? lfRaw : lfAllCSV;
    if (noBoard) {
        if (!QDir(work.path()).entryList(QDir::Files).isEmpty()) {
            Fail("a run without a board wrote a log");
        }
    } else {
        KeepLog(QDir(work.path()), out, tag + (format == lfRaw ? ".bin" : ".csv"), format);
    }
    QDir::setCurrent(out.path());
}

// A receiver that takes the threads' status lines and depths and shows none.
class TStatusSink : public TMessageWindow {
public:
    TStatusSink() {
        SetMessageHandler(WM_LOGDEPTH, [](TMessage&) {});
        SetMessageHandler(WM_LOGTEXT, [](TMessage& message) {
            auto* text = reinterpret_cast<char*>(message.LParam);
            std::printf("  status: %s\n", text);
            rtl::StrDispose(text);
        });
    }
};

// One run of a format the window does not offer, through the run object
// alone, as a program without a window runs it.
void RunObjectRun(const QDir& out, std::uint8_t format, const QString& name) {
    PrepareBoard(false);
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    {
        TStatusSink sink;
        TRun run(sink.Handle(),
                 [](const std::string& line) { std::printf("  run: %s\n", line.c_str()); });
        TRunSettings settings;
        settings.DeviceIndex = 0;
        settings.Format = format;
        if (run.Start(settings)) {
            CompleteBuffers();
            run.Stop([] { QCoreApplication::processEvents(); });
        } else {
            Fail(name.toStdString() + ": the run did not start");
        }
    } // a thread still there is ended, and its writer writes every buffer
    KeepLog(QDir(work.path()), out, name, format);
    QDir::setCurrent(out.path());
}

} // namespace

int main(int argc, char** argv) {
    // Headless where the window's messages are Qt's events; on Windows they
    // are the system's, for a real window on a display.
#ifndef _WIN32
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
#endif
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: crossbuild_log <folder>\n");
        return 2;
    }
    // The full path, drive and all: the runs change the current folder (on
    // Windows maybe to another drive, where "/x" would be another folder).
    const QString outPath = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(outPath)) {
        std::fprintf(stderr, "crossbuild_log: cannot make %s\n", argv[1]);
        return 2;
    }
    const QDir out(QDir(outPath).canonicalPath());
    // The separator stays '.': the files must not depend on the locale.
    WindowRun(out, 0, "raw", false);
    WindowRun(out, 1, "all", false);
    WindowRun(out, 0, "noboard", true);
    WindowRun(out, 0, "raw-sine", false, true);
    RunObjectRun(out, lfSingleCSV, "single.csv");
    RunObjectRun(out, lfClearAll, "clearall.txt");
    VoxtrelSim_Reset();
    if (Failures != 0) {
        std::fprintf(stderr, "crossbuild_log: %d failures\n", Failures);
        return 1;
    }
    return 0;
}
