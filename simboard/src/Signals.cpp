#include "Signals.h"

#include "simboard/Pattern.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>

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
    // 0.05 + 0.02 k Hz, as constants: the sum computed at run time may keep
    // extra precision on the 32-bit build's x87 unit and so come out a bit
    // different from the 64-bit build's.
    static constexpr std::array<double, ChannelCount> Frequencies{
        0.05, 0.07, 0.09, 0.11, 0.13, 0.15, 0.17, 0.19,
        0.21, 0.23, 0.25, 0.27, 0.29, 0.31, 0.33, 0.35}; // periods of 20 s to about 2.9 s
    const double k = channel;
    Signal signal;
    signal.Kind = SignalKind::Sine;
    signal.A = 1.0 + 0.25 * k; // 1 V to 4.75 V: inside the +-5 V range; exact
    signal.B = Frequencies.at(channel);
    signal.C = 0.0;
    signal.D = 11.25 + 22.5 * k; // exact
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

namespace {

// A sine of one turn as signed fixed-point values (1.0 is 2^30), at
// SineTableSize equal steps plus the first again, so that a value between two
// steps can be interpolated. Computed by the compiler in long double, which
// is the same 80-bit format in the 32-bit and the 64-bit build, so both
// builds hold the same table and produce the same words.
constexpr int SineTableBits = 12;
constexpr std::size_t SineTableSize = std::size_t{1} << SineTableBits;
constexpr int SineFractionBits = 30;
// Bits of the phase below a table step that place a value between two steps.
constexpr int BetweenBits = 30;
// Fraction bits of the sine dropped before it is multiplied by a gain.
constexpr int DroppedSineBits = 6;

constexpr long double SineOf(long double x) {
    // x in [-pi/2, pi/2]: the series is exact to far below the table's step.
    long double term = x;
    long double sum = x;
    for (int n = 1; n < 30; ++n) {
        term *= -x * x / static_cast<long double>((2 * n) * (2 * n + 1));
        sum += term;
    }
    return sum;
}

constexpr std::array<std::int32_t, SineTableSize + 1> MakeSineTable() {
    constexpr long double pi = std::numbers::pi_v<long double>;
    std::array<std::int32_t, SineTableSize + 1> table{};
    for (std::size_t i = 0; i <= SineTableSize; ++i) {
        // Folded into [-pi/2, pi/2] by sin(x) = sin(pi - x).
        const std::size_t quarter = SineTableSize / 4;
        const std::size_t step = i % SineTableSize;
        long double x;
        if (step <= quarter) {
            x = static_cast<long double>(step);
        } else if (step <= 3 * quarter) {
            x = static_cast<long double>(2 * quarter) - static_cast<long double>(step);
        } else {
            x = static_cast<long double>(step) - static_cast<long double>(SineTableSize);
        }
        const long double value = SineOf(x * 2 * pi / static_cast<long double>(SineTableSize)) *
                                  static_cast<long double>(1 << SineFractionBits);
        table[i] = static_cast<std::int32_t>(value < 0 ? value - 0.5L : value + 0.5L);
    }
    return table;
}

constexpr std::array<std::int32_t, SineTableSize + 1> SineTable = MakeSineTable();

// Whole turns are dropped: the fraction of a turn in units of 2^-64.
std::uint64_t TurnFraction(long double turns) {
    const long double fraction = turns - std::floor(turns);
    return static_cast<std::uint64_t>(fraction * 18446744073709551616.0L); // 2^64
}

// Counts are worked out in units of 2^-16 count.
constexpr int CountFractionBits = 16;
// Largest amplitude and offset, in full scales, that the fixed-point
// arithmetic takes without overflow; beyond it a sine is computed directly.
constexpr long double LargestGain = 255.0L;
constexpr long double LargestOffset = 1048576.0L;

// One input as offset + gain * sin(phase), the phase advancing by a fixed
// step per scan: a sine or a DC level, as counts of a range.
struct Wave {
    std::int64_t Offset = 0; // counts, in units of 2^-16
    std::int64_t Gain = 0;   // counts per full sine, in units of 2^-16
    std::uint64_t Phase = 0; // at scan 0, in turns of 2^64
    std::uint64_t Step = 0;  // per scan

    // The wave's counts at a scan, in units of 2^-16.
    std::int64_t At(std::uint64_t scan) const {
        if (Gain == 0) {
            return Offset;
        }
        const std::uint64_t phase = Phase + scan * Step;
        const auto index = static_cast<std::size_t>(phase >> (64 - SineTableBits));
        const auto between =
            static_cast<std::int64_t>((phase >> (64 - SineTableBits - BetweenBits)) &
                                      ((std::uint64_t{1} << BetweenBits) - 1));
        const std::int64_t low = SineTable[index];
        const std::int64_t sine = low + (((SineTable[index + 1] - low) * between) >> BetweenBits);
        // With the sine to 24 fraction bits, gains up to LargestGain fit.
        return Offset +
               ((Gain * (sine >> DroppedSineBits)) >> (SineFractionBits - DroppedSineBits));
    }
};

// A signal as a wave in a range, when it is one (a sine or DC level within
// the fixed-point limits).
std::optional<Wave> WaveOf(const Signal& signal, std::uint32_t range, double rateHz) {
    const double scale = FullScale(range);
    if (signal.Kind != SignalKind::Sine && signal.Kind != SignalKind::DC) {
        return std::nullopt;
    }
    if (scale <= 0.0) {
        return Wave{}; // the reserved range converts nothing
    }
    const bool sine = signal.Kind == SignalKind::Sine;
    const long double unit = 32768.0L * (1 << CountFractionBits) / static_cast<long double>(scale);
    const long double offset = static_cast<long double>(sine ? signal.C : signal.A) / scale;
    const long double gain = sine ? static_cast<long double>(signal.A) / scale : 0.0L;
    if (!std::isfinite(offset) || !std::isfinite(gain) || std::fabs(offset) > LargestOffset ||
        std::fabs(gain) > LargestGain || (sine && !std::isfinite(signal.B)) ||
        (sine && !std::isfinite(signal.D))) {
        return std::nullopt;
    }
    Wave wave;
    wave.Offset = std::llround(static_cast<long double>(sine ? signal.C : signal.A) * unit);
    if (sine) {
        wave.Gain = std::llround(static_cast<long double>(signal.A) * unit);
        wave.Phase = TurnFraction(static_cast<long double>(signal.D) / 360.0L);
        if (rateHz > 0.0 && std::isfinite(rateHz)) {
            wave.Step =
                TurnFraction(static_cast<long double>(signal.B) / static_cast<long double>(rateHz));
        }
    }
    return wave;
}

// How one position of a scan is produced.
struct SlotPlan {
    std::uint32_t Channel = 0;
    std::uint32_t ConverterChannel = 0;
    std::uint32_t Range = 0;
    bool Pattern = false;      // the positive input is a pattern: its counts as they are
    std::optional<Wave> Input; // otherwise, when both inputs are waves: the positive input,
    std::optional<Wave> Minus; // and the negative input of a differential channel
    std::int64_t At(std::uint64_t scan) const {
        return Input->At(scan) - (Minus ? Minus->At(scan) : 0);
    }
};

std::uint16_t WaveCounts(std::int64_t units) {
    const std::int64_t counts =
        (units + (std::int64_t{1} << (CountFractionBits - 1))) >> CountFractionBits;
    return static_cast<std::uint16_t>(
        static_cast<std::int16_t>(std::clamp<std::int64_t>(counts, -32768, 32767)));
}

} // namespace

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
    std::array<SlotPlan, ChannelCount> plans;
    for (std::uint32_t slot = 0; slot < n; ++slot) {
        SlotPlan& plan = plans[slot];
        plan.Channel = voxtrelsim::ChannelOfSlot(slot);
        plan.ConverterChannel = voxtrelsim::ConverterChannelOfSlot(slot);
        plan.Range = source.Ranges[slot % 2][plan.ConverterChannel];
        const Signal& signal = source.Signals[plan.Channel];
        plan.Pattern = signal.Kind == SignalKind::Pattern;
        if (plan.Pattern) {
            continue;
        }
        plan.Input = WaveOf(signal, plan.Range, source.RateHz);
        if (source.Differential) {
            const Signal& negative = source.Signals[plan.Channel + 4];
            // A pattern on the negative input counts as 0 V.
            plan.Minus = negative.Kind == SignalKind::Pattern
                             ? std::optional<Wave>(Wave{})
                             : WaveOf(negative, plan.Range, source.RateHz);
            if (!plan.Minus) {
                plan.Input.reset();
            }
        }
    }

    std::uint64_t scan = first / n;
    std::uint32_t slot = static_cast<std::uint32_t>(first % n);
    const double period = source.RateHz > 0.0 ? 1.0 / source.RateHz : 0.0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const SlotPlan& plan = plans[slot];
        std::uint16_t counts;
        if (plan.Pattern) {
            counts = voxtrelsim::PatternCounts(scan, plan.Channel);
        } else if (plan.Input) {
            counts = WaveCounts(plan.At(scan));
        } else {
            // Ramps and noise, and waves beyond the fixed-point limits.
            const double t = static_cast<double>(scan) * period;
            double volts = SignalVolts(source.Signals[plan.Channel], plan.Channel, t, scan);
            if (source.Differential) {
                const Signal& negative = source.Signals[plan.Channel + 4];
                if (negative.Kind != SignalKind::Pattern) {
                    volts -= SignalVolts(negative, plan.Channel + 4, t, scan);
                }
            }
            counts = static_cast<std::uint16_t>(Quantise(volts, plan.Range));
        }
        const std::uint64_t p = first + i;
        const bool invalid =
            source.InvalidPeriod != 0 && p % source.InvalidPeriod == source.InvalidPhase;
        out[i] = voxtrelsim::MakeWord(plan.ConverterChannel, plan.Range, counts, invalid);
        if (++slot == n) {
            slot = 0;
            ++scan;
        }
    }
}

} // namespace simboard
