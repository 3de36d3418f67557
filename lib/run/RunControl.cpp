#include "run/RunControl.h"

#include "run/LogMessages.h"

#include "board/DmaControl.h"
#include "board/Voxtrel.h"
#include "platform/sysutils.h"

#include <new>

namespace {

// Longest pause between two passes of Stop's wait for the thread.
constexpr DWORD StopPassMs = 10;
// The thread sets its done event right after it has posted WM_RUNENDED.
constexpr DWORD DoneAfterEndedMs = 1000;

// The reason of a failure to make or start the thread, for the user.
std::string Reason(const std::exception& failure) {
    if (dynamic_cast<const std::bad_alloc*>(&failure) != nullptr) {
        return "not enough memory.";
    }
    return failure.what();
}

} // namespace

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

TRun::TRun(HWND receiver, TRunEvents events)
    : FReceiver(receiver), FEvents(std::move(events)),
      FFactory([](std::int64_t device, const TLogSettings& log) {
          return new TDataThread(device, log);
      }) {
    InitializeCriticalSection(&FLock);
}

TRun::~TRun() {
    // A thread still there ends here, before the lock goes.
    TThreadPtr<TDataThread> left = TakeThread();
    left.reset();
    DeleteCriticalSection(&FLock);
}

TThreadPtr<TDataThread> TRun::TakeThread() {
    const TLocked locked(FLock);
    return std::move(FThread);
}

void TRun::ResetBoard(std::int64_t device) {
    BRD_Reset(device);
}

bool TRun::Start(const TRunSettings& settings) {
    // Stop whatever DMA an earlier run left going; a board that finds it
    // stopped may say 1229.
    FFailureCode = 0;
    std::uint32_t error = TDataThread::StopDMA(settings.DeviceIndex);
    if (error != 0 && error != board::DmaIdleStopCode) {
        FFailureCode = error;
        Line("Error " + rtl::UIntToStr(error) + " stopping.");
        return false;
    }
    // A thread left by a Stop that failed ends here, on its own board.
    TakeThread().reset();
    {
        const TLocked locked(FLock);
        FEnd = TRunEnd();
        FTotals = TRunTotals();
    }
    FHalted = false;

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

    // A range or rate the board refuses would leave it converting with its
    // old one under a name that says otherwise: no run, no log.
    for (const std::uint32_t converter : {0u, 1u}) {
        error = ADC_SetRange1(device, converter, 0xFFFFFFFFu, settings.RangeCode);
        if (error != 0) {
            FFailureCode = error;
            Line("Error " + rtl::UIntToStr(error) + " setting the range.");
            return false;
        }
    }
    error = ADC_SetRate(device, 0, settings.Rate);
    if (error != 0) {
        FFailureCode = error;
        Line("Error " + rtl::UIntToStr(error) + " setting the rate.");
        return false;
    }
    const std::uint16_t word = board::ControlWord(settings.Channels, settings.Differential);

    error = SendDMAControl(device, DMA_START);
    if (error != 0) {
        // The run goes on: the thread reports how it fares.
        Line("Error " + rtl::UIntToStr(error) + " starting.");
    }

    ++FRunNumber;
    try {
        const TLogSettings log{settings.Format, FBufferSize, settings.RangeCode};
        TThreadPtr<TDataThread> made(FFactory(device, log));
        {
            const TLocked locked(FLock);
            FThread = std::move(made);
        }
        FThread->hDataWnd = FReceiver;
        FThread->hStatusWnd = FReceiver;
        FThread->FNSuffix =
            FileNameSuffix(settings.Rate, settings.RangeCode, settings.Differential);
        FThread->RunNumber = FRunNumber;
        FThread->BufferLimit = settings.BufferLimit;
        FThread->LogFolder = settings.Folder;
        FThread->Start();
    } catch (const std::exception& failure) {
        // No thread, no run: DMA started for it is stopped again, and the
        // owner gets its settings back.
        TakeThread().reset();
        TDataThread::StopDMA(device);
        Line("Worker thread could not be started: " + Reason(failure));
        return false;
    }
    Sleep(1);

    Line("Start/Stop = " + rtl::IntToHex(word | board::ScanWordStartBit, 4) + "/" +
         rtl::IntToHex(word & ~board::ScanWordStartBit & 0xFFFFu, 4));
    PIO_Out32(device, board::RegConversionClock, board::ConversionClockOn);
    PIO_Out32(device, board::RegScanSetup, word | board::ScanSetupLoad);
    PIO_Out32(device, board::RegScanControl, word | board::ScanControlRun);
    FRunning = true;
    return true;
}

bool TRun::Stop(const std::function<void()>& pumpMessages) {
    FStopping = true;
    const std::int64_t device = FDeviceIndex;
    PIO_Out32(device, board::RegConversionClock, board::ConversionClockOff);
    PIO_Out32(device, board::RegScanControl, board::ScanControlStop);
    PIO_PollForIRQ(device, 0);
    const DWORD error = FThread ? FThread->RequestStop() : TDataThread::StopDMA(device);
    if (error != 0) {
        FFailureCode = error;
        Line("Error " + rtl::UIntToStr(error) + " stopping.");
        FStopping = false;
        FRunning = false;
        return false; // the thread is left running; the next Start ends it
    }
    if (FThread) {
        WaitForThread(pumpMessages);
    }
    FStopping = false;
    FRunning = false;
    Line("Done.");
    return true;
}

void TRun::EndThread(const std::function<void()>& pumpMessages) {
    if (!FThread) {
        return;
    }
    FStopping = true;
    if (!FThread->bDone()) {
        FThread->RequestStop();
        FThread->Terminate(); // even when DMA could not be stopped
    }
    WaitForThread(pumpMessages);
    FStopping = false;
    FRunning = false;
}

void TRun::WaitForThread(const std::function<void()>& pumpMessages) {
    // The threads' messages keep arriving while the run drains; between
    // passes the caller's thread sleeps on the done event.
    do {
        pumpMessages();
    } while (!FThread->WaitDone(StopPassMs));
    // The thread's last messages were posted before it set its done event;
    // they come before what the caller says next.
    pumpMessages();
    CollectEnd();
    TakeThread().reset();
}

void TRun::CollectEnd() {
    if (!FThread || !FThread->WaitDone(DoneAfterEndedMs)) {
        return;
    }
    TRunEnd end = FThread->End();
    // A run stopped for its backlog was halted, unless its writer failed
    // first.
    if (FHalted && end.Kind == TRunEndKind::Stopped) {
        end.Kind = TRunEndKind::BacklogHalt;
    }
    const TLocked locked(FLock);
    FEnd = end;
    const TRunCounters& counters = FThread->Counters();
    FTotals.FileName = FThread->LogFileName();
    FTotals.BuffersWritten = counters.BuffersWritten.load();
    FTotals.BytesWritten = counters.BytesWritten.load();
}

void TRun::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    const bool current = wParam == FRunNumber && FRunning && !FStopping;
    switch (message) {
    case WM_LOGTEXT: {
        auto* text = reinterpret_cast<char*>(lParam);
        const std::string line(text);
        rtl::StrDispose(text);
        Line(line);
        break;
    }
    case WM_LOGHALT:
        if (current && !FHalted) {
            FHalted = true;
            for (const char* line : BacklogHaltLines) {
                Line(line);
            }
            if (FEvents.MustStop) {
                FEvents.MustStop();
            }
        }
        break;
    case WM_LOGFAILED:
        if (current) {
            if (FEvents.MustStop) {
                FEvents.MustStop();
            }
        }
        break;
    case WM_RUNENDED:
        if (current && FThread) {
            CollectEnd();
            if (FEvents.ThreadEnded) {
                FEvents.ThreadEnded();
            }
        }
        break;
    default:
        break;
    }
}

bool TRun::ThreadDone() const {
    return FThread != nullptr && FThread->bDone();
}

TRunEnd TRun::End() const {
    const TLocked locked(FLock);
    return FEnd;
}

TRunTotals TRun::Totals() const {
    const TLocked locked(FLock);
    TRunTotals totals = FTotals;
    if (FThread && FEnd.Kind == TRunEndKind::None) {
        const TRunCounters& counters = FThread->Counters();
        totals.FileName = FThread->LiveLogFileName();
        totals.BuffersWritten = counters.BuffersWritten.load();
        totals.BytesWritten = counters.BytesWritten.load();
    }
    return totals;
}

std::int64_t TRun::TakeBacklog() {
    const TLocked locked(FLock);
    return FThread ? FThread->TakeBacklogPeak() : 0;
}
