#include "analysis/Measure.h"

#include "platform/parallel.h"

namespace analysis {

struct TSelectionMeter::TChannel {
    TChannel(double low, double high, const TWaveOptions& options) : Wave(low, high, options) {}
    TWaveMeter Wave;
    std::unique_ptr<TSpectrumMeter> Spectrum;
    std::vector<float> Volts; // of the block being added
    std::vector<std::uint8_t> Missing;
};

TSelectionMeter::TSelectionMeter(std::uint64_t scans, double rateHz, double conversion,
                                 double offset, const std::vector<TChannelLevels>& levels,
                                 const TMeasureOptions& options)
    : FRate(rateHz), FConversion(conversion), FOffset(offset), FOptions(options) {
    if (options.Spectrum && scans >= 2 && SpectrumAvailable()) {
        FPlan = std::make_unique<TSpectrumPlan>(scans, options.SpectrumOptions);
    }
    for (const TChannelLevels& level : levels) {
        const double low = level.Minimum * conversion + offset;
        const double high = level.Maximum * conversion + offset;
        auto channel = std::make_unique<TChannel>(level.Minimum > level.Maximum ? 0 : low,
                                                  level.Minimum > level.Maximum ? 0 : high,
                                                  options.WaveOptions);
        if (FPlan) {
            channel->Spectrum = std::make_unique<TSpectrumMeter>(*FPlan, rateHz);
        }
        FChannels.push_back(std::move(channel));
    }
}

TSelectionMeter::~TSelectionMeter() = default;

void TSelectionMeter::Add(const std::int16_t* counts, const std::uint32_t* rowFlags,
                          std::size_t rows) {
    const std::size_t columns = FChannels.size();
    if (columns == 0 || rows == 0) {
        return;
    }
    rtl::ParallelFor(columns, FOptions.Threads, [&](std::size_t column) {
        // Each channel takes its column out of the rows on its own thread.
        TChannel& channel = *FChannels[column];
        channel.Volts.resize(rows);
        channel.Missing.resize(rows);
        const std::uint32_t bit = column < 32 ? 1u << column : 0;
        for (std::size_t row = 0; row < rows; ++row) {
            channel.Volts[row] =
                static_cast<float>(counts[row * columns + column] * FConversion + FOffset);
            channel.Missing[row] = (rowFlags[row] & bit) != 0 ? 1 : 0;
        }
        channel.Wave.Add(channel.Volts.data(), channel.Missing.data(), rows);
        if (channel.Spectrum) {
            channel.Spectrum->Add(channel.Volts.data(), channel.Missing.data(), rows);
        }
    });
}

std::vector<TChannelMeasurement> TSelectionMeter::Result() const {
    std::vector<TChannelMeasurement> results;
    for (const auto& channel : FChannels) {
        TChannelMeasurement result;
        result.Wave = channel->Wave.Result();
        const auto seconds = [&](const std::optional<double>& samples) -> std::optional<double> {
            if (!samples || FRate <= 0) {
                return std::nullopt;
            }
            return *samples / FRate;
        };
        result.PeriodS = seconds(result.Wave.Period);
        if (result.PeriodS && *result.PeriodS > 0) {
            result.FrequencyHz = 1 / *result.PeriodS;
        }
        result.RiseTimeS = seconds(result.Wave.RiseTime);
        result.FallTimeS = seconds(result.Wave.FallTime);
        if (channel->Spectrum) {
            result.Spectrum = channel->Spectrum->Result();
        }
        results.push_back(std::move(result));
    }
    return results;
}

} // namespace analysis
