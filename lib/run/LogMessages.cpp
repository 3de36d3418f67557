#include "run/LogMessages.h"

#include "platform/sysutils.h"
#include "platform/winuser.h"

void PostRunMessage(HWND window, UINT message, WPARAM run, LPARAM value) {
    if (window != NoStatusWindow) {
        PostMessageW(window, message, run, value);
    }
}

void PostLogText(HWND window, const char* text) {
    if (window == NoStatusWindow) {
        return;
    }
    char* copy = rtl::StrNew(text);
    if (!PostMessageW(window, WM_LOGTEXT, 0, reinterpret_cast<LPARAM>(copy))) {
        rtl::StrDispose(copy); // nobody took it
    }
}

void DisposeLogText(WPARAM /*wParam*/, LPARAM lParam) {
    rtl::StrDispose(reinterpret_cast<char*>(lParam));
}
