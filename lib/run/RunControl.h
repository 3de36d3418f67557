// A logging run: the checks of its settings, the board's start and stop
// sequences, and the acquisition thread between them. The logger's window
// drives one, and so can a program without a window.
#pragma once

#include "run/DataThread.h"
#include "run/LogMessages.h"

#include "formats/LogFormats.h"

#include "board/BoardRegisters.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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
    // Buffers to log before the run ends by itself, as stopped; 0: no limit.
    std::uint64_t BufferLimit = 0;
    // The folder the log goes to (UTF-8); empty: the current folder, as the
    // window logs.
    std::string Folder;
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

// What a run tells its owner (the logger's window, or a program without one),
// on the owner's thread, from Start, Stop and HandleMessage: the owner's
// handlers, each of which may be left empty.
struct TRunEvents {
    // A line for the user: the run's own lines and its threads' status
    // lines, in the order they come.
    std::function<void(const std::string& line)> Line;
    // The run must stop now: its backlog reached LogBacklogLimit (the halt's
    // lines have been given) or its log writer failed (its line has been
    // given). The owner runs its Stop, as for the user.
    std::function<void()> MustStop;
    // The acquisition thread's work has ended by itself while the run is on
    // (a failure, or the buffer count reached); End() says how. The run
    // stays on until the owner stops it.
    std::function<void()> ThreadEnded;
};

// What reached the log file.
struct TRunTotals {
    // The log's name, after the run's folder when it has one; empty: no file
    // (none yet, lfNone, or not made).
    std::string FileName;
    std::uint64_t BuffersWritten = 0;
    std::uint64_t BytesWritten = 0; // header included
};

// One logging run at a time: Start programs the board and starts the
// acquisition thread (which owns the log writer); Stop stops the board and
// waits for the thread. The run owns what every owner needs: the halt at the
// backlog limit, the stop after a writer failure, the news that the thread
// has ended, how the run ended and what reached the disk. It tells its owner
// through its TRunEvents.
//
// The threads post their messages to the owner's receiver; the owner hands
// every message whose number is in RunMessages to HandleMessage. Everything
// runs on the owner's thread, but End, Totals and TakeBacklog, which any
// thread may call at any time.
class TRun {
public:
    using DataThreadFactory =
        std::function<TDataThread*(std::int64_t device, const TLogSettings& log)>;

    TRun(HWND receiver, TRunEvents events);
    // A thread still there (left by a Stop that failed) ends, stopping DMA on
    // its own board, and is waited for.
    ~TRun();
    TRun(const TRun&) = delete;
    TRun& operator=(const TRun&) = delete;

    // Resets the board a Go is for; comes before its settings are checked.
    static void ResetBoard(std::int64_t device);

    // The start sequence: stops DMA an earlier run left going, ends the
    // previous thread, resets the board, reads the buffer size, sets ranges
    // and rate (a refused one ends it: "Error N setting the range." or "...
    // the rate."), starts DMA and the acquisition thread, writes the start
    // words. True when the run is on; false when it ended early, with its
    // reason among the lines and DMA stopped again if it had been started.
    bool Start(const TRunSettings& settings);
    // The stop sequence: stops the scans and DMA, tells the thread to end and
    // waits until its work is done, running pumpMessages between passes so
    // the threads' last messages arrive; then "Done.". False when DMA could
    // not be stopped: the thread is left as it is, for the next Start (or
    // EndThread, or the run's end) to end.
    bool Stop(const std::function<void()>& pumpMessages);
    // Ends a thread that a failed Stop left running: asks it to stop once
    // more and waits for it however that goes (every wait of the thread is
    // bounded), running pumpMessages between passes. End() and Totals() then
    // tell how it ended and what it logged.
    void EndThread(const std::function<void()>& pumpMessages);

    // The numbers of the messages the run's threads post.
    static constexpr UINT RunMessages[] = {WM_LOGTEXT, WM_LOGHALT, WM_LOGFAILED, WM_RUNENDED};
    // Handles one of them: lines go to the observer, and the halt, a writer
    // failure and the thread's end are acted on. Frees a WM_LOGTEXT string.
    void HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

    // Started and not yet stopped (also after its thread ended by itself).
    bool Running() const { return FRunning; }
    // The acquisition thread's work has ended (by itself, or stopped).
    bool ThreadDone() const;
    // Whether the run has a thread, running or left behind.
    bool HasThread() const { return FThread != nullptr; }
    // How the last run ended; Kind None while it is on and before any.
    TRunEnd End() const;
    // What the current or last run has written: live while it runs (the
    // file's name from the moment the file is made), final once its thread's
    // work has ended.
    TRunTotals Totals() const;
    // The writer's deepest backlog since the last call (0 without a run).
    std::int64_t TakeBacklog();
    // The DMA buffer size of the current or last run.
    std::uint32_t BufferSize() const { return FBufferSize; }
    // The board's error code behind the last Start that ended early or the
    // last Stop that failed ("Error N ..."); 0 when there was none, or the
    // failure had no code (a buffer size out of bounds, a thread that could
    // not be made).
    DWORD FailureCode() const { return FFailureCode; }
    // The number of the current or last run, which its threads send with
    // their messages.
    WPARAM Number() const { return FRunNumber; }

    // Makes the run's acquisition thread: a test's slow writer, for one.
    void SetDataThreadFactory(DataThreadFactory factory) { FFactory = std::move(factory); }

private:
    void Line(const std::string& text) {
        if (FEvents.Line) {
            FEvents.Line(text);
        }
    }
    // Waits for the thread's work to end, then takes its end and totals and
    // destroys it.
    void WaitForThread(const std::function<void()>& pumpMessages);
    // Takes how the thread's work ended and what it wrote, once it has.
    void CollectEnd();
    // Takes the thread out of the run, under the lock, for the caller to end
    // outside it.
    TThreadPtr<TDataThread> TakeThread();

    const HWND FReceiver;
    const TRunEvents FEvents;
    DataThreadFactory FFactory;
    // The board of the current or last run: Stop's board.
    std::int64_t FDeviceIndex = -1;
    std::uint32_t FBufferSize = 0;
    // Numbers the runs, so that a message of an earlier run's thread is not
    // taken for the present one's.
    WPARAM FRunNumber = 0;
    bool FRunning = false;
    bool FStopping = false;
    bool FHalted = false;
    DWORD FFailureCode = 0;
    // Guards what other threads read (End, Totals, TakeBacklog): FEnd,
    // FTotals and which thread FThread holds. Never held while the run calls
    // its observer or waits.
    mutable CRITICAL_SECTION FLock;
    TRunEnd FEnd;
    TRunTotals FTotals;
    TThreadPtr<TDataThread> FThread;
};
