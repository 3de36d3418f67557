#include "run/DataThread.h"
#include "run/LogMessages.h"

#include "MessageRecorder.h"
#include "SimBoard.h"
#include "WorkFolder.h"
#include "formats/LogFormats.h"

#include "board/DmaControl.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <functional>
#include <new>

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

// A writer that fails to take the given buffer (counted from 1) as if the
// queue's memory had run out.
class TFailingPutLogThread : public TLogThread {
public:
    TFailingPutLogThread(const TLogSettings& log, TRunCounters* counters, TBufferPool* pool,
                         int failingPut)
        : TLogThread(log, counters, pool), FFailingPut(failingPut) {}
    bool PutItem(TDMABuffer& NewItem) override {
        if (++FPuts == FFailingPut) {
            throw std::bad_alloc();
        }
        return TLogThread::PutItem(NewItem);
    }

private:
    int FFailingPut;
    int FPuts = 0;
};

// An acquisition thread on board 0 in stepped mode: the test completes each
// transfer with the words and code it chooses.
class DataThreadTest : public ::testing::Test {
protected:
    DataThreadTest() { VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED); }
    ~DataThreadTest() override {
        SendDMAControl(0, DMA_STOP); // lets a thread still waiting end
        thread.reset();
    }

    void Start(const std::string& suffix = "1 Hz @ 1", HWND target = 0,
               TDataThread::TLogThreadFactory makeWriter = {}) {
        SendDMAControl(0, DMA_START);
        thread.reset(new TDataThread(0, TLogSettings{lfRaw, BufferBytes, 1}, makeWriter));
        thread->hDataWnd = target != 0 ? target : window.Handle();
        thread->hStatusWnd = window.Handle();
        thread->FNSuffix = suffix;
        thread->RunNumber = 7;
        thread->Start();
    }
    void WaitInFlight() { ASSERT_EQ(VoxtrelSim_WaitPending(0, 4, 5000), 1); }
    void Complete(std::uint32_t value, std::uint32_t words, std::uint32_t code) {
        WaitInFlight();
        std::vector<std::uint32_t> data(words, value);
        ASSERT_EQ(VoxtrelSim_CompleteNext(0, data.data(), words, code), 0u);
    }
    void Stop() {
        ASSERT_EQ(thread->RequestStop(), 0u);
        WaitDone();
    }
    void WaitDone(DWORD milliseconds = 10000) {
        ASSERT_TRUE(WaitUntil([this] { return thread->bDone(); }, milliseconds))
            << "the thread never ended";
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
    // The thread's last two messages: its final line, then WM_RUNENDED.
    void ExpectEndsWith(const std::string& line) {
        ASSERT_GE(window.entries.size(), 2u);
        const auto& last = window.entries.back();
        const auto& beforeLast = window.entries[window.entries.size() - 2];
        EXPECT_EQ(beforeLast.text, line);
        EXPECT_EQ(last.message, WM_RUNENDED);
        EXPECT_EQ(last.wParam, 7u);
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
    // While the run streams, nothing is posted: no message per buffer.
    ASSERT_TRUE(WaitUntil([this] { return thread->Counters().BuffersQueued.load() == 3; }));
    window.Drain();
    EXPECT_EQ(window.entries.size(), window.Count(WM_LOGTEXT)); // at most the priority note
    Stop();

    std::string expected = Words(0x11111111, BufferWords);
    expected += Words(0x22222222, 1) + std::string(BufferBytes - 4, '\0');
    expected += Words(0x33333333, BufferWords);
    EXPECT_EQ(WorkFolder::Read(LogFile()), expected);
    EXPECT_EQ(thread->ExitCode(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(thread->End().Kind, TRunEndKind::Stopped);
    EXPECT_EQ(thread->LogFileName(), LogFile());
    // The writer has drained before the end is reported.
    EXPECT_EQ(thread->Counters().Backlog.load(), 0);
    EXPECT_EQ(thread->Counters().BuffersWritten.load(), 3u);
    EXPECT_EQ(thread->Counters().BytesWritten.load(), 3u * BufferBytes);
    ExpectEndsWith("Worker thread was stopped.");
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
        // A transfer aborted without a stop asked for (the board was reset
        // or removed) reads as a stop, but ends the run as the board's
        // failure.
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
        ExpectEndsWith(c.line);
        EXPECT_EQ(thread->End().Kind, TRunEndKind::BoardFailure);
        EXPECT_EQ(static_cast<std::int32_t>(thread->End().Code), c.reported);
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
        Stop();
        EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread was stopped."});
        EXPECT_EQ(thread->ExitCode(), ERROR_OPERATION_ABORTED);
        EXPECT_EQ(thread->End().Kind, TRunEndKind::Stopped);
        thread.reset();
        VoxtrelSim_ClearCalls();
    }
}

// A board that is removed aborts the transfers in flight and refuses the
// next submission. Nobody asked for a stop: the run ended by the board's
// failure, with the refusal's code.
TEST_F(DataThreadTest, RefusalAfterTransfersAbortedWithoutAStopIsAFailure) {
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongIn, 5, ERROR_DEVICE_NOT_CONNECTED, 1);
    Start();
    Complete(0x01020304, BufferWords, 0);
    ASSERT_TRUE(WaitUntil(
        [] { return voxtrelsim::CallTexts({VOXTREL_SIM_OP_PIO_DMAPiongIn}).size() == 5; }));
    SendDMAControl(0, DMA_STOP); // not the run's own: the board went
    WaitDone();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread exiting with 1167."});
    EXPECT_EQ(thread->End().Kind, TRunEndKind::BoardFailure);
    EXPECT_EQ(thread->End().Code, ERROR_DEVICE_NOT_CONNECTED);
}

// The same race before anything is in flight: the stop came while the thread
// was still starting, and its very first submission is refused.
TEST_F(DataThreadTest, FirstSubmissionRefusedAfterAStopIsTheStop) {
    SendDMAControl(0, DMA_START);
    thread.reset(new TDataThread(0, TLogSettings{lfRaw, BufferBytes, 1}));
    thread->hDataWnd = window.Handle();
    thread->hStatusWnd = window.Handle();
    thread->FNSuffix = "1 Hz @ 1";
    ASSERT_EQ(thread->RequestStop(), 0u);
    thread->Start();
    WaitDone();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread was stopped."});
    EXPECT_EQ(thread->End().Kind, TRunEndKind::Stopped);
}

TEST_F(DataThreadTest, DeviceHandleFailureReportsAndEndsWithoutALog) {
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_GetDeviceHandle, 1, ERROR_DEV_NOT_EXIST, 1);
    Start();
    WaitDone();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Error 55 getting device handle."});
    ExpectEndsWith("Error 55 getting device handle.");
    EXPECT_EQ(thread->End().Kind, TRunEndKind::BoardFailure);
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
    EXPECT_EQ(thread->End().Kind, TRunEndKind::FileFailure);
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

// An exception in the streaming loop (here the writer's queue runs out of
// memory) ends the run with a line, and only once the board has ended every
// transfer in flight are their buffers released.
TEST_F(DataThreadTest, ExceptionInTheLoopEndsTheTransfersBeforeTheirBuffersGo) {
    Start("1 Hz @ 1", 0, [](const TLogSettings& log, TRunCounters* counters, TBufferPool* pool) {
        return new TFailingPutLogThread(log, counters, pool, 2);
    });
    Complete(0x01020304, BufferWords, 0);
    Complete(0x05060708, BufferWords, 0);
    WaitDone();
    EXPECT_EQ(VoxtrelSim_PendingTransfers(0), 0u); // stopped and waited for
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread failed: not enough memory."});
    EXPECT_EQ(thread->End().Kind, TRunEndKind::Failure);
    EXPECT_EQ(thread->End().Code, ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(WorkFolder::Read(LogFile()), Words(0x01020304, BufferWords));
}

// A board that never ends its transfers after a DMA stop: the stop waits a
// bounded time for them, then the run ends with a line that says so, and
// their buffers are left to the board.
TEST_F(DataThreadTest, StopOfABoardThatNeverEndsItsTransfersIsBounded) {
    ASSERT_EQ(VoxtrelSim_Configure("board0.stopends=off", nullptr, 0), 0u);
    Start();
    Complete(0x01020304, BufferWords, 0);
    WaitInFlight();
    ASSERT_EQ(thread->RequestStop(), 0u);
    WaitDone(3 * TDataThread::TransferEndWaitMs + 5000);
    EXPECT_EQ(window.Texts(),
              (std::vector<std::string>{"The board did not end 4 transfers after DMA was stopped; "
                                        "their buffers are left to it.",
                                        "Worker thread exiting with 1460."}));
    EXPECT_EQ(thread->End().Kind, TRunEndKind::BoardFailure);
    EXPECT_EQ(thread->End().Code, ERROR_TIMEOUT);
    EXPECT_EQ(WorkFolder::Read(LogFile()), Words(0x01020304, BufferWords));
    EXPECT_EQ(VoxtrelSim_PendingTransfers(0), 4u);
    VoxtrelSim_Reset(); // ends them, in the records left to the board
}

// A failure with three transfers still in flight that the board does not
// fill: the thread waits for them with DMA running (a bounded time), then
// stops DMA itself, and their buffers go only once they have ended.
TEST_F(DataThreadTest, CleanUpAfterAFailureStopsDmaWhenTheTransfersDoNotEnd) {
    Start();
    Complete(0x01020304, BufferWords, ERROR_GEN_FAILURE);
    WaitDone(3 * TDataThread::TransferEndWaitMs + 5000);
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread exiting with 31."});
    EXPECT_EQ(VoxtrelSim_PendingTransfers(0), 0u);
    VoxtrelSimStats stats{};
    VoxtrelSim_GetStats(0, &stats);
    EXPECT_EQ(stats.DmaStarted, 0); // the thread's own DMA stop
}

TEST_F(DataThreadTest, BufferLimitEndsTheRunAsStoppedWithExactlyThatMany) {
    SendDMAControl(0, DMA_START);
    thread.reset(new TDataThread(0, TLogSettings{lfRaw, BufferBytes, 1}));
    thread->hDataWnd = window.Handle();
    thread->hStatusWnd = window.Handle();
    thread->FNSuffix = "1 Hz @ 1";
    thread->BufferLimit = 2;
    thread->Start();
    Complete(0x01020304, BufferWords, 0);
    Complete(0x05060708, BufferWords, 0);
    WaitDone();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Worker thread was stopped."});
    EXPECT_EQ(thread->End().Kind, TRunEndKind::Stopped);
    EXPECT_EQ(WorkFolder::Read(LogFile()),
              Words(0x01020304, BufferWords) + Words(0x05060708, BufferWords));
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

// A transfer whose end an earlier wait has seen (and whose auto-reset event
// that wait took) is seen to have ended at once, not after the deadline.
TEST(TransferWait, EndedTransferWhoseEventWasTakenIsSeenAtOnce) {
    SimBoardScope board;
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
    SendDMAControl(0, DMA_START);
    HANDLE device = nullptr;
    ASSERT_EQ(PIO_GetDeviceHandle(0, &device), 0u);
    TDMAItem item;
    item.Buffer = NewDMABuffer(BufferBytes);
    ASSERT_EQ(PIO_DMAPiongIn(0, item.Buffer.get(), BufferBytes, &item.Overlapped),
              ERROR_IO_PENDING);
    EXPECT_EQ(WaitForTransfer(device, item.Overlapped, GetTickCount64()), ERROR_IO_INCOMPLETE);
    ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
    ASSERT_EQ(WaitForSingleObject(item.Overlapped.hEvent, 5000), WAIT_OBJECT_0); // taken
    const std::uint64_t start = GetTickCount64();
    EXPECT_EQ(WaitForTransfer(device, item.Overlapped, start + 600000), 0u);
    EXPECT_LT(GetTickCount64() - start, 60000u) << "waited for the event again";
    SendDMAControl(0, DMA_STOP);
}

} // namespace
