// Posting messages to windows, usable from any thread and from code that
// knows nothing of the window toolkit. The windows themselves are TForms
// (forms.h).
#pragma once

#include "platform/kernel.h"

// Posts a message to a window. It is delivered on the window's own thread,
// in posting order, to the handler bound to its number. Fails with
// ERROR_INVALID_WINDOW_HANDLE when the handle names no live window; the
// sender then still owns whatever LParam refers to.
BOOL PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Registers what releases the LParam of a message of this number that was
// posted but never handled (its window went away first).
void SetMessageDisposer(UINT message, void (*dispose)(WPARAM, LPARAM));
