// Whole logging runs through the run object alone, with no window: what it
// tells its owner, how a run ends, and what reached the disk.
#include "run/LogMessages.h"
#include "run/RunControl.h"

#include "RunHarness.h"
#include "SimBoard.h"
#include "WorkFolder.h"

#include "board/DmaControl.h"
#include "platform/sysutils.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

namespace {

constexpr std::uint32_t BufferBytes = board::DmaBufferRequest << board::DmaBufferUnitShift;
constexpr DWORD WaitMs = 10000;

// Completes the given number of transfers with the board's next words, each
// once the thread has resubmitted the one before.
void CompleteBuffers(int count) {
    for (int n = 0; n < count; ++n) {
        ASSERT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs), 1);
        ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
    }
    ASSERT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs), 1);
}

class RunObjectTest : public ::testing::Test {
protected:
    RunObjectTest() {
        VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
        settings.DeviceIndex = 0;
        settings.Format = lfRaw;
    }
    // Lets the receiver handle what the threads post until the condition
    // holds.
    bool DrainUntil(const std::function<bool()>& condition) {
        const std::uint64_t end = GetTickCount64() + WaitMs;
        while (!condition()) {
            if (GetTickCount64() > end) {
                return false;
            }
            owner.Drain();
            Sleep(1);
        }
        return true;
    }
    // The run's lines, but the note that the acquisition thread runs without
    // raised priority, which depends on the user's rights.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        for (const std::string& line : owner.lines) {
            if (!line.starts_with(NoRaisedPriorityText)) {
                lines.push_back(line);
            }
        }
        return lines;
    }
    // Posts what a thread of the current run would post.
    void Post(UINT message, LPARAM value) {
        PostMessageW(owner.receiver.Handle(), message, owner.run.Number(), value);
        owner.Drain();
    }

    SimBoardScope board;
    WorkFolder folder;
    TRunHarness owner;
    TRunSettings settings;
};

TEST_F(RunObjectTest, StartsLogsSteppedBuffersAndStops) {
    ASSERT_TRUE(owner.run.Start(settings));
    EXPECT_EQ(Lines(), (std::vector<std::string>{"DMADataSize = 7800", "Start/Stop = FCEF/FCEE"}));
    EXPECT_EQ(owner.run.BufferSize(), BufferBytes);
    EXPECT_TRUE(owner.run.Running());

    CompleteBuffers(3);
    ASSERT_TRUE(owner.Stop());
    EXPECT_EQ(Lines().back(), "Done.");
    EXPECT_EQ(Lines()[Lines().size() - 2], "Worker thread was stopped.");
    EXPECT_FALSE(owner.run.HasThread());
    EXPECT_FALSE(owner.run.Running());
    EXPECT_EQ(owner.run.End().Kind, TRunEndKind::Stopped);
    EXPECT_EQ(owner.run.End().Code, ERROR_OPERATION_ABORTED);
    EXPECT_EQ(owner.mustStop, 0);
    EXPECT_EQ(owner.threadEnded, 0); // ended inside Stop, not by itself

    const QStringList files = folder.Files();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(" 62500 Hz @ 1 Raw.bin")) << files[0].toStdString();
    const TRunTotals totals = owner.run.Totals();
    EXPECT_EQ(totals.FileName, files[0].toStdString());
    EXPECT_EQ(totals.BuffersWritten, 3u);
    EXPECT_EQ(totals.BytesWritten, 3u * BufferBytes);
    const voxtrelsim::PatternReport report =
        voxtrelsim::CheckPatternFile(files[0].toStdString(), 16);
    EXPECT_TRUE(report.Ok) << report.Message;
    EXPECT_EQ(report.Words, 3u * BufferBytes / 4);
}

// The backlog's halt belongs to the run: the first WM_LOGHALT of the running
// run gives the two lines once and asks the owner to stop; the run then ends
// as halted. A halt of another run, or one during the stop, does nothing.
TEST_F(RunObjectTest, HaltAtTheBacklogLimitIsTheRunsOwnAndComesOnce) {
    ASSERT_TRUE(owner.run.Start(settings));
    PostMessageW(owner.receiver.Handle(), WM_LOGHALT, owner.run.Number() + 1, 256);
    owner.Drain();
    EXPECT_EQ(owner.mustStop, 0) << "another run's halt";
    owner.onMustStop = [this] {
        // Arrives while the stop is under way.
        PostMessageW(owner.receiver.Handle(), WM_LOGHALT, owner.run.Number(), 300);
        owner.Stop();
    };
    Post(WM_LOGHALT, 256);
    EXPECT_EQ(owner.mustStop, 1);
    const std::vector<std::string> lines = Lines();
    const std::vector<std::string> tail(lines.begin() + 2, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{
                        "Logging too backed up, risk of memory overflow. Halting.",
                        "May need to use a smaller log format(raw is smallest), or log to a "
                        "faster drive.",
                        "Worker thread was stopped.", "Done."}));
    EXPECT_EQ(owner.run.End().Kind, TRunEndKind::BacklogHalt);
}

// A writer that fails makes the run ask its owner to stop at once, and the
// run ends as a file failure with the writer's code.
TEST_F(RunObjectTest, WriterFailureStopsTheRunAsAFileFailure) {
    owner.run.SetDataThreadFactory([](std::int64_t device, const TLogSettings& log) {
        return new TDataThread(
            device, log,
            [](const TLogSettings& settings, TRunCounters* counters, TBufferPool* pool) {
                class TFullDisk : public TLogThread {
                public:
                    using TLogThread::TLogThread;

                protected:
                    void WriteBlock(const void*, std::size_t) override {
                        throw rtl::EWriteError("No space left on device.", ERROR_DISK_FULL);
                    }
                };
                return new TFullDisk(settings, counters, pool);
            });
    });
    ASSERT_TRUE(owner.run.Start(settings));
    owner.onMustStop = [this] { owner.Stop(); };
    ASSERT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs), 1);
    ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
    ASSERT_TRUE(DrainUntil([this] { return owner.mustStop > 0; }));
    EXPECT_EQ(Lines()[2], "Logging stopped. No space left on device.");
    EXPECT_EQ(owner.lines.back(), "Done.");
    EXPECT_EQ(owner.run.End().Kind, TRunEndKind::FileFailure);
    EXPECT_EQ(owner.run.End().Code, static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(owner.run.Totals().BuffersWritten, 0u);
}

// A thread that ends by itself tells the owner through one message, without
// the owner looking; the run stays on until the owner stops it.
TEST_F(RunObjectTest, ThreadThatEndsByItselfIsReportedOnce) {
    ASSERT_TRUE(owner.run.Start(settings));
    CompleteBuffers(1);
    ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, VOXTREL_SIM_ERROR_OVERRUN), 0u);
    ASSERT_TRUE(DrainUntil([this] { return owner.threadEnded > 0; }));
    EXPECT_EQ(owner.threadEnded, 1);
    EXPECT_TRUE(owner.run.Running());
    EXPECT_EQ(owner.run.End().Kind, TRunEndKind::BoardFailure);
    EXPECT_EQ(owner.run.End().Code, VOXTREL_SIM_ERROR_OVERRUN);
    EXPECT_EQ(owner.run.Totals().BuffersWritten, 1u);
    ASSERT_TRUE(owner.Stop());
    EXPECT_EQ(owner.threadEnded, 1);
    EXPECT_EQ(owner.run.End().Kind, TRunEndKind::BoardFailure);
    const std::vector<std::string> lines = Lines();
    const std::vector<std::string> tail(lines.begin() + 2, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"Worker thread exiting with 1117.", "Done."}));
}

// The thread cannot be made (or started) after DMA was started: DMA is
// stopped again, the run is not on, and the line says why.
TEST_F(RunObjectTest, ThreadThatCannotBeMadeUndoesTheDmaStart) {
    const struct {
        const char* what;
        std::function<void()> failure;
        const char* line;
    } cases[] = {
        {"memory", [] { throw std::bad_alloc(); },
         "Worker thread could not be started: not enough memory."},
        {"system", [] { throw std::runtime_error("Thread creation error: 11"); },
         "Worker thread could not be started: Thread creation error: 11"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        owner.lines.clear();
        owner.run.SetDataThreadFactory([&c](std::int64_t, const TLogSettings&) -> TDataThread* {
            c.failure();
            return nullptr;
        });
        EXPECT_FALSE(owner.run.Start(settings));
        EXPECT_EQ(owner.lines.back(), c.line);
        EXPECT_FALSE(owner.run.Running());
        EXPECT_FALSE(owner.run.HasThread());
        VoxtrelSimStats stats{};
        VoxtrelSim_GetStats(0, &stats);
        EXPECT_EQ(stats.DmaStarted, 0);
        EXPECT_TRUE(folder.Files().empty());
    }
}

// The buffer count of a run ends it by itself, as stopped, with exactly that
// many buffers in the log.
TEST_F(RunObjectTest, BufferLimitEndsTheRunAsStopped) {
    settings.BufferLimit = 2;
    ASSERT_TRUE(owner.run.Start(settings));
    CompleteBuffers(1);
    ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
    ASSERT_TRUE(DrainUntil([this] { return owner.threadEnded > 0; }));
    EXPECT_EQ(owner.run.End().Kind, TRunEndKind::Stopped);
    ASSERT_TRUE(owner.Stop());
    EXPECT_EQ(owner.run.End().Kind, TRunEndKind::Stopped);
    EXPECT_EQ(owner.run.Totals().BuffersWritten, 2u);
    EXPECT_EQ(WorkFolder::Read(owner.run.Totals().FileName).size(), 2u * BufferBytes);
}

} // namespace
