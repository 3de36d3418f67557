// Posting messages to windows, usable from any thread and from code that
// knows nothing of the window toolkit. The windows themselves are TForms
// (forms.h).
#pragma once

#include "platform/kernel.h"

#include <cstdint>

#ifndef _WIN32
// Posts a message to a window. It is delivered on the window's own thread,
// in posting order, to the handler bound to its number. Fails with
// ERROR_INVALID_WINDOW_HANDLE when the handle names no live window; the
// sender then still owns whatever LParam refers to. (On Windows: the
// system's.)
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
#endif

// The all-ones handle, which is never a window's: the programs use it to
// mean "no window". (Windows takes it as "every top-level window" when
// posting: never post to it.)
#ifdef _WIN32
inline const HWND NoWindow = reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1));
#else
inline const HWND NoWindow = static_cast<HWND>(-1);
#endif

// Registers what releases the LParam of a message of this number that was
// posted but never handled (its window went away first).
void SetMessageDisposer(UINT message, void (*dispose)(WPARAM, LPARAM));
