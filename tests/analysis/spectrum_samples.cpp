// Writes stretches of samples and the spectra this library gives of them,
// for compare_spectrum.py to hold against NumPy's FFT of the same samples:
// per case <name>.f32 (the samples), <name>.f64 (the levels in dB, bin by
// bin) and a line in cases.txt: name, rate, window, segment length,
// segments, peak frequency and level.
#include "analysis/Spectrum.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace analysis;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: spectrum_samples FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    std::filesystem::create_directories(folder);
    struct TCase {
        const char* Name;
        std::size_t Samples;
        double Rate;
        TWindow Window;
        std::size_t MaxSegment;
        double Hz;
        double Amplitude;
    };
    const TCase cases[] = {
        {"hann_one_segment", 10000, 62500, TWindow::Hann, 65536, 1234.5, 2.0},
        {"flattop_one_segment", 4999, 10000, TWindow::FlatTop, 65536, 777.7, 0.5},
        {"rect_one_segment", 8192, 8192, TWindow::Rectangular, 65536, 1000, 1.0},
        {"blackman_welch", 300001, 50000, TWindow::BlackmanHarris, 16384, 4321.0, 3.0},
        {"hann_welch", 200000, 62500, TWindow::Hann, 65536, 15000.25, 1.0},
    };
    std::ofstream list(folder + "/cases.txt");
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0, 0.01);
    for (const TCase& c : cases) {
        std::vector<float> samples(c.Samples);
        for (std::size_t i = 0; i < c.Samples; ++i) {
            const double t = static_cast<double>(i) / c.Rate;
            samples[i] = static_cast<float>(
                0.25 + c.Amplitude * std::sin(2 * std::numbers::pi * c.Hz * t + 0.4) +
                noise(random));
        }
        const TSpectrumPlan plan(samples.size(), {c.Window, c.MaxSegment});
        TSpectrumMeter meter(plan, c.Rate);
        for (std::size_t at = 0; at < samples.size(); at += 10007) {
            meter.Add(samples.data() + at, nullptr,
                      std::min<std::size_t>(10007, samples.size() - at));
        }
        const TSpectrum s = meter.Result();
        std::ofstream(folder + "/" + c.Name + ".f32", std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof(float)));
        std::ofstream(folder + "/" + c.Name + ".f64", std::ios::binary)
            .write(reinterpret_cast<const char*>(s.LevelDb.data()),
                   static_cast<std::streamsize>(s.LevelDb.size() * sizeof(double)));
        char line[512];
        std::snprintf(line, sizeof line, "%s %.17g %s %zu %zu %.17g %.17g %.17g %.17g\n", c.Name,
                      c.Rate, WindowName(c.Window), s.SegmentLength, s.Segments, s.PeakHz, s.PeakDb,
                      c.Hz, c.Amplitude);
        list << line;
    }
    return 0;
}
