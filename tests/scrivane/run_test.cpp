// Logging runs from Go to Stop through the window, on the simulated board.
#include "MainUnit.h"
#include "QtPrinters.h"
#include "SimBoard.h"
#include "WorkFolder.h"
#include "run/LogMessages.h"

#include "platform/sysutils.h"
#include "simboard/Pattern.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QRegularExpression>

#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#ifdef _WIN32
#include <tlhelp32.h>
#else
#include <linux/capability.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

constexpr std::uint32_t BufferBytes = 0xF00 * 8;

// A log writer whose disk takes a while for every block, or (blockMs 0)
// refuses every block as a full disk does.
class TSlowLogThread : public TLogThread {
public:
    TSlowLogThread(const TLogSettings& log, TRunCounters* counters, TBufferPool* pool,
                   DWORD blockMs)
        : TLogThread(log, counters, pool), FBlockMs(blockMs) {}

protected:
    void WriteBlock(const void* data, std::size_t size) override {
        if (FBlockMs == 0) {
            throw rtl::EWriteError("No space left on device.", ERROR_DISK_FULL);
        }
        Sleep(FBlockMs);
        TLogThread::WriteBlock(data, size);
    }

private:
    DWORD FBlockMs;
};

class TTestForm : public TMainForm {
public:
    // Gives the runs a writer that takes blockMs for every block (0: whose
    // disk is full).
    void SlowWriter(DWORD blockMs = 4) {
        Run().SetDataThreadFactory([blockMs](std::int64_t device, const TLogSettings& log) {
            return new TDataThread(
                device, log,
                [blockMs](const TLogSettings& settings, TRunCounters* counters, TBufferPool* pool) {
                    return new TSlowLogThread(settings, counters, pool, blockMs);
                });
        });
    }
};

#ifdef _WIN32
// CPU time of the calling thread, in milliseconds.
double ThreadCpuMs() {
    FILETIME creation{};
    FILETIME exit{};
    FILETIME kernel{};
    FILETIME user{};
    GetThreadTimes(GetCurrentThread(), &creation, &exit, &kernel, &user);
    const auto ticks = [](const FILETIME& time) {
        return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    };
    return static_cast<double>(ticks(kernel) + ticks(user)) / 1e4; // 100 ns ticks
}

// Names of the process's threads, as tools that list threads show them.
QStringList ThreadNames() {
    QStringList names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return names;
    }
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID != GetCurrentProcessId()) {
            continue;
        }
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        if (thread == nullptr) {
            continue;
        }
        PWSTR name = nullptr;
        if (SUCCEEDED(GetThreadDescription(thread, &name)) && name != nullptr) {
            names << QString::fromWCharArray(name);
            LocalFree(name);
        }
        CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return names;
}
#else
// CPU time of the calling thread, in milliseconds.
double ThreadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// Names of the process's threads, as tools that list threads show them.
QStringList ThreadNames() {
    QStringList names;
    for (const QString& task :
         QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly)) {
            names << QString::fromUtf8(comm.readAll()).trimmed();
        }
    }
    return names;
}

// Takes CAP_SYS_NICE from the calling thread, and from the threads it starts
// from now on, as an ordinary user runs without it; gives it back at the end.
class WithoutNiceCapability {
public:
    WithoutNiceCapability() { Set(false); }
    ~WithoutNiceCapability() { Set(true); }
    WithoutNiceCapability(const WithoutNiceCapability&) = delete;
    WithoutNiceCapability& operator=(const WithoutNiceCapability&) = delete;

private:
    static void Set(bool on) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (syscall(SYS_capget, &header, data) != 0) {
            return;
        }
        auto& effective = data[CAP_TO_INDEX(CAP_SYS_NICE)].effective;
        const auto bit = CAP_TO_MASK(CAP_SYS_NICE);
        const bool permitted = (data[CAP_TO_INDEX(CAP_SYS_NICE)].permitted & bit) != 0;
        effective = on && permitted ? (effective | bit) : (effective & ~bit);
        syscall(SYS_capset, &header, data);
    }
};
#endif

class RunTest : public ::testing::Test {
protected:
    RunTest() {
        previousPresenter = Application::SetExceptionPresenter(
            [this](const std::string& message) { shown.push_back(message); });
    }
    ~RunTest() override {
        form.reset(); // ends a run still going
        Application::SetExceptionPresenter(previousPresenter);
    }

    TTestForm& Form() {
        if (!form) {
            form = std::make_unique<TTestForm>();
        }
        return *form;
    }
    // Lets the window handle its messages for a while.
    void Pump(DWORD milliseconds) {
        const std::uint64_t end = GetTickCount64() + milliseconds;
        while (GetTickCount64() < end) {
            Application::ProcessMessages();
            Sleep(2);
        }
    }
    bool PumpUntil(const std::function<bool()>& condition, DWORD milliseconds = 10000) {
        const std::uint64_t end = GetTickCount64() + milliseconds;
        while (!condition()) {
            if (GetTickCount64() > end) {
                return false;
            }
            Application::ProcessMessages();
            Sleep(2);
        }
        return true;
    }
    // The memo's lines, but the note that the acquisition thread runs
    // without raised priority, which depends on the user's rights.
    QStringList Lines() const {
        QStringList lines = AllLines();
        lines.removeIf([](const QString& line) {
            return line.startsWith(QString::fromStdString(NoRaisedPriorityText));
        });
        return lines;
    }
    QStringList AllLines() const { return form->LogMemo->toPlainText().split('\n'); }
    bool Idle() const { return form->GoButton->isEnabled() && !form->StopButton->isEnabled(); }
    bool Running() const { return !form->GoButton->isEnabled() && form->StopButton->isEnabled(); }
    std::string OnlyLogFile() const {
        const QStringList files = folder.Files();
        return files.size() == 1 ? files[0].toStdString() : std::string();
    }

    SimBoardScope board;
    WorkFolder folder;
    std::unique_ptr<TTestForm> form;
    std::vector<std::string> shown;
    Application::ExceptionPresenter previousPresenter;
};

const QString StopLine = "Worker thread was stopped.";

// The whole run on the pattern source: every buffer that completed before
// the stop is in the raw file, in order, with no gap and no duplicate.
TEST_F(RunTest, RawRunLogsEveryCompletedBufferInOrder) {
    VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    Form().HzEdit->setText("20000");
    form->LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    ASSERT_TRUE(Running()) << Lines().join('|').toStdString();
    Pump(1500);
    form->StopButton->click();
    ASSERT_TRUE(Idle());

    const QStringList lines = Lines();
    ASSERT_EQ(lines.size(), 4) << lines.join('|').toStdString();
    EXPECT_EQ(lines.mid(0, 2), (QStringList{"DMADataSize = 7800", "Start/Stop = FCEF/FCEE"}));
    EXPECT_EQ(lines[2], StopLine);
    EXPECT_EQ(lines[3], "Done.");
    const std::string name = OnlyLogFile();
    EXPECT_NE(name.find(" 20000 Hz @ 1 Raw.bin"), std::string::npos) << name;
    const std::string content = WorkFolder::Read(name);
    ASSERT_EQ(content.size() % BufferBytes, 0u);
    ASSERT_GE(content.size(), 5 * BufferBytes); // 1.5 s at 20000 scans/s: about 62 buffers

    const std::size_t words = content.size() / 4;
    for (std::size_t p = 0; p < words; ++p) {
        std::uint32_t word = 0;
        std::memcpy(&word, content.data() + 4 * p, 4);
        const auto slot = static_cast<std::uint32_t>(p % 16);
        const std::uint32_t expected = voxtrelsim::MakeWord(
            voxtrelsim::ConverterChannelOfSlot(slot), 1,
            voxtrelsim::PatternCounts(p / 16, voxtrelsim::ChannelOfSlot(slot)), false);
        ASSERT_EQ(word, expected) << "word " << p;
    }
    // Nothing the board delivered in a completed transfer is missing: only
    // the transfer it was filling when DMA stopped can hold more.
    VoxtrelSimStats stats{};
    VoxtrelSim_GetStats(0, &stats);
    EXPECT_GE(stats.WordsDelivered, words);
    EXPECT_LT(stats.WordsDelivered, words + BufferBytes / 4);
    EXPECT_EQ(stats.Overruns, 0u);
}

// The calls the main thread made since the record was last cleared.
std::vector<std::string> MainThreadCalls() {
    return voxtrelsim::CallTexts({.ThreadId = GetCurrentThreadId()});
}

TEST_F(RunTest, GoAndStopWriteTheBoardSequences) {
    Form().HzEdit->setText("1000");
    form->ChEdit->setText("4");
    form->DifferentialCheck->setChecked(true);
    form->RangeRadios->SetItemIndex(7);
    VoxtrelSim_ClearCalls();
    form->GoButton->click();
    ASSERT_TRUE(Running());
    EXPECT_EQ(MainThreadCalls(), (std::vector<std::string>{
                                     "BRD_Reset(0)",
                                     "PIO_DMAPiongControl(0, [0x10], 1)",
                                     "BRD_Reset(0)",
                                     "PIO_Out32(0, 32, 0xF00)",
                                     "PIO_In32(0, 32)",
                                     "ADC_SetRange1(0, 0, 0xFFFFFFFF, 7)",
                                     "ADC_SetRange1(0, 1, 0xFFFFFFFF, 7)",
                                     "ADC_SetRate(0, 0, 1000)",
                                     "PIO_DMAPiongControl(0, [0x11], 1)",
                                     "PIO_Out32(0, 64, 0x10)",
                                     "PIO_Out32(0, 60, 0x2A4EE)",
                                     "PIO_Out32(0, 56, 0x3A4EE)",
                                 }));
    EXPECT_EQ(Lines(), (QStringList{"DMADataSize = 7800", "Start/Stop = A4EF/A4EE"}));

    VoxtrelSim_ClearCalls();
    form->StopButton->click();
    EXPECT_EQ(MainThreadCalls(), (std::vector<std::string>{
                                     "PIO_Out32(0, 64, 0x0)",
                                     "PIO_Out32(0, 56, 0xFCEE)",
                                     "PIO_PollForIRQ(0, 0)",
                                     "PIO_DMAPiongControl(0, [0x10], 1)",
                                 }));
    EXPECT_EQ(Lines().last(), "Done.");
    EXPECT_NE(OnlyLogFile().find(" 1000 Hz @ 7D All.csv"), std::string::npos);
}

TEST_F(RunTest, BacklogOfTheSlowWriterHaltsTheRun) {
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_UNPACED);
    // The pattern costs little to make, so the board outruns the slow disk
    // even when emulated (the sine source under qemu-user does not).
    VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
    Form().SlowWriter();
    form->LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    ASSERT_TRUE(PumpUntil([this] { return Idle(); }, 60000)) << "never halted";
    const QStringList lines = Lines();
    EXPECT_EQ(lines.count("Logging too backed up, risk of memory overflow. Halting."), 1);
    EXPECT_EQ(
        lines.count(
            "May need to use a smaller log format(raw is smallest), or log to a faster drive."),
        1);
    EXPECT_EQ(lines.last(), "Done.");
    EXPECT_EQ(lines[lines.size() - 2], StopLine) << lines.join('|').toStdString();
    // Every buffer queued at the halt was written before the file closed.
    const std::string content = WorkFolder::Read(OnlyLogFile());
    EXPECT_GE(content.size(), 256 * BufferBytes);
}

// The thread ends by itself at once; the window then stops the run as a
// Stop does.
TEST_F(RunTest, DeviceHandleFailureEndsTheRunByItself) {
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_GetDeviceHandle, 1, ERROR_DEV_NOT_EXIST, 1);
    Form().GoButton->click();
    ASSERT_TRUE(PumpUntil([this] { return Idle(); }));
    EXPECT_TRUE(Lines().contains("Error 55 getting device handle."));
    EXPECT_EQ(Lines().last(), "Done.");
    EXPECT_TRUE(folder.Files().empty());
}

TEST_F(RunTest, FailedDmaStartStillRunsAndTheThreadReportsItsEnd) {
    // Go's first control command stops DMA; the second, the start, fails.
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongControl, 2, ERROR_GEN_FAILURE, 1);
    Form().GoButton->click();
    EXPECT_TRUE(Lines().contains("Error 31 starting."));
    EXPECT_TRUE(Running());
    const QString threadEnd =
        "Worker thread exiting with " + QString::number(VOXTREL_SIM_ERROR_NOT_STARTED) + ".";
    ASSERT_TRUE(PumpUntil([&] { return Lines().contains(threadEnd); }));
    form->StopButton->click();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Lines().last(), "Done.");
}

TEST_F(RunTest, FailedStopLeavesTheThreadForTheNextGo) {
    Form().LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    ASSERT_TRUE(Running());
    Pump(100);
    // Stop's DMA stop (the next control command) fails with 1229.
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongControl, 1, 1229, 1);
    form->StopButton->click();
    EXPECT_EQ(Lines().last(), "Error 1229 stopping.");
    EXPECT_TRUE(Idle());
    EXPECT_TRUE(form->Run().HasThread());
    EXPECT_FALSE(form->Run().ThreadDone()); // still running

    // Go's own DMA stop accepts 1229 as success.
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongControl, 1, 1229, 1);
    form->HzEdit->setText("1000"); // a log of its own, even within the same second
    form->GoButton->click();
    ASSERT_TRUE(Running());
    Pump(100);
    form->StopButton->click();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Lines().last(), "Done.");
    EXPECT_EQ(folder.Files().size(), 2);
}

TEST_F(RunTest, BadSettingsShowAMessageAndACorrectedGoWorksAtOnce) {
    const struct {
        const char* channels;
        bool differential;
        const char* rate;
        int format;
        const char* message;
    } cases[] = {
        {"abc", false, "62500", 1, "'abc' is not a valid integer value"},
        {"9", false, "62500", 1, "Can't acquire odd number of channels."},
        {"-1", false, "62500", 1, "Can't acquire odd number of channels."},
        {"0", false, "62500", 1, "Can't acquire 0 channels."},
        {"18", false, "62500", 1, "Can't acquire 18 channels."},
        {"10", true, "62500", 1, "Can't acquire 10 channels."},
        {"16", false, "fast", 1, "'fast' is not a valid floating point value"},
        {"16", false, "0", 1, "Can't acquire at 0 Hz."},
        {"16", false, "-62500", 1, "Can't acquire at -62500 Hz."},
        {"16", false, "62500", -1, "Invalid log format #-1."},
    };
    Form();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        shown.clear();
        form->ChEdit->setText(c.channels);
        form->DifferentialCheck->setChecked(c.differential);
        form->HzEdit->setText(c.rate);
        form->LogFormatRadios->SetItemIndex(c.format);
        form->GoButton->click();
        EXPECT_EQ(shown, std::vector<std::string>{c.message});
        EXPECT_TRUE(Idle());
        EXPECT_TRUE(form->DeviceCombo->isEnabled());
        EXPECT_TRUE(form->HzEdit->isEnabled());
    }
    EXPECT_EQ(form->LogMemo->toPlainText(), "");
    form->ChEdit->setText("8");
    form->HzEdit->setText("1000");
    form->LogFormatRadios->SetItemIndex(1);
    form->GoButton->click();
    EXPECT_TRUE(Running());
    form->StopButton->click();
    EXPECT_EQ(Lines().last(), "Done.");
}

TEST_F(RunTest, EmptyBoardListPassesMinusOneToEveryCall) {
    VoxtrelSim_SetBoardCount(0);
    Form();
    EXPECT_EQ(form->DeviceCombo->count(), 0);
    VoxtrelSim_ClearCalls();
    form->GoButton->click();
    ASSERT_EQ(voxtrelsim::CallTexts({VOXTREL_SIM_OP_PIO_DMAPiongControl}).size(), 1u);
    for (const VoxtrelSimCall& call : voxtrelsim::Calls()) {
        EXPECT_EQ(call.DeviceIndex, -1);
    }
    EXPECT_EQ(Lines().last(),
              "Error " + QString::number(VOXTREL_SIM_ERROR_NO_BOARD) + " stopping.");
    EXPECT_TRUE(Idle());
}

TEST_F(RunTest, BufferSizeOutsideItsBoundsEndsGo) {
    const struct {
        std::uint32_t readBack;
        const char* sizeLine;
        const char* verdict;
    } cases[] = {
        {255, "DMADataSize = 7F8", "DMADataSize is too small."},
        {0x20001, "DMADataSize = 100008", "DMADataSize is too large."},
        // An absent or failing board reads all ones.
        {VOXTREL_SIM_NO_BOARD_VALUE, "DMADataSize = FFFFFFF8", "DMADataSize is too large."},
    };
    Form();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sizeLine);
        if (c.readBack == VOXTREL_SIM_NO_BOARD_VALUE) {
            VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_In32, 1, VOXTREL_SIM_NO_BOARD_VALUE, 1);
        } else {
            VoxtrelSim_SetRegister32ReadBack(0, c.readBack);
        }
        form->LogMemo->clear();
        form->GoButton->click();
        EXPECT_EQ(Lines(), (QStringList{c.sizeLine, c.verdict}));
        EXPECT_TRUE(Idle());
    }
    // The largest size runs.
    VoxtrelSim_SetRegister32ReadBack(0, 0x20000);
    form->LogMemo->clear();
    form->GoButton->click();
    EXPECT_EQ(Lines().first(), "DMADataSize = 100000");
    EXPECT_TRUE(Running());
    form->StopButton->click();
    EXPECT_EQ(Lines().last(), "Done.");
}

TEST_F(RunTest, ClosingTheWindowStopsTheRunFirst) {
    Form().LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    Pump(200);
    form->close();
    EXPECT_EQ(Lines().last(), "Done.");
    VoxtrelSimStats stats{};
    VoxtrelSim_GetStats(0, &stats);
    EXPECT_EQ(stats.DmaStarted, 0);
    EXPECT_GT(WorkFolder::Read(OnlyLogFile()).size(), 0u);
}

// Stop stops DMA before it tells the thread to end; a resubmission that
// falls between the two is refused by the board, and that is the stop too.
TEST_F(RunTest, RepeatedStopsEndInTheStopLine) {
    Form().LogFormatRadios->SetItemIndex(0);
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        form->LogMemo->clear();
        form->HzEdit->setText(QString::number(100000 + run)); // a log of its own
        form->GoButton->click();
        ASSERT_TRUE(Running());
        Pump(static_cast<DWORD>(run % 5));
        form->StopButton->click();
        EXPECT_EQ(Lines().mid(2), (QStringList{StopLine, "Done."}));
    }
}

// A board that answers a stop of stopped DMA with 1229: the run fails by
// itself, and the Stop that follows (the window's own once the thread has
// ended, or the user's while it waits for its transfers) still finds DMA
// running and ends in "Done.".
TEST_F(RunTest, RunFailedByItselfIsDoneOnABoardThatRefusesIdleStops) {
    ASSERT_EQ(VoxtrelSim_Configure("idlestop=1229", nullptr, 0), 0u);
    VoxtrelSim_InjectCompletionFault(0, 3, ERROR_GEN_FAILURE, VOXTREL_SIM_FULL_BUFFER);
    Form().LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    ASSERT_TRUE(PumpUntil([this] { return Idle(); }));
    EXPECT_EQ(Lines().mid(2), (QStringList{"Worker thread exiting with 31.", "Done."}));
}

TEST_F(RunTest, StopWhileTheFailedRunWaitsForItsTransfersIsDone) {
    ASSERT_EQ(VoxtrelSim_Configure("idlestop=1229; dma=stepped", nullptr, 0), 0u);
    Form().LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    ASSERT_EQ(VoxtrelSim_WaitPending(0, 4, 5000), 1);
    // The oldest transfer fails; the board has not filled the other three.
    ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, ERROR_GEN_FAILURE), 0u);
    // The thread takes the failure and waits for the other three (up to
    // OutstandingTransferWaitMs, 2 s); Stop comes during that wait. Clicked
    // at once, Stop could come before the thread has seen the failure, and
    // that run would be stopped rather than failed.
    Pump(200);
    form->StopButton->click();
    EXPECT_EQ(Lines().mid(2), (QStringList{"Worker thread exiting with 31.", "Done."}));
    EXPECT_TRUE(Idle());
}

// A Stop that failed leaves its thread streaming from board 0; a Go on
// board 1 ends that thread, and DMA on board 0 with it.
TEST_F(RunTest, ThreadLeftByAFailedStopIsStoppedOnItsOwnBoard) {
    Form().LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    Pump(100);
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongControl, 1, 1229, 1);
    form->StopButton->click();
    ASSERT_EQ(Lines().last(), "Error 1229 stopping.");

    form->DeviceCombo->setCurrentIndex(1);
    form->HzEdit->setText("1000");
    form->GoButton->click();
    ASSERT_TRUE(Running());
    VoxtrelSimStats stats{};
    VoxtrelSim_GetStats(0, &stats);
    EXPECT_EQ(stats.DmaStarted, 0);
    form->StopButton->click();
    EXPECT_EQ(Lines().last(), "Done.");
}

// While the writer drains a backlog, Stop's loop sleeps between its passes
// instead of spinning the window's thread.
TEST_F(RunTest, StopSleepsWhileTheBacklogDrains) {
    Form().SlowWriter(20); // the board fills a buffer every 8 ms
    form->LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    ASSERT_TRUE(PumpUntil([this] {
        return form->DepthLabel->text().section(' ', 2).toInt() >= 20; // "Backed Up N"
    }));
    const std::uint64_t start = GetTickCount64();
    const double cpuStart = ThreadCpuMs();
    form->StopButton->click();
    const double wallMs = static_cast<double>(GetTickCount64() - start);
    const double cpuMs = ThreadCpuMs() - cpuStart;
    EXPECT_EQ(Lines().last(), "Done.");
    EXPECT_EQ(form->DepthLabel->text(), "");
    ASSERT_GE(wallMs, 300.0) << "the backlog drained too fast to tell";
    EXPECT_LT(cpuMs, wallMs / 4) << cpuMs << " ms of CPU in " << wallMs << " ms";
}

// Without the right to a real-time priority the run goes on, and the user
// reads why once, after the start words.
TEST_F(RunTest, RunWithoutRaisedPrioritySaysSoOnce) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows grants time-critical priority to every process's threads";
#else
    rlimit realtime{};
    getrlimit(RLIMIT_RTPRIO, &realtime);
    if (realtime.rlim_cur != 0) {
        GTEST_SKIP() << "this user may take a real-time priority";
    }
    WithoutNiceCapability ordinaryUser;
    Form().LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    Pump(100);
    form->StopButton->click();
    EXPECT_EQ(AllLines(),
              (QStringList{"DMADataSize = 7800", "Start/Stop = FCEF/FCEE",
                           QString::fromStdString(NoRaisedPriorityText) + "Access is denied.",
                           StopLine, "Done."}));
#endif
}

TEST_F(RunTest, RunsThreadsAreNamed) {
    Form().LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    QStringList names;
    const bool named = PumpUntil([&names] {
        names = ThreadNames();
        return names.contains("Acquisition") && names.contains("Log writer") &&
               names.contains("DMA engine");
    });
    form->StopButton->click();
    EXPECT_TRUE(named) << names.join(',').toStdString();
}

// Go cannot make (or start) the acquisition thread after it started DMA:
// DMA is stopped again and the window is back to Idle, with the reason.
TEST_F(RunTest, GoWhoseThreadCannotBeMadeGivesTheWindowBack) {
    Form().Run().SetDataThreadFactory([](std::int64_t, const TLogSettings&) -> TDataThread* {
        throw std::runtime_error("Thread creation error: 11");
    });
    form->GoButton->click();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(Lines().last(), "Worker thread could not be started: Thread creation error: 11");
    VoxtrelSimStats stats{};
    VoxtrelSim_GetStats(0, &stats);
    EXPECT_EQ(stats.DmaStarted, 0);
    EXPECT_TRUE(folder.Files().empty());
}

// A board that never ends its transfers after DMA stops: Stop still ends,
// after a bounded wait, with a line that says so.
TEST_F(RunTest, StopEndsWhenTheBoardNeverEndsItsTransfers) {
    ASSERT_EQ(VoxtrelSim_Configure("stopends=off", nullptr, 0), 0u);
    Form().LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    ASSERT_TRUE(Running());
    ASSERT_EQ(VoxtrelSim_WaitPending(0, 3, 10000), 1); // transfers in flight
    form->StopButton->click();
    EXPECT_TRUE(Idle());
    const QStringList lines = Lines();
    ASSERT_GE(lines.size(), 3);
    // Three or four: the Stop may come while the thread hands a buffer on.
    EXPECT_TRUE(QRegularExpression("^The board did not end [34] transfers after DMA was stopped; "
                                   "their buffers are left to it\\.$")
                    .match(lines[lines.size() - 3])
                    .hasMatch())
        << lines[lines.size() - 3].toStdString();
    EXPECT_EQ(lines.mid(lines.size() - 2),
              (QStringList{"Worker thread exiting with 1460.", "Done."}));
}

// A log writer that fails stops the run at once, with its line, instead of
// letting buffers pile up until the backlog halts it.
TEST_F(RunTest, WriterFailureStopsTheRunAtOnce) {
    Form().SlowWriter(0);
    form->LogFormatRadios->SetItemIndex(0);
    form->GoButton->click();
    ASSERT_TRUE(PumpUntil([this] { return Idle(); })) << "never stopped";
    const QStringList lines = Lines();
    EXPECT_EQ(lines.mid(2), (QStringList{"Logging stopped. No space left on device.",
                                         "Worker thread was stopped.", "Done."}));
}

// Go right after an earlier run in the same second: the earlier log is kept,
// and the new run takes the next free name, with its counter after the time
// stamp.
TEST_F(RunTest, LogOfAnEarlierRunInTheSameSecondIsKept) {
    Form().LogFormatRadios->SetItemIndex(0);
    const QStringList taken = WorkFolder::NamesOfTheNextSeconds("62500 Hz @ 1 Raw.bin", 5);
    for (const QString& name : taken) {
        WorkFolder::Write(name.toStdString(), "an earlier run's log");
    }
    form->GoButton->click();
    ASSERT_TRUE(Running());
    Pump(100);
    form->StopButton->click();
    EXPECT_EQ(Lines().last(), "Done.");
    for (const QString& name : taken) {
        EXPECT_EQ(WorkFolder::Read(name.toStdString()), "an earlier run's log");
    }
    QStringList files = folder.Files();
    for (const QString& name : taken) {
        files.removeAll(name);
    }
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(taken.contains(files[0].section('-', 0, 0) + " 62500 Hz @ 1 Raw.bin"))
        << files[0].toStdString();
    EXPECT_TRUE(files[0].contains("-2 62500 Hz @ 1 Raw.bin")) << files[0].toStdString();
}

// A range or rate the board refuses ends Go with its line, before DMA is
// started: no run under a name that says otherwise, and no log.
TEST_F(RunTest, SettingTheBoardRefusesEndsGoWithoutALog) {
    const struct {
        const char* rate;
        int range;
        std::uint32_t faultOp; // a refusal of this operation's call, or 0
        const char* line;
    } cases[] = {
        {"20000000", 1, 0, "Error 87 setting the rate."}, // above the board's 10 MHz
        {"62500", 6, 0, "Error 50 setting the range."},   // the reserved range
        {"62500", 1, VOXTREL_SIM_OP_ADC_SetRange1, "Error 31 setting the range."},
        {"62500", 1, VOXTREL_SIM_OP_ADC_SetRate, "Error 31 setting the rate."},
    };
    Form().LogFormatRadios->SetItemIndex(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        form->HzEdit->setText(c.rate);
        form->RangeRadios->SetItemIndex(c.range);
        if (c.faultOp != 0) {
            // The second call: the second converter's range, or the rate.
            VoxtrelSim_InjectFault(0, c.faultOp, c.faultOp == VOXTREL_SIM_OP_ADC_SetRange1 ? 2 : 1,
                                   ERROR_GEN_FAILURE, 1);
        }
        VoxtrelSim_ClearCalls();
        form->GoButton->click();
        EXPECT_TRUE(Idle());
        EXPECT_EQ(Lines().last(), c.line);
        EXPECT_TRUE(folder.Files().empty());
        EXPECT_TRUE(voxtrelsim::CallTexts({VOXTREL_SIM_OP_PIO_DMAPiongControl}) ==
                    std::vector<std::string>{"PIO_DMAPiongControl(0, [0x10], 1)"})
            << "DMA was started";
    }
}

} // namespace
