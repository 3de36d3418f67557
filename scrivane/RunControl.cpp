#include "RunControl.h"

#include "LogMessages.h"

#include "board/Voxtrel.h"
#include "platform/sysutils.h"

#include <vector>

namespace {

// Longest pause between two passes of Stop's wait for the thread.
constexpr DWORD StopPassMs = 10;

} // namespace

std::uint32_t SendDMAControl(std::int64_t device, const std::string& command) {
    // The library may rewrite the bytes and their count; it gets a private
    // copy, and the reply is dropped.
    std::vector<std::uint8_t> copy(command.begin(), command.end());
    auto length = static_cast<std::uint32_t>(copy.size());
    return PIO_DMAPiongControl(device, copy.data(), static_cast<std::uint32_t>(copy.size()),
                               &length);
}

void CheckChannelCount(std::int32_t count, bool differential) {
    const auto channels = static_cast<std::uint32_t>(count);
    if (channels % 2 != 0) {
        throw rtl::Exception("Can't acquire odd number of channels.");
    }
    if (channels < 2 || channels > (differential ? 8u : 16u)) {
        throw rtl::Exception("Can't acquire " + rtl::IntToStr(count) + " channels.");
    }
}

void CheckRate(double rate, const std::string& typed) {
    if (!(rate > 0.0)) {
        throw rtl::Exception("Can't acquire at " + typed + " Hz.");
    }
}

TRunSettings CheckedRunSettings(std::int64_t device, std::uint32_t rangeCode, bool differential,
                                const std::string& channelsText, const std::string& rateText) {
    TRunSettings settings;
    settings.DeviceIndex = device;
    settings.RangeCode = rangeCode;
    settings.Differential = differential;
    const std::int32_t count = rtl::StrToInt(channelsText);
    CheckChannelCount(count, differential);
    settings.Channels = static_cast<std::uint32_t>(count);
    settings.Rate = rtl::StrToFloat(rateText);
    CheckRate(settings.Rate, rateText);
    return settings;
}

std::uint8_t LogFormatOfChoice(int itemIndex) {
    switch (itemIndex) {
    case 0:
        return lfRaw;
    case 1:
        return lfAllCSV;
    default:
        throw rtl::Exception("Invalid log format #" + rtl::IntToStr(itemIndex) + ".");
    }
}

std::string FileNameSuffix(double rate, std::uint32_t rangeCode, bool differential) {
    return rtl::FloatToStr(rate) + " Hz @ " + rtl::UIntToStr(rangeCode) + (differential ? "D" : "");
}

std::optional<std::string> ChannelTextForMode(const std::string& text, bool differential) {
    std::uint32_t channels = 0;
    try {
        channels = static_cast<std::uint32_t>(rtl::StrToInt(text));
    } catch (const rtl::EConvertError&) {
        return std::nullopt;
    }
    if (differential && channels > 8) {
        return "8";
    }
    if (!differential && channels == 8) {
        return "16";
    }
    return std::nullopt;
}

TRun::TRun(HWND receiver, LineSink addLine)
    : FReceiver(receiver), FAddLine(std::move(addLine)),
      FFactory([](std::int64_t device, const TLogSettings& log) {
          return new TDataThread(device, log);
      }) {}

TRun::~TRun() = default;

void TRun::ResetBoard(std::int64_t device) {
    BRD_Reset(device);
}

bool TRun::Start(const TRunSettings& settings) {
    // Stop whatever DMA an earlier run left going; a board that finds it
    // stopped may say 1229.
    std::uint32_t error = SendDMAControl(settings.DeviceIndex, DMA_STOP);
    if (error != 0 && error != board::DmaIdleStopCode) {
        Line("Error " + rtl::UIntToStr(error) + " stopping.");
        return false;
    }
    // A thread left by a Stop that failed ends here, on its own board.
    FThread.reset();

    const std::int64_t device = settings.DeviceIndex;
    FDeviceIndex = device;
    Sleep(1);
    BRD_Reset(device);
    Sleep(1);
    PIO_Out32(device, board::RegDmaBufferSize, settings.BufferRequest);
    FBufferSize = PIO_In32(device, board::RegDmaBufferSize) << board::DmaBufferUnitShift;
    Line("DMADataSize = " + rtl::IntToHex(FBufferSize, 1));
    if (FBufferSize < MinDMADataSize) {
        Line("DMADataSize is too small.");
        return false;
    }
    if (FBufferSize > MaxDMADataSize) {
        Line("DMADataSize is too large.");
        return false;
    }

    ADC_SetRange1(device, 0, 0xFFFFFFFFu, settings.RangeCode);
    ADC_SetRange1(device, 1, 0xFFFFFFFFu, settings.RangeCode);
    ADC_SetRate(device, 0, settings.Rate);
    const std::uint16_t word = board::ControlWord(settings.Channels, settings.Differential);

    error = SendDMAControl(device, DMA_START);
    if (error != 0) {
        // The run goes on: the thread reports how it fares.
        Line("Error " + rtl::UIntToStr(error) + " starting.");
    }

    const TLogSettings log{settings.Format, FBufferSize, settings.RangeCode};
    FThread.reset(FFactory(device, log));
    FThread->hDataWnd = FReceiver;
    FThread->hStatusWnd = FReceiver;
    FThread->FNSuffix = FileNameSuffix(settings.Rate, settings.RangeCode, settings.Differential);
    FThread->Start();
    Sleep(1);

    Line("Start/Stop = " + rtl::IntToHex(word | board::ScanWordStartBit, 4) + "/" +
         rtl::IntToHex(word & ~board::ScanWordStartBit & 0xFFFFu, 4));
    PIO_Out32(device, board::RegConversionClock, board::ConversionClockOn);
    PIO_Out32(device, board::RegScanSetup, word | board::ScanSetupLoad);
    PIO_Out32(device, board::RegScanControl, word | board::ScanControlRun);
    return true;
}

bool TRun::Stop(const std::function<void()>& pumpMessages) {
    const std::int64_t device = FDeviceIndex;
    PIO_Out32(device, board::RegConversionClock, board::ConversionClockOff);
    PIO_Out32(device, board::RegScanControl, board::ScanControlStop);
    PIO_PollForIRQ(device, 0);
    if (FThread) {
        FThread->SetDmaStopping(true);
    }
    const std::uint32_t error = SendDMAControl(device, DMA_STOP);
    if (error != 0) {
        if (FThread) {
            FThread->SetDmaStopping(false);
        }
        Line("Error " + rtl::UIntToStr(error) + " stopping.");
        return false; // the thread is left running; the next Start ends it
    }
    if (FThread) {
        FThread->Terminate();
        // The threads' messages keep arriving while the run drains; between
        // passes the caller's thread sleeps on the done event.
        do {
            pumpMessages();
        } while (!FThread->WaitDone(StopPassMs));
        // The thread's last messages were posted before it set its done
        // event; they come before "Done.".
        pumpMessages();
        FEndCode = FThread->ExitCode();
        FThread.reset();
    }
    Line("Done.");
    return true;
}

bool TRun::ThreadDone() const {
    return FThread != nullptr && FThread->bDone();
}
