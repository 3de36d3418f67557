#include "DataThread.h"
#include "LogMessages.h"
#include "MessageRecorder.h"
#include "RunControl.h"
#include "SimBoard.h"
#include "WorkFolder.h"
#include "formats/LogFormats.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>

namespace {

constexpr std::uint32_t BufferBytes = 2048;
constexpr std::uint32_t BufferWords = BufferBytes / 4;

bool WaitUntil(const std::function<bool()>& condition, DWORD milliseconds = 5000) {
    const std::uint64_t end = GetTickCount64() + milliseconds;
    while (!condition()) {
        if (GetTickCount64() > end) {
            return false;
        }
        Sleep(1);
    }
    return true;
}

// An acquisition thread on board 0 in stepped mode: the test completes each
// transfer with the words and code it chooses.
class DataThreadTest : public ::testing::Test {
protected:
    DataThreadTest() { VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED); }
    ~DataThreadTest() override {
        SendDMAControl(0, DMA_STOP); // lets a thread still waiting end
        thread.reset();
    }

    // dmaStopping: as Stop says before its DMA stop.
    void Start(const std::string& suffix = "1 Hz @ 1", HWND target = 0, bool dmaStopping = false) {
        SendDMAControl(0, DMA_START);
        thread.reset(new TDataThread(0, TLogSettings{lfRaw, BufferBytes, 1}));
        thread->hDataWnd = target != 0 ? target : window.Handle();
        thread->hStatusWnd = window.Handle();
        thread->FNSuffix = suffix;
        thread->SetDmaStopping(dmaStopping);
        thread->Start();
    }
    void WaitInFlight() { ASSERT_EQ(VoxtrelSim_WaitPending(0, 4, 5000), 1); }
    void Complete(std::uint32_t value, std::uint32_t words, std::uint32_t code) {
        WaitInFlight();
        std::vector<std::uint32_t> data(words, value);
        ASSERT_EQ(VoxtrelSim_CompleteNext(0, data.data(), words, code), 0u);
    }
    void Stop() {
        thread->Terminate();
        SendDMAControl(0, DMA_STOP);
        WaitDone();
    }
    void WaitDone() {
        ASSERT_TRUE(WaitUntil([this] { return thread->bDone(); })) << "the thread never ended";
        window.Drain();
    }
    std::string LogFile() const {
        const QStringList files = folder.Files();
        return files.size() == 1 ? files[0].toStdString() : std::string();
    }
    static std::string Words(std::uint32_t value, std::uint32_t count) {
        std::string bytes;
        for (std::uint32_t n = 0; n < count; ++n) {
            bytes.append(reinterpret_cast<const char*>(&value), 4);
        }
        return bytes;
    }

    SimBoardScope board;
    WorkFolder folder;
    TMessageRecorder window;
    TThreadPtr<TDataThread> thread;
};

TEST_F(DataThreadTest, GoodTransfersReachTheLogWholeAndInSubmissionOrder) {
    // The second submission returns 0 instead of 997: queued just the same.
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongIn, 2, 0, 1);
    Start();
    Complete(0x11111111, BufferWords, 0);
    Complete(0x22222222, 1, 18); // one word reported; the rest stays zero
    Complete(0x33333333, BufferWords, 757);
    WaitInFlight();
    Stop();

    std::string expected = Words(0x11111111, BufferWords);
    expected += Words(0x22222222, 1) + std::string(BufferBytes - 4, '\0');
    expected += Words(0x33333333, BufferWords);
    EXPECT_EQ(WorkFolder::Read(LogFile()), expected);
    EXPECT_EQ(thread->ExitCode(), ERROR_OPERATION_ABORTED);

    // The depth message 0 comes after the writer has drained, then the line.
    ASSERT_GE(window.entries.size(), 2u);
    const auto& last = window.entries.back();
    const auto& beforeLast = window.entries[window.entries.size() - 2];
    EXPECT_EQ(last.text, "Worker thread was stopped.");
    EXPECT_EQ(beforeLast.message, WM_LOGDEPTH);
    EXPECT_EQ(beforeLast.depth, 0);
    EXPECT_EQ(window.Texts().size(), 1u);
}

TEST_F(DataThreadTest, FailedCompletionEndsTheRunAndKeepsWhatCameBefore) {
    const struct {
        std::uint32_t code;
        std::int32_t reported;
        const char* line;
    } cases[] = {
        {VOXTREL_SIM_FAIL_WITHOUT_CODE, 31, "Worker thread exiting with 31."},
        {VOXTREL_SIM_ERROR_OVERRUN, 1117, "Worker thread exiting with 1117."},
        {ERROR_OPERATION_ABORTED, 995, "Worker thread was stopped."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        window.entries.clear();
        Start(std::to_string(c.code));
        Complete(0x01020304, BufferWords, 0);
        Complete(0x05060708, BufferWords, c.code);
        WaitDone(); // ends by itself, without a Stop
        EXPECT_EQ(static_cast<std::int32_t>(thread->ExitCode()), c.reported);
        EXPECT_EQ(window.Texts(), std::vector<std::string>{c.line});
        EXPECT_EQ(window.Depths().back(), 0);
        // Before releasing its buffers the thread saw every transfer end.
        EXPECT_EQ(VoxtrelSim_PendingTransfers(0), 0u);
        const QStringList files =
            folder.Files().filter(QString::fromStdString(std::to_string(c.code)));
        ASSERT_EQ(files.size(), 1);
        EXPECT_EQ(WorkFolder::Read(files[0].toStdString()), Words(0x01020304, BufferWords));
        SendDMAControl(0, DMA_STOP);
        thread.reset();
    }
}

TEST_F(DataThreadTest, RefusedSubmissionEndsTheRunWithItsCodeAsASignedNumber) {
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongIn, 3, 0x80000001u, 1);
    Start();
    WaitDone();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread exiting with -2147483647."});
    EXPECT_EQ(VoxtrelSim_PendingTransfers(0), 0u);
    EXPECT_EQ(WorkFolder::Read(LogFile()), "");
}

// Stop stops DMA, then tells the thread to end. A resubmission that the
// board refuses in between is the stop, whichever the thread learns first.
TEST_F(DataThreadTest, ResubmissionRefusedByTheStopsDmaStopIsTheStop) {
    for (const bool terminateFirst : {false, true}) {
        SCOPED_TRACE(terminateFirst ? "told to end first" : "DMA stopped first");
        window.entries.clear();
        // The fifth submission, the first resubmission, comes after DMA stopped.
        VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongIn, 5, VOXTREL_SIM_ERROR_NOT_STARTED,
                               1);
        Start(terminateFirst ? "2 Hz @ 1" : "1 Hz @ 1");
        Complete(0x01020304, BufferWords, 0);
        ASSERT_TRUE(WaitUntil(
            [] { return voxtrelsim::CallTexts({VOXTREL_SIM_OP_PIO_DMAPiongIn}).size() == 5; }));
        if (terminateFirst) {
            thread->Terminate();
        }
        SendDMAControl(0, DMA_STOP);
        thread->Terminate();
        WaitDone();
        EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread was stopped."});
        EXPECT_EQ(thread->ExitCode(), ERROR_OPERATION_ABORTED);
        thread.reset();
        VoxtrelSim_ClearCalls();
    }
}

// The same race before anything is in flight: Stop came while the thread was
// still starting, and its very first submission is refused.
TEST_F(DataThreadTest, FirstSubmissionRefusedWhileStopStopsDmaIsTheStop) {
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongIn, 1, VOXTREL_SIM_ERROR_NOT_STARTED, 1);
    Start("1 Hz @ 1", 0, true);
    WaitDone();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread was stopped."});
}

TEST_F(DataThreadTest, DeviceHandleFailureReportsAndEndsWithoutALog) {
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_GetDeviceHandle, 1, ERROR_DEV_NOT_EXIST, 1);
    Start();
    WaitDone();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Error 55 getting device handle."});
    EXPECT_TRUE(window.Depths().empty());
    EXPECT_TRUE(folder.Files().empty());
    EXPECT_TRUE(voxtrelsim::CallTexts({VOXTREL_SIM_OP_PIO_DMAPiongIn}).empty());
}

TEST_F(DataThreadTest, LogThatCannotBeCreatedIsReportedAndTheRunEnds) {
    Start("no-such-folder/1 Hz @ 1");
    WaitDone();
    const auto texts = window.Texts();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_NE(texts[0].find("no-such-folder/1 Hz @ 1 Raw.bin"), std::string::npos) << texts[0];
#ifdef _WIN32
    const std::string reason = rtl::SysErrorMessage(ERROR_PATH_NOT_FOUND);
#else
    const std::string reason = "No such file or directory";
#endif
    EXPECT_NE(texts[0].find(reason), std::string::npos) << texts[0];
    EXPECT_TRUE(voxtrelsim::CallTexts({VOXTREL_SIM_OP_PIO_DMAPiongIn}).empty());
}

TEST_F(DataThreadTest, NoStatusLinesForTheAllOnesWindow) {
    Start("1 Hz @ 1", NoStatusWindow);
    Complete(0x0A0B0C0D, BufferWords, 0);
    WaitInFlight();
    Stop();
    EXPECT_TRUE(window.entries.empty());
    EXPECT_EQ(WorkFolder::Read(LogFile()), Words(0x0A0B0C0D, BufferWords));
}

TEST(DataThreadObject, NeverStartedThreadIsNotDone) {
    TThreadPtr<TDataThread> thread(new TDataThread(0, TLogSettings{lfRaw, BufferBytes, 1}));
    EXPECT_FALSE(thread->bDone());
    thread.reset(); // never started: destroyed without running
}

TEST(ErrorFromBool, SuccessLastErrorOrThirtyOne) {
    EXPECT_EQ(ErrorFromBool(TRUE), 0u);
    SetLastError(995);
    EXPECT_EQ(ErrorFromBool(FALSE), 995u);
    SetLastError(0);
    EXPECT_EQ(ErrorFromBool(FALSE), 31u);
}

} // namespace
