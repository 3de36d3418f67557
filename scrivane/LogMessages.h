// The two messages through which a logging run reports to its receiver (the
// logger's window, or a program without one), and posting its status lines.
#pragma once

#include "platform/kernel.h"
#include "platform/winuser.h"

// Private messages of the logger, only ever posted. WParam is 0.
// WM_LOGDEPTH: LParam is the log writer's queue depth.
// WM_LOGTEXT: LParam is the address of a heap string (rtl::StrNew) that the
// receiver owns from the moment it is posted and frees when it has shown it.
constexpr UINT WM_LOGDEPTH = 0x0498;
constexpr UINT WM_LOGTEXT = 0x0499;

// The all-ones handle: nothing posted to it goes anywhere (Windows would
// take it as every top-level window).
inline const HWND NoStatusWindow = NoWindow;

// Posts a status line: the text goes as a heap string that the receiver
// frees. Nothing is posted to NoStatusWindow; a string that cannot be posted
// is freed here.
void PostLogText(HWND window, const char* text);
// Posts the log writer's queue depth; nothing to NoStatusWindow.
void PostLogDepth(HWND window, LPARAM depth);
// Frees the string of a WM_LOGTEXT that was posted but never handled.
void DisposeLogText(WPARAM wParam, LPARAM lParam);
