// Text for a person: UTF-8 bytes to a file or a pipe, the characters
// themselves to a terminal.
#include "platform/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#endif

namespace {

// "±5V", a name with an accent and a character that the OEM code pages lack.
const std::string Text = "Range: 1 (\xC2\xB1"
                         "5V) 'Messg\xC3\xA9' \xE2\x82\xAC\n";

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string ReadAll(std::FILE* file) {
    std::rewind(file);
    std::string bytes;
    char buffer[256];
    for (std::size_t count; (count = std::fread(buffer, 1, sizeof buffer, file)) != 0;) {
        bytes.append(buffer, count);
    }
    return bytes;
}

TEST(ConsoleText, ToAFileTheUtf8BytesGoUnchanged) {
    const File file(std::tmpfile());
    ASSERT_TRUE(file);
    EXPECT_FALSE(rtl::IsTerminal(file.get()));
    rtl::WriteText(file.get(), "first ");
    rtl::WriteText(file.get(), Text);
    rtl::WriteText(file.get(), "");
    // A character outside the 16-bit range, and bytes that are no UTF-8.
    rtl::WriteText(file.get(), "\xF0\x9F\x93\x88 \xFF\xB1\n");
    EXPECT_EQ(ReadAll(file.get()), "first " + Text + "\xF0\x9F\x93\x88 \xFF\xB1\n");
}

#ifdef _WIN32

// The NUL device is a character device, which the C library takes for a
// terminal; it is no console.
TEST(ConsoleText, TheNulDeviceIsNoTerminal) {
    const File nul(std::fopen("NUL", "w"));
    ASSERT_TRUE(nul);
    EXPECT_FALSE(rtl::IsTerminal(nul.get()));
    rtl::WriteText(nul.get(), Text);
}

// A console shows the characters themselves whatever its code page: they are
// read back from its screen.
TEST(ConsoleText, AConsoleShowsTheCharactersWhateverItsCodePage) {
    // A console of the test's own (the one it was started with may be none
    // or not show what it is given; the C library's streams stay where they
    // go).
    FreeConsole();
    if (!AllocConsole()) {
        GTEST_SKIP() << "no console can be made here (error " << GetLastError() << ")";
    }
    // A stream on the console as a program's standard output is one: a
    // handle that may read the console's state too.
    const auto open = [] {
        return CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    };
    const HANDLE handle = open();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    if (CONSOLE_SCREEN_BUFFER_INFO info{}; !GetConsoleScreenBufferInfo(handle, &info)) {
        CloseHandle(handle);
        GTEST_SKIP() << "this console keeps no screen to read back (wine without a display)";
    }
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(open()), _O_WRONLY | _O_TEXT);
    ASSERT_GE(descriptor, 0);
    const File console(_fdopen(descriptor, "w"));
    ASSERT_TRUE(console);
    EXPECT_TRUE(rtl::IsTerminal(console.get()));
    const UINT oldPage = GetConsoleOutputCP();
    const std::wstring expected = L"Range: 1 (\u00B15V) 'Messg\u00E9' \u20AC";
    for (const UINT page : {437u, 1252u, 65001u}) {
        SCOPED_TRACE(page);
        SetConsoleOutputCP(page);
        CONSOLE_SCREEN_BUFFER_INFO info{};
        ASSERT_TRUE(GetConsoleScreenBufferInfo(handle, &info));
        COORD start{0, info.dwCursorPosition.Y};
        if (info.dwCursorPosition.X != 0) {
            rtl::WriteText(console.get(), "\n");
            ASSERT_TRUE(GetConsoleScreenBufferInfo(handle, &info));
            start.Y = info.dwCursorPosition.Y;
        }
        rtl::WriteText(console.get(), Text);
        std::wstring shown(expected.size(), L'\0');
        DWORD read = 0;
        ASSERT_TRUE(ReadConsoleOutputCharacterW(handle, shown.data(),
                                                static_cast<DWORD>(shown.size()), start, &read));
        shown.resize(read);
        EXPECT_EQ(shown, expected);
    }
    SetConsoleOutputCP(oldPage);
    CloseHandle(handle);
}

#endif

} // namespace
