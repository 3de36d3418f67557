#include "analysis/Spectrum.h"

#include "platform/kernel.h"

#ifdef DAQ_HAVE_FFTW
#include <fftw3.h>
#endif

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace analysis {

namespace {

constexpr double NothingDb = -400;

#ifdef DAQ_HAVE_FFTW
// FFTW's planner is not reentrant: plans are made and destroyed one at a
// time in the process. Executing a plan needs no lock.
class TPlannerLock {
public:
    TPlannerLock() { InitializeCriticalSection(&FSection); }
    ~TPlannerLock() { DeleteCriticalSection(&FSection); }
    TPlannerLock(const TPlannerLock&) = delete;
    TPlannerLock& operator=(const TPlannerLock&) = delete;
    void Enter() { EnterCriticalSection(&FSection); }
    void Leave() { LeaveCriticalSection(&FSection); }

private:
    CRITICAL_SECTION FSection;
};

TPlannerLock& PlannerLock() {
    static TPlannerLock lock;
    return lock;
}

class TPlanning {
public:
    TPlanning() { PlannerLock().Enter(); }
    ~TPlanning() { PlannerLock().Leave(); }
    TPlanning(const TPlanning&) = delete;
    TPlanning& operator=(const TPlanning&) = delete;
};
#endif

// The magnitude of a window's transform at a distance of d bins from a
// sine's frequency, relative units. Taken over at most 2048 of the window's
// points: in bins, the shape of the transform of a longer window differs
// from that by far less than a thousandth of a dB.
class TWindowKernel {
public:
    explicit TWindowKernel(const std::vector<double>& window) {
        const std::size_t points = std::min<std::size_t>(window.size(), 2048);
        FValues.resize(points);
        for (std::size_t n = 0; n < points; ++n) {
            FValues[n] = window[n * window.size() / points];
        }
    }
    double operator()(double d) const {
        double re = 0, im = 0;
        const double step = 2 * std::numbers::pi * d / static_cast<double>(FValues.size());
        for (std::size_t n = 0; n < FValues.size(); ++n) {
            re += FValues[n] * std::cos(step * static_cast<double>(n));
            im -= FValues[n] * std::sin(step * static_cast<double>(n));
        }
        return std::sqrt(re * re + im * im);
    }

private:
    std::vector<double> FValues;
};

// Half the width of a window's main lobe, in bins: the count of its cosine
// terms.
std::size_t MainLobeBins(TWindow window) {
    switch (window) {
    case TWindow::Rectangular:
        return 1;
    case TWindow::Hann:
        return 2;
    case TWindow::BlackmanHarris:
        return 4;
    case TWindow::FlatTop:
        return 5;
    }
    return 2;
}

double Decibels(double level) {
    return level > 0 ? 20 * std::log10(level) : NothingDb;
}

} // namespace

bool SpectrumAvailable() {
#ifdef DAQ_HAVE_FFTW
    return true;
#else
    return false;
#endif
}

const char* WindowName(TWindow window) {
    switch (window) {
    case TWindow::Rectangular:
        return "rectangular";
    case TWindow::Hann:
        return "hann";
    case TWindow::BlackmanHarris:
        return "blackman-harris";
    case TWindow::FlatTop:
        return "flat-top";
    }
    return "hann";
}

std::optional<TWindow> WindowOfName(std::string_view name) {
    for (const TWindow window :
         {TWindow::Rectangular, TWindow::Hann, TWindow::BlackmanHarris, TWindow::FlatTop}) {
        if (name == WindowName(window)) {
            return window;
        }
    }
    return std::nullopt;
}

std::vector<double> WindowValues(TWindow window, std::size_t length) {
    // Sums of cosines: w[n] = a0 - a1 cos(x) + a2 cos(2x) - ..., x = 2 pi n / N.
    std::vector<double> terms;
    switch (window) {
    case TWindow::Rectangular:
        terms = {1};
        break;
    case TWindow::Hann:
        terms = {0.5, 0.5};
        break;
    case TWindow::BlackmanHarris:
        terms = {0.35875, 0.48829, 0.14128, 0.01168};
        break;
    case TWindow::FlatTop:
        terms = {0.21557895, 0.41663158, 0.277263158, 0.083578947, 0.006947368};
        break;
    }
    std::vector<double> values(length);
    for (std::size_t n = 0; n < length; ++n) {
        const double x =
            2 * std::numbers::pi * static_cast<double>(n) / static_cast<double>(length);
        double value = 0;
        double sign = 1;
        for (std::size_t k = 0; k < terms.size(); ++k) {
            value += sign * terms[k] * std::cos(static_cast<double>(k) * x);
            sign = -sign;
        }
        values[n] = value;
    }
    return values;
}

TSpectrumPlan::TSpectrumPlan(std::uint64_t totalSamples, const TSpectrumOptions& options)
    : FTotal(totalSamples), FOptions(options),
      FLength(static_cast<std::size_t>(
          std::min<std::uint64_t>(totalSamples, std::max<std::size_t>(options.MaxSegment, 2)))) {
    if (totalSamples < 2) {
        throw std::invalid_argument("a spectrum needs at least two samples");
    }
    FWindow = WindowValues(options.Window, FLength);
    for (const double value : FWindow) {
        FWindowSum += value;
    }
#ifdef DAQ_HAVE_FFTW
    double* in = AllocateReal();
    double* out = AllocateComplex();
    {
        TPlanning planning;
        FPlan = fftw_plan_dft_r2c_1d(static_cast<int>(FLength), in,
                                     reinterpret_cast<fftw_complex*>(out), FFTW_ESTIMATE);
    }
    Free(in);
    Free(out);
#endif
    if (FPlan == nullptr) {
        throw std::runtime_error(SpectrumAvailable()
                                     ? "the spectrum's transform could not be set up"
                                     : "this build has no spectrum (it was built without FFTW)");
    }
}

TSpectrumPlan::~TSpectrumPlan() {
#ifdef DAQ_HAVE_FFTW
    TPlanning planning;
    fftw_destroy_plan(static_cast<fftw_plan>(FPlan));
#endif
}

std::uint64_t TSpectrumPlan::NextSegment(std::uint64_t start) const {
    const std::uint64_t length = FLength;
    const std::uint64_t next = start + std::max<std::uint64_t>(length / 2, 1);
    if (next + length <= FTotal) {
        return next;
    }
    if (start + length < FTotal) {
        return FTotal - length; // the last one ends at the stretch's end
    }
    return FTotal;
}

#ifdef DAQ_HAVE_FFTW
void TSpectrumPlan::Transform(double* in, double* out) const {
    fftw_execute_dft_r2c(static_cast<fftw_plan>(FPlan), in, reinterpret_cast<fftw_complex*>(out));
}

double* TSpectrumPlan::AllocateReal() const {
    return fftw_alloc_real(FLength);
}

double* TSpectrumPlan::AllocateComplex() const {
    return reinterpret_cast<double*>(fftw_alloc_complex(FLength / 2 + 1));
}

void TSpectrumPlan::Free(double* values) {
    fftw_free(values);
}
#else
// Never reached: a plan cannot be made without FFTW.
void TSpectrumPlan::Transform(double* /*in*/, double* /*out*/) const {}
double* TSpectrumPlan::AllocateReal() const {
    return nullptr;
}
double* TSpectrumPlan::AllocateComplex() const {
    return nullptr;
}
void TSpectrumPlan::Free(double* /*values*/) {}
#endif

TSpectrumMeter::TSpectrumMeter(const TSpectrumPlan& plan, double rateHz)
    : FPlan(plan), FRate(rateHz), FRing(plan.SegmentLength()), FIn(plan.AllocateReal()),
      FOut(plan.AllocateComplex()), FPower(plan.SegmentLength() / 2 + 1),
      FNextEnd(plan.SegmentLength()) {}

TSpectrumMeter::~TSpectrumMeter() {
    TSpectrumPlan::Free(FIn);
    TSpectrumPlan::Free(FOut);
}

void TSpectrumMeter::Add(const float* samples, const std::uint8_t* missing, std::size_t count) {
    const std::size_t length = FRing.size();
    const std::uint64_t total = FPlan.TotalSamples();
    std::size_t i = 0;
    // Up to the first valid sample: the missing ones before it take its
    // value, as far as they are still held.
    for (; i < count && FIndex < total && !FHaveValue; ++i) {
        if (missing != nullptr && missing[i] != 0) {
            ++FMissing;
            ++FLeadingMissing;
        } else {
            FLastValue = samples[i];
            const std::uint64_t held = std::min<std::uint64_t>(FLeadingMissing, length);
            for (std::uint64_t k = 1; k <= held; ++k) {
                FRing[static_cast<std::size_t>((FIndex - k) % length)] = FLastValue;
            }
            FHaveValue = true;
        }
        Put(FLastValue);
    }
    // Then in runs up to the next segment's end, the ring's place counted
    // along.
    while (i < count && FIndex < total) {
        const std::uint64_t toEnd = std::min(FNextEnd, total) - FIndex;
        const auto run = static_cast<std::size_t>(std::min<std::uint64_t>(toEnd, count - i));
        std::size_t at = FRingAt;
        double last = FLastValue;
        for (std::size_t j = i; j < i + run; ++j) {
            if (missing != nullptr && missing[j] != 0) {
                ++FMissing;
            } else {
                last = samples[j];
            }
            FRing[at] = last;
            if (++at == length) {
                at = 0;
            }
        }
        FLastValue = last;
        FRingAt = at;
        FIndex += run;
        i += run;
        if (FIndex == FNextEnd) {
            Segment();
        }
    }
}

void TSpectrumMeter::Put(double value) {
    FRing[FRingAt] = value;
    if (++FRingAt == FRing.size()) {
        FRingAt = 0;
    }
    ++FIndex;
    if (FIndex == FNextEnd) {
        Segment();
    }
}

void TSpectrumMeter::Segment() {
    const std::size_t length = FRing.size();
    const std::uint64_t start = FNextEnd - length;
    const std::vector<double>& window = FPlan.Window();
    // The segment is the ring from sample `start` on, which is where the
    // next sample goes.
    const auto split = static_cast<std::size_t>(start % length);
    for (std::size_t j = 0; j < length - split; ++j) {
        FIn[j] = FRing[split + j] * window[j];
    }
    for (std::size_t j = length - split; j < length; ++j) {
        FIn[j] = FRing[j - (length - split)] * window[j];
    }
    FPlan.Transform(FIn, FOut);
    for (std::size_t k = 0; k < FPower.size(); ++k) {
        const double re = FOut[2 * k];
        const double im = FOut[2 * k + 1];
        FPower[k] += re * re + im * im;
    }
    ++FSegments;
    const std::uint64_t next = FPlan.NextSegment(start);
    FNextEnd =
        next >= FPlan.TotalSamples() ? std::numeric_limits<std::uint64_t>::max() : next + length;
}

TSpectrum TSpectrumMeter::Result() const {
    TSpectrum result;
    const std::size_t length = FRing.size();
    result.RateHz = FRate;
    result.Window = FPlan.Options().Window;
    result.SegmentLength = length;
    result.Segments = FSegments;
    result.BinHz = FRate / static_cast<double>(length);
    result.Samples = FIndex;
    result.MissingSamples = FMissing;
    result.LevelDb.assign(FPower.size(), NothingDb);
    if (FSegments == 0 || FPlan.WindowSum() <= 0) {
        return result;
    }
    const double segments = static_cast<double>(FSegments);
    for (std::size_t k = 0; k < FPower.size(); ++k) {
        const double magnitude = std::sqrt(FPower[k] / segments);
        // A sine of amplitude A at bin k gives A / 2 times the window's sum;
        // its RMS level is A / sqrt(2). The bins at 0 Hz and at half the
        // rate hold the whole of their component.
        const bool edge = k == 0 || 2 * k == length;
        const double level = magnitude / FPlan.WindowSum() * (edge ? 1.0 : std::numbers::sqrt2);
        result.LevelDb[k] = Decibels(level);
    }
    // Not within the window's main lobe about 0 Hz: an offset spreads over
    // it, and its edge would read as a peak far above a small signal's.
    std::size_t peak = 0;
    for (std::size_t k = MainLobeBins(FPlan.Options().Window); k < FPower.size(); ++k) {
        if (peak == 0 || FPower[k] > FPower[peak]) {
            peak = k;
        }
    }
    if (peak == 0) {
        return result;
    }
    // A sine between bins k and k + 1 (or k - 1) gives the two bins in the
    // ratio of the window's transform at its distances from them: find the
    // distance that gives the ratio measured, then the sine's level from
    // bin k and the transform at that distance.
    const double magnitude = std::sqrt(FPower[peak] / segments);
    double offset = 0;
    double gain = 1;
    const bool above =
        peak + 1 < FPower.size() && (peak == 1 || FPower[peak + 1] >= FPower[peak - 1]);
    const std::size_t neighbour = above ? peak + 1 : peak - 1;
    if (neighbour >= 1 && neighbour < FPower.size() && FPower[peak] > 0) {
        const double ratio = std::sqrt(FPower[neighbour] / FPower[peak]);
        const TWindowKernel kernel(FPlan.Window());
        double low = 0, high = 0.5;
        for (int step = 0; step < 40; ++step) {
            const double middle = (low + high) / 2;
            if (kernel(1 - middle) / kernel(middle) < ratio) {
                low = middle;
            } else {
                high = middle;
            }
        }
        offset = (low + high) / 2;
        gain = kernel(offset) / kernel(0);
        if (!above) {
            offset = -offset;
        }
    }
    const bool edge = 2 * peak == length;
    result.PeakHz = (static_cast<double>(peak) + offset) * result.BinHz;
    result.PeakDb = Decibels(magnitude / (FPlan.WindowSum() * (gain > 0 ? gain : 1)) *
                             (edge ? 1.0 : std::numbers::sqrt2));
    return result;
}

} // namespace analysis
