// The spectrum of a stretch of samples: magnitude against frequency, as the
// root-mean-square level of a sine at each frequency, in dB of the samples'
// unit (dBV for volts).
//
// A stretch of up to MaxSegment samples is one transform of all of it; a
// longer one is cut into segments of MaxSegment samples that overlap by
// half, the last one ending at the stretch's end, and their power spectra
// are averaged (Welch's method), so a stretch of any length is measured in
// one pass, in pieces of any size, holding one segment per channel.
//
// Windows are the periodic ("DFT-even") forms: w[n] for n = 0 .. N - 1 with
// the period N. A level is corrected by the window's coherent gain (the sum
// of its values), so a sine at a bin's frequency reads its own RMS level
// there with every window; between bins a bin's level drops (up to 1.4 dB
// with Hann, a few hundredths of a dB with the flat top). The peak's
// frequency and level are refined from the ratio of the peak's bin to its
// larger neighbour, which the window's transform gives for a sine.
//
// A missing sample (a gap in the log) takes the value of the sample before
// it (the first valid one at the start), and the result counts them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace analysis {

enum class TWindow { Rectangular, Hann, BlackmanHarris, FlatTop };

// Whether this build has the spectrum (FFTW); without it a plan raises
// std::runtime_error and the measurements of a selection have timing only.
bool SpectrumAvailable();

// "rectangular", "hann", "blackman-harris", "flat-top"; and back (none for
// another name).
const char* WindowName(TWindow window);
std::optional<TWindow> WindowOfName(std::string_view name);
// The window's N values.
std::vector<double> WindowValues(TWindow window, std::size_t length);

struct TSpectrumOptions {
    TWindow Window = TWindow::Hann;
    // The longest transform; longer stretches are averaged over segments of
    // this length.
    std::size_t MaxSegment = 65536;
};

struct TSpectrum {
    double RateHz = 0;
    TWindow Window = TWindow::Hann;
    std::size_t SegmentLength = 0; // N
    std::size_t Segments = 0;      // averaged
    double BinHz = 0;              // RateHz / N
    // Per bin k = 0 .. N / 2 (frequency k * BinHz): the RMS level in dB of
    // the samples' unit; -400 for nothing at all.
    std::vector<double> LevelDb;
    // The highest bin past the window's main lobe about 0 Hz (from bin 1,
    // 2, 4 or 5 for the rectangular, Hann, Blackman-Harris and flat-top
    // windows: nearer bins hold an offset's spread, not a signal that can
    // be told from it), its frequency and level refined between it and its
    // larger neighbour as for a sine.
    double PeakHz = 0;
    double PeakDb = -400;
    std::uint64_t Samples = 0;
    std::uint64_t MissingSamples = 0;
};

// The transform of one segment length, shared by the meters of every
// channel (a transform's set-up is made once, under a lock; transforms of
// one plan run on many threads at once).
class TSpectrumPlan {
public:
    // totalSamples: the length of the stretch to be measured (at least 2).
    TSpectrumPlan(std::uint64_t totalSamples, const TSpectrumOptions& options);
    ~TSpectrumPlan();
    TSpectrumPlan(const TSpectrumPlan&) = delete;
    TSpectrumPlan& operator=(const TSpectrumPlan&) = delete;

    std::size_t SegmentLength() const { return FLength; }
    std::uint64_t TotalSamples() const { return FTotal; }
    const TSpectrumOptions& Options() const { return FOptions; }
    const std::vector<double>& Window() const { return FWindow; }
    double WindowSum() const { return FWindowSum; }
    // Where the segment after the one starting at `start` starts; the
    // stretch's length when there is none.
    std::uint64_t NextSegment(std::uint64_t start) const;
    // out (N / 2 + 1 complex values as pairs) of in (N values), both from
    // AllocateReal / AllocateComplex.
    void Transform(double* in, double* out) const;
    double* AllocateReal() const;
    double* AllocateComplex() const;
    static void Free(double* values);

private:
    std::uint64_t FTotal;
    TSpectrumOptions FOptions;
    std::size_t FLength;
    std::vector<double> FWindow;
    double FWindowSum = 0;
    void* FPlan = nullptr;
};

// The spectrum of one channel's samples, given in order.
class TSpectrumMeter {
public:
    TSpectrumMeter(const TSpectrumPlan& plan, double rateHz);
    ~TSpectrumMeter();
    TSpectrumMeter(const TSpectrumMeter&) = delete;
    TSpectrumMeter& operator=(const TSpectrumMeter&) = delete;

    // The next samples (missing[i] non-zero: missing; missing may be null).
    // More than the plan's total are ignored.
    void Add(const float* samples, const std::uint8_t* missing, std::size_t count);
    // Once every sample of the stretch was added.
    TSpectrum Result() const;

private:
    // The next sample into the ring.
    void Put(double value);
    void Segment();

    const TSpectrumPlan& FPlan;
    double FRate;
    std::vector<double> FRing; // the last N samples, sample i at i % N
    std::size_t FRingAt = 0;   // FIndex % N
    double* FIn = nullptr;
    double* FOut = nullptr;
    std::vector<double> FPower; // summed over segments
    std::size_t FSegments = 0;
    std::uint64_t FIndex = 0;   // samples added
    std::uint64_t FNextEnd = 0; // the end of the next segment
    std::uint64_t FMissing = 0;
    bool FHaveValue = false;
    double FLastValue = 0;
    std::uint64_t FLeadingMissing = 0; // missing before the first valid sample
};

} // namespace analysis
