#include "Signals.h"

#include "simboard/Pattern.h"

#include <cmath>
#include <numbers>

namespace simboard {

double FullScale(std::uint32_t rangeCode) {
    static constexpr std::array<double, RangeCount> Scales{12.0,  5.0,    2.5, 1.25,
                                                           0.625, 0.3125, 0.0, 10.0};
    return rangeCode < RangeCount ? Scales[rangeCode] : 0.0;
}

std::int16_t Quantise(double volts, std::uint32_t rangeCode) {
    const double scale = FullScale(rangeCode);
    if (scale <= 0.0 || std::isnan(volts)) {
        return 0;
    }
    const double counts = std::nearbyint(volts / scale * 32768.0);
    if (counts >= 32767.0) {
        return 32767;
    }
    if (counts <= -32768.0) {
        return -32768;
    }
    return static_cast<std::int16_t>(counts);
}

Signal DefaultSignal(std::uint32_t channel) {
    const double k = channel;
    Signal signal;
    signal.Kind = SignalKind::Sine;
    signal.A = 1.0 + 0.25 * k;  // 1 V to 4.75 V: inside the +-5 V range
    signal.B = 0.05 + 0.02 * k; // periods from 20 s down to about 2.9 s
    signal.C = 0.0;
    signal.D = 11.25 + 22.5 * k;
    return signal;
}

namespace {

std::uint64_t SplitMix(std::uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

} // namespace

double SignalVolts(const Signal& signal, std::uint32_t channel, double t, std::uint64_t sample) {
    switch (signal.Kind) {
    case SignalKind::Sine:
        return signal.C + signal.A * std::sin(2.0 * std::numbers::pi * signal.B * t +
                                              signal.D * std::numbers::pi / 180.0);
    case SignalKind::DC:
        return signal.A;
    case SignalKind::Ramp: {
        if (!(signal.C > 0.0)) {
            return signal.A;
        }
        const double phase = t / signal.C - std::floor(t / signal.C);
        return signal.A + (signal.B - signal.A) * phase;
    }
    case SignalKind::Noise: {
        const std::uint64_t r =
            SplitMix(signal.Seed ^ (std::uint64_t{channel} << 56) ^ SplitMix(sample));
        const double unit = static_cast<double>(r >> 11) / 9007199254740992.0; // [0, 1)
        return signal.B + signal.A * (2.0 * unit - 1.0);
    }
    case SignalKind::Pattern:
        // As a voltage, the pattern is its counts read in the +-5 V range.
        return static_cast<std::int16_t>(voxtrelsim::PatternCounts(sample, channel)) / 32768.0 *
               5.0;
    }
    return 0.0;
}

void ProduceWords(const StreamSource& source, std::uint64_t first, std::uint32_t* out,
                  std::uint32_t count) {
    if (source.Replay) {
        const auto& words = *source.Replay;
        const std::uint64_t size = words.size();
        for (std::uint32_t i = 0; i < count; ++i) {
            const std::uint64_t p = first + i;
            out[i] =
                size == 0 ? 0u : words[static_cast<std::size_t>(source.ReplayLoop ? p % size : p)];
        }
        return;
    }
    const std::uint32_t n = source.Channels;
    std::uint64_t scan = first / n;
    std::uint32_t slot = static_cast<std::uint32_t>(first % n);
    const double period = source.RateHz > 0.0 ? 1.0 / source.RateHz : 0.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint32_t channel = voxtrelsim::ChannelOfSlot(slot);
        const std::uint32_t converterChannel = voxtrelsim::ConverterChannelOfSlot(slot);
        const std::uint32_t range = source.Ranges[slot % 2][converterChannel];
        const Signal& signal = source.Signals[channel];
        std::uint16_t counts;
        if (signal.Kind == SignalKind::Pattern) {
            counts = voxtrelsim::PatternCounts(scan, channel);
        } else {
            const double t = static_cast<double>(scan) * period;
            double volts = SignalVolts(signal, channel, t, scan);
            if (source.Differential) {
                const Signal& negative = source.Signals[channel + 4];
                if (negative.Kind != SignalKind::Pattern) {
                    volts -= SignalVolts(negative, channel + 4, t, scan);
                }
            }
            counts = static_cast<std::uint16_t>(Quantise(volts, range));
        }
        const std::uint64_t p = first + i;
        const bool invalid =
            source.InvalidPeriod != 0 && p % source.InvalidPeriod == source.InvalidPhase;
        out[i] = voxtrelsim::MakeWord(converterChannel, range, counts, invalid);
        if (++slot == n) {
            slot = 0;
            ++scan;
        }
    }
}

} // namespace simboard
