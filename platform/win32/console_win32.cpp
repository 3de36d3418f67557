// A console takes wide characters, whatever its code page; a file or a pipe
// the UTF-8 bytes.
#include "platform/console.h"

#include "../common/console_internal.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <string>

namespace rtl {

namespace {

// The console behind the stream, or nothing when the stream goes to a file,
// a pipe or a device such as NUL.
HANDLE ConsoleOf(std::FILE* stream) {
    const int descriptor = _fileno(stream);
    if (descriptor < 0) {
        return nullptr;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr || !GetConsoleMode(handle, &mode)) {
        return nullptr;
    }
    return handle;
}

std::wstring Wide(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
    return wide;
}

// Whether the text went to the console (all of it, or as much as it took
// before it failed: nothing is written twice).
bool WriteConsoleText(HANDLE console, const std::wstring& text) {
    // In pieces: some consoles refuse one large write.
    constexpr std::size_t Piece = 8192;
    for (std::size_t at = 0; at < text.size();) {
        auto count = static_cast<DWORD>(std::min(Piece, text.size() - at));
        // Never between the two halves of a surrogate pair.
        if (count > 1 && at + count < text.size() && IS_HIGH_SURROGATE(text[at + count - 1])) {
            --count;
        }
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data() + at, count, &written, nullptr) || written == 0) {
            return at != 0;
        }
        at += written;
    }
    return true;
}

} // namespace

bool IsTerminal(std::FILE* stream) {
    return ConsoleOf(stream) != nullptr;
}

void WriteText(std::FILE* stream, std::string_view utf8) {
    if (HANDLE console = ConsoleOf(stream)) {
        // What went through the stream before comes first.
        std::fflush(stream);
        if (WriteConsoleText(console, Wide(utf8))) {
            return;
        }
    }
    std::fwrite(utf8.data(), 1, utf8.size(), stream);
    std::fflush(stream);
}

namespace internal {

std::uint64_t PlaceOf(std::FILE* stream) {
    // Every console handle of the process shows in the one console.
    if (ConsoleOf(stream) != nullptr) {
        return 1;
    }
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle != INVALID_HANDLE_VALUE && GetFileInformationByHandle(handle, &info)) {
        return (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32 | info.nFileIndexLow) ^
               (static_cast<std::uint64_t>(info.dwVolumeSerialNumber) << 40);
    }
    return reinterpret_cast<std::uintptr_t>(handle); // a pipe: its handle
}

std::uintptr_t AcceptBreakOffs() {
    // A real handle of the thread, which CancelSynchronousIo takes.
    HANDLE thread = nullptr;
    ::DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &thread, 0,
                      FALSE, DUPLICATE_SAME_ACCESS);
    return reinterpret_cast<std::uintptr_t>(thread);
}

void ReleaseBreakOffs(std::uintptr_t thread) {
    if (thread != 0) {
        CloseHandle(reinterpret_cast<HANDLE>(thread));
    }
}

void BreakOffWrite(std::uintptr_t thread) {
    if (thread != 0) {
        CancelSynchronousIo(reinterpret_cast<HANDLE>(thread));
    }
}

void WriteTextDirect(std::FILE* stream, std::string_view utf8, const std::atomic<bool>& giveUp) {
    // What the stream holds from before goes first.
    if (std::fflush(stream) != 0) {
        return;
    }
    if (HANDLE console = ConsoleOf(stream)) {
        if (WriteConsoleText(console, Wide(utf8)) || giveUp.load()) {
            return;
        }
    }
    const int descriptor = _fileno(stream);
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) {
        return;
    }
    // As the stream would write it: in text mode a line ends in CR LF.
    std::string bytes;
    const int mode = _setmode(descriptor, _O_BINARY);
    if (mode != -1) {
        _setmode(descriptor, mode);
    }
    if (mode == _O_TEXT) {
        for (const char c : utf8) {
            if (c == '\n') {
                bytes += '\r';
            }
            bytes += c;
        }
        utf8 = bytes;
    }
    while (!utf8.empty()) {
        const auto count = static_cast<DWORD>(std::min<std::size_t>(utf8.size(), 1u << 20));
        DWORD written = 0;
        if (!WriteFile(handle, utf8.data(), count, &written, nullptr) || written == 0) {
            return; // failed (a pipe gone), or broken off
        }
        utf8.remove_prefix(written);
    }
}

} // namespace internal

} // namespace rtl
