// The command line: bad input of every kind ends with one clear line and a
// non-zero status, never a crash; the board list.
#include "CliErrors.h"
#include "CommandLine.h"
#include "LogWords.h"

#include "simboard/SimTesting.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <regex>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// What one run of the command line left behind: its exit status and the text on each standard
// stream.
struct Outcome {
    int Status;
    std::string Out;
    std::string Err;
};

// Runs the command line inside the test process and catches both streams. Fetching the captured
// text also ends the capture, which must happen before the next call, since GoogleTest allows one
// capture per stream at a time.
Outcome RunCli(const QStringList& arguments) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The program's name goes first, as in the argument list of a real process, so tests pass only
    // what follows it.
    const int status = RunCommandLine(QStringList{"scrivane-cli"} + arguments);
    Outcome outcome{status, testing::internal::GetCapturedStdout(), {}};
    outcome.Err = testing::internal::GetCapturedStderr();
    return outcome;
}

// Gives each test a temporary folder as its current folder, filled with one good log and several
// awkward files, and a simulator in its reset state.
class CommandLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        oldFolder = QDir::currentPath();
        // The tests use bare file names, and the messages they expect quote those names as given.
        // Both depend on this folder being the current one.
        QDir::setCurrent(folder.path());
        // 1024 words are 4096 bytes: two buffers of 2048 bytes, or 64 whole scans of 16 channels.
        const std::string log = LogBytes(PatternWords(16, 1024));
        // The number after the @ is the range code, which convert and check take from the name
        // when no --range is given. The next file has the same content but lacks that part.
        WriteBytes("run @ 1 Raw.bin", log);
        WriteBytes("no range.bin", log);
        WriteBytes("empty @ 1 Raw.bin", "");
        // Three bytes too many for whole words: 4099 bytes are 1024 words and a rest of 3.
        WriteBytes("odd @ 1 Raw.bin", log + "xyz");
        // Bears an output's name and a known text, so a test can tell whether a refused conversion
        // touched it.
        WriteBytes("done @ 1 All.csv", "already there");
        QDir().mkdir("folder @ 1 Raw.bin");
#ifndef _WIN32
        mkfifo("pipe @ 1 Raw.bin", 0600);
#endif
        // The simulator's state is shared by the whole process, so it is reset before and after a
        // test to keep board counts, names and injected faults from reaching another one.
        VoxtrelSim_Reset();
    }
    void TearDown() override {
        VoxtrelSim_Reset();
        // Leaves the folder before it is deleted; on Windows the current folder of a process
        // cannot be removed.
        QDir::setCurrent(oldFolder);
    }

    // Removed with everything in it when the fixture is destroyed, which is after TearDown.
    QTemporaryDir folder;
    QString oldFolder;
};

// One refused command line, with the status and the message it must end with.
struct BadInput {
    const char* Name;
    QStringList Arguments;
    int Status;
    // Has to match the whole text, so brackets that are meant literally are escaped. A dot does
    // not match a line break here, so even a closing .* cannot let a second line through.
    const char* Error; // the one line on standard error, as a regular expression
};

TEST_F(CommandLineTest, BadInputGetsOneClearLineAndANonZeroStatus) {
    const QStringList convert = {"convert", "-b", "2048"};
    const QStringList check = {"check", "-b", "2048"};
    const BadInput cases[] = {
        {"MissingFile", convert + QStringList{"gone @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli convert: cannot read 'gone @ 1 Raw.bin': no such file"},
        {"FolderForAFile", check + QStringList{"folder @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli check: cannot read 'folder @ 1 Raw.bin': it is a folder"},
        // Read, a FIFO would wait for a writer for ever.
        {"Fifo", convert + QStringList{"pipe @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli convert: cannot read 'pipe @ 1 Raw.bin': it is not a regular file \\(a "
         "FIFO, a device or a socket\\)"},
        {"FifoChecked", check + QStringList{"pipe @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli check: cannot read 'pipe @ 1 Raw.bin': it is not a regular file .*"},
        {"DeviceChecked", check + QStringList{"/dev/zero"}, ExitBadInput,
         "scrivane-cli check: cannot read '/dev/zero': it is not a regular file .*"},
        {"OutputOverADevice",
         convert + QStringList{"-o", "/dev/null", "--force", "run @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli convert: cannot create '/dev/null': it is not a regular file"},
        {"EmptyFile", convert + QStringList{"empty @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli convert: 'empty @ 1 Raw.bin' is empty: it holds no sample word"},
        {"EmptyFileChecked", check + QStringList{"empty @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli check: 'empty @ 1 Raw.bin' is empty.*"},
        {"SizeNotAMultipleOf4", convert + QStringList{"odd @ 1 Raw.bin"}, ExitLogFault,
         "scrivane-cli convert: the log ends inside a word \\(a run cut short\\): converted up "
         "to its last whole word, word 1024; the last 3 byte\\(s\\) were left out"},
        {"UnknownFormat", convert + QStringList{"-f", "xml", "run @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli convert: unknown format 'xml': give all .*, single .* or clearall .*"},
        {"UnknownRange", convert + QStringList{"-r", "8", "run @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli convert: unknown range '8': give a range code \\(0 ±12V, .*, 7 ±10V\\)"},
        {"RangeNotANumber", check + QStringList{"-r", "5V", "run @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli check: unknown range '5V'.*"},
        {"NoRangeInTheName", convert + QStringList{"no range.bin"}, ExitBadInput,
         "scrivane-cli convert: the name of 'no range.bin' does not give the input range .*: "
         "give --range"},
        {"BufferSize0",
         {"convert", "-b", "0", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: --buffer-size '0' is not a run's DMA buffer size: .*"},
        {"BufferSizeNotAMultipleOf8",
         {"check", "-b", "2052", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli check: --buffer-size '2052' is not a run's DMA buffer size: give the "
         "bytes of one buffer, a multiple of 8 from 2048 to 1048576 .*"},
        {"BufferSizeMissingForAllChannels",
         {"convert", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: the all-channel CSV needs the run's DMA buffer size, .*: give "
         "--buffer-size"},
        {"BufferSizeMissingForCheck",
         {"check", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli check: give --buffer-size: .*"},
        {"BadChannelCount", check + QStringList{"-c", "5", "run @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli check: --channels '5' is not a channel count: give an even number, 2 to "
         "16"},
        {"UnwritableOutputFolder", convert + QStringList{"-o", "/proc", "run @ 1 Raw.bin"},
         ExitBadInput, "scrivane-cli convert: cannot create '/proc/run @ 1 All.csv': .*"},
        {"OutputExists", convert + QStringList{"-o", "done @ 1 All.csv", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: 'done @ 1 All.csv' exists: give --force to replace it, or "
         "--output"},
        {"ExportWithoutRate", convert + QStringList{"-f", "npy", "run @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli convert: the name of 'run @ 1 Raw.bin' does not give the rate \\(\"... "
         "62500 Hz @ ...\"\\): give --rate"},
        {"ExportWithoutBufferSize",
         {"convert", "-f", "sr", "--rate", "1000", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: the sr format needs the run's DMA buffer size, to tell short "
         "transfers and buffers of zeros from samples: give --buffer-size"},
        {"BadRate", convert + QStringList{"-f", "hdf5", "--rate", "fast", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: --rate 'fast' is not a rate: give the scans per second per "
         "channel in Hz"},
        {"CompressIsForHdf5",
         convert + QStringList{"-f", "npy", "--rate", "1", "--compress", "run @ 1 Raw.bin"},
         ExitBadInput, "scrivane-cli convert: --compress is for the hdf5 format"},
        {"VoltsAreNotForSigrok",
         convert + QStringList{"-f", "sr", "--rate", "1", "--volts", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: --volts is for the hdf5, npy and npz formats \\(sr holds volts\\)"},
        {"CountsAreNotForSigrok",
         convert + QStringList{"-f", "sr", "--rate", "1", "--counts", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: --counts is for the hdf5, npy and npz formats \\(sr holds "
         "volts\\)"},
        {"VoltsOrCounts",
         convert +
             QStringList{"-f", "hdf5", "--rate", "1", "--volts", "--counts", "run @ 1 Raw.bin"},
         ExitBadInput, "scrivane-cli convert: give --volts or --counts, not both"},
        {"ExportOptionsForAText", convert + QStringList{"--rate", "1", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: --rate, --channels, --compress, --volts and --counts are for the "
         "hdf5, npy, npz and sr formats"},
        {"BadExportChannelCount",
         convert + QStringList{"-f", "npz", "--rate", "1", "-c", "17", "run @ 1 Raw.bin"},
         ExitBadInput, "scrivane-cli convert: --channels '17' is not a channel count: .*"},
        {"ExportExists",
         convert +
             QStringList{"-f", "npy", "--rate", "1", "-o", "done @ 1 All.csv", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: 'done @ 1 All.csv' exists: give --force to replace it, or "
         "--output"},
        {"ExportIntoAnUnwritableFolder",
         convert + QStringList{"-f", "npz", "--rate", "1", "-o", "/proc", "run @ 1 Raw.bin"},
         ExitBadInput, "scrivane-cli convert: cannot create '/proc/run @ 1.npz': .*"},
        {"NoFile", {"check", "-b", "2048"}, ExitBadInput, "scrivane-cli check: give one <raw-log>"},
        {"TwoFiles", convert + QStringList{"run @ 1 Raw.bin", "odd @ 1 Raw.bin"}, ExitBadInput,
         "scrivane-cli convert: give one <raw-log>, and only one"},
        {"UnknownOption",
         {"convert", "--fast", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli convert: Unknown option 'fast'."},
        {"OddChannelCount",
         {"record", "-c", "5"},
         ExitBadInput,
         "scrivane-cli record: Can't acquire odd number of channels."},
        {"TooManyDifferentialChannels",
         {"record", "--differential", "-c", "10"},
         ExitBadInput,
         "scrivane-cli record: Can't acquire 10 channels."},
        {"RateNotANumber",
         {"record", "--rate", "fast"},
         ExitBadInput,
         "scrivane-cli record: 'fast' is not a valid floating point value"},
        {"RateZero",
         {"record", "--rate", "0"},
         ExitBadInput,
         "scrivane-cli record: Can't acquire at 0 Hz."},
        {"UnknownLogFormat",
         {"record", "-f", "xml"},
         ExitBadInput,
         "scrivane-cli record: unknown format 'xml': give raw, all .*, single .* or clearall .*"},
        {"UnknownRecordRange",
         {"record", "-r", "-1"},
         ExitBadInput,
         "scrivane-cli record: unknown range '-1'.*"},
        {"UnwritableLogFolder",
         {"record", "-o", "/proc"},
         ExitBadInput,
         "scrivane-cli record: cannot log into '/proc': no file can be made there \\(.*\\)"},
        {"MissingLogFolder",
         {"record", "-o", "gone"},
         ExitBadInput,
         "scrivane-cli record: cannot log into 'gone': no such folder"},
        {"BoardNotAnIndex",
         {"record", "-d", "first"},
         ExitBadInput,
         "scrivane-cli record: --board 'first' is not a board: give its index from the board "
         "list \\(scrivane-cli boards\\)"},
        {"DurationZero",
         {"record", "-t", "0"},
         ExitBadInput,
         "scrivane-cli record: --seconds '0' is not a duration: .*"},
        {"BufferCountZero",
         {"record", "-n", "0"},
         ExitBadInput,
         "scrivane-cli record: --buffers '0' is not a buffer count: .*"},
        {"RecordTakesNoFile",
         {"record", "run @ 1 Raw.bin"},
         ExitBadInput,
         "scrivane-cli record: takes no argument"},
        {"NoCommand", {}, ExitBadInput, "scrivane-cli: give a command: .*"},
        {"UnknownCommand", {"plot"}, ExitBadInput, "scrivane-cli: unknown command 'plot': .*"},
    };
    for (const BadInput& c : cases) {
        SCOPED_TRACE(c.Name);
        const Outcome outcome = RunCli(c.Arguments);
        EXPECT_EQ(outcome.Status, c.Status);
        EXPECT_TRUE(std::regex_match(outcome.Err, std::regex(std::string(c.Error) + "\n")))
            << outcome.Err;
    }
    // Nothing was written but the cut log's conversion, and no run started.
    EXPECT_EQ(QDir().entryList(QDir::Files).filter(".csv").size(), 2);
    EXPECT_EQ(voxtrelsim::CallTexts({VOXTREL_SIM_OP_PIO_DMAPiongControl}),
              std::vector<std::string>{});
    EXPECT_EQ(ReadBytes("done @ 1 All.csv"), "already there");
}

#ifndef _WIN32
// A device or a FIFO named as the output is never replaced by the output,
// in any format (here a FIFO of the test's folder stands for /dev/null).
TEST_F(CommandLineTest, AnOutputThatIsNoRegularFileIsNeverReplaced) {
    const struct {
        const char* Format;
        bool ForTools; // a file for analysis tools, which needs the rate
    } formats[] = {{"all", false}, {"single", false}, {"clearall", false}, {"hdf5", true},
                   {"npy", true},  {"npz", true},     {"sr", true}};
    for (const auto& format : formats) {
        SCOPED_TRACE(format.Format);
        QStringList arguments = {
            "convert",          "-b",      "2048",           "-f", format.Format, "-o",
            "pipe @ 1 Raw.bin", "--force", "run @ 1 Raw.bin"};
        if (format.ForTools) {
            arguments << "--rate"
                      << "1000";
        }
        const Outcome outcome = RunCli(arguments);
        EXPECT_EQ(outcome.Status, ExitBadInput);
        EXPECT_EQ(outcome.Err, "scrivane-cli convert: cannot create 'pipe @ 1 Raw.bin': it is "
                               "not a regular file\n");
        struct stat status {};
        ASSERT_EQ(::stat("pipe @ 1 Raw.bin", &status), 0);
        EXPECT_TRUE(S_ISFIFO(status.st_mode));
    }
}
#endif

TEST_F(CommandLineTest, UnreadableFileIsBadInput) {
#ifdef _WIN32
    GTEST_SKIP() << "a file's read permission is an access list on Windows, not its mode";
#else
    // Permission bits do not hold root back, so the file would open and the expected error could
    // not occur.
    if (geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    WriteBytes("locked @ 1 Raw.bin", LogBytes(PatternWords(16, 1024)));
    // Takes away all permissions, the owner's too. The temporary folder can still be cleaned up,
    // because deleting a file depends on the rights to its folder.
    chmod("locked @ 1 Raw.bin", 0);
    const Outcome outcome = RunCli({"check", "-b", "2048", "locked @ 1 Raw.bin"});
    EXPECT_EQ(outcome.Status, ExitBadInput);
    EXPECT_EQ(outcome.Err,
              "scrivane-cli check: cannot read 'locked @ 1 Raw.bin': Permission denied\n");
#endif
}

// While captured, standard error goes to a file instead of a terminal, so the empty text expected
// below also shows that no progress was drawn.
TEST_F(CommandLineTest, ConvertSaysWhereItWroteAndDrawsNoProgressOffATerminal) {
    const Outcome outcome = RunCli({"convert", "-b", "2048", "run @ 1 Raw.bin"});
    EXPECT_EQ(outcome.Status, ExitDone);
    EXPECT_EQ(outcome.Out, "'./run @ 1 All.csv': 1024 sample words converted\n");
    EXPECT_EQ(outcome.Err, "");
}

TEST_F(CommandLineTest, ConvertToAnExportSaysWhereItWroteAndHowManyRows) {
    // The rate has to be given, because this log's name holds a range but no rate.
    const Outcome outcome =
        RunCli({"convert", "-b", "2048", "-f", "npy", "--rate", "62500", "run @ 1 Raw.bin"});
    EXPECT_EQ(outcome.Status, ExitDone);
    // 1024 words over 16 channels make 64 rows. A buffer of 512 words holds exactly 32 of them, so
    // no row is cut at a buffer's end.
    EXPECT_EQ(outcome.Out, "'./run @ 1.npy': 1024 sample words converted, 64 rows\n");
    EXPECT_EQ(outcome.Err, "");
    // 64 rows of 16 counts after a header of 128 bytes.
    EXPECT_EQ(QFileInfo("run @ 1.npy").size(), 128 + 64 * 16 * 2);
}

TEST_F(CommandLineTest, CheckEndsWithStatus4OnABreak) {
    std::vector<std::uint32_t> words = PatternWords(16, 1024);
    words.erase(words.begin() + 600);
    WriteBytes("broken @ 1 Raw.bin", LogBytes(words));
    Outcome outcome = RunCli({"check", "-b", "2048", "--pattern", "broken @ 1 Raw.bin"});
    EXPECT_EQ(outcome.Status, ExitLogFault);
    // Word 600 went missing: the words after it change places (even and
    // odd), which the sequence shows one word later, the pattern at once;
    // the words after it show the word lost, and the lanes are set right.
    EXPECT_NE(outcome.Out.find("Breaks in the channel sequence: 1 (1 where words were lost: 1 "
                               "word in all, the lanes realigned)\n  word 601 (buffer 1, word 89): "
                               "1 word lost, lanes realigned (channel 13 where channel 12 was "
                               "due)\n"),
              std::string::npos)
        << outcome.Out;
    EXPECT_NE(outcome.Out.find("Pattern: word 600 (buffer 1, word 88): "), std::string::npos);
    EXPECT_NE(outcome.Out.find("Result: FAULTY"), std::string::npos);

    outcome = RunCli({"check", "-b", "2048", "--pattern", "run @ 1 Raw.bin"});
    EXPECT_EQ(outcome.Status, ExitDone);
    EXPECT_NE(outcome.Out.find("Pattern: every word as the pattern source made it (64 whole "
                               "scans)\nResult: no break\n"),
              std::string::npos)
        << outcome.Out;
}

TEST_F(CommandLineTest, BoardsAreListedAsTheWindowsShowThem) {
    VoxtrelSim_SetBoardCount(3);
    // The name is given as 12 single bytes, with 0x97 for the dash as in the Windows Latin code
    // page. The listing has to print it as a proper dash, so the name is converted on the way out.
    VoxtrelSim_SetBoardName(2, "Bench \x97 left", 12);
    Outcome outcome = RunCli({"boards"});
    EXPECT_EQ(outcome.Status, ExitDone);
    EXPECT_EQ(outcome.Out, "[0] Simulated DAQ board 0\n[1] Simulated DAQ board 1\n[2] Bench — "
                           "left\n");

    // A name that cannot be read keeps its line; the status says so.
    VoxtrelSim_InjectFault(1, VOXTREL_SIM_OP_BRD_GetNameA, 1, 31, 1);
    // Board 1 now fails with error 31. The list must go on to board 2 after it, with the error
    // shown in the place of the name so that the indexes still fit the boards, while the full
    // reason goes to standard error.
    outcome = RunCli({"boards"});
    EXPECT_EQ(outcome.Status, ExitFailure);
    EXPECT_EQ(outcome.Out, "[0] Simulated DAQ board 0\n[1] <Error 31 from BRD_GetName>\n[2] Bench "
                           "— left\n");
    EXPECT_EQ(outcome.Err, "scrivane-cli boards: board 1: error 31 from BRD_GetNameA\n");

    // Having no board is not a failure: the status stays ExitDone and standard output stays empty,
    // so a program reading the list gets no stray line. The remark goes to standard error.
    VoxtrelSim_SetBoardCount(0);
    outcome = RunCli({"boards"});
    EXPECT_EQ(outcome.Status, ExitDone);
    EXPECT_EQ(outcome.Out, "");
    EXPECT_EQ(outcome.Err, "scrivane-cli boards: the board library reports no board\n");
}

} // namespace
