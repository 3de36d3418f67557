/*
 * Holds the shared values of a run and passes text and queue depths to a window through its
 * message queue.
 */
#include "RunValues.h"

#include "platform/sysutils.h"
#include "platform/winuser.h"

std::int64_t DeviceIndex = -1;
std::uint32_t DMADataSize = 0;
std::uint8_t LogFormat = 1;
std::uint32_t RunRangeCode = 1;
HWND MainFormHandle = 0;

void PostLogDepth(HWND window, LPARAM depth) {
    if (window != NoWindow) {
        PostMessageW(window, WM_LOGDEPTH, 0, depth);
    }
}

void PostLogText(HWND window, const char* text) {
    if (window == NoWindow) {
        return;
    }
    // The copy outlives the caller's text, which may be gone before the message is handled.
    char* copy = rtl::StrNew(text);
    if (!PostMessageW(window, WM_LOGTEXT, 0, reinterpret_cast<LPARAM>(copy))) {
        rtl::StrDispose(copy); // nobody took it
    }
}
