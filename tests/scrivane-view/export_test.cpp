// What the viewer saves: the samples between the cursors byte for byte as
// the logger's own All-channel CSV of the same words, and the plot as PNG
// and SVG, or one line telling why not; the names its dialogs propose.
#include "LogOpener.h"
#include "RawLogs.h"
#include "SelectionExport.h"
#include "ViewLogs.h"

#include "QtPrinters.h"
#include "formats/LogFormats.h"
#include "logread/LogRead.h"
#include "platform/sysutils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace logview;
using namespace viewtest;

// Gives an empty array when the file cannot be opened, so a file that was never written shows up
// as a failed comparison in the caller.
QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A test signal that differs by lane and scan and sweeps the whole 16-bit range. Lane 2 at scan 20
// gives 160422 % 65536 - 32768 = -3418. Lane and scan must not be negative: the remainder would be
// negative too, and the result could fall below -32768.
std::int16_t CountsAt(int lane, std::int64_t scan) {
    return static_cast<std::int16_t>((scan * 7919 + lane * 1021) % 65536 - 32768);
}

class ExportTest : public testing::Test {
protected:
    // The separator is global to the program, and the CSV test changes it. Putting it back here
    // also covers a test that an ASSERT left early.
    void TearDown() override { rtl::FormatSettings.DecimalSeparator = '.'; }
    QTemporaryDir Folder;
};

TEST_F(ExportTest, CsvIsWhatTheLoggerWritesForTheSameWords) {
    const struct {
        int Lanes;
        std::uint32_t Range;
        char Separator;
    } cases[] = {{16, 1, '.'}, {4, 0, ','}, {2, 6, '.'}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Lanes << " channels, range " << c.Range);
        // ExportCsv has no argument for the separator, so the case's one is set globally; the
        // converter below is handed the same one.
        rtl::FormatSettings.DecimalSeparator = c.Separator;
        constexpr std::int64_t Scans = 300;
        const auto log = MakeLog(
            c.Lanes, Scans,
            [](int lane, TScan scan) {
                return TSample{CountsAt(lane, scan), true};
            },
            {}, 1000, c.Range);
        std::vector<int> lanes;
        for (int lane = 0; lane < c.Lanes; ++lane) {
            lanes.push_back(lane);
        }
        // Each case writes to the same name, so the comparison also needs the export to replace
        // the file of the case before.
        const QString path = Folder.filePath("export.csv");
        // The last scan is included here, while RawBytes below stops before its end: both cover
        // scans 0 to 299.
        ASSERT_EQ(ExportCsv(path, *log, lanes, 0, Scans - 1), "");

        // The same signal as logger words. Lanes 0 and 1 both carry channel number 0, so apart
        // from the counts only their place in the scan tells them apart.
        const QByteArray words = RawBytes(c.Lanes, 0, Scans, [](int lane, std::int64_t scan) {
            return LaneWord(lane, CountsAt(lane, scan));
        });
        TLogConverter converter(lfAllCSV, c.Range, c.Separator);
        std::string expected = LogHeaderLine(lfAllCSV);
        converter.ConvertBuffer(words.constData(), static_cast<std::size_t>(words.size()),
                                expected);
        EXPECT_EQ(ReadAll(path).toStdString(), expected);
    }
}

TEST_F(ExportTest, CsvOfChosenChannelsBetweenTwoPlaces) {
    // Lane 2 has no valid sample at scan 11, the middle one of the three exported.
    const auto log = MakeLog(4, 100, [](int lane, TScan scan) {
        return TSample{static_cast<std::int16_t>(lane * 1000), !(lane == 2 && scan == 11)};
    });
    const QString path = Folder.filePath("part.csv");
    // Lanes 1 and 2: channels 8 and 1; scans 10 to 12.
    ASSERT_EQ(ExportCsv(path, *log, {1, 2}, 10, 12), "");
    const std::string header = LogHeaderLine(lfAllCSV);
    // Rows are numbered from 0, not from scan 10, and all 16 channels keep their columns. At ±5 V
    // lane 1's 1000 counts are 1000 * 5 / 32768 = 0.15259, under channel 8; lane 2's 2000 are
    // 0.30518, under channel 1. The invalid sample leaves its field empty in row 1.
    EXPECT_EQ(ReadAll(path).toStdString(), header + "0,, 0.30518,,,,,,, 0.15259,,,,,,,\r\n"
                                                    "1,,,,,,,,, 0.15259,,,,,,,\r\n"
                                                    "2,, 0.30518,,,,,,, 0.15259,,,,,,,\r\n");
}

TEST_F(ExportTest, ImagesAsPngAndSvg) {
    TPlotModel model(MakeLog(2, 10'000, Square(100, -1000, 1000)));
    const QString png = Folder.filePath("plot.png");
    ASSERT_EQ(SaveImage(png, QSize(640, 400), model), "");
    // An image that cannot be read has no size, so this also shows that the file is a readable
    // picture.
    EXPECT_EQ(QImage(png).size(), QSize(640, 400));

    if (SvgAvailable()) {
        // The ending in capitals must be accepted as well.
        const QString svg = Folder.filePath("plot.SVG");
        ASSERT_EQ(SaveImage(svg, QSize(640, 400), model), "");
        const QByteArray text = ReadAll(svg);
        EXPECT_TRUE(text.contains("<svg"));
        // Lane 1 of a two-lane log is channel 8. Finding its name between tags shows that it was
        // written as characters, not as drawn outlines.
        EXPECT_TRUE(text.contains(">Ch8<")) << "channel names as text";
    } else {
        EXPECT_EQ(SaveImage(Folder.filePath("plot.svg"), QSize(640, 400), model),
                  "This build cannot write SVG drawings; save a .png image instead.");
    }
}

TEST_F(ExportTest, FailuresAreOneLineAndLeaveNothing) {
    // A path as messages show it, with the system's separators.
    const auto q = [](const QString& path) { return "'" + QDir::toNativeSeparators(path) + "'"; };
    TPlotModel model(MakeLog(1, 100, Square(10, -1, 1)));
    const QString jpeg = Folder.filePath("plot.jpg");
    EXPECT_EQ(SaveImage(jpeg, QSize(640, 400), model),
              q(jpeg) + ": an image's name ends in .png or .svg.");
    EXPECT_FALSE(QFile::exists(jpeg));

    const QString nowhere = Folder.filePath("no such folder/plot.png");
    const QString error = SaveImage(nowhere, QSize(640, 400), model);
    EXPECT_TRUE(error.startsWith("Cannot write " + q(nowhere) + ": ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(".")) << error.toStdString();
    EXPECT_FALSE(error.endsWith("..")) << error.toStdString(); // Qt's reasons end in one of their own
    EXPECT_EQ(error.count('\n'), 0);

    const QString csv = Folder.filePath("no such folder/part.csv");
    EXPECT_TRUE(ExportCsv(csv, *model.Source(), {0}, 0, 10).startsWith("Cannot write " + q(csv)));
}

TEST_F(ExportTest, ProposedNamesAreBesideTheLogAsTheLoggerNamesItsFiles) {
    const QDir folder(Folder.path());
    const auto make = [&](const QString& name) {
        ASSERT_TRUE(WriteBytes(folder.filePath(name), "x"));
    };
    const QString raw = folder.filePath("20261216_030502 1000 Hz @ 1 Raw.bin");
    const QString csv = folder.filePath("20261216_030502-4 62500 Hz @ 3D All.csv");
    const QString renamed = folder.filePath("run.dat");
    make("20261216_030502 1000 Hz @ 1 Raw.bin");
    make("20261216_030502-4 62500 Hz @ 3D All.csv");
    make("run.dat");
    make("run All.csv");
    const struct {
        const char* Case;
        QString Log;
        TDataFormat Format;
        QString Proposed;
    } cases[] = {
        {"a raw log", raw, TDataFormat::AllCsv,
         folder.filePath("20261216_030502 1000 Hz @ 1 All.csv")},
        {"for analysis tools", raw, TDataFormat::Hdf5,
         folder.filePath("20261216_030502 1000 Hz @ 1.h5")},
        // Never the log itself: the logger's next counter.
        {"a CSV log", csv, TDataFormat::AllCsv,
         folder.filePath("20261216_030502-5 62500 Hz @ 3D All.csv")},
        {"a CSV log for NumPy", csv, TDataFormat::Npy,
         folder.filePath("20261216_030502-4 62500 Hz @ 3D.npy")},
        {"a renamed log, its name taken", renamed, TDataFormat::AllCsv,
         folder.filePath("run-2 All.csv")},
        {"a log without a file: the current folder", QString(), TDataFormat::Sigrok, "test log.sr"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        EXPECT_EQ(ProposedExportName(c.Log, QStringLiteral("test log"), c.Format), c.Proposed);
    }
    // An earlier export of the raw log: the counter after the time stamp.
    make("20261216_030502 1000 Hz @ 1 All.csv");
    make("20261216_030502-2 1000 Hz @ 1 All.csv");
    EXPECT_EQ(ProposedExportName(raw, {}, TDataFormat::AllCsv),
              folder.filePath("20261216_030502-3 1000 Hz @ 1 All.csv"));
    EXPECT_EQ(ProposedFileName(raw, {}, ".png"),
              folder.filePath("20261216_030502 1000 Hz @ 1.png"));
}

#ifndef _WIN32
// The samples between two places of a log on the disk, saved for analysis
// tools and read back by them (NumPy, h5py), as people read them.
TEST_F(ExportTest, AnalysisFilesReadBackByTheToolsPeopleUse) {
    if (!QFile::exists("/usr/bin/python3")) {
        GTEST_SKIP() << "no /usr/bin/python3 (scripts/deps.sh installs it)";
    }
    // 4 channels (places: 0, 8, 1, 9), an invalid word of channel 1 at scan 20.
    const QString log = RawLogName(Folder.path(), 2000, 1);
    ASSERT_TRUE(WriteBytes(log, RawBytes(4, 0, 5'000, [](int place, std::int64_t scan) {
                               const std::uint32_t word = LaneWord(place, CountsAt(place, scan));
                               return place == 2 && scan == 20 ? word | 0x80000000u : word;
                           })));
    TOpenOptions options;
    options.Index.CacheFolder = Folder.filePath("cache");
    const TOpenedLog opened = OpenLog(log, {}, options);
    ASSERT_TRUE(opened.Source) << opened.Error.toStdString();
    // Lanes 2 and 1: channels 8 and 1, written in channel order (Ch1, Ch8).
    constexpr TScan First = 10;
    constexpr TScan Last = 4'009;
    QByteArray expected;
    for (TScan scan = First; scan <= Last; ++scan) {
        for (const int place : {2, 1}) {
            const std::int16_t counts = place == 2 && scan == 20 ? 0 : CountsAt(place, scan);
            expected.append(reinterpret_cast<const char*>(&counts), 2);
        }
    }
    const QString counts = Folder.filePath("expected.i2");
    ASSERT_TRUE(WriteBytes(counts, expected));

    const auto python = [](const QString& script) {
        QProcess process;
        process.start("/usr/bin/python3", {"-c", script});
        process.waitForFinished(60'000);
        return (process.readAllStandardOutput() + process.readAllStandardError()).trimmed();
    };
    const QString check =
        QStringLiteral("e = np.fromfile('%1', '<i2').reshape(-1, 2); "
                       "print(a.shape, a.dtype, bool((a == e).all()), int(f[10]), int(f[11]))");
    const struct {
        TDataFormat Format;
        const char* Name;
        QString Load;
        QString Extra;
    } files[] = {
        {TDataFormat::Npy, "part.npy",
         "import numpy as np; a = np.load('%1', mmap_mode='r'); f = np.zeros(4000, int); "
         "f[10] = 65537; f[11] = 0; ",
         ""},
        {TDataFormat::Npz, "part.npz",
         "import numpy as np; z = np.load('%1'); a = z['counts']; f = z['flags']; ",
         "print(z['names'], z['rate'], z['range'], z['start_time'])"},
        // Volts, NaN where a sample is missing: counts again by the range's
        // scale.
        {TDataFormat::Hdf5, "part.h5",
         "import numpy as np, h5py; h = h5py.File('%1', 'r'); v = h['voltage'][:]; "
         "a = np.nan_to_num(v * 32768 / 5).astype('<i2'); f = h['flags'][:]; ",
         "print([b''.join(n).decode() for n in h['channel_name'][:]], h.attrs['rate'], "
         "bool(np.isnan(v[10, 0])))"},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.Name);
        if (!DataFormatUnavailable(file.Format).isEmpty()) {
            continue;
        }
        const QString path = Folder.filePath(file.Name);
        ASSERT_EQ(ExportData(file.Format, path, *opened.Source, {2, 1}, Last, First), "");
        const QByteArray answer =
            python(file.Load.arg(path) + check.arg(counts) + QStringLiteral("; ") + file.Extra);
        if (answer.contains("No module named")) {
            GTEST_SKIP() << answer.toStdString();
        }
        if (answer.isEmpty()) {
            // Python ran no script at all: the 32-bit suite's programs run
            // under an emulator, which does not start this process for them.
            GTEST_SKIP() << "/usr/bin/python3 could not be started from this test";
        }
        // Scan 20 is row 10: channel 1 (column 0) has no sample there, its
        // word is invalid.
        EXPECT_TRUE(answer.startsWith("(4000, 2) int16 True 65537 0")) << answer.toStdString();
        if (file.Format == TDataFormat::Npz) {
            // The run's start in the name and scan 10's time, with the UTC
            // offset.
            const std::string start =
                logread::IsoTime(QDateTime(QDate(2026, 12, 16), QTime(3, 5, 2)).addMSecs(5));
            EXPECT_TRUE(
                answer.endsWith("['Ch1' 'Ch8'] 2000.0 ±5V " + QByteArray::fromStdString(start)))
                << answer.toStdString();
        }
        if (file.Format == TDataFormat::Hdf5) {
            EXPECT_TRUE(answer.endsWith("['Ch1', 'Ch8'] 2000.0 True")) << answer.toStdString();
        }
    }
}
#endif

} // namespace
