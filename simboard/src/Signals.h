// The analog side: signal sources, input ranges and sample words.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace simboard {

constexpr std::uint32_t ChannelCount = 16;
constexpr std::uint32_t ReservedRange = 6;
constexpr std::uint32_t RangeCount = 8;

// Full scale in volts of a range code; 0 for the reserved code and codes
// above 7.
double FullScale(std::uint32_t rangeCode);

// Signed 16-bit counts of a voltage in a range (counts / 32768 * full
// scale), rounded to the nearest count and saturated.
std::int16_t Quantise(double volts, std::uint32_t rangeCode);

enum class SignalKind { Sine, DC, Ramp, Noise, Pattern };

struct Signal {
    SignalKind Kind = SignalKind::Sine;
    double A = 0; // sine: amplitude; DC: volts; ramp: low; noise: amplitude
    double B = 0; // sine: frequency; ramp: high; noise: offset
    double C = 0; // sine: offset; ramp: period
    double D = 0; // sine: phase in degrees
    std::uint64_t Seed = 0;
};

// Channel k's default: a slow sine of its own amplitude and frequency.
Signal DefaultSignal(std::uint32_t channel);

// Volts of a source at sample time t (seconds); sample counts the
// samples of the source (noise draws from it).
double SignalVolts(const Signal& signal, std::uint32_t channel, double t, std::uint64_t sample);

// Everything the DMA stream's words depend on, copied so that words can be
// produced without the board's lock.
struct StreamSource {
    std::array<Signal, ChannelCount> Signals{};
    std::array<std::array<std::uint32_t, 8>, 2> Ranges{};
    std::uint32_t Channels = 16;
    bool Differential = false;
    double RateHz = 0;
    std::uint32_t InvalidPeriod = 0;
    std::uint32_t InvalidPhase = 0;
    std::shared_ptr<const std::vector<std::uint32_t>> Replay; // null: converted signals
    bool ReplayLoop = false;
};

// Fills out[0 .. count) with the words at positions first .. first + count
// of the run.
void ProduceWords(const StreamSource& source, std::uint64_t first, std::uint32_t* out,
                  std::uint32_t count);

} // namespace simboard
