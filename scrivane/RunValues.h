// The values of one logging run, shared by the window and the two worker
// threads. Go writes them before it starts the acquisition thread; nothing
// writes them while that thread runs, so the threads read them without a lock.
#pragma once

#include "platform/kernel.h"

#include <cstdint>

// Private messages of the logger window. WParam is 0.
// WM_LOGDEPTH: LParam is the log writer's queue depth.
// WM_LOGTEXT: LParam is the address of a heap string (rtl::StrNew) that the
// window owns from the moment it is posted and frees when it has shown it.
constexpr UINT WM_LOGDEPTH = 0x0498;
constexpr UINT WM_LOGTEXT = 0x0499;

// The board of the run: the board list's selected line, -1 for none.
extern std::int64_t DeviceIndex;
// Byte size of every DMA buffer of the run (a multiple of 8, at least 2048).
extern std::uint32_t DMADataSize;
// The run's log format (lfRaw, lfAllCSV, ...).
extern std::uint8_t LogFormat;
// The input range of the run, as selected when Go started it; the log writer
// scales counts to volts with it.
extern std::uint32_t RunRangeCode;
// The main window, to which the log writer posts its status lines.
extern HWND MainFormHandle;

// Posts a status line to a window: the text goes as a heap string that the
// window frees. Nothing is posted to the all-ones handle; a string that
// cannot be posted is freed here.
void PostLogText(HWND window, const char* text);
// Posts the log writer's queue depth to a window; nothing to the all-ones
// handle (which Windows would take as every top-level window).
void PostLogDepth(HWND window, LPARAM depth);
