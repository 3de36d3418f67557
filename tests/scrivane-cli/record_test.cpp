// record: a whole run through the logger's run object without a window, and
// each way a run can end, with its exit status.
#include "Check.h"
#include "CliErrors.h"
#include "Record.h"

#include "run/DataThread.h"

#include "simboard/SimTesting.h"
#include "simboard/VoxtrelSim.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace {

constexpr std::uint32_t DefaultBuffer = 30720;

// Standard output and error of a run, as text (in temporary files: every
// system has them, unlike streams in memory).
class TCapture {
public:
    TCapture() : Out(std::tmpfile()), Err(std::tmpfile()) {}
    ~TCapture() {
        std::fclose(Out);
        std::fclose(Err);
    }
    TCapture(const TCapture&) = delete;
    TCapture& operator=(const TCapture&) = delete;

    std::string OutText() { return Text(Out); }
    // Standard error but the line that says the acquisition thread runs
    // without raised priority, which depends on the user's rights.
    std::string ErrText() {
        std::string text;
        std::istringstream lines(Text(Err));
        for (std::string line; std::getline(lines, line);) {
            if (!line.starts_with(NoRaisedPriorityText)) {
                text += line + "\n";
            }
        }
        return text;
    }

    std::FILE* Out;
    std::FILE* Err;

private:
    static std::string Text(std::FILE* file) {
        std::fflush(file);
        std::rewind(file);
        std::string text;
        char block[4096];
        for (std::size_t got; (got = std::fread(block, 1, sizeof block, file)) > 0;) {
            text.append(block, got);
        }
        return text;
    }
};

class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        oldFolder = QDir::currentPath();
        VoxtrelSim_Reset();
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
        options.Folder = folder.path();
        options.Format = "raw";
    }
    void TearDown() override {
        VoxtrelSim_Reset();
        QDir::setCurrent(oldFolder); // a run makes its folder the current one
    }

    TExitCode Record() { return RecordLog(options, capture.Out, capture.Err); }

    // The one log the run wrote.
    QString Log() const {
        const QStringList files = QDir(folder.path()).entryList(QDir::Files);
        return files.size() == 1 ? QDir(folder.path()).filePath(files[0]) : QString();
    }

    TCheckReport Check(const QString& log) const {
        TCheckSettings settings;
        settings.Input = log;
        settings.BufferSize = DefaultBuffer;
        settings.Pattern = true;
        return CheckLog(settings);
    }

    QTemporaryDir folder;
    QString oldFolder;
    TRecordOptions options;
    TCapture capture;
};

TEST_F(RecordTest, RunOfSomeSecondsOnThePatternSourceLogsEveryWord) {
    options.Rate = "25000";
    options.Seconds = "2";
    EXPECT_EQ(Record(), ExitDone);
    EXPECT_EQ(capture.ErrText(),
              "DMADataSize = 7800\nStart/Stop = FCEF/FCEE\nWorker thread was stopped.\nDone.\n");
    const QString log = Log();
    ASSERT_TRUE(log.endsWith(" 25000 Hz @ 1 Raw.bin")) << log.toStdString();
    const TCheckReport report = Check(log);
    EXPECT_TRUE(report.Pattern.Ok) << report.Pattern.Message;
    EXPECT_EQ(report.Breaks, 0u);
    EXPECT_EQ(report.PartialBufferBytes + report.PartialWordBytes, 0u);
    // Two seconds of 16 channels at 25000 Hz, less what the last transfers
    // held when the run stopped.
    EXPECT_GT(report.Words, 2 * 16 * 25000 - 8 * DefaultBuffer / 4);
    EXPECT_EQ(capture.OutText(),
              "'" + log.toStdString() + "': " + std::to_string(report.WholeBuffers) +
                  " buffers of 30720 bytes, " + std::to_string(report.Words) + " sample words\n");
}

TEST_F(RecordTest, TerminationRequestStopsTheRunAsAskedWithACompleteLog) {
#ifdef DAQ_TESTS_UNDER_EMULATOR
    // qemu-user loses the program's main thread after a signal (it waits for
    // ever); the test runs wherever the build runs natively.
    GTEST_SKIP() << "signals are not delivered reliably under qemu-user";
#endif
    options.Format = "single";
    QTimer::singleShot(700, [] { std::raise(SIGTERM); });
    EXPECT_EQ(Record(), ExitDone);
    EXPECT_NE(capture.ErrText().find("Worker thread was stopped.\nDone.\n"), std::string::npos);
    const QString log = Log();
    ASSERT_TRUE(log.endsWith(" 62500 Hz @ 1 Single.csv")) << log.toStdString();
    // Every buffer whole: the lines of whole buffers of 7680 words, after the
    // header.
    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    const qsizetype lines = text.count("\r\n") - 1;
    EXPECT_GT(lines, 0);
    EXPECT_EQ(lines % static_cast<qsizetype>(DefaultBuffer / 4), 0);
    EXPECT_TRUE(text.endsWith("\r\n"));
}

TEST_F(RecordTest, BufferCountEndsTheRunWithExactlyThatMany) {
    options.Buffers = "5";
    options.Channels = "6";
    EXPECT_EQ(Record(), ExitDone);
    const QString log = Log();
    EXPECT_EQ(QFileInfo(log).size(), 5 * DefaultBuffer);
    const TCheckReport report = Check(log);
    EXPECT_EQ(report.Channels, 6u);
    EXPECT_TRUE(report.Pattern.Ok) << report.Pattern.Message;
}

TEST_F(RecordTest, BoardFailureEndsTheRunWithItsLines) {
    VoxtrelSim_InjectCompletionFault(0, 3, 1117, VOXTREL_SIM_FULL_BUFFER);
    EXPECT_EQ(Record(), ExitFailure);
    EXPECT_EQ(capture.ErrText(),
              "DMADataSize = 7800\nStart/Stop = FCEF/FCEE\nWorker thread exiting with 1117.\n"
              "Done.\nscrivane-cli record: the run ended by a board or file failure (see the "
              "lines above)\n");
    EXPECT_EQ(QFileInfo(Log()).size(), 2 * DefaultBuffer); // the two before the failure
}

TEST_F(RecordTest, RunThatCannotStartIsAFailure) {
    // Go's first DMA stop fails.
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongControl, 1, ERROR_GEN_FAILURE, 1);
    EXPECT_EQ(Record(), ExitFailure);
    EXPECT_EQ(capture.ErrText(), "Error 31 stopping.\nscrivane-cli record: the run could not "
                                 "start (see the line above)\n");
    EXPECT_EQ(Log(), QString());
}

// A board the list does not have is bad input, found before the board is
// touched.
TEST_F(RecordTest, BoardTheListDoesNotHaveIsBadInput) {
    VoxtrelSim_ClearCalls();
    options.Board = "7";
    try {
        Record();
        FAIL() << "board 7 was taken";
    } catch (const TCliError& error) {
        EXPECT_EQ(error.Code(), ExitBadInput);
        EXPECT_STREQ(error.what(), "No board 7 (the list has 2).");
    }
    EXPECT_EQ(voxtrelsim::CallTexts(), std::vector<std::string>{"BRD_GetHighestBoardIndex()"});
}

// A rate or range the board refuses ends the run before it starts, with the
// window's line and no log, instead of a run at the board's old setting under
// a name that says otherwise.
TEST_F(RecordTest, RefusedRateOrRangeEndsTheRunBeforeItStarts) {
    const struct {
        const char* rate;
        const char* range;
        std::uint32_t faultOp; // a refusal of this operation's call, or 0
        const char* line;
    } cases[] = {
        {"20000000", "1", 0, "Error 87 setting the rate."}, // above the board's 10 MHz
        {"62500", "6", 0, "Error 50 setting the range."},   // the reserved range
        {"62500", "1", VOXTREL_SIM_OP_ADC_SetRange1, "Error 31 setting the range."},
        {"62500", "1", VOXTREL_SIM_OP_ADC_SetRate, "Error 31 setting the rate."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        VoxtrelSim_Reset();
        VoxtrelSim_ClearCalls();
        TCapture run;
        options.Rate = c.rate;
        options.Range = c.range;
        if (c.faultOp != 0) {
            // The second call: the second converter's range, or the rate.
            VoxtrelSim_InjectFault(0, c.faultOp, c.faultOp == VOXTREL_SIM_OP_ADC_SetRange1 ? 2 : 1,
                                   ERROR_GEN_FAILURE, 1);
        }
        EXPECT_EQ(RecordLog(options, run.Out, run.Err), ExitFailure);
        EXPECT_EQ(run.ErrText(), std::string("DMADataSize = 7800\n") + c.line +
                                     "\nscrivane-cli record: the run could not start (see the "
                                     "line above)\n");
        EXPECT_EQ(run.OutText(), "");
        EXPECT_EQ(Log(), QString());
        // Go's first DMA stop, and no start.
        EXPECT_EQ(voxtrelsim::CallTexts({VOXTREL_SIM_OP_PIO_DMAPiongControl}),
                  std::vector<std::string>{"PIO_DMAPiongControl(0, [0x10], 1)"});
    }
}

// When Stop's DMA stop fails the thread is ended all the same, and the log,
// complete, is named on standard output.
TEST_F(RecordTest, FailedStopStillNamesTheLog) {
    // Go's DMA stop and start, then Stop's DMA stop, which fails.
    VoxtrelSim_InjectFault(0, VOXTREL_SIM_OP_PIO_DMAPiongControl, 3, 1229, 1);
    options.Seconds = "1";
    EXPECT_EQ(Record(), ExitFailure);
    const std::string err = capture.ErrText();
    EXPECT_NE(err.find("\nError 1229 stopping.\n"), std::string::npos) << err;
    EXPECT_TRUE(
        err.ends_with("\nscrivane-cli record: DMA could not be stopped (see the line above)\n"))
        << err;
    const QString log = Log();
    ASSERT_FALSE(log.isEmpty());
    const qint64 buffers = QFileInfo(log).size() / DefaultBuffer;
    EXPECT_GT(buffers, 0);
    EXPECT_EQ(capture.OutText(), "'" + log.toStdString() + "': " + std::to_string(buffers) +
                                     " buffers of 30720 bytes, " +
                                     std::to_string(buffers * DefaultBuffer / 4) +
                                     " sample words\n");
}

// Runs started in the same second: the earlier log is kept, the new one takes
// the next free name.
TEST_F(RecordTest, RunInTheSameSecondAsAnEarlierOneGetsTheNextName) {
    QStringList taken;
    for (const QString& name : [] {
             QStringList names;
             const QDateTime now = QDateTime::currentDateTime();
             for (int k = 0; k <= 5; ++k) {
                 names << now.addSecs(k).toString("yyyyMMdd_HHmmss") + " 62500 Hz @ 1 Raw.bin";
             }
             return names;
         }()) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("an earlier run's log");
        taken << name;
    }
    options.Buffers = "1";
    EXPECT_EQ(Record(), ExitDone);
    QStringList files = QDir(folder.path()).entryList(QDir::Files);
    for (const QString& name : taken) {
        QFile file(QDir(folder.path()).filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), "an earlier run's log");
        files.removeAll(name);
    }
    ASSERT_EQ(files.size(), 1);
    EXPECT_TRUE(files[0].contains("-2 62500 Hz @ 1 Raw.bin")) << files[0].toStdString();
    EXPECT_NE(capture.OutText().find(files[0].toStdString() + "': 1 buffers"), std::string::npos)
        << capture.OutText();
}

TEST_F(RecordTest, FullDiskEndsTheRunAsAFileFailure) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit to make a write fail part-way";
#else
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    rlimit limited = saved;
    limited.rlim_cur = 3 * DefaultBuffer + DefaultBuffer / 2;
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    options.Seconds = "20"; // ends it sooner than that
    const TExitCode code = Record();
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, SIG_DFL);

    EXPECT_EQ(code, ExitFailure);
    const std::string err = capture.ErrText();
    EXPECT_NE(err.find("\nLogging stopped. "), std::string::npos) << err;
    EXPECT_NE(err.find("\nscrivane-cli record: the run ended by a board or file failure"),
              std::string::npos)
        << err;
    EXPECT_EQ(QFileInfo(Log()).size(), 3 * DefaultBuffer); // cut back to whole buffers
    // The summary counts what is in the log, not what was queued for it.
    EXPECT_EQ(capture.OutText(),
              "'" + Log().toStdString() + "': 3 buffers of 30720 bytes, 23040 sample words\n");
#endif
}

TEST_F(RecordTest, BacklogOf256BuffersHaltsTheRun) {
    // A board that fills each transfer as soon as it is queued, small
    // buffers, and the largest text format: the writer falls behind.
    VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_UNPACED);
    VoxtrelSim_SetRegister32ReadBack(0, 256);
    options.Format = "clearall";
    options.Seconds = "30"; // a writer that kept up would end here
    EXPECT_EQ(Record(), ExitBacklogHalt);
    EXPECT_EQ(capture.ErrText(),
              "DMADataSize = 800\nStart/Stop = FCEF/FCEE\nLogging too backed up, risk of memory "
              "overflow. Halting.\nMay need to use a smaller log format(raw is smallest), or log "
              "to a faster drive.\nWorker thread was stopped.\nDone.\nscrivane-cli record: "
              "halted: the log writer fell 256 buffers behind\n");
    EXPECT_TRUE(Log().endsWith(" Clear All.txt"));
}

} // namespace
