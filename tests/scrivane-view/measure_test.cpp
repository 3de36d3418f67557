// The measurements of a selection as the viewer takes them: the same from a
// log's index as from the same samples in memory, the measurer's worker
// stopped by a newer request and its failures told, the report's text and
// CSV, the headless --measure and --spectrum, and the spectrum drawn with
// its peak where the sine is.
#include "ImageCommand.h"
#include "IndexSource.h"
#include "LogOpener.h"
#include "PlotRenderer.h"
#include "RawLogs.h"
#include "SelectionMeasure.h"
#include "SpectrumRenderer.h"
#include "ViewLogs.h"

#include "platform/handoff.h"

#include "QtPrinters.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <numbers>
#include <stdexcept>

namespace {

using namespace logview;
using namespace viewtest;

// Counts of lane `lane` at a scan, 1 kHz: lane 0 a square wave of +-16384
// counts (+-2.5 V at range 1) with a period of 100 scans high for 30 of
// them, lane 1 a sine of 8000 counts at 125 Hz, the other lanes 100 counts.
std::int16_t CountsAt(int lane, std::int64_t scan) {
    if (lane == 0) {
        return scan % 100 < 30 ? std::int16_t{16384} : std::int16_t{-16384};
    }
    if (lane == 1) {
        return static_cast<std::int16_t>(std::lround(
            8000 * std::sin(2 * std::numbers::pi * 125 * static_cast<double>(scan) / 1000)));
    }
    return 100;
}

// Every 1000th sample of lane 1 is missing.
bool Invalid(int lane, std::int64_t scan) {
    return lane == 1 && scan % 1000 == 500;
}

constexpr std::int64_t LogScans = 40'000;

class Measuring : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        Log = RawLogName(Folder.path(), 1000, 1);
        ASSERT_TRUE(WriteBytes(Log, RawBytes(4, 0, LogScans, [](int lane, std::int64_t scan) {
                                   const std::uint32_t word = LaneWord(lane, CountsAt(lane, scan));
                                   return Invalid(lane, scan) ? word | 0x80000000u : word;
                               })));
        Open.Index.CacheFolder = Folder.filePath("cache");
    }
    std::unique_ptr<TViewSource> OpenIndex() {
        TOpenedLog opened = OpenLog(Log, {}, Open);
        EXPECT_TRUE(opened.Source) << opened.Error.toStdString();
        return std::move(opened.Source);
    }
    // The same samples in memory, lanes in the raw log's order (0, 8, 1, 9).
    static std::unique_ptr<TMemorySource> InMemory() {
        return MakeLog(4, LogScans, [](int lane, TScan scan) {
            return TSample{CountsAt(lane, scan), !Invalid(lane, scan)};
        });
    }
    TImageSettings Settings() const {
        TImageSettings settings;
        settings.Log = Log;
        settings.Open = Open;
        return settings;
    }
    QTemporaryDir Folder;
    QString Log;
    TOpenOptions Open;
};

// Lanes 0 and 1 of the raw log are channels 0 and 8; the index source
// orders its lanes by channel (0, 1, 8, 9).
TEST_F(Measuring, ALogsIndexAndTheSameSamplesInMemoryMeasureAlike) {
    const auto indexed = OpenIndex();
    ASSERT_TRUE(indexed);
    const auto memory = InMemory();
    const std::vector<int> indexLanes{2, 0}; // channels 8 and 0
    const std::vector<int> memoryLanes{1, 0};
    const analysis::TMeasureOptions options;
    const TMeasured fromIndex = indexed->MeasureJob(indexLanes, 1'000, 31'000, options)({});
    const TMeasured fromMemory = memory->MeasureJob(memoryLanes, 1'000, 31'000, options)({});
    ASSERT_TRUE(fromIndex && fromMemory);
    ASSERT_EQ(fromIndex->size(), 2u);
    ASSERT_EQ(fromMemory->size(), 2u);
    for (std::size_t k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        const auto& a = (*fromIndex)[k];
        const auto& b = (*fromMemory)[k];
        EXPECT_EQ(a.Wave.Samples, 30'000u);
        EXPECT_EQ(a.Wave.Samples, b.Wave.Samples);
        EXPECT_EQ(a.Wave.MissingSamples, b.Wave.MissingSamples);
        EXPECT_EQ(a.Wave.Low, b.Wave.Low);
        EXPECT_EQ(a.Wave.High, b.Wave.High);
        // Equal but for the last bits where a sum is kept wider than a
        // double (x87, whose precision differs between threads on Windows).
        ASSERT_TRUE(a.FrequencyHz && b.FrequencyHz);
        EXPECT_NEAR(*a.FrequencyHz, *b.FrequencyHz, *b.FrequencyHz * 1e-9);
        ASSERT_TRUE(a.Wave.DutyCycle && b.Wave.DutyCycle);
        EXPECT_NEAR(*a.Wave.DutyCycle, *b.Wave.DutyCycle, 1e-9);
        ASSERT_EQ(a.Spectrum.has_value(), b.Spectrum.has_value());
        if (a.Spectrum) {
            ASSERT_EQ(a.Spectrum->LevelDb.size(), b.Spectrum->LevelDb.size());
            for (std::size_t bin = 0; bin < a.Spectrum->LevelDb.size(); ++bin) {
                if (b.Spectrum->LevelDb[bin] > -200) { // below, rounding's own noise
                    ASSERT_NEAR(a.Spectrum->LevelDb[bin], b.Spectrum->LevelDb[bin], 1e-9) << bin;
                }
            }
        }
    }
    // In volts and seconds: channel 8's sine, channel 0's square wave.
    const auto& sine = (*fromIndex)[0];
    EXPECT_EQ(sine.Wave.MissingSamples, 30u);
    ASSERT_TRUE(sine.FrequencyHz);
    EXPECT_NEAR(*sine.FrequencyHz, 125, 1e-3);
    const auto& square = (*fromIndex)[1];
    ASSERT_TRUE(square.FrequencyHz && square.Wave.DutyCycle && square.PeriodS);
    EXPECT_NEAR(*square.FrequencyHz, 10, 1e-9);
    EXPECT_NEAR(*square.PeriodS, 0.1, 1e-12);
    EXPECT_NEAR(*square.Wave.DutyCycle, 0.3, 1e-9);
    EXPECT_DOUBLE_EQ(square.Wave.High, 2.5);
    EXPECT_DOUBLE_EQ(square.Wave.Low, -2.5);
}

// A source whose jobs wait until they are stopped or let go, or fail.
class TControlledSource : public TMemorySource {
public:
    TControlledSource() : TMemorySource("controlled", 1000, 1, {0}) {
        AppendCounts(std::vector<std::int16_t>(1000, 5));
        Refresh();
    }
    TMeasureJob MeasureJob(std::span<const int> lanes, TScan first, TScan end,
                           const analysis::TMeasureOptions& options) const override {
        TMeasureJob job = TMemorySource::MeasureJob(lanes, first, end, options);
        const bool fail = Fail;
        return [this, job, fail](const analysis::TMeasureControl& control) -> TMeasured {
            Started.Advance();
            if (control.Progress) {
                control.Progress(0.25);
            }
            if (fail) {
                throw std::runtime_error("the log could not be read");
            }
            // Until stopped, or let go (ended by the test).
            while (!control.Cancel->load() && !LetGo.load()) {
                const std::uint32_t seen = Wake.Value();
                if (!control.Cancel->load() && !LetGo.load()) {
                    Wake.WaitWhile(seen, 20);
                }
            }
            if (control.Cancel->load()) {
                return std::nullopt;
            }
            return job(control);
        };
    }
    bool Fail = false;
    mutable TWaitWord Started;
    mutable std::atomic<bool> LetGo{false};
    mutable TWaitWord Wake;
};

// Waits for a word to change from `seen`; false after 10 s.
bool WaitFor(TWaitWord& word, std::uint32_t seen) {
    return word.WaitWhile(seen, 10'000);
}

TEST(SelectionMeasurer, ANewRequestStopsTheRunUnderWayAndRunsOnceItHasEnded) {
    TControlledSource source;
    TWaitWord ended;
    TSelectionMeasurer measurer([&] { ended.Advance(); });
    const TMeasureRequest first{1, 0, 500, {0}, analysis::TWindow::Hann};
    TMeasureRequest second = first;
    second.End = 800;

    std::uint32_t started = source.Started.Value();
    measurer.Measure(first, source);
    ASSERT_TRUE(WaitFor(source.Started, started));
    ASSERT_TRUE(measurer.Progress());
    // Asked again for the same: nothing new.
    started = source.Started.Value();
    measurer.Measure(first, source);
    std::uint32_t seen = ended.Value();
    measurer.Measure(second, source);
    // The first run ends stopped; taking it starts the second.
    ASSERT_TRUE(WaitFor(ended, seen));
    EXPECT_FALSE(measurer.Take());
    EXPECT_FALSE(measurer.Result());
    EXPECT_TRUE(measurer.Progress()) << "the second run is under way";
    ASSERT_TRUE(WaitFor(source.Started, started));
    EXPECT_EQ(source.Started.Value(), started + 1) << "one run per request";
    seen = ended.Value();
    source.LetGo.store(true);
    source.Wake.Advance();
    ASSERT_TRUE(WaitFor(ended, seen));
    EXPECT_TRUE(measurer.Take());
    ASSERT_TRUE(measurer.Result());
    EXPECT_EQ(measurer.Result()->Request, second);
    ASSERT_EQ(measurer.Result()->Lanes.size(), 1u);
    EXPECT_EQ(measurer.Result()->Lanes[0].Values.Wave.Samples, 800u);
    EXPECT_FALSE(measurer.Progress());

    // Cleared: nothing asked, nothing kept.
    measurer.Clear();
    EXPECT_FALSE(measurer.Result());
    EXPECT_FALSE(measurer.Request());
}

TEST(SelectionMeasurer, AFailureIsKeptAsTheLineToShow) {
    TControlledSource source;
    source.Fail = true;
    TWaitWord ended;
    TSelectionMeasurer measurer([&] { ended.Advance(); });
    const std::uint32_t seen = ended.Value();
    measurer.Measure({1, 0, 500, {0}, analysis::TWindow::Hann}, source);
    ASSERT_TRUE(WaitFor(ended, seen));
    EXPECT_TRUE(measurer.Take());
    ASSERT_TRUE(measurer.Result());
    EXPECT_EQ(measurer.Result()->Error, "the log could not be read");
    EXPECT_TRUE(measurer.Result()->Lanes.empty());
}

TEST(SelectionMeasurer, ARunUnderWayIsStoppedWhenTheMeasurerGoes) {
    TControlledSource source;
    const std::uint32_t started = source.Started.Value();
    {
        TSelectionMeasurer measurer([] {});
        measurer.Measure({1, 0, 500, {0}, analysis::TWindow::Hann}, source);
        ASSERT_TRUE(WaitFor(source.Started, started));
    }
    EXPECT_FALSE(source.LetGo.load()) << "it ended by being stopped";
}

TEST_F(Measuring, TheReportAsTextAndAsCsv) {
    const auto memory = InMemory();
    TSelectionMeasurement measurement;
    measurement.Request = {1, 2'000, 12'000, {0, 1}, analysis::TWindow::FlatTop};
    analysis::TMeasureOptions options;
    options.SpectrumOptions.Window = analysis::TWindow::FlatTop;
    const TMeasured measured =
        memory->MeasureJob(measurement.Request.Lanes, 2'000, 12'000, options)({});
    ASSERT_TRUE(measured);
    measurement.Lanes = {{0, 0, (*measured)[0]}, {1, 8, (*measured)[1]}};

    const QStringList csv =
        MeasurementReport(measurement, *memory, true).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(csv.size(), 3);
    EXPECT_EQ(csv[0], "channel,frequency_hz,period_s,duty_cycle,rise_time_s,fall_time_s,peak_hz,"
                      "peak_dbv,low_v,high_v,samples,missing_samples");
    const QStringList square = csv[1].split(',');
    ASSERT_EQ(square.size(), 12);
    EXPECT_EQ(square[0], "Ch0");
    EXPECT_NEAR(square[1].toDouble(), 10, 1e-6);
    EXPECT_NEAR(square[2].toDouble(), 0.1, 1e-9);
    EXPECT_NEAR(square[3].toDouble(), 0.3, 1e-6);
    EXPECT_EQ(square[8], "-2.5");
    EXPECT_EQ(square[9], "2.5");
    EXPECT_EQ(square[10], "10000");
    EXPECT_EQ(square[11], "0");
    const QStringList sine = csv[2].split(',');
    ASSERT_EQ(sine.size(), 12);
    EXPECT_EQ(sine[0], "Ch8");
    EXPECT_NEAR(sine[6].toDouble(), 125, 1.0);
    // 8000 counts of 5/32768 V: an RMS level of 20 log10(1.2207 / sqrt 2).
    EXPECT_NEAR(sine[7].toDouble(), 20 * std::log10(8000 * 5.0 / 32768 / std::sqrt(2.0)), 0.1);
    EXPECT_EQ(sine[11], "10");

    const QStringList text =
        MeasurementReport(measurement, *memory, false).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(text.size(), 5);
    EXPECT_EQ(text[0], "Log: test log, 1000 Hz");
    EXPECT_TRUE(text[1].startsWith("Selection: 10000 scans from 2 s to 11.999 s; spectrum: "
                                   "flat-top window, one transform of 10000 samples"))
        << text[1].toStdString();
    // Columns line up under their heads.
    const auto column = [](const QString& line, const QString& head) { return line.indexOf(head); };
    const qsizetype duty = column(text[2], "Duty cycle");
    EXPECT_EQ(text[3].mid(duty, 5), "30 % ");
    EXPECT_EQ(text[3].mid(column(text[2], "Frequency"), 6), "10 Hz ");
    EXPECT_EQ(text[3].mid(column(text[2], "Period"), 7), "100 ms ");
    EXPECT_EQ(text[4].mid(column(text[2], "Missing")), "10");
}

TEST_F(Measuring, WithoutAWindowAReportAndASpectrum) {
    TImageSettings settings = Settings();
    settings.From = 2;
    settings.To = 10;
    settings.Channels = std::vector<int>{0};
    settings.Measure = Folder.filePath("report.csv");
    settings.Spectrum = Folder.filePath("spectrum.png");
    settings.Size = QSize(900, 500);
    ASSERT_EQ(DrawLogImage(settings), "");
    QFile report(settings.Measure);
    ASSERT_TRUE(report.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(report.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    const QStringList row = lines[1].split(',');
    EXPECT_EQ(row[0], "Ch0");
    EXPECT_NEAR(row[1].toDouble(), 10, 1e-6);
    EXPECT_EQ(row[10], "8001") << "2 s to 10 s, both included";
    EXPECT_EQ(QImage(settings.Spectrum).size(), QSize(900, 500));
    EXPECT_FALSE(QFile::exists(Folder.filePath("out.png"))) << "no image asked for";

    const auto refused = [&](auto change) {
        TImageSettings s = Settings();
        s.Measure = Folder.filePath("refused.txt");
        change(s);
        return DrawLogImage(s);
    };
    EXPECT_EQ(refused([&](TImageSettings& s) { s.Spectrum = "spectrum.jpg"; }),
              "--spectrum 'spectrum.jpg': an image's name ends in .png or .svg.");
    EXPECT_EQ(refused([](TImageSettings& s) {
                  s.From = 2.0001;
                  s.To = 2.0009;
              }),
              "--from 2.0001 s to --to 2.0009 s holds no scan (one every 0.001 s).");
    EXPECT_EQ(refused([](TImageSettings& s) { s.Measure.clear(); }),
              "Give --image, --measure or --spectrum: what to write.");
    EXPECT_FALSE(QFile::exists(Folder.filePath("refused.txt")));

    EXPECT_EQ(ParseWindow("Flat-Top"), analysis::TWindow::FlatTop);
    try {
        ParseWindow("kaiser");
        ADD_FAILURE() << "kaiser taken";
    } catch (const std::invalid_argument& error) {
        EXPECT_STREQ(error.what(), "--window 'kaiser' is not a window function: give hann, "
                                   "rectangular, blackman-harris or flat-top");
    }
}

#if defined(DAQ_SCRIVANE_VIEW) && !defined(_WIN32)
// A pipe (or a device such as /dev/stdout) named as the report is written
// to, not replaced by a file of that name. (The program writes, so that
// this process runs no thread of its own after starting others.)
TEST_F(Measuring, AReportIntoAPipeGoesThroughIt) {
    const QString fifo = Folder.filePath("report.fifo");
    if (QStandardPaths::findExecutable("mkfifo").isEmpty() ||
        QProcess::execute("mkfifo", {fifo}) != 0) {
        GTEST_SKIP() << "no mkfifo";
    }
    QProcess reader;
    reader.start("cat", {fifo});
    ASSERT_TRUE(reader.waitForStarted());
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("XDG_CACHE_HOME", Folder.filePath("cache"));
    program.setProcessEnvironment(environment);
    program.start(DAQ_SCRIVANE_VIEW, {"--measure", fifo, "--channels", "0", Log});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const bool read = reader.waitForFinished(10'000);
    if (!read) {
        reader.kill();
        reader.waitForFinished();
    }
    EXPECT_TRUE(read) << "the reader saw the end of what was written";
    EXPECT_TRUE(std::filesystem::is_fifo(fifo.toStdString())) << "the pipe is still there";
    const QString text = QString::fromUtf8(reader.readAllStandardOutput());
    EXPECT_TRUE(text.startsWith("Log: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("\nCh0 ")) << text.toStdString();
}
#endif

#ifdef DAQ_SCRIVANE_VIEW
TEST_F(Measuring, TheProgramWritesTheReportToItsOutput) {
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("DISPLAY");
    environment.insert("XDG_CACHE_HOME", Folder.filePath("cache"));
    program.setProcessEnvironment(environment);
    program.start(DAQ_SCRIVANE_VIEW,
                  {"--measure", "-", "--channels", "0", "--window", "blackman-harris", Log});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
    const QStringList lines =
        QString::fromUtf8(program.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[1].contains("blackman-harris window")) << lines[1].toStdString();
    EXPECT_TRUE(lines[3].startsWith("Ch0      10 Hz")) << lines[3].toStdString();

    program.start(DAQ_SCRIVANE_VIEW, {"--spectrum", "s.png", "--window", "kaiser", Log});
    ASSERT_TRUE(program.waitForFinished(60'000));
    EXPECT_EQ(program.exitCode(), 1);
    EXPECT_EQ(program.readAllStandardError().trimmed().split('\n').last().toStdString(),
              "scrivane-view: --window 'kaiser' is not a window function: give hann, "
              "rectangular, blackman-harris or flat-top");
}
#endif

// The top of a drawn spectrum is its peak: at the sine's frequency and
// level, on a linear and a logarithmic axis.
TEST(SpectrumDrawing, ThePeakIsWhereTheSineIs) {
    if (!analysis::SpectrumAvailable()) {
        GTEST_SKIP() << "built without FFTW";
    }
    const double hz = 1234;
    auto log = MakeLog(
        1, 20'000,
        [&](int, TScan scan) {
            return TSample{static_cast<std::int16_t>(
                               std::lround(16384 * std::sin(2 * std::numbers::pi * hz *
                                                            static_cast<double>(scan) / 10'000))),
                           true};
        },
        {}, 10'000);
    const std::vector<int> lanes{0};
    const TMeasured measured = log->MeasureJob(lanes, 0, 20'000, {})({});
    ASSERT_TRUE(measured && (*measured)[0].Spectrum);
    const analysis::TSpectrum& spectrum = *(*measured)[0].Spectrum;
    EXPECT_NEAR(spectrum.PeakHz, hz, spectrum.BinHz);
    EXPECT_NEAR(spectrum.PeakDb, 20 * std::log10(2.5 / std::sqrt(2.0)), 0.1);
    const QColor colour = ChannelColour(0);
    for (const bool logarithmic : {false, true}) {
        SCOPED_TRACE(logarithmic ? "logarithmic" : "linear");
        TSpectrumPicture picture;
        picture.LogFrequency = logarithmic;
        picture.Curves = {{0, &spectrum}};
        const QSize size(1000, 500);
        QImage image(size, QImage::Format_RGB32);
        TSpectrumFrame frame;
        {
            QPainter painter(&image);
            frame = TSpectrumRenderer::Paint(painter, size, picture);
        }
        // The highest pixel of the channel's colour in the plot: the peak's
        // mark, just above the peak.
        int topX = -1;
        int topY = -1;
        for (int y = frame.Plot.top(); y <= frame.Plot.bottom() && topY < 0; ++y) {
            for (int x = frame.Plot.left(); x <= frame.Plot.right(); ++x) {
                if (image.pixelColor(x, y) == colour) {
                    topX = x;
                    topY = y;
                    break;
                }
            }
        }
        ASSERT_GE(topY, 0);
        EXPECT_NEAR(topX, frame.XOf(hz), 6);
        EXPECT_NEAR(topY, frame.YOf(spectrum.PeakDb) - 10, 3);
        EXPECT_GT(frame.HighDb, spectrum.PeakDb);
        EXPECT_LT(frame.LowDb, spectrum.PeakDb - 40);
    }
}

} // namespace
