// What the viewer saves: the samples between the cursors byte for byte as
// the logger's own All-channel CSV of the same words, and the plot as PNG
// and SVG, or one line telling why not.
#include "Export.h"
#include "RawLogs.h"
#include "ViewLogs.h"

#include "QtPrinters.h"
#include "platform/sysutils.h"
#include "scrivane/formats/LogFormats.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

using namespace logview;
using namespace viewtest;

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

std::int16_t CountsAt(int lane, std::int64_t scan) {
    return static_cast<std::int16_t>((scan * 7919 + lane * 1021) % 65536 - 32768);
}

class ExportTest : public testing::Test {
protected:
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
        const QString path = Folder.filePath("export.csv");
        ASSERT_EQ(ExportCsv(path, *log, lanes, 0, Scans - 1), "");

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
    const auto log = MakeLog(4, 100, [](int lane, TScan scan) {
        return TSample{static_cast<std::int16_t>(lane * 1000), !(lane == 2 && scan == 11)};
    });
    const QString path = Folder.filePath("part.csv");
    // Lanes 1 and 2: channels 8 and 1; scans 10 to 12.
    ASSERT_EQ(ExportCsv(path, *log, {1, 2}, 10, 12), "");
    const std::string header = LogHeaderLine(lfAllCSV);
    EXPECT_EQ(ReadAll(path).toStdString(), header + "0,, 0.30518,,,,,,, 0.15259,,,,,,,\r\n"
                                                    "1,,,,,,,,, 0.15259,,,,,,,\r\n"
                                                    "2,, 0.30518,,,,,,, 0.15259,,,,,,,\r\n");
}

TEST_F(ExportTest, ImagesAsPngAndSvg) {
    TPlotModel model(MakeLog(2, 10'000, Square(100, -1000, 1000)));
    const QString png = Folder.filePath("plot.png");
    ASSERT_EQ(SaveImage(png, QSize(640, 400), model), "");
    EXPECT_EQ(QImage(png).size(), QSize(640, 400));

    if (SvgAvailable()) {
        const QString svg = Folder.filePath("plot.SVG");
        ASSERT_EQ(SaveImage(svg, QSize(640, 400), model), "");
        const QByteArray text = ReadAll(svg);
        EXPECT_TRUE(text.contains("<svg"));
        EXPECT_TRUE(text.contains(">Ch8<")) << "channel names as text";
    } else {
        EXPECT_EQ(SaveImage(Folder.filePath("plot.svg"), QSize(640, 400), model),
                  "This build cannot write SVG drawings; save a .png image instead.");
    }
}

TEST_F(ExportTest, FailuresAreOneLineAndLeaveNothing) {
    TPlotModel model(MakeLog(1, 100, Square(10, -1, 1)));
    const QString jpeg = Folder.filePath("plot.jpg");
    EXPECT_EQ(SaveImage(jpeg, QSize(640, 400), model),
              "'" + jpeg + "': an image's name ends in .png or .svg.");
    EXPECT_FALSE(QFile::exists(jpeg));

    const QString nowhere = Folder.filePath("no such folder/plot.png");
    const QString error = SaveImage(nowhere, QSize(640, 400), model);
    EXPECT_TRUE(error.startsWith("Cannot write '" + nowhere + "': ")) << error.toStdString();
    EXPECT_TRUE(error.endsWith(".")) << error.toStdString();
    EXPECT_EQ(error.count('\n'), 0);

    const QString csv = Folder.filePath("no such folder/part.csv");
    EXPECT_TRUE(ExportCsv(csv, *model.Source(), {0}, 0, 10).startsWith("Cannot write '" + csv));
}

} // namespace
