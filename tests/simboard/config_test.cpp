// Settings text: VoxtrelSim_Configure in process, VOXTREL_SIM at load time
// in a separate process.
#include "SimBoard.h"

#include "platform/kernel.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <gmock/gmock.h>

#include <array>
#include <string>

using testing::HasSubstr;

namespace {

// Returns the board's name, or "<error>" when the call fails, so that a failure shows up in the
// caller's comparison. The string is built from the length handed back through the pointer and
// doesn't rely on a terminating zero.
std::string Name(std::int64_t index) {
    std::array<char, 260> buffer{};
    std::uint32_t length = 260;
    if (BRD_GetNameA(index, 260, buffer.data(), &length) != 0) {
        return "<error>";
    }
    return std::string(buffer.data(), length);
}

// When started is false, exitCode is -1 and err holds Qt's reason instead of the probe's own
// output.
struct Probe {
    bool started;
    int exitCode;
    QString out;
    QString err;
};

// Runs the probe program and collects what it printed, waiting up to 30 s for its start and again
// for its end. The child inherits this process's environment with VOXTREL_SIM added or replaced,
// so the variable is already in place when the library loads there.
Probe RunProbe(const QString& settings) {
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("VOXTREL_SIM", settings);
    process.setProcessEnvironment(environment);
#ifdef VOXTREL_PROBE_EMULATOR
    // The macro may hold a command with arguments: the first part is the program, the rest go
    // ahead of the probe's path.
    QStringList emulator = QProcess::splitCommand(QStringLiteral(VOXTREL_PROBE_EMULATOR));
    const QString program = emulator.takeFirst();
    process.start(program, emulator << VOXTREL_PROBE);
#else
    process.start(VOXTREL_PROBE, {});
#endif
    const bool started = process.waitForStarted(30000);
    process.waitForFinished(30000);
    if (!started) {
        return Probe{false, -1, {}, process.errorString()};
    }
    return Probe{true, process.exitCode(), QString::fromLocal8Bit(process.readAllStandardOutput()),
                 QString::fromLocal8Bit(process.readAllStandardError())};
}

// The 32-bit build's tests run under qemu-user on a kernel without i386
// support, where Qt cannot start a child process (the emulator refuses its
// fork); where the build runs natively, the probe must start.
#ifdef VOXTREL_PROBE_EMULATOR
#define SKIP_IF_NOT_STARTED(probe)                                                                 \
    if (!(probe).started)                                                                          \
    GTEST_SKIP() << "no child process under the emulator: " << (probe).err.toStdString()
#else
// A macro, not a function, because both variants leave by a return that has to end the test body
// itself.
#define SKIP_IF_NOT_STARTED(probe) ASSERT_TRUE((probe).started) << (probe).err.toStdString()
#endif

} // namespace

TEST_F(SimBoardTest, ConfigureAppliesEverySettingKind) {
    // After C++ unescaping the text holds \x97, read as one byte, and \; which keeps the semicolon
    // inside the name. Line breaks separate settings as semicolons do, but a # comment runs to the
    // end of its line, so its boards=9 is ignored and the highest index is 2.
    const char* settings = "boards=3; board1.name=Rig \\x97 1\\; left\n"
                           "# a comment line; boards=9\n"
                           "board2.reg32=0xFF;ch3=dc(1.25)\n"
                           "board0.dma=stepped; fault=PIO_In32@2:7; board1.completion=1:18:64\n"
                           "board1.din=0xFF00:0x1200; loopback=off; board0.namelength=3\n";
    // Filled beforehand so that the empty string expected below proves that success clears the
    // buffer.
    char error[200] = "untouched";
    ASSERT_EQ(VoxtrelSim_Configure(settings, error, sizeof error), 0u);
    EXPECT_STREQ(error, "");
    EXPECT_EQ(BRD_GetHighestBoardIndex(), 2);
    EXPECT_EQ(Name(1), "Rig \x97 1; left");
    EXPECT_EQ(Name(0), "Sim");
    // reg32 fixes what offset 32 reads: the 0xF00 written here must not come back.
    PIO_Out32(2, 32, 0xF00);
    EXPECT_EQ(PIO_In32(2, 32), 0xFFu);
    EXPECT_EQ(PIO_In32(2, 32), 7u) << "second PIO_In32 call on any board";
    // This is the third PIO_In32 call, past the fault on the second. The din mask 0xFF00 drives
    // the high byte to 0x12, and the undriven low byte reads as ones: 0x12FF.
    EXPECT_EQ(PIO_In32(1, 68), 0x12FFu);
    double volts[16];
    ASSERT_EQ(ADC_GetImmediateScanV(2, volts, 1), 0u);
    EXPECT_DOUBLE_EQ(volts[3], 1.25);
}

TEST_F(SimBoardTest, SignalSettings) {
    // Settings apply from left to right: ch= sets the channels at large, then the numbered ones
    // override it, and ch6 ends on its default signal. That signal's amplitude is 2.5 V, so it
    // can't read 3 V. For ch4 and ch5 the test checks no more than that the text is accepted.
    ASSERT_EQ(
        VoxtrelSim_Configure("ch=dc(0); ch1=ramp(-1, 1, 10); ch2=noise(0.5, 2, 42);"
                             "ch4=sine(1, 0.5, 0.25, 90); ch5=pattern; ch6=dc(3); ch6=default",
                             nullptr, 0),
        0u);
    double volts[16];
    ASSERT_EQ(ADC_GetImmediateScanV(0, volts, 1), 0u);
    EXPECT_DOUBLE_EQ(volts[0], 0.0);
    EXPECT_GE(volts[1], -1.001);
    EXPECT_LE(volts[1], 1.001);
    EXPECT_GE(volts[2], 1.5);
    EXPECT_LE(volts[2], 2.5);
    EXPECT_NE(volts[6], 3.0);
}

TEST_F(SimBoardTest, BadSettingsChangeNothing) {
    const char* bad[] = {"boards=abc",
                         "boards=257",
                         "board1.boards=3",
                         "nonsense",
                         "colour=blue",
                         "ch16=dc(1)",
                         "ch1=sine(1)",
                         "ch1=dc(nan)",
                         "ch1=dc(1",
                         "ch1=square(1,2)",
                         "rate=0",
                         "rate=-5",
                         "range=6",
                         "range=8",
                         "dma=fast",
                         "fault=PIO_Nope@1:5",
                         "fault=PIO_In32@0:5",
                         "fault=PIO_In32:5",
                         "completion=0:18",
                         "din=0x1FFFF:0",
                         "dscript=0xFF:1@0",
                         "replay=/nonexistent/replay.bin",
                         "replay=/", // a folder
                         "name=bad\\q",
                         "name=bad\\x4",
                         "board999.name=x",
                         "invalid=4/4",
                         "loopback=maybe"};
    for (const char* setting : bad) {
        SCOPED_TRACE(setting);
        const std::string text = std::string("boards=5; board0.name=Changed; ") + setting;
        char error[300] = {};
        testing::internal::CaptureStderr();
        EXPECT_EQ(VoxtrelSim_Configure(text.c_str(), error, sizeof error),
                  VOXTREL_SIM_ERROR_BAD_ARGUMENT);
        const std::string stderrText = testing::internal::GetCapturedStderr();
        EXPECT_THAT(std::string(error), HasSubstr(setting));
        EXPECT_THAT(stderrText, HasSubstr(setting));
        EXPECT_THAT(stderrText, HasSubstr("not applied"));
        EXPECT_EQ(BRD_GetHighestBoardIndex(), 1);
        EXPECT_EQ(Name(0), "Simulated DAQ board 0");
    }
}

TEST_F(SimBoardTest, ReplayFileThatIsNoRegularFileIsRefused) {
#ifdef _WIN32
    const char* const paths[] = {"/"}; // the folder, whose refusal the system words
#else
    const char* const paths[] = {"/", "/dev/null"};
#endif
    for (const char* path : paths) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStderr();
        EXPECT_EQ(VoxtrelSim_SetReplayFile(0, path, 0, 0), ERROR_FILE_NOT_FOUND);
        const std::string line = testing::internal::GetCapturedStderr();
        EXPECT_THAT(line, testing::StartsWith(std::string("VoxtrelSim_SetReplayFile: cannot read "
                                                          "the replay file '") +
                                              path + "' ("));
#ifndef _WIN32
        EXPECT_THAT(line, testing::EndsWith("' (it is not a regular file)\n"));
#endif
    }
}

TEST(VoxtrelSimVariable, ReadWhenTheLibraryLoads) {
    const Probe probe = RunProbe("boards=3; board2.name=From the variable");
    SKIP_IF_NOT_STARTED(probe);
    EXPECT_EQ(probe.exitCode, 0);
    EXPECT_THAT(probe.out.toStdString(), HasSubstr("highest board index: 2"));
    EXPECT_THAT(probe.out.toStdString(), HasSubstr("[2] From the variable"));
    EXPECT_TRUE(probe.err.isEmpty()) << probe.err.toStdString();
}

TEST(VoxtrelSimVariable, ReadFromAFile) {
    QTemporaryFile file;
    ASSERT_TRUE(file.open());
    file.write("# bench set-up\nboards=1\nboard0.name=From a file\n");
    file.close();
    // A leading @ makes the rest of the variable a path. The file is closed first so its content
    // is on disk for the child, and it lives until the test ends, after the probe has read it.
    const Probe probe = RunProbe("@" + file.fileName());
    SKIP_IF_NOT_STARTED(probe);
    EXPECT_THAT(probe.out.toStdString(), HasSubstr("highest board index: 0"));
    EXPECT_THAT(probe.out.toStdString(), HasSubstr("[0] From a file"));
}

TEST(VoxtrelSimVariable, BadSettingsAreReportedAndTheDefaultsUsed) {
    for (const QString& settings :
         {QString("boards=4; frobnicate=1"), QString("@/nonexistent/sim.txt"), QString("@/"),
          QString("replay=/")}) {
        SCOPED_TRACE(settings.toStdString());
        const Probe probe = RunProbe(settings);
        SKIP_IF_NOT_STARTED(probe);
        EXPECT_EQ(probe.exitCode, 0);
        EXPECT_THAT(probe.err.toStdString(), HasSubstr("VOXTREL_SIM"));
        EXPECT_THAT(probe.err.toStdString(), HasSubstr("default settings"));
        EXPECT_THAT(probe.out.toStdString(), HasSubstr("highest board index: 1"));
        EXPECT_THAT(probe.out.toStdString(), HasSubstr("[0] Simulated DAQ board 0"));
    }
}
