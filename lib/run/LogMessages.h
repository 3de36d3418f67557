// The messages through which a logging run's threads report to its owner's
// receiver (the logger's window, or a program without one), which hands them
// to the run (TRun::HandleMessage); and posting its status lines.
#pragma once

#include "platform/kernel.h"
#include "platform/winuser.h"

// Private messages of the logger, only ever posted.
// WM_LOGTEXT: a status line. WParam 0; LParam is the address of a heap
// string (rtl::StrNew) that the receiver owns from the moment it is posted
// and frees when it has shown it.
constexpr UINT WM_LOGTEXT = 0x0499;
// WM_LOGHALT: the log writer's backlog has reached LogBacklogLimit. WParam is
// the run's number, LParam the backlog. Posted once per run.
constexpr UINT WM_LOGHALT = 0x049A;
// WM_LOGFAILED: the log writer has stopped on a failure, after its status
// line. WParam is the run's number, LParam the system error code.
constexpr UINT WM_LOGFAILED = 0x049B;
// WM_RUNENDED: the acquisition thread's work has ended, after its last
// status line. WParam is the run's number.
constexpr UINT WM_RUNENDED = 0x049C;

// The all-ones handle: nothing posted to it goes anywhere (Windows would
// take it as every top-level window).
inline const HWND NoStatusWindow = NoWindow;

// Posts a status line: the text goes as a heap string that the receiver
// frees. Nothing is posted to NoStatusWindow; a string that cannot be posted
// is freed here.
void PostLogText(HWND window, const char* text);
// Posts one of the run's other messages; nothing to NoStatusWindow.
void PostRunMessage(HWND window, UINT message, WPARAM run, LPARAM value);
// Frees the string of a WM_LOGTEXT that was posted but never handled.
void DisposeLogText(WPARAM wParam, LPARAM lParam);
