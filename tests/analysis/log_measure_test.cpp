// Measuring a range of a real raw log through its index: the results equal
// to the meter fed the same rows (a missing sample left out), the waves'
// frequency and duty, channels in the order asked, progress, cancelling,
// and channels that are not the run's.
#include "analysis/LogMeasure.h"

#include "logread/LogIndex.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <vector>

using namespace analysis;

namespace {

constexpr double Rate = 20000;
constexpr std::uint32_t Lanes = 4; // channels 0, 8, 1, 9 in the order the words hold them
constexpr std::uint64_t Scans = 200000;

// Counts of a lane's sample: a 500 Hz square wave high for 30 % (channel 0),
// a 1250 Hz sine (channel 8), a constant (channel 1), a 100 Hz square wave
// (channel 9).
std::int16_t CountsOf(std::uint32_t lane, std::uint64_t scan) {
    switch (lane) {
    case 0:
        return scan % 40 < 12 ? 16000 : -16000;
    case 1:
        return static_cast<std::int16_t>(std::lround(
            8000 * std::sin(2 * std::numbers::pi * 1250 * static_cast<double>(scan) / Rate)));
    case 2:
        return 1234;
    default:
        return scan % 200 < 100 ? 3000 : -3000;
    }
}

// Every 997th word of lane 3 (channel 9) is invalid.
bool Invalid(std::uint32_t lane, std::uint64_t scan) {
    return lane == 3 && scan % 997 == 5;
}

class LogMeasure : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Folder.isValid());
        Path = QDir(Folder.path()).filePath("20261216_030502 20000 Hz @ 1 Raw.bin");
        std::ofstream out(Path.toStdString(), std::ios::binary);
        for (std::uint64_t scan = 0; scan < Scans; ++scan) {
            for (std::uint32_t lane = 0; lane < Lanes; ++lane) {
                std::uint32_t word =
                    (lane / 2) << 20 | 1u << 16 | static_cast<std::uint16_t>(CountsOf(lane, scan));
                if (Invalid(lane, scan)) {
                    word |= 0x80000000u;
                }
                const char bytes[4] = {static_cast<char>(word), static_cast<char>(word >> 8),
                                       static_cast<char>(word >> 16),
                                       static_cast<char>(word >> 24)};
                out.write(bytes, 4);
            }
        }
        out.close();
        logread::TIndexSettings settings;
        settings.Format = lfRaw;
        settings.RangeCode = 1;
        logread::TIndexOptions options;
        options.CacheFolder = QDir(Folder.path()).filePath("cache");
        Index = std::make_shared<logread::TLogIndex>(Path, settings, options);
        Index->Refresh();
        ASSERT_EQ(Index->Scans(), Scans);
        ASSERT_EQ(Index->ChannelIds(), (std::vector<std::uint32_t>{0, 1, 8, 9}));
    }

    QTemporaryDir Folder;
    QString Path;
    std::shared_ptr<logread::TLogIndex> Index;
};

void ExpectClose(const std::optional<double>& got, const std::optional<double>& wanted) {
    ASSERT_EQ(got.has_value(), wanted.has_value());
    if (got) {
        EXPECT_NEAR(*got, *wanted, std::fabs(*wanted) * 1e-9);
    }
}

// The lane of a channel in the words' order.
std::uint32_t LaneOf(std::uint32_t channel) {
    return channel < 8 ? 2 * channel : 2 * (channel - 8) + 1;
}

} // namespace

TEST_F(LogMeasure, ASelectionMeasuresAsTheMeterFedItsRows) {
    TLogSelection selection;
    selection.First = 1001;
    selection.End = 190001;
    selection.Channels = {8, 0, 9, 1};
    selection.RateHz = Rate;
    selection.UnitsPerCount = 5.0 / 32768;
    std::vector<double> progress;
    TMeasureControl control;
    control.Progress = [&](double done) { progress.push_back(done); };
    const auto measured = MeasureLog(Index, selection, {}, control);
    ASSERT_TRUE(measured);
    ASSERT_EQ(measured->size(), 4u);

    // The same rows straight into the meter, the extremes as they are.
    const auto scans = static_cast<std::size_t>(selection.End - selection.First);
    std::vector<std::int16_t> counts(scans * 4);
    std::vector<std::uint32_t> flags(scans);
    std::vector<TChannelLevels> levels(4, {32767, -32768});
    for (std::size_t row = 0; row < scans; ++row) {
        for (std::size_t column = 0; column < 4; ++column) {
            const std::uint32_t lane = LaneOf(selection.Channels[column]);
            const std::uint64_t scan = selection.First + row;
            if (Invalid(lane, scan)) {
                flags[row] |= 1u << column;
                continue;
            }
            const std::int16_t value = CountsOf(lane, scan);
            counts[row * 4 + column] = value;
            levels[column].Minimum = std::min<std::int32_t>(levels[column].Minimum, value);
            levels[column].Maximum = std::max<std::int32_t>(levels[column].Maximum, value);
        }
    }
    TSelectionMeter meter(scans, Rate, selection.UnitsPerCount, 0, levels);
    meter.Add(counts.data(), flags.data(), scans);
    const auto wanted = meter.Result();
    for (std::size_t column = 0; column < 4; ++column) {
        SCOPED_TRACE(testing::Message() << "channel " << selection.Channels[column]);
        const TChannelMeasurement& got = (*measured)[column];
        EXPECT_EQ(got.Wave.Low, wanted[column].Wave.Low);
        EXPECT_EQ(got.Wave.High, wanted[column].Wave.High);
        EXPECT_EQ(got.Wave.MissingSamples, wanted[column].Wave.MissingSamples);
        // Fed in blocks rather than at once: equal but for the last bits
        // where a sum is kept wider than a double (x87, whose precision
        // differs between threads on Windows).
        ExpectClose(got.FrequencyHz, wanted[column].FrequencyHz);
        ExpectClose(got.Wave.DutyCycle, wanted[column].Wave.DutyCycle);
        ExpectClose(got.RiseTimeS, wanted[column].RiseTimeS);
        ASSERT_TRUE(got.Spectrum.has_value() == SpectrumAvailable());
        if (got.Spectrum) {
            const std::vector<double>& a = got.Spectrum->LevelDb;
            const std::vector<double>& b = wanted[column].Spectrum->LevelDb;
            ASSERT_EQ(a.size(), b.size());
            for (std::size_t k = 0; k < a.size(); ++k) {
                if (b[k] > -200) { // below, rounding's own noise
                    ASSERT_NEAR(a[k], b[k], 1e-9) << "bin " << k;
                }
            }
        }
    }
    const TChannelMeasurement& sine = (*measured)[0];
    ASSERT_TRUE(sine.FrequencyHz);
    EXPECT_NEAR(*sine.FrequencyHz, 1250, 0.01);
    const TChannelMeasurement& square = (*measured)[1];
    ASSERT_TRUE(square.FrequencyHz && square.Wave.DutyCycle);
    EXPECT_NEAR(*square.FrequencyHz, 500, 0.001);
    EXPECT_NEAR(*square.Wave.DutyCycle, 0.3, 1e-6);
    EXPECT_NEAR(square.Wave.High, 16000 * 5.0 / 32768, 1e-12);
    const TChannelMeasurement& gappy = (*measured)[2];
    ASSERT_TRUE(gappy.FrequencyHz);
    EXPECT_NEAR(*gappy.FrequencyHz, 100, 1e-4);
    EXPECT_GT(gappy.Wave.MissingSamples, 180u);
    EXPECT_FALSE((*measured)[3].FrequencyHz) << "a constant has no edges";

    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.size(), (scans + MeasureBlockRows - 1) / MeasureBlockRows);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_EQ(progress.back(), 1.0);
}

TEST_F(LogMeasure, EveryChannelByDefaultAndTheSelectionKeptWithinTheLog) {
    TLogSelection selection;
    selection.First = Scans - 50000;
    selection.End = Scans + 1000000;
    selection.RateHz = Rate;
    const auto measured = MeasureLog(Index, selection);
    ASSERT_TRUE(measured);
    ASSERT_EQ(measured->size(), 4u);
    EXPECT_EQ((*measured)[0].Wave.Samples, 50000u);
    ASSERT_TRUE((*measured)[0].FrequencyHz); // channel 0
    EXPECT_NEAR(*(*measured)[0].FrequencyHz, 500, 0.001);
}

TEST_F(LogMeasure, ACancelledRunGivesNothing) {
    std::atomic<bool> cancel{false};
    int blocks = 0;
    TMeasureControl control;
    control.Cancel = &cancel;
    control.Progress = [&](double) {
        ++blocks;
        cancel.store(true);
    };
    TLogSelection selection;
    selection.End = Scans;
    selection.RateHz = Rate;
    EXPECT_FALSE(MeasureLog(Index, selection, {}, control));
    EXPECT_EQ(blocks, 1);
}

TEST_F(LogMeasure, ChannelsThatAreNotTheRunsAreRefused) {
    TLogSelection selection;
    selection.End = 1000;
    for (const auto& channels : {std::vector<std::uint32_t>{2}, std::vector<std::uint32_t>{0, 0},
                                 std::vector<std::uint32_t>{99}}) {
        selection.Channels = channels;
        EXPECT_THROW(MeasureLog(Index, selection), std::invalid_argument);
    }
}
