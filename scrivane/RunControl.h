// A logging run: the checks of its settings, the board's start and stop
// sequences, and the acquisition thread between them. The logger's window
// drives one, and so can a program without a window.
#pragma once

#include "DataThread.h"

#include "formats/LogFormats.h"

#include "board/BoardRegisters.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// DMA control commands, one byte each.
inline const std::string DMA_STOP = std::string(1, static_cast<char>(board::DmaStopCommand));
inline const std::string DMA_START = std::string(1, static_cast<char>(board::DmaStartCommand));

// Bounds of the DMA buffer size a run takes. The upper bound keeps what a run
// may hold within reach of a 32-bit process: the writer's backlog halts the
// run at 256 buffers (256 MiB), and a text format turns a buffer into up to
// 25 times its size before it is written.
constexpr std::uint32_t MinDMADataSize = 2048;
constexpr std::uint32_t MaxDMADataSize = 1u << 20;

// Sends a DMA control command to the board; returns its error code.
std::uint32_t SendDMAControl(std::int64_t device, const std::string& command);

// The settings of one run, as Go takes them from the user.
struct TRunSettings {
    std::int64_t DeviceIndex = -1; // the board list's selected line, -1 for none
    std::uint32_t RangeCode = 1;   // the input range's item (0xFFFFFFFF: none)
    bool Differential = false;
    std::uint32_t Channels = 16; // even, 2 to 16 (2 to 8 differential)
    double Rate = 62500;         // per channel, in Hz
    std::uint8_t Format = lfAllCSV;
    // The DMA buffer size asked of the board, in its units of 8 bytes.
    std::uint32_t BufferRequest = board::DmaBufferRequest;
};

// Checks a channel count for the mode; raises rtl::Exception with the
// message for the user when the board cannot acquire it.
void CheckChannelCount(std::int32_t count, bool differential);
// Checks the rate per channel as typed; raises rtl::Exception with the
// message for the user unless it is a positive number of hertz.
void CheckRate(double rate, const std::string& typed);
// The settings of a run from what the user chose and typed, checked in this
// order: the channel count (text to integer, then its bounds), the rate (text
// to number, then its sign). Raises rtl::EConvertError or rtl::Exception
// with the message for the user. The format is left at its default.
TRunSettings CheckedRunSettings(std::int64_t device, std::uint32_t rangeCode, bool differential,
                                const std::string& channelsText, const std::string& rateText);
// The log format of the window's "Log Format" item: raw or All-channel CSV;
// raises "Invalid log format #N." for any other item.
std::uint8_t LogFormatOfChoice(int itemIndex);

// The run's file-name suffix: the rate in the general number format, the
// range code and "D" for differential inputs ("62500 Hz @ 1").
std::string FileNameSuffix(double rate, std::uint32_t rangeCode, bool differential);

// What the channel count becomes when the differential box takes a new
// state: a new text, or nothing when it stays (including text that is not
// an integer).
std::optional<std::string> ChannelTextForMode(const std::string& text, bool differential);

// One logging run at a time: Start programs the board and starts the
// acquisition thread (which owns the log writer); Stop stops the board and
// waits for the thread. The run's own lines go to a line sink at once, in
// order; the threads' status lines and the writer's backlog are posted to a
// receiver (WM_LOGTEXT, WM_LOGDEPTH).
class TRun {
public:
    using LineSink = std::function<void(const std::string&)>;
    using DataThreadFactory =
        std::function<TDataThread*(std::int64_t device, const TLogSettings& log)>;

    TRun(HWND receiver, LineSink addLine);
    // A thread still there (left by a Stop that failed) ends, stopping DMA on
    // its own board, and is waited for.
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // Resets the board a Go is for; comes before its settings are checked.
    static void ResetBoard(std::int64_t device);

    // The start sequence: stops DMA an earlier run left going, ends the
    // previous thread, resets the board, reads the buffer size, sets ranges
    // and rate, starts DMA and the acquisition thread, writes the start
    // words. True when the run is on; false when it ended early, with its
    // reason among the lines.
    bool Start(const TRunSettings& settings);
    // The stop sequence: stops the scans and DMA, tells the thread to end and
    // waits until its work is done, running pumpMessages between passes so
    // the threads' last messages arrive; then "Done.". False when DMA could
    // not be stopped: the thread is left as it is, for the next Start (or
    // the run's end) to end.
    bool Stop(const std::function<void()>& pumpMessages);

    // The acquisition thread's work has ended (by itself, or stopped).
    bool ThreadDone() const;
    // Whether the run has a thread, running or left behind.
    bool HasThread() const { return FThread != nullptr; }
    // The code the last stopped run's thread ended with: 995 when it was
    // stopped, otherwise the failure that ended it. 0 before any.
    DWORD EndCode() const { return FEndCode; }
    // The DMA buffer size of the current or last run.
    std::uint32_t BufferSize() const { return FBufferSize; }

    // Makes the run's acquisition thread: a caller that counts what the run
    // logs, or a test's slow writer, gives its own.
    void SetDataThreadFactory(DataThreadFactory factory) { FFactory = std::move(factory); }

private:
    void Line(const std::string& text) const { FAddLine(text); }

    const HWND FReceiver;
    const LineSink FAddLine;
    DataThreadFactory FFactory;
    // The board of the current or last run: Stop's board.
    std::int64_t FDeviceIndex = -1;
    std::uint32_t FBufferSize = 0;
    DWORD FEndCode = 0;
    TThreadPtr<TDataThread> FThread;
};
