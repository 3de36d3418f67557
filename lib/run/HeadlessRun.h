// A logging run without a window, on a thread of its own: the logger's run
// object (TRun) driven as the window's Go and Stop drive it, for a program
// that has no window (the command-line companion, a binding for another
// language) and asks from any thread how the run goes.
//
// The object owns one thread. On it the run is made (its receiver of the
// threads' messages, the run object, the timer of its end), the start
// sequence runs, and then the thread's event loop handles the run's messages
// until the run ends: after the seconds given, at the buffer count
// (TRunSettings::BufferLimit), when Stop is called from any thread, or by
// itself (a board or file failure, the backlog's halt), always through the
// stop sequence, so the log is complete. The run's status lines are kept, in
// the order they came, for whoever asks; nothing here prints or waits on
// anything but the run, so nothing a caller does with the lines (writing
// them to a terminal that blocks, say) can hold the run back or delay its
// end.
//
//     THeadlessRun run;
//     THeadlessSettings settings;
//     settings.Run = CheckedRunSettings(...);   // and its format
//     settings.Seconds = 5;
//     run.Start(settings);                      // false: it did not start
//     for (std::size_t shown = 0; !run.Ended();) {
//         run.WaitNews(shown, 250);             // a line, the end, or the time
//         for (const std::string& line : run.Lines(shown)) {
//             Show(line);
//             ++shown;
//         }
//     }
//     run.End();      // how it ended: THeadlessEndKind, and its code
//     run.LogPath();  // where the log is, and run.Totals(): what reached it
//
// Every member may be called from any thread, but Start (once) and the
// destructor belong to the object's owner, and none from onNews. The log is
// made in TRunSettings::Folder, or in the process's current folder, as the
// window makes it. A QCoreApplication must exist (made on any thread) before
// Start.
#pragma once

#include "run/RunControl.h"

#include "platform/kernel.h"
#include "platform/thread.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// What a run without a window is to do.
struct THeadlessSettings {
    // The run's settings as Go takes them (CheckedRunSettings, the format);
    // BufferLimit ends the run once that many buffers are logged.
    TRunSettings Run;
    // Ends the run this many seconds after its start; none: no limit.
    std::optional<double> Seconds;
};

// How a run without a window ended.
enum class THeadlessEndKind {
    None,         // not ended yet (or not started)
    NotStarted,   // the start sequence ended early: a setting the board refused,
                  // a failure to start (the reason is among the lines)
    Stopped,      // stopped as asked: Stop, the seconds, the buffer count
    BacklogHalt,  // halted: the log writer fell LogBacklogLimit buffers behind
    BoardFailure, // a transfer or a board call failed
    FileFailure,  // the log could not be made or written (a full disk, say)
    Failure,      // anything else (memory, the system)
    StopFailed,   // DMA could not be stopped; the run's thread was ended all
                  // the same, and the log is complete
};
struct THeadlessEnd {
    THeadlessEndKind Kind = THeadlessEndKind::None;
    // The system or board error code behind it: the failure's, the refused
    // setting's or the failed stop's ("Error N ..."); 0 when it has none.
    DWORD Code = 0;
};

class THeadlessRun {
public:
    // onNews, when given, is called on the run's thread each time a line
    // comes and once when the run has ended; it must return at once (a front
    // end posts to its own thread from it) and must not call back into the
    // object.
    explicit THeadlessRun(std::function<void()> onNews = {});
    // A run still on is stopped as Stop stops it, and waited for; then the
    // thread ends.
    ~THeadlessRun();
    THeadlessRun(const THeadlessRun&) = delete;
    THeadlessRun& operator=(const THeadlessRun&) = delete;

    // Starts the object's thread and the run on it (TRun::Start), and
    // returns once the start sequence has ended: true when the run is on,
    // false when it ended early (End: NotStarted, the reason among the
    // lines). Once per object. Raises std::runtime_error, with nothing
    // started, without a QCoreApplication or when the thread cannot be
    // started. The threads of the run inherit the caller's signal mask
    // (TStopSignals::WithSignalsBlocked).
    bool Start(const THeadlessSettings& settings);
    // Asks the run to stop as the window's Stop does. Any thread, any time,
    // as often as wished; never waits. Asked before the run has started, it
    // stops the run as soon as it has.
    void Stop();

    // Waits up to the given time (INFINITE: no limit) for the run's end;
    // true once it has ended whole: its threads' work done, the log closed,
    // End, Totals and LogPath final. A run that never started has ended.
    bool WaitEnd(DWORD milliseconds) const;
    // Waits up to the given time for a line beyond the first `seen` or for
    // the end; true when either is there.
    bool WaitNews(std::size_t seen, DWORD milliseconds) const;
    bool Ended() const;

    // The run's lines from the given one on: its own ("DMADataSize = ...",
    // "Done.", the halt's) and its threads' status lines, in the order they
    // came, as the window's memo shows them.
    std::vector<std::string> Lines(std::size_t first = 0) const;
    std::size_t LineCount() const;
    // The log writer's deepest backlog since the last call (0 before the
    // run and after it).
    std::int64_t TakeBacklog();
    // What has reached the log: live while the run is on, final at its end.
    TRunTotals Totals() const;
    // The log's path (UTF-8), as the current folder at the start names it;
    // empty while there is no file (none yet, lfNone, or none made).
    std::string LogPath() const;
    // The run's DMA buffer size, once the start sequence has read it.
    std::uint32_t BufferSize() const;
    // How the run ended; Kind None while it is on.
    THeadlessEnd End() const;

private:
    class TWork;
    class TThreadOfRun;
    enum class TState { Idle, Starting, Running, Ended };

    // From the run's thread.
    void AddLine(const std::string& line);
    // The start sequence has ended; returns whether a stop was asked
    // meanwhile. work is the run's, for Stop, Totals and TakeBacklog, from
    // here to its end.
    bool NoteStarted(TWork* work, std::uint32_t bufferSize);
    // The run has ended (once: a later call changes nothing).
    void NoteEnded(const THeadlessEnd& end, const TRunTotals& totals);
    // The run's work is going: nothing reaches it from here on.
    void Detach(TWork* work);
    void Notify() const;
    // Waits on the lock (held) until the condition holds or the time is up.
    bool WaitUntil(const std::function<bool()>& condition, DWORD milliseconds) const;

    const std::function<void()> FOnNews;
    // Guards everything below; the condition variable is signalled at each
    // change.
    mutable CRITICAL_SECTION FLock;
    mutable CONDITION_VARIABLE FChanged;
    TState FState = TState::Idle;
    bool FStarted = false; // the start sequence ended with the run on
    bool FStopAsked = false;
    TWork* FWork = nullptr; // while the run is on
    std::vector<std::string> FLines;
    std::uint32_t FBufferSize = 0;
    std::string FFolder; // the current folder at the start
    THeadlessEnd FEnd;
    TRunTotals FTotals; // final once ended
    TThreadPtr<TThreadOfRun> FThread;
};
