#include "analysis/Measure.h"
#include "analysis/Spectrum.h"
#include "analysis/Waveform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

using namespace analysis;

namespace {

// A square wave: high for `duty` of each period, starting high at phase 0.
std::vector<float> Square(std::size_t count, double period, double duty, double low, double high,
                          double phase = 0.1) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double cycle = std::fmod(static_cast<double>(i) / period + phase, 1.0);
        samples[i] = static_cast<float>(cycle < duty ? high : low);
    }
    return samples;
}

std::vector<float> Sine(std::size_t count, double period, double amplitude, double phase = 0.3) {
    std::vector<float> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        samples[i] = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * static_cast<double>(i) / period + phase));
    }
    return samples;
}

TWaveMeasurement Measure(const std::vector<float>& samples, double low, double high,
                         std::size_t piece = 0, const std::vector<std::uint8_t>& missing = {},
                         TWaveOptions options = {}) {
    TWaveMeter meter(low, high, options);
    if (piece == 0) {
        piece = samples.size();
    }
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        const std::size_t count = std::min(piece, samples.size() - at);
        meter.Add(samples.data() + at, missing.empty() ? nullptr : missing.data() + at, count);
    }
    return meter.Result();
}

} // namespace

TEST(Waveform, SquareWavesGiveTheirPeriodAndDuty) {
    struct TCase {
        double Period; // samples
        double Duty;
    };
    for (const TCase c : {TCase{100, 0.5}, TCase{37.3, 0.25}, TCase{1000.5, 0.9}, TCase{8, 0.5},
                          TCase{12.25, 0.125}}) {
        SCOPED_TRACE(testing::Message() << "period " << c.Period << " duty " << c.Duty);
        const auto samples = Square(200000, c.Period, c.Duty, -2, 3);
        const TWaveMeasurement m = Measure(samples, -2, 3, 4093);
        ASSERT_TRUE(m.Period);
        // Each edge is placed within half a sample; the mean over many cycles
        // is far closer.
        EXPECT_NEAR(*m.Period, c.Period, c.Period * 1e-4 + 0.01);
        ASSERT_TRUE(m.DutyCycle);
        EXPECT_NEAR(*m.DutyCycle, c.Duty, 1.0 / c.Period);
        EXPECT_NEAR(static_cast<double>(m.RisingEdges), 200000 / c.Period, 1.5);
        // A jump from one level to the other within one sample: 0.8 of it
        // from 10 % to 90 %.
        ASSERT_TRUE(m.RiseTime);
        EXPECT_NEAR(*m.RiseTime, 0.8, 1e-9);
        ASSERT_TRUE(m.FallTime);
        EXPECT_NEAR(*m.FallTime, 0.8, 1e-9);
    }
}

TEST(Waveform, SineGivesItsPeriodHalfDutyAndItsRiseTime) {
    const double period = 250.7;
    const auto samples = Sine(500000, period, 4);
    const TWaveMeasurement m = Measure(samples, -4, 4, 777);
    ASSERT_TRUE(m.Period && m.DutyCycle && m.RiseTime && m.FallTime);
    EXPECT_NEAR(*m.Period, period, 1e-3);
    EXPECT_NEAR(*m.DutyCycle, 0.5, 1e-3);
    // From -0.8 A to 0.8 A: asin(0.8) / pi of a period.
    const double rise = std::asin(0.8) / std::numbers::pi * period;
    EXPECT_NEAR(*m.RiseTime, rise, 0.01);
    EXPECT_NEAR(*m.FallTime, rise, 0.01);
}

TEST(Waveform, NoiseAroundTheMiddleMakesNoEdgesWithinTheHysteresis) {
    // A slow square wave with noise of +-4 % of its swing on both levels and
    // a pause at the middle level, where only hysteresis keeps one edge.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> noise(-0.04, 0.04);
    std::vector<float> samples;
    for (int cycle = 0; cycle < 50; ++cycle) {
        for (int i = 0; i < 400; ++i) {
            const double level = i < 150 ? 1.0 : i < 200 ? 0.5 : 0.0;
            samples.push_back(static_cast<float>(level + noise(random)));
        }
    }
    const TWaveMeasurement withBand = Measure(samples, 0, 1);
    EXPECT_EQ(withBand.FallingEdges, 50u);
    EXPECT_EQ(withBand.RisingEdges, 49u);
    ASSERT_TRUE(withBand.Period);
    EXPECT_NEAR(*withBand.Period, 400, 1.0);
    const TWaveMeasurement without = Measure(samples, 0, 1, 0, {}, TWaveOptions{0});
    EXPECT_GT(without.FallingEdges, 100u);
}

TEST(Waveform, NothingIsMeasuredAcrossAGap) {
    const double period = 100;
    auto samples = Square(10000, period, 0.5, 0, 1);
    // A gap over every fourth cycle's rising edge: the periods still come
    // out right, only from the cycles seen whole.
    std::vector<std::uint8_t> missing(samples.size());
    for (std::size_t cycle = 3; cycle < 100; cycle += 4) {
        const auto edge = static_cast<std::size_t>(static_cast<double>(cycle) * period - 10);
        for (std::size_t i = edge - 5; i < edge + 5; ++i) {
            missing[i] = 1;
            samples[i] = 0.5f; // what a reader would never see
        }
    }
    const TWaveMeasurement m = Measure(samples, 0, 1, 333, missing);
    EXPECT_EQ(m.MissingSamples, 25u * 10u);
    ASSERT_TRUE(m.Period);
    EXPECT_NEAR(*m.Period, period, 1e-6);
    ASSERT_TRUE(m.DutyCycle);
    EXPECT_NEAR(*m.DutyCycle, 0.5, 0.01);
}

TEST(Waveform, AFlatSignalOrTooFewEdgesGiveNoTiming) {
    const std::vector<float> flat(1000, 1.5f);
    const TWaveMeasurement m = Measure(flat, 1.5, 1.5);
    EXPECT_FALSE(m.Period);
    EXPECT_FALSE(m.DutyCycle);
    EXPECT_FALSE(m.RiseTime);
    const TWaveMeasurement one = Measure(Square(120, 100, 0.5, 0, 1, 0.6), 0, 1);
    EXPECT_EQ(one.RisingEdges, 1u);
    EXPECT_FALSE(one.Period);
}

namespace {

double SineLevelDb(double amplitude) {
    return 20 * std::log10(amplitude / std::numbers::sqrt2);
}

TSpectrum SpectrumOf(const std::vector<float>& samples, double rate, TSpectrumOptions options,
                     std::size_t piece = 0) {
    const TSpectrumPlan plan(samples.size(), options);
    TSpectrumMeter meter(plan, rate);
    if (piece == 0) {
        piece = samples.size();
    }
    for (std::size_t at = 0; at < samples.size(); at += piece) {
        meter.Add(samples.data() + at, nullptr, std::min(piece, samples.size() - at));
    }
    return meter.Result();
}

} // namespace

TEST(Spectrum, ASineAtABinReadsItsLevelWithEveryWindow) {
    if (!SpectrumAvailable()) {
        GTEST_SKIP() << "built without FFTW";
    }
    const double rate = 62500;
    const std::size_t length = 4096;
    const double bin = rate / length;
    for (const TWindow window :
         {TWindow::Rectangular, TWindow::Hann, TWindow::BlackmanHarris, TWindow::FlatTop}) {
        SCOPED_TRACE(WindowName(window));
        const auto samples = Sine(length, length / 100.0, 2.5); // bin 100
        const TSpectrum s = SpectrumOf(samples, rate, {window, 65536});
        EXPECT_EQ(s.SegmentLength, length);
        EXPECT_EQ(s.Segments, 1u);
        EXPECT_NEAR(s.PeakHz, 100 * bin, bin);
        EXPECT_NEAR(s.LevelDb[100], SineLevelDb(2.5), 0.01);
        EXPECT_NEAR(s.PeakDb, SineLevelDb(2.5), 0.1);
    }
}

TEST(Spectrum, ASineBetweenBinsIsFoundWithinABinAndItsLevelWithinATenthOfADb) {
    if (!SpectrumAvailable()) {
        GTEST_SKIP() << "built without FFTW";
    }
    const double rate = 10000;
    const std::size_t length = 20000;
    for (const double hz : {123.4, 1234.56, 3333.3}) {
        for (const TWindow window : {TWindow::FlatTop, TWindow::Hann, TWindow::BlackmanHarris}) {
            SCOPED_TRACE(testing::Message() << hz << " Hz, " << WindowName(window));
            const auto samples = Sine(length, rate / hz, 1.0);
            const TSpectrum s = SpectrumOf(samples, rate, {window, 4096}, 1000);
            EXPECT_GT(s.Segments, 8u);
            EXPECT_NEAR(s.PeakHz, hz, s.BinHz);
            EXPECT_NEAR(s.PeakDb, SineLevelDb(1.0), 0.1);
        }
    }
}

TEST(Spectrum, APeakIsASinesNotTheLeakOfALargeOffset) {
    if (!SpectrumAvailable()) {
        GTEST_SKIP() << "built without FFTW";
    }
    // 2.5 V of offset and a sine of 0.1 V at 1 kHz: the window spreads the
    // offset over the bins next to 0 Hz, far above the sine.
    const double rate = 50000;
    std::vector<float> samples = Sine(100000, rate / 1000, 0.1);
    for (float& sample : samples) {
        sample += 2.5f;
    }
    for (const TWindow window :
         {TWindow::Rectangular, TWindow::Hann, TWindow::BlackmanHarris, TWindow::FlatTop}) {
        SCOPED_TRACE(WindowName(window));
        const TSpectrum s = SpectrumOf(samples, rate, {window, 65536});
        EXPECT_NEAR(s.PeakHz, 1000, s.BinHz);
        EXPECT_NEAR(s.PeakDb, SineLevelDb(0.1), 0.1);
    }
}

TEST(Spectrum, PiecesOfAnySizeGiveTheSameSpectrum) {
    if (!SpectrumAvailable()) {
        GTEST_SKIP() << "built without FFTW";
    }
    const auto samples = Sine(100003, 77.7, 1.0);
    const TSpectrum whole = SpectrumOf(samples, 1000, {TWindow::Hann, 8192});
    const TSpectrum pieces = SpectrumOf(samples, 1000, {TWindow::Hann, 8192}, 997);
    ASSERT_EQ(whole.LevelDb.size(), pieces.LevelDb.size());
    EXPECT_EQ(whole.Segments, pieces.Segments);
    for (std::size_t k = 0; k < whole.LevelDb.size(); ++k) {
        ASSERT_DOUBLE_EQ(whole.LevelDb[k], pieces.LevelDb[k]) << k;
    }
    // Segments overlap by half, the last one ends at the end.
    EXPECT_EQ(whole.Segments, (100003 - 8192) / 4096 + 2);
}

TEST(Spectrum, AMissingSampleTakesTheValueBeforeIt) {
    if (!SpectrumAvailable()) {
        GTEST_SKIP() << "built without FFTW";
    }
    // Gaps at the start, across segment ends and at the end, fed in pieces
    // of several sizes: the same spectrum as the samples with each gap
    // filled by the sample before it (the first valid one at the start).
    const std::size_t count = 50000;
    auto samples = Sine(count, 33.3, 1.0);
    std::vector<std::uint8_t> missing(count);
    const std::pair<std::size_t, std::size_t> gaps[] = {
        {0, 700}, {4000, 4100}, {8190, 8200}, {30000, 30001}, {49990, 50000}};
    for (const auto& [from, to] : gaps) {
        for (std::size_t i = from; i < to; ++i) {
            missing[i] = 1;
        }
    }
    std::vector<float> held = samples;
    for (std::size_t i = 700; i < count; ++i) {
        if (missing[i] != 0) {
            held[i] = held[i - 1];
        }
    }
    for (std::size_t i = 0; i < 700; ++i) {
        held[i] = samples[700];
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (missing[i] != 0) {
            samples[i] = 99; // what a reader never hands on
        }
    }
    const TSpectrumOptions options{TWindow::Hann, 8192};
    const TSpectrum wanted = SpectrumOf(held, 1000, options);
    for (const std::size_t piece :
         {std::size_t{count}, std::size_t{1}, std::size_t{333}, std::size_t{8192}}) {
        SCOPED_TRACE(piece);
        const TSpectrumPlan plan(count, options);
        TSpectrumMeter meter(plan, 1000);
        for (std::size_t at = 0; at < count; at += piece) {
            meter.Add(samples.data() + at, missing.data() + at, std::min(piece, count - at));
        }
        const TSpectrum got = meter.Result();
        EXPECT_EQ(got.MissingSamples, 700u + 100 + 10 + 1 + 10);
        ASSERT_EQ(got.Segments, wanted.Segments);
        for (std::size_t k = 0; k < got.LevelDb.size(); ++k) {
            ASSERT_DOUBLE_EQ(got.LevelDb[k], wanted.LevelDb[k]) << k;
        }
    }
}

TEST(Spectrum, WindowNamesGoBothWays) {
    for (const TWindow window :
         {TWindow::Rectangular, TWindow::Hann, TWindow::BlackmanHarris, TWindow::FlatTop}) {
        EXPECT_EQ(WindowOfName(WindowName(window)), window);
    }
    EXPECT_FALSE(WindowOfName("kaiser"));
}

TEST(SelectionMeter, MeasuresEveryColumnOfTheScans) {
    // Two channels in counts: a square wave and a sine, with channel 1's
    // samples missing in a stretch.
    const std::size_t scans = 50000;
    const double rate = 20000;
    std::vector<std::int16_t> counts(scans * 2);
    std::vector<std::uint32_t> flags(scans);
    for (std::size_t s = 0; s < scans; ++s) {
        const double t = static_cast<double>(s) / rate;
        counts[2 * s] = s % 40 < 12 ? 16000 : -16000; // 500 Hz, 30 %
        counts[2 * s + 1] = static_cast<std::int16_t>(
            std::lround(8000 * std::sin(2 * std::numbers::pi * 1250 * t)));
        if (s >= 1000 && s < 1100) {
            flags[s] = 2;
        }
    }
    TSelectionMeter meter(scans, rate, 5.0 / 32768, 0, {{-16000, 16000}, {-8000, 8000}});
    for (std::size_t at = 0; at < scans; at += 4096) {
        const std::size_t rows = std::min<std::size_t>(4096, scans - at);
        meter.Add(counts.data() + 2 * at, flags.data() + at, rows);
    }
    const auto result = meter.Result();
    ASSERT_EQ(result.size(), 2u);
    ASSERT_TRUE(result[0].FrequencyHz && result[0].Wave.DutyCycle);
    EXPECT_NEAR(*result[0].FrequencyHz, 500, 0.01);
    EXPECT_NEAR(*result[0].Wave.DutyCycle, 0.3, 0.001);
    EXPECT_NEAR(result[0].Wave.High, 16000 * 5.0 / 32768, 1e-9);
    ASSERT_TRUE(result[1].FrequencyHz);
    EXPECT_NEAR(*result[1].FrequencyHz, 1250, 0.01);
    EXPECT_EQ(result[1].Wave.MissingSamples, 100u);
    ASSERT_EQ(result[1].Spectrum.has_value(), SpectrumAvailable());
    if (result[1].Spectrum) {
        EXPECT_EQ(result[1].Spectrum->MissingSamples, 100u);
        EXPECT_NEAR(result[1].Spectrum->PeakHz, 1250, result[1].Spectrum->BinHz);
    }
}
