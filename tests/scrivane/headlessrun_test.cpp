// A logging run without a window on a thread of its own: started and asked
// from other threads, stopped from any of them, its waits bounded, and how it
// ended as a value, for a front end (the companion, a Python module) to show.
#include "run/DataThread.h"
#include "run/HeadlessRun.h"

#include "SimBoard.h"
#include "WorkFolder.h"
#include "run_thread.h"

#include "board/DmaControl.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

namespace {

constexpr std::uint32_t BufferBytes = board::DmaBufferRequest << board::DmaBufferUnitShift;
constexpr DWORD WaitMs = 20000;

class HeadlessRunTest : public SimBoardTest {
protected:
    HeadlessRunTest() {
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
        settings.Run.DeviceIndex = 0;
        settings.Run.Format = lfRaw;
    }

    // The run's lines but the note that the acquisition thread runs without
    // raised priority, which depends on the user's rights.
    static std::vector<std::string> Lines(const THeadlessRun& run) {
        std::vector<std::string> lines;
        for (const std::string& line : run.Lines()) {
            if (!line.starts_with(NoRaisedPriorityText)) {
                lines.push_back(line);
            }
        }
        return lines;
    }

    WorkFolder folder;
    THeadlessSettings settings;
};

// The run goes on while its owner does nothing: its lines and what reached
// the log are there to ask for from any thread, its waits end when their
// time is up, and a stop from another thread ends it through the stop
// sequence with a complete log.
TEST_F(HeadlessRunTest, RunsOnItsOwnThreadUntilAnotherThreadStopsIt) {
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
    std::atomic<int> news{0};
    std::atomic<bool> newsOnThisThread{false};
    const DWORD thisThread = GetCurrentThreadId();
    THeadlessRun run([&] {
        ++news;
        if (GetCurrentThreadId() == thisThread) {
            newsOnThisThread = true;
        }
    });
    ASSERT_TRUE(run.Start(settings));
    EXPECT_EQ(Lines(run),
              (std::vector<std::string>{"DMADataSize = 7800", "Start/Stop = FCEF/FCEE"}));
    EXPECT_EQ(run.BufferSize(), BufferBytes);
    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs), 1);
        ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
    }
    const std::uint64_t end = GetTickCount64() + WaitMs;
    while (run.Totals().BuffersWritten < 3 && GetTickCount64() < end) {
        Sleep(1);
    }
    // Live: what reached the log, and its name from the moment it is made.
    EXPECT_EQ(run.Totals().BuffersWritten, 3u);
    const std::string log = run.LogPath();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(folder.Files(), QStringList{QFileInfo(QString::fromStdString(log)).fileName()});
    EXPECT_GE(run.TakeBacklog(), 0);
    EXPECT_FALSE(run.WaitEnd(20));
    EXPECT_FALSE(run.WaitNews(run.LineCount(), 20));
    EXPECT_FALSE(run.Ended());

    ScopedThread other([&run] { run.Stop(); });
    ASSERT_TRUE(run.WaitEnd(WaitMs));
    EXPECT_EQ(run.End().Kind, THeadlessEndKind::Stopped);
    EXPECT_EQ(run.End().Code, 0u);
    const std::vector<std::string> lines = Lines(run);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 2, lines.end()),
              (std::vector<std::string>{"Worker thread was stopped.", "Done."}));
    EXPECT_EQ(run.LogPath(), log);
    EXPECT_EQ(run.Totals().BuffersWritten, 3u);
    EXPECT_EQ(WorkFolder::Read(log).size(), 3u * BufferBytes);
    EXPECT_EQ(run.TakeBacklog(), 0);
    // A call for each line and one for the end (which comes just after the
    // end is there to see), all from the run's thread.
    const int calls = static_cast<int>(run.LineCount()) + 1;
    for (const std::uint64_t until = GetTickCount64() + WaitMs;
         news.load() < calls && GetTickCount64() < until;) {
        Sleep(1);
    }
    EXPECT_EQ(news.load(), calls);
    EXPECT_FALSE(newsOnThisThread.load());
}

// A stop asked before the run has started is not lost: the run stops as
// soon as it has started, as for any stop.
TEST_F(HeadlessRunTest, AStopAskedBeforeTheStartStopsTheRunOnceItHasStarted) {
    THeadlessRun run;
    run.Stop();
    ASSERT_TRUE(run.Start(settings));
    ASSERT_TRUE(run.WaitEnd(WaitMs));
    EXPECT_EQ(run.End().Kind, THeadlessEndKind::Stopped);
    const std::vector<std::string> lines = Lines(run);
    EXPECT_EQ(lines.back(), "Done.");
    EXPECT_FALSE(run.LogPath().empty());
    EXPECT_EQ(WorkFolder::Read(run.LogPath()).size(), run.Totals().BuffersWritten * BufferBytes);
}

// However a run ends, the end is a value with its code: what a front end
// turns into its status.
TEST_F(HeadlessRunTest, HowTheRunEndedIsAValueWithItsCode) {
    const struct {
        const char* Name;
        std::function<void(THeadlessSettings&)> Arrange;
        THeadlessEndKind Kind;
        DWORD Code;
        bool Log; // a log was made
    } cases[] = {
        {"RefusedRate", [](THeadlessSettings& s) { s.Run.Rate = 20e6; },
         THeadlessEndKind::NotStarted, 87, false},
        {"Seconds", [](THeadlessSettings& s) { s.Seconds = 0.2; }, THeadlessEndKind::Stopped, 0,
         true},
        {"BufferCount", [](THeadlessSettings& s) { s.Run.BufferLimit = 4; },
         THeadlessEndKind::Stopped, 0, true},
        {"TransferFailure",
         [](THeadlessSettings&) {
             VoxtrelSim_InjectCompletionFault(0, 3, 1117, VOXTREL_SIM_FULL_BUFFER);
         },
         THeadlessEndKind::BoardFailure, 1117, true},
        {"DmaStopFailure",
         [](THeadlessSettings& s) {
             // Go's DMA stop and start, then Stop's DMA stop, which fails.
             VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongControl, 3, 1229, 1);
             s.Seconds = 0.2;
         },
         THeadlessEndKind::StopFailed, 1229, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        VoxtrelSim_Reset();
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
        THeadlessSettings arranged = settings;
        c.Arrange(arranged);
        THeadlessRun run;
        EXPECT_EQ(run.Start(arranged), c.Kind != THeadlessEndKind::NotStarted);
        ASSERT_TRUE(run.WaitEnd(WaitMs));
        EXPECT_EQ(run.End().Kind, c.Kind);
        EXPECT_EQ(run.End().Code, c.Code);
        const std::string log = run.LogPath();
        EXPECT_EQ(!log.empty(), c.Log);
        if (c.Log) {
            // Complete: the buffers counted are the log's whole buffers.
            EXPECT_EQ(WorkFolder::Read(log).size(), run.Totals().BuffersWritten * BufferBytes);
            ASSERT_TRUE(QFile::remove(QString::fromStdString(log)));
        }
        if (c.Name == std::string("BufferCount")) {
            EXPECT_EQ(run.Totals().BuffersWritten, 4u);
        }
    }
}

// A folder given for the log: the log goes there, and the current folder is
// left as it is (a program that runs other work beside the run).
TEST_F(HeadlessRunTest, LogsIntoTheFolderGiven) {
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());
    settings.Run.Folder = elsewhere.path().toStdString();
    settings.Run.BufferLimit = 2;
    THeadlessRun run;
    ASSERT_TRUE(run.Start(settings));
    ASSERT_TRUE(run.WaitEnd(WaitMs));
    EXPECT_EQ(run.End().Kind, THeadlessEndKind::Stopped);
    const QStringList logs = QDir(elsewhere.path()).entryList(QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_EQ(run.LogPath(), QDir(elsewhere.path()).filePath(logs[0]).toStdString());
    EXPECT_EQ(WorkFolder::Read(run.LogPath()).size(), 2u * BufferBytes);
    EXPECT_EQ(folder.Files(), QStringList{});
}

// An owner that goes while the run is on stops it first: the log is whole.
TEST_F(HeadlessRunTest, ARunThatIsStillOnIsStoppedWhenItsOwnerGoes) {
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
    std::string log;
    {
        THeadlessRun run;
        ASSERT_TRUE(run.Start(settings));
        ASSERT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs), 1);
        ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
        const std::uint64_t end = GetTickCount64() + WaitMs;
        while (run.LogPath().empty() && GetTickCount64() < end) {
            Sleep(1);
        }
        log = run.LogPath();
    }
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(WorkFolder::Read(log).size() % BufferBytes, 0u);
}

} // namespace
