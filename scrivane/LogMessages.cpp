/*
 * Hands depths and status texts to the receiver's message queue without waiting for it.
 */
#include "LogMessages.h"

#include "platform/sysutils.h"
#include "platform/winuser.h"

void PostLogDepth(HWND window, LPARAM depth) {
    if (window != NoStatusWindow) {
        PostMessageW(window, WM_LOGDEPTH, 0, depth);
    }
}

void PostLogText(HWND window, const char* text) {
    if (window == NoStatusWindow) {
        return;
    }
    // The receiver reads the text after this call returns, when the caller's string may be gone.
    char* copy = rtl::StrNew(text);
    if (!PostMessageW(window, WM_LOGTEXT, 0, reinterpret_cast<LPARAM>(copy))) {
        rtl::StrDispose(copy); // nobody took it
    }
}

void DisposeLogText(WPARAM /*wParam*/, LPARAM lParam) {
    rtl::StrDispose(reinterpret_cast<char*>(lParam));
}
