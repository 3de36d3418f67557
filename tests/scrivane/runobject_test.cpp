// A whole logging run through the run object alone, with no window: its own
// lines go to a list, the threads' messages to a receiver that shows nothing.
#include "MessageRecorder.h"
#include "RunControl.h"
#include "SimBoard.h"
#include "WorkFolder.h"

#include <gtest/gtest.h>

namespace {

constexpr std::uint32_t BufferBytes = board::DmaBufferRequest << board::DmaBufferUnitShift;

TEST(RunObject, StartsLogsSteppedBuffersAndStops) {
    SimBoardScope board;
    WorkFolder folder;
    TMessageRecorder receiver;
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
    VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);

    std::vector<std::string> lines;
    TRun run(receiver.Handle(), [&lines](const std::string& line) { lines.push_back(line); });
    TRunSettings settings;
    settings.DeviceIndex = 0;
    settings.Format = lfRaw;
    ASSERT_TRUE(run.Start(settings));
    EXPECT_EQ(lines, (std::vector<std::string>{"DMADataSize = 7800", "Start/Stop = FCEF/FCEE"}));
    EXPECT_EQ(run.BufferSize(), BufferBytes);

    for (int n = 0; n < 3; ++n) {
        ASSERT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, 5000), 1);
        ASSERT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
    }
    ASSERT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, 5000), 1);
    ASSERT_TRUE(run.Stop([&receiver] { receiver.Drain(); }));
    EXPECT_EQ(lines.back(), "Done.");
    EXPECT_FALSE(run.HasThread());
    EXPECT_EQ(run.EndCode(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ(receiver.Texts(), std::vector<std::string>{"Worker thread was stopped."});
    EXPECT_EQ(receiver.Depths().back(), 0);

    const QStringList files = folder.Files();
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].endsWith(" 62500 Hz @ 1 Raw.bin")) << files[0].toStdString();
    const voxtrelsim::PatternReport report =
        voxtrelsim::CheckPatternFile(files[0].toStdString(), 16);
    EXPECT_TRUE(report.Ok) << report.Message;
    EXPECT_EQ(report.Words, 3u * BufferBytes / 4);
}

} // namespace
