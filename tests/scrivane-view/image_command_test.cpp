// scrivane-view --image: its options' values, a made log drawn with its
// known extremes on their rows, and bad input refused with one line.
#include "ImageCommand.h"
#include "LogOpener.h"
#include "PlotRenderer.h"
#include "RawLogs.h"

#include "QtPrinters.h"

#include <QFont>
#include <QFontInfo>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace {

using namespace logview;
using namespace viewtest;

TEST(ImageOptions, ValuesAndTheirRefusals) {
    EXPECT_EQ(ParseSeconds("from", "1.5"), 1.5);
    EXPECT_EQ(ParseSeconds("to", " 20 "), 20);
    EXPECT_EQ(ParseChannelList("0,1,8-11"), (std::vector<int>{0, 1, 8, 9, 10, 11}));
    EXPECT_EQ(ParseChannelList("3, 3 ,2"), (std::vector<int>{3, 2}));
    EXPECT_EQ(ParseImageSize("1920x1080"), QSize(1920, 1080));
    for (const char* rate : {"0.001", "62500", "1e9"}) {
        EXPECT_EQ(ParseRate(rate), QString(rate).toDouble()) << rate;
    }

    const struct {
        const char* Kind;
        std::function<void()> Parse;
        const char* Error;
    } refusals[] = {
        {"seconds", [] { ParseSeconds("from", "-1"); },
         "--from '-1' is not a time: give seconds from the run's start, such as 1.5"},
        {"seconds", [] { ParseSeconds("to", "soon"); },
         "--to 'soon' is not a time: give seconds from the run's start, such as 1.5"},
        {"channels", [] { ParseChannelList("0,16"); },
         "--channels '0,16' is not a list of channels: give the logger's channel numbers 0 to "
         "15, such as 0,1,8-11"},
        {"channels", [] { ParseChannelList("5-2"); },
         "--channels '5-2' is not a list of channels: give the logger's channel numbers 0 to "
         "15, such as 0,1,8-11"},
        // Numbers too large for an int are no channel 0.
        {"channels", [] { ParseChannelList("2-5,99999999999999999999993"); },
         "--channels '2-5,99999999999999999999993' is not a list of channels: give the logger's "
         "channel numbers 0 to 15, such as 0,1,8-11"},
        {"channels", [] { ParseChannelList("4294967296-3"); },
         "--channels '4294967296-3' is not a list of channels: give the logger's channel "
         "numbers 0 to 15, such as 0,1,8-11"},
        {"channels", [] { ParseChannelList(""); },
         "--channels '' is not a list of channels: give the logger's channel numbers 0 to 15, "
         "such as 0,1,8-11"},
        {"channels", [] { ParseChannelList("0-4294967296"); },
         "--channels '0-4294967296' is not a list of channels: give the logger's channel "
         "numbers 0 to 15, such as 0,1,8-11"},
        {"rate", [] { ParseRate("1e300"); },
         "--rate '1e300' is outside the rates a log is shown at: give the scans per second per "
         "channel in Hz, from 0.001 to 1e9"},
        {"rate", [] { ParseRate("0.0001"); },
         "--rate '0.0001' is outside the rates a log is shown at: give the scans per second per "
         "channel in Hz, from 0.001 to 1e9"},
        {"rate", [] { ParseRate("2e9"); },
         "--rate '2e9' is outside the rates a log is shown at: give the scans per second per "
         "channel in Hz, from 0.001 to 1e9"},
        {"rate", [] { ParseRate("-5"); },
         "--rate '-5' is not a rate: give the scans per second per channel in Hz"},
        {"size", [] { ParseImageSize("100x100"); },
         "--size '100x100' is not an image size: give width x height in pixels, each from 200 "
         "to 16384, such as 1920x1080"},
        {"size", [] { ParseImageSize("big"); },
         "--size 'big' is not an image size: give width x height in pixels, each from 200 to "
         "16384, such as 1920x1080"},
    };
    for (const auto& refusal : refusals) {
        try {
            refusal.Parse();
            ADD_FAILURE() << refusal.Kind << " accepted, expected: " << refusal.Error;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), refusal.Error);
        }
    }
}

// Writes a fresh log for each test into a temporary folder, which is deleted with the fixture.
// Tests also put their images and index cache there, so runs share no state.
class DrawImage : public testing::Test {
protected:
    // 16 channels at 1 kHz, 20 s; channel 0 a square wave of +-2.5 V
    // (16384 counts at range 1, +-5 V) with a period of 1 s.
    void SetUp() override {
        // The name carries 1000 Hz and range 1, so the log opens without a description being
        // given.
        Log = RawLogName(Folder.path(), 1000, 1);
        // 20,000 scans at 1000 Hz make the 20 s. In each 1000 scans the first 500 are high and the
        // rest low. 16384 of 32768 counts is half of the 5 V scale, hence 2.5 V. The other
        // channels hold a constant 100 counts, which keeps them near zero.
        ASSERT_TRUE(WriteBytes(Log, RawBytes(16, 0, 20'000, [](int lane, std::int64_t scan) {
                                   const bool high = scan % 1000 < 500;
                                   return LaneWord(lane, lane != 0 ? std::int16_t{100}
                                                         : high    ? std::int16_t{16384}
                                                                   : std::int16_t{-16384});
                               })));
    }
    QTemporaryDir Folder;
    QString Log;
};

TEST_F(DrawImage, SquareWaveExtremesOnTheExpectedRows) {
    const struct {
        const char* Part;
        std::optional<double> From;
        std::optional<double> To;
    } parts[] = {{"whole log", {}, {}}, {"2 s to 4.5 s", 2.0, 4.5}, {"half a period", 0.25, 0.75}};
    for (const auto& part : parts) {
        SCOPED_TRACE(part.Part);
        TImageSettings settings;
        settings.Output = Folder.filePath("square.png");
        settings.Log = Log;
        settings.From = part.From;
        settings.To = part.To;
        settings.Channels = std::vector<int>{0, 8};
        settings.Size = QSize(1200, 500);
        settings.FullScale = true;
        settings.Open.Index.CacheFolder = Folder.filePath("cache");
        ASSERT_EQ(DrawLogImage(settings), "");
        const QImage image(settings.Output);
        ASSERT_EQ(image.size(), *settings.Size);

        // Where the lane of channel 0 is, and the rows of +-2.5 V on a +-5 V
        // scale.
        TPlotModel model(OpenLog(Log, {}, settings.Open).Source);
        for (int lane = 2; lane < 16; ++lane) {
            model.SetLaneVisible(lane, false);
        }
        const TPlotFrame frame = TPlotRenderer::Layout(*settings.Size, model);
        ASSERT_EQ(frame.Lanes.size(), 2u);
        const QRect box = frame.Lanes[0].Box;
        const int high = static_cast<int>(std::lround(box.top() + 0.25 * (box.height() - 1)));
        const int low = static_cast<int>(std::lround(box.top() + 0.75 * (box.height() - 1)));
        std::optional<int> top;
        std::optional<int> bottom;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left() + 1; x < box.right(); ++x) {
                if (image.pixelColor(x, y) == ChannelColour(0)) {
                    top = top.value_or(y);
                    bottom = y;
                    break;
                }
            }
        }
        EXPECT_EQ(top, high);
        EXPECT_EQ(bottom, low);
    }
}

#ifdef DAQ_SCRIVANE_VIEW
// The last line a program wrote (Qt may warn of its environment before it).
std::string LastLine(const QByteArray& text) {
    const QList<QByteArray> lines = text.trimmed().split('\n');
    return lines.back().toStdString() + "\n";
}

TEST_F(DrawImage, TheProgramDrawsWithoutADisplay) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.remove("WAYLAND_DISPLAY");
    environment.remove("QT_QPA_PLATFORM");
    environment.insert("XDG_CACHE_HOME", Folder.filePath("cache"));
    program.setProcessEnvironment(environment);
    const QString output = Folder.filePath("report.png");
    program.start(DAQ_SCRIVANE_VIEW, {"--image", output, "--from", "1", "--to", "3", "--channels",
                                      "0", "--size", "800x300", "--full-scale", Log});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(QImage(output).size(), QSize(800, 300));

    // A renamed log: what its name told is given on the command line.
    const QString renamed = Folder.filePath("square.dat");
    ASSERT_TRUE(QFile::copy(Log, renamed));
    const QString other = Folder.filePath("renamed.png");
    program.start(DAQ_SCRIVANE_VIEW, {"--image", other, renamed});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(LastLine(program.readAllStandardError()),
              "scrivane-view: '" + renamed.toStdString() +
                  "': its name does not tell the run's rate and range, as the logger's names do "
                  "(\"20261216_030502 62500 Hz @ 1 Raw.bin\"): give --rate and --range.\n");
    EXPECT_FALSE(QFile::exists(other));
    program.start(DAQ_SCRIVANE_VIEW,
                  {"--image", other, "--rate", "1000", "--range", "1", "-b", "0x7800", renamed});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    EXPECT_EQ(QImage(other).size(), QSize(1600, 900));
    program.start(DAQ_SCRIVANE_VIEW, {"--image", other, "--rate", "fast", renamed});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(LastLine(program.readAllStandardError()),
              "scrivane-view: --rate 'fast' is not a rate: give the scans per second per channel "
              "in Hz\n");
}

TEST_F(DrawImage, TheProgramRefusesWhatWouldDrawNonsense) {
    const QString output = Folder.filePath("nonsense.png");
    const struct {
        QStringList Arguments;
        std::string Line;
    } cases[] = {
        // Once wrapped round to channel 0 and drawn.
        {{"--channels", "99999999999999999999"},
         "scrivane-view: --channels '99999999999999999999' is not a list of channels: give the "
         "logger's channel numbers 0 to 15, such as 0,1,8-11\n"},
        // Once taken, every time label reading 0.000000000000.
        {{"--rate", "1e300"},
         "scrivane-view: --rate '1e300' is outside the rates a log is shown at: give the scans "
         "per second per channel in Hz, from 0.001 to 1e9\n"},
        {{"--size", "800x600"},
         "scrivane-view: --size 800x600 leaves too few rows for 16 lanes, each with its scale: "
         "give a height of " +
             std::to_string(TPlotRenderer::HeightForLanes(QSize(800, 600), 16)) +
             " pixels at least, or fewer --channels.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Arguments.join(' ').toStdString());
        QProcess program;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("XDG_CACHE_HOME", Folder.filePath("cache"));
        program.setProcessEnvironment(environment);
        program.start(DAQ_SCRIVANE_VIEW,
                      QStringList{"--image", output} + c.Arguments + QStringList{Log});
        ASSERT_TRUE(program.waitForFinished(60'000));
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_EQ(LastLine(program.readAllStandardError()), c.Line);
        EXPECT_FALSE(QFile::exists(output));
    }
}
#endif

TEST_F(DrawImage, BadInputIsRefusedWithOneLine) {
    // The rates 50 and 60 serve to give these logs names that differ from each other and from the
    // fixture's log.
    const QString empty = RawLogName(Folder.path(), 50);
    ASSERT_TRUE(WriteBytes(empty, {}));
    const QString fourChannels = RawLogName(Folder.path(), 60);
    ASSERT_TRUE(WriteBytes(fourChannels, RawBytes(4, 0, 100, [](int lane, std::int64_t) {
                               return LaneWord(lane, 0);
                           })));
    // Starts from settings that would draw the fixture's log and lets each case spoil one thing,
    // so the error can come from that change alone.
    const auto settings = [&](auto change) {
        TImageSettings s;
        s.Open.Index.CacheFolder = Folder.filePath("cache");
        s.Output = Folder.filePath("out.png");
        s.Log = Log;
        change(s);
        return s;
    };
    // A start of 20 s is refused because 20,000 scans at 1000 Hz end exactly there and leave
    // nothing to draw.
    const struct {
        TImageSettings Settings;
        QString Error;
    } cases[] = {
        {settings([](TImageSettings& s) { s.Output = "out.gif"; }),
         "--image 'out.gif': an image's name ends in .png or .svg."},
        {settings([&](TImageSettings& s) { s.Log = empty; }),
         "'" + empty + "' is empty: it holds no sample word."},
        {settings([&](TImageSettings& s) { s.Log = Folder.path(); }),
         "Cannot read '" + Folder.path() + "': it is a folder."},
        {settings([](TImageSettings& s) { s.From = 20.0; }),
         "--from 20 s is past the log's end (20 s)."},
        {settings([](TImageSettings& s) {
             // Equal times make an empty section, which is refused like a reversed one.
             s.From = 5.0;
             s.To = 5.0;
         }),
         "--to must come after --from."},
        {settings([&](TImageSettings& s) {
             // Four channels are stored as 0, 8, 1 and 9, so channel 7 is absent although it is a
             // valid number for the logger.
             s.Log = fourChannels;
             s.Channels = std::vector<int>{0, 7};
         }),
         "--channels: the log has no channel 7 (it has 0,1,8,9)."},
    };
    // DrawLogImage returns its error as text, and an empty text means success.
    for (const auto& c : cases) {
        EXPECT_EQ(DrawLogImage(c.Settings), c.Error);
    }
    EXPECT_FALSE(QFile::exists(Folder.filePath("out.png")));
}

TEST_F(DrawImage, SixteenLanesWithTheirScalesInTheDefaultSize) {
    TImageSettings settings;
    settings.Open.Index.CacheFolder = Folder.filePath("cache");
    settings.Output = Folder.filePath("sixteen.png");
    settings.Log = Log;
    settings.FullScale = true;
    // The default size holds them (taller only with a font whose labels
    // need more rows).
    ASSERT_EQ(DrawLogImage(settings), "");
    EXPECT_EQ(QImage(settings.Output).size(),
              QSize(1600, TPlotRenderer::HeightForLanes(DefaultImageSize, 16)));
    if (QFontInfo(QFont("DejaVu Sans")).family() == "DejaVu Sans") {
        // The font of the Linux builds (a system without it picks another).
        EXPECT_GE(DefaultImageSize.height(), TPlotRenderer::HeightForLanes(QSize(1600, 200), 16));
    }

    // Given: just the height the lanes need, and a pixel less.
    settings.Size = QSize(1600, TPlotRenderer::HeightForLanes(QSize(1600, 200), 16));
    EXPECT_EQ(DrawLogImage(settings), "");
    EXPECT_EQ(QImage(settings.Output).size(), *settings.Size);
    settings.Size->setHeight(settings.Size->height() - 1);
    EXPECT_TRUE(DrawLogImage(settings).startsWith("--size 1600x"));
}

TEST_F(DrawImage, ARateInANameThatCannotBeShownIsNotTaken) {
    // A renamed log whose name reads as 1e300 Hz: the rate must be given.
    const QString renamed = Folder.filePath("20261216_030502 1E300 Hz @ 1 Raw.bin");
    ASSERT_TRUE(QFile::copy(Log, renamed));
    TImageSettings settings;
    settings.Open.Index.CacheFolder = Folder.filePath("cache");
    settings.Output = Folder.filePath("out.png");
    settings.Log = renamed;
    EXPECT_EQ(DrawLogImage(settings),
              "'" + renamed +
                  "': its name does not tell the run's rate, as the logger's names do "
                  "(\"20261216_030502 62500 Hz @ 1 Raw.bin\"): give --rate.");
    settings.Run.Rate = 1000;
    EXPECT_EQ(DrawLogImage(settings), "");
}

} // namespace
