// convert: byte for byte what the logger's writer writes for the same buffers.
#include "CliErrors.h"
#include "Convert.h"
#include "LogWords.h"

#include "Check.h"
#include "export/Export.h"
#include "formats/LogFormats.h"
#include "logread/LogRead.h"
#include "logread/ScanReader.h"
#include "run/LogMessages.h"
#include "run/LogThread.h"
#include "run/RunControl.h"

#include "platform/messages.h"
#include "platform/sysutils.h"
#include "simboard/VoxtrelSim.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <vector>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace {

// 0x104 units of 8 bytes: 2080-byte buffers of 520 words, 32.5 scans of 16
// channels, so all-channel CSV rows are cut at buffer ends.
constexpr std::uint32_t BufferUnits = 0x104;
constexpr std::uint32_t BufferBytes = BufferUnits << board::DmaBufferUnitShift;
constexpr std::uint32_t RangeCode = 1;
constexpr DWORD WaitMs = 30000;

// Takes the threads' status lines and the run's other messages.
class TStatusSink : public TMessageWindow {
public:
    TStatusSink() {
        for (const UINT message : {WM_LOGHALT, WM_LOGFAILED, WM_RUNENDED}) {
            SetMessageHandler(message, [](TMessage&) {});
        }
        SetMessageHandler(WM_LOGTEXT, [](TMessage& message) {
            rtl::StrDispose(reinterpret_cast<char*>(message.LParam));
        });
    }
    void Drain() { QCoreApplication::sendPostedEvents(this); }
};

class ConvertTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        oldFolder = QDir::currentPath();
        QDir::setCurrent(folder.path());
        oldSeparator = rtl::FormatSettings.DecimalSeparator;
        VoxtrelSim_Reset();
    }
    void TearDown() override {
        rtl::FormatSettings.DecimalSeparator = oldSeparator;
        VoxtrelSim_Reset();
        QDir::setCurrent(oldFolder);
    }

    // A raw run of the stepped board's pattern source, with an invalid word
    // now and then: `buffers` whole transfers, and one (the third) that
    // delivers only 100 words, so its buffer ends zero-filled. Returns the
    // log's name.
    std::string RawRun(std::uint32_t buffers) {
        VoxtrelSim_SetPattern(0, VOXTREL_SIM_ALL_CHANNELS);
        VoxtrelSim_SetInvalidWords(0, 997, 5);
        VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED);
        TRun run(sink.Handle(), {}); // an owner that shows nothing
        TRunSettings settings;
        settings.DeviceIndex = 0;
        settings.RangeCode = RangeCode;
        settings.Format = lfRaw;
        settings.BufferRequest = BufferUnits;
        EXPECT_TRUE(run.Start(settings));
        for (std::uint32_t n = 0; n < buffers; ++n) {
            EXPECT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs), 1);
            if (n == 2) {
                const auto words = PatternWords(16, 100, 2 * BufferBytes / 4, RangeCode);
                EXPECT_EQ(VoxtrelSim_CompleteNext(0, words.data(), 100, 0), 0u);
            } else {
                EXPECT_EQ(VoxtrelSim_CompleteNextGenerated(0, 0), 0u);
            }
        }
        EXPECT_EQ(VoxtrelSim_WaitPending(0, TDataThread::TransfersInFlight, WaitMs), 1);
        EXPECT_TRUE(run.Stop([this] { sink.Drain(); })); // every buffer is written
        const QStringList files = QDir().entryList({"*Raw.bin"}, QDir::Files);
        EXPECT_EQ(files.size(), 1);
        return files.value(0).toStdString();
    }

    // The logger's writer, given the raw log's buffers one by one; returns
    // the name of the log it wrote.
    std::string WriterLog(const std::string& raw, std::uint8_t format) {
        const std::string bytes = ReadBytes(raw);
        TThreadPtr<TLogThread> writer(new TLogThread(TLogSettings{format, BufferBytes, RangeCode}));
        writer->hDepthWnd = sink.Handle();
        writer->hStatusWnd = sink.Handle();
        QDir().mkpath("writer");
        QDir::setCurrent("writer");
        writer->OpenFN(FileNameSuffix(62500, RangeCode, false));
        QDir::setCurrent("..");
        const std::string name = "writer/" + writer->FileName();
        writer->Start();
        for (std::size_t at = 0; at < bytes.size(); at += BufferBytes) {
            TDMABuffer buffer = NewDMABuffer(BufferBytes);
            std::memcpy(buffer.get(), bytes.data() + at, BufferBytes);
            writer->PutItem(buffer);
        }
        writer.reset();
        sink.Drain();
        return name;
    }

    QTemporaryDir folder;
    QString oldFolder;
    char oldSeparator = '.';
    TStatusSink sink;
};

TEST_F(ConvertTest, RawRunConvertsToWhatTheWriterWritesInEachTextFormat) {
    // The user's decimal separator reaches the volts of both.
    rtl::FormatSettings.DecimalSeparator = ',';
    const std::string raw = RawRun(8);
    ASSERT_EQ(ReadBytes(raw).size(), 8u * BufferBytes);

    for (const std::uint8_t format : {lfAllCSV, lfSingleCSV, lfClearAll}) {
        SCOPED_TRACE(LogFileEnding(format));
        const std::string expected = ReadBytes(WriterLog(raw, format));
        TConvertSettings settings;
        settings.Input = QString::fromStdString(raw);
        settings.Format = format;
        settings.BufferSize = BufferBytes; // the range comes from the name
        const TConvertResult result = ConvertLog(settings);
        // Named as the logger names that format, beside the raw log.
        const QString name = QString::fromStdString(raw).replace(
            " Raw.bin", QString::fromStdString(LogFileEnding(format)));
        EXPECT_EQ(result.OutputPath, QDir(".").filePath(name));
        EXPECT_EQ(result.Words, 8u * BufferBytes / 4);
        EXPECT_EQ(result.WholeBuffers, 8u);
        EXPECT_EQ(result.PartialBufferBytes + result.PartialWordBytes, 0u);
        const std::string converted = ReadBytes(result.OutputPath.toStdString());
        ASSERT_GT(expected.size(), LogHeaderLine(format).size() + 8u * BufferBytes / 4);
        EXPECT_TRUE(converted == expected)
            << "sizes " << converted.size() << " and " << expected.size();
        if (format == lfAllCSV) {
            EXPECT_NE(converted.find(",-5,00000"), std::string::npos);
        }
    }
}

TEST_F(ConvertTest, OutputIsReplacedOnlyWhenTold) {
    WriteBytes("log @ 1 Raw.bin", LogBytes(PatternWords(16, 2 * BufferBytes / 4)));
    WriteBytes("log @ 1 Single.csv", "an older file");
    TConvertSettings settings;
    settings.Input = "log @ 1 Raw.bin";
    settings.Format = lfSingleCSV;
    try {
        ConvertLog(settings);
        FAIL() << "an existing file was replaced";
    } catch (const TCliError& error) {
        EXPECT_EQ(error.Code(), ExitBadInput);
    }
    EXPECT_EQ(ReadBytes("log @ 1 Single.csv"), "an older file");
    settings.Force = true;
    ConvertLog(settings);
    EXPECT_EQ(ReadBytes("log @ 1 Single.csv").substr(0, 7), "\"Ch OK\"");
    EXPECT_EQ(QDir().entryList(QDir::Files).size(), 2); // no temporary file left
}

// A log cut short: in the line-per-word formats its text is the text of the
// whole log up to the last whole word; in the all-channel CSV the rows of
// its whole buffers are those of the whole log's, and its partial buffer is
// converted as a buffer of what it holds.
TEST_F(ConvertTest, LogCutShortIsConvertedToItsLastWholeWord) {
    const std::string whole = LogBytes(PatternWords(16, 3 * BufferBytes / 4));
    WriteBytes("whole @ 1 Raw.bin", whole);
    const std::size_t keptWords = 2 * BufferBytes / 4 + 37;
    WriteBytes("cut @ 1 Raw.bin", whole.substr(0, 4 * keptWords + 3));

    for (const std::uint8_t format : {lfSingleCSV, lfClearAll, lfAllCSV}) {
        SCOPED_TRACE(LogFileEnding(format));
        TConvertSettings settings;
        settings.Format = format;
        settings.BufferSize = BufferBytes;
        settings.Input = "whole @ 1 Raw.bin";
        const std::string full = ReadBytes(ConvertLog(settings).OutputPath.toStdString());
        settings.Input = "cut @ 1 Raw.bin";
        const TConvertResult result = ConvertLog(settings);
        EXPECT_EQ(result.Words, keptWords);
        EXPECT_EQ(result.WholeBuffers, 2u);
        EXPECT_EQ(result.PartialBufferBytes, 4u * 37);
        EXPECT_EQ(result.PartialWordBytes, 3u);
        const std::string cut = ReadBytes(result.OutputPath.toStdString());
        if (format == lfAllCSV) {
            // The whole buffers: 32.5 scans each, 33 rows.
            std::size_t end = 0;
            for (std::size_t lines = 0; lines < 1 + 2 * 33; ++lines) {
                end = full.find("\r\n", end) + 2;
            }
            EXPECT_EQ(cut.substr(0, end), full.substr(0, end));
            EXPECT_GT(cut.size(), end);
        } else {
            std::size_t end = 0;
            for (std::size_t lines = 0; lines < 1 + keptWords; ++lines) {
                end = full.find("\r\n", end) + 2;
            }
            EXPECT_EQ(cut, full.substr(0, end));
        }
    }
}

// A full disk, or a file-size limit, in the middle of the output: the
// system's reason, nothing left behind, and a file that --force was to
// replace as it was.
TEST_F(ConvertTest, FullDiskGivesTheSystemsReason) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit to make a write fail part-way";
#else
    WriteBytes("log @ 1 Raw.bin", LogBytes(PatternWords(16, 64 * BufferBytes / 4)));
    struct Case {
        const char* Name;
        bool Existing;
    };
    // Converts into a folder whose disk fills up; expects the reason.
    const auto expectFailure = [this](const QString& into, bool existing,
                                      const std::string& reason) {
        const QString output = QDir(into).filePath("log @ 1 All.csv");
        if (existing) {
            WriteBytes(output.toStdString(), "an older file");
        }
        TConvertSettings settings;
        settings.Input = "log @ 1 Raw.bin";
        settings.Output = into;
        settings.Format = lfAllCSV;
        settings.BufferSize = BufferBytes;
        settings.Force = existing;
        try {
            ConvertLog(settings);
            ADD_FAILURE() << "converted";
        } catch (const TCliError& error) {
            EXPECT_EQ(error.Code(), ExitFailure);
            EXPECT_EQ(std::string(error.what()), "writing '" + output.toStdString() + "' failed: " +
                                                     reason + " Nothing was written.");
        }
        EXPECT_EQ(QDir(into).entryList(QDir::Files).size(), existing ? 1 : 0);
        if (existing) {
            EXPECT_EQ(ReadBytes(output.toStdString()), "an older file");
        }
    };
    const Case cases[] = {{"OutputTooBig", false}, {"ForceOverAnExistingFile", true}};

    // A limit on the size of a file the program writes.
    ASSERT_TRUE(QDir().mkdir("limited"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = 40000;
        std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        expectFailure("limited", c.Existing, "File too large.");
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);
    }

    // A small disk of its own, where the system lets this process make one.
    ASSERT_TRUE(QDir().mkdir("disk"));
    if (mount("tmpfs", "disk", "tmpfs", 0, "size=64k") != 0) {
        GTEST_SKIP() << "no disk of its own here (mounting needs root): " << std::strerror(errno);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        expectFailure("disk", c.Existing, "No space left on device.");
        QFile::remove("disk/log @ 1 All.csv");
    }
    umount("disk");
#endif
}

// Every format convert writes: the text formats and the exports this build
// can write.
struct TOutputFormat {
    const char* Name;
    std::uint8_t Text;                   // lfNone for an export
    std::optional<TExportFormat> Export; // none for a text format
};
std::vector<TOutputFormat> OutputFormats() {
    std::vector<TOutputFormat> formats = {
        {"all", lfAllCSV, {}}, {"single", lfSingleCSV, {}}, {"clearall", lfClearAll, {}}};
    const TOutputFormat exports[] = {{"hdf5", lfNone, TExportFormat::Hdf5},
                                     {"npy", lfNone, TExportFormat::Npy},
                                     {"npz", lfNone, TExportFormat::Npz},
                                     {"sr", lfNone, TExportFormat::Sigrok}};
    for (const TOutputFormat& format : exports) {
        if (!ExportUnavailable(*format.Export)) {
            formats.push_back(format);
        }
    }
    return formats;
}

TConvertSettings SettingsFor(const TOutputFormat& format, const QString& input) {
    TConvertSettings settings;
    settings.Input = input;
    settings.Format = format.Text;
    settings.Export = format.Export;
    settings.BufferSize = BufferBytes;
    if (format.Export) {
        settings.Rate = 62500;
    }
    return settings;
}

// Every file in the current folder, the hidden ones (a temporary file left
// behind) included.
QStringList AllFiles() {
    return QDir().entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// An output that is the log itself, by whatever name, is refused before
// anything is written, --force or not: the log would be read while its
// conversion took its place.
TEST_F(ConvertTest, OutputThatIsTheLogItselfIsRefusedWhateverItsName) {
    const std::string log = LogBytes(PatternWords(16, 4 * BufferBytes / 4));
    const QString input = "run 62500 Hz @ 1 Raw.bin";
    WriteBytes(input.toStdString(), log);
    ASSERT_TRUE(QDir().mkdir("sub"));
#ifndef _WIN32
    ASSERT_EQ(::symlink(input.toStdString().c_str(), "symbolic link.bin"), 0);
    ASSERT_EQ(::link(input.toStdString().c_str(), "hard link.bin"), 0);
#endif
    const QStringList names = {
        input,
        "./" + input,
        "sub/../" + input,
        QDir::current().absoluteFilePath(input),
#ifndef _WIN32
        "symbolic link.bin",
        "hard link.bin",
#endif
    };
    const QStringList before = AllFiles();
    for (const TOutputFormat& format : OutputFormats()) {
        for (const QString& output : names) {
            for (const bool force : {false, true}) {
                SCOPED_TRACE(std::string(format.Name) + " to " + output.toStdString() +
                             (force ? " --force" : ""));
                TConvertSettings settings = SettingsFor(format, input);
                settings.Output = output;
                settings.Force = force;
                try {
                    ConvertLog(settings);
                    ADD_FAILURE() << "converted over its own log";
                } catch (const TCliError& error) {
                    EXPECT_EQ(error.Code(), ExitBadInput);
                    EXPECT_TRUE(
                        std::string(error.what())
                            .starts_with("'" + output.toStdString() + "' is the log to convert"))
                        << error.what();
                    EXPECT_TRUE(std::string(error.what()).ends_with(": give another --output"))
                        << error.what();
                }
                EXPECT_EQ(ReadBytes(input.toStdString()), log);
                EXPECT_EQ(AllFiles(), before);
            }
        }
    }
}

// An output name as long as a name may be (255 bytes): the temporary file the
// A word lost in the stream: the export's rows have every channel in its
// own column again from the break on (channel k's counts 1000 k and up), as
// the scan reader and check have it.
TEST_F(ConvertTest, ExportAfterALostWordHasEveryChannelInItsColumn) {
    if (ExportUnavailable(TExportFormat::Npy)) {
        GTEST_SKIP() << "no .npy in this build";
    }
    std::vector<std::uint32_t> words;
    for (std::uint32_t scan = 0; scan < 3000; ++scan) {
        for (std::uint32_t place = 0; place < 16; ++place) {
            const std::uint32_t channel = place / 2 + 8 * (place % 2);
            words.push_back((place / 2) << 20 | RangeCode << 16 | (1000 * channel + scan % 500));
        }
    }
    words.erase(words.begin() + 1234 * 16 + 9); // scan 1234's channel 12
    const std::string name = "lost 62500 Hz @ 1 Raw.bin";
    WriteBytes(name, LogBytes(words));

    TCheckSettings check;
    check.Input = QString::fromStdString(name);
    check.BufferSize = BufferBytes;
    const TCheckReport report = CheckLog(check);
    EXPECT_EQ(report.Breaks, 1u);
    EXPECT_EQ(report.Realignments, 1u);
    EXPECT_EQ(report.LostWords, 1u);

    TConvertSettings settings;
    settings.Input = QString::fromStdString(name);
    settings.Export = TExportFormat::Npy;
    settings.BufferSize = BufferBytes;
    settings.Output = "lost.npy";
    const TConvertResult result = ConvertLog(settings);
    EXPECT_EQ(result.Rows, 3000u) << "the lost word keeps its place";
    const std::string npy = ReadBytes("lost.npy");
    ASSERT_GT(npy.size(), 10u);
    const std::size_t header = 10 + std::size_t{static_cast<unsigned char>(npy[8])} +
                               256 * std::size_t{static_cast<unsigned char>(npy[9])};
    ASSERT_EQ(npy.size(), header + 3000 * 16 * 2);

    logread::TLogSettings logSettings;
    logSettings.BufferSize = BufferBytes;
    const logread::TScanReader reader(settings.Input, logSettings);
    std::vector<std::int16_t> counts(3000 * 16);
    std::vector<std::uint32_t> flags(3000);
    reader.Read(0, 3000, {}, counts.data(), flags.data(), 1);
    ASSERT_EQ(std::memcmp(npy.data() + header, counts.data(), counts.size() * 2), 0);
    const std::vector<std::uint32_t> ids = logread::RunChannels(16);
    for (std::size_t scan = 0; scan < 3000; ++scan) {
        if ((flags[scan] & RowSequenceBreak) != 0) {
            EXPECT_EQ(scan, 1234u);
            continue;
        }
        for (std::size_t j = 0; j < 16; ++j) {
            ASSERT_EQ(counts[scan * 16 + j], static_cast<std::int16_t>(1000 * ids[j] + scan % 500))
                << "scan " << scan << " column " << j;
        }
    }
}

// output is written under fits wherever the output fits, and nothing is left
// beside the output.
TEST_F(ConvertTest, OutputNameOfTheLongestLengthIsWritten) {
    const QString input = "run 62500 Hz @ 1 Raw.bin";
    WriteBytes(input.toStdString(), LogBytes(PatternWords(16, 4 * BufferBytes / 4)));
    for (const TOutputFormat& format : OutputFormats()) {
        for (const int length : {231, 255}) {
            SCOPED_TRACE(std::string(format.Name) + ", " + std::to_string(length) + " bytes");
            ASSERT_TRUE(QDir().mkdir("out"));
            // Two bytes per character, as a name in most scripts but Latin
            // is, and the last one ASCII.
            QString name = QString(static_cast<qsizetype>((length - 1) / 2), QChar(0x00E9));
            name += QString(static_cast<qsizetype>(length - 2 * name.size()), QChar('x'));
            ASSERT_EQ(name.toUtf8().size(), length);
            TConvertSettings settings = SettingsFor(format, input);
            settings.Output = "out/" + name;
            const TConvertResult result = ConvertLog(settings);
            EXPECT_EQ(result.OutputPath, "out/" + name);
            EXPECT_GT(result.OutputBytes, 0u);
            EXPECT_EQ(QDir("out").entryList(QDir::Files | QDir::Hidden | QDir::System),
                      QStringList{name});
            ASSERT_TRUE(QDir("out").removeRecursively());
        }
    }
}

} // namespace
