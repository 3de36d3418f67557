// Logs fixed runs of the simulated board in every log format and writes
// what came out under fixed names to a folder, so that the files of two
// builds of the logger (64-bit and 32-bit, or Linux and Windows) can be
// compared byte for byte. The runs are the stepped ones of SteppedRuns.h.
//
//   crossbuild_log <folder>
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
#include "MainUnit.h"
#include "SteppedRuns.h"
#include "run/LogMessages.h"
#include "run/RunControl.h"

#include "platform/forms.h"
#include "platform/messages.h"
#include "platform/sysutils.h"
#include "simboard/SimTesting.h"

#include <QApplication>
#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>

namespace {

using namespace crossbuild;

fs::path PathOf(const QString& path) {
    return fs::path(path.toStdU16String());
}

// The board calls this thread made, as text with their results.
std::string CallsOfThisThread() {
    std::string text;
    voxtrelsim::ForEachCall(
        {.ThreadId = GetCurrentThreadId()}, [&text](std::uint32_t n, const VoxtrelSimCall& call) {
            text += voxtrelsim::CallText(n);
            text += " -> " + QByteArray::number(call.Result, 16).toUpper().toStdString() + "\n";
        });
    return text;
}

// One run through the window: Go with the given log format, the buffers,
// Stop.
void WindowRun(const fs::path& out, int formatIndex, const std::string& tag, bool noBoard,
               TSignals source = TSignals::Pattern) {
    PrepareBoard(source, noBoard);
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
                Fail(tag + ": Go did not start a run");
            }
        }
        WriteFile(out / ("memo-" + tag + ".txt"), form.LogMemo->toPlainText().toStdString());
        WriteFile(out / ("calls-" + tag + ".txt"), CallsOfThisThread());
    }
    const std::uint8_t format = formatIndex == 0 ? lfRaw : lfAllCSV;
    if (noBoard) {
        if (!FilesIn(PathOf(work.path())).empty()) {
            Fail("a run without a board wrote a log");
        }
    } else {
        KeepLog(PathOf(work.path()), out, tag + (format == lfRaw ? ".bin" : ".csv"), format);
    }
    fs::current_path(out);
}

// One run of a format the window does not offer, through the run object
// alone, as a program without a window runs it.
void RunObjectRun(const fs::path& out, std::uint8_t format, const std::string& name) {
    PrepareBoard();
    QTemporaryDir work;
    QDir::setCurrent(work.path());
    {
        TStatusSink sink;
        TRun run(sink.Handle(), PrintingOwner());
        sink.Route(run);
        TRunSettings settings;
        settings.DeviceIndex = 0;
        settings.Format = format;
        if (run.Start(settings)) {
            CompleteBuffers();
            run.Stop([] { TStatusSink::ProcessMessages(); });
        } else {
            Fail(name + ": the run did not start");
        }
    } // a thread still there is ended, and its writer writes every buffer
    KeepLog(PathOf(work.path()), out, name, format);
    fs::current_path(out);
}

} // namespace

int main(int argc, char** argv) {
    ToolName = "crossbuild_log";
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
    const fs::path out = PathOf(QDir(outPath).canonicalPath());
    // The separator stays '.': the files must not depend on the locale.
    WindowRun(out, 0, "raw", false);
    WindowRun(out, 1, "all", false);
    WindowRun(out, 0, "noboard", true);
    WindowRun(out, 0, "raw-sine", false, TSignals::Default);
    RunObjectRun(out, lfSingleCSV, "single.csv");
    RunObjectRun(out, lfClearAll, "clearall.txt");
    return ExitCode();
}
