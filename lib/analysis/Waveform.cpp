#include "analysis/Waveform.h"

namespace analysis {

TWaveMeter::TWaveMeter(double low, double high, const TWaveOptions& options)
    : FMiddle((low + high) / 2), FUpper(0), FLower(0), FLevel10(low + 0.1 * (high - low)),
      FLevel90(low + 0.9 * (high - low)), FFlat(!(high > low)) {
    const double band = options.Hysteresis > 0 ? options.Hysteresis * (high - low) : 0;
    FUpper = FMiddle + band / 2;
    FLower = FMiddle - band / 2;
    FResult.Low = low;
    FResult.High = high;
}

void TWaveMeter::Add(const float* samples, const std::uint8_t* missing, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i, ++FIndex) {
        if (missing != nullptr && missing[i] != 0) {
            ++FResult.MissingSamples;
            Gap();
            continue;
        }
        const double value = samples[i];
        // A sample on the same side of every level as the one before it
        // crosses nothing, and what it would arm or settle the one before
        // already did: only the previous value moves on.
        const unsigned level = ClassOf(value);
        if (FHavePrevious && level == FPreviousClass) {
            FPrevious = value;
            continue;
        }
        Sample(value, static_cast<double>(FIndex));
        FPreviousClass = level;
    }
    FResult.Samples += count;
}

void TWaveMeter::Gap() {
    FHavePrevious = false;
    FState = TState::Unknown;
    FMiddleUp = {};
    FMiddleDown = {};
    FRiseArmed = false;
    FFallArmed = false;
    FUp10 = {};
    FDown90 = {};
    FPendingHigh.reset();
    FLastRise = {};
    FLastFall = {};
}

void TWaveMeter::Sample(double value, double index) {
    if (FFlat) {
        return;
    }
    if (FHavePrevious) {
        const double previous = FPrevious;
        // Where the line from the previous sample to this one meets a level.
        const auto at = [&](double level) {
            return index - 1 + (level - previous) / (value - previous);
        };
        if (previous < FMiddle && value >= FMiddle) {
            FMiddleUp = {true, at(FMiddle)};
        } else if (previous >= FMiddle && value < FMiddle) {
            FMiddleDown = {true, at(FMiddle)};
        }
        if (previous < FLevel10 && value >= FLevel10) {
            FUp10 = {true, at(FLevel10)};
        }
        if (previous > FLevel90 && value <= FLevel90) {
            FDown90 = {true, at(FLevel90)};
        }
        if (previous < FLevel90 && value >= FLevel90 && FRiseArmed && FUp10.Known) {
            FRiseSum += at(FLevel90) - FUp10.At;
            ++FResult.Rises;
            FRiseArmed = false;
        }
        if (previous > FLevel10 && value <= FLevel10 && FFallArmed && FDown90.Known) {
            FFallSum += at(FLevel10) - FDown90.At;
            ++FResult.Falls;
            FFallArmed = false;
        }
    }
    if (value <= FLevel10) {
        FRiseArmed = true;
        FUp10 = {};
    }
    if (value >= FLevel90) {
        FFallArmed = true;
        FDown90 = {};
    }

    switch (FState) {
    case TState::Unknown:
        if (value >= FUpper) {
            FState = TState::High;
        } else if (value <= FLower) {
            FState = TState::Low;
        }
        break;
    case TState::Low:
        if (value >= FUpper && FMiddleUp.Known) {
            Edge(true, FMiddleUp.At);
            FState = TState::High;
        }
        break;
    case TState::High:
        if (value <= FLower && FMiddleDown.Known) {
            Edge(false, FMiddleDown.At);
            FState = TState::Low;
        }
        break;
    }
    FPrevious = value;
    FHavePrevious = true;
}

void TWaveMeter::Edge(bool rising, double at) {
    if (rising) {
        ++FResult.RisingEdges;
        if (FLastRise.Known) {
            FRiseIntervalSum += at - FLastRise.At;
            ++FRiseIntervals;
            if (FPendingHigh) {
                // A whole cycle: rise, fall, rise.
                FHighSum += *FPendingHigh;
                FPeriodSum += at - FLastRise.At;
            }
        }
        FPendingHigh.reset();
        FLastRise = {true, at};
        return;
    }
    ++FResult.FallingEdges;
    if (FLastFall.Known) {
        FFallIntervalSum += at - FLastFall.At;
        ++FFallIntervals;
    }
    if (FLastRise.Known) {
        FPendingHigh = at - FLastRise.At;
    }
    FLastFall = {true, at};
}

TWaveMeasurement TWaveMeter::Result() const {
    TWaveMeasurement result = FResult;
    if (FRiseIntervals > 0) {
        result.Period = FRiseIntervalSum / static_cast<double>(FRiseIntervals);
    } else if (FFallIntervals > 0) {
        result.Period = FFallIntervalSum / static_cast<double>(FFallIntervals);
    }
    if (FPeriodSum > 0) {
        result.DutyCycle = FHighSum / FPeriodSum;
    }
    if (result.Rises > 0) {
        result.RiseTime = FRiseSum / static_cast<double>(result.Rises);
    }
    if (result.Falls > 0) {
        result.FallTime = FFallSum / static_cast<double>(result.Falls);
    }
    return result;
}

} // namespace analysis
