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
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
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

// A queue's pieces reach their streams in the order given, each whole, and
// a status line that nothing follows is written too.
TEST(TextQueue, PiecesGoInTheOrderGiven) {
    const File out(std::tmpfile());
    const File err(std::tmpfile());
    ASSERT_TRUE(out && err);
    {
        rtl::TTextQueue queue({out.get(), err.get()});
        queue.Write(err.get(), "first line\n");
        queue.Write(out.get(), Text);
        queue.Write(err.get(), std::string(1 << 20, 'x'));
        queue.Write(err.get(), "\rlast status", true);
        ASSERT_TRUE(queue.WaitWritten(INFINITE));
    }
    EXPECT_EQ(ReadAll(out.get()), Text);
    EXPECT_EQ(ReadAll(err.get()), "first line\n" + std::string(1 << 20, 'x') + "\rlast status");
}

#ifndef _WIN32
// A pipe that nobody reads, full: a stream on it waits, as standard error
// on such a pipe does.
class FullPipe : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(::mkdtemp(folder), nullptr);
        fifo = std::string(folder) + "/pipe";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        // The pipe's reader (which reads only when the test says) and a
        // writer of its own that fills it without waiting.
        reader = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        const int filler = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        ASSERT_GE(filler, 0);
        const std::string block(512, 'f');
        for (ssize_t written; (written = ::write(filler, block.data(), block.size())) > 0;) {
            filled += static_cast<std::size_t>(written);
        }
        ASSERT_EQ(errno, EAGAIN);
        ::close(filler);
        stream.reset(::fdopen(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC), "w"));
        ASSERT_TRUE(stream);
    }
    void TearDown() override {
        stream.reset();
        ::close(reader);
        ::unlink(fifo.c_str());
        ::rmdir(folder);
    }
    // Reads what the pipe holds until `bytes` more have come (the filling
    // first), waiting for them.
    std::string Drain(std::size_t bytes) {
        std::string got;
        char buffer[4096];
        while (got.size() < filled + bytes) {
            const ssize_t count = ::read(reader, buffer, sizeof buffer);
            if (count > 0) {
                got.append(buffer, static_cast<std::size_t>(count));
            } else {
                Sleep(1);
            }
        }
        filled = 0;
        return got.substr(got.size() - bytes);
    }

    char folder[32] = "/tmp/textqueue-XXXXXX";
    std::string fifo;
    int reader = -1;
    std::size_t filled = 0;
    File stream;
};

// While the pipe holds the queue up, the writer goes on, and so does what
// goes to another place; status lines queued meanwhile give way to what
// follows them; once the pipe is read, the rest follows in order.
TEST_F(FullPipe, HoldsUpTheQueueNeverTheWriter) {
    const File other(std::tmpfile());
    ASSERT_TRUE(other);
    rtl::TTextQueue queue({stream.get(), other.get()});
    queue.Write(stream.get(), "held up\n");
    EXPECT_FALSE(queue.WaitWritten(50));
    for (int n = 0; n < 100; ++n) {
        queue.Write(stream.get(), "\rstatus " + std::to_string(n), true);
    }
    queue.Write(stream.get(), "\rlast line\n");
    queue.Write(stream.get(), "\rfinal status", true);
    // Another place's text does not wait behind it (read without moving the
    // file's position, which its writer uses).
    queue.Write(other.get(), "elsewhere\n");
    const auto written = [&other] {
        char bytes[16] = {};
        const ssize_t count = ::pread(fileno(other.get()), bytes, sizeof bytes, 0);
        return std::string(bytes, count > 0 ? static_cast<std::size_t>(count) : 0);
    };
    for (std::uint64_t end = GetTickCount64() + 10000;
         written() != "elsewhere\n" && GetTickCount64() < end;) {
        Sleep(1);
    }
    EXPECT_EQ(written(), "elsewhere\n");
    const std::string expected = "held up\n\rlast line\n\rfinal status";
    EXPECT_EQ(Drain(expected.size()), expected);
    EXPECT_TRUE(queue.WaitWritten(INFINITE));
}

// Ending the queue while the pipe holds it up breaks the write off: the end
// never waits on the stream.
TEST_F(FullPipe, EndingTheQueueBreaksItsWriteOff) {
    {
        rtl::TTextQueue queue({stream.get()});
        queue.Write(stream.get(), "held up\n");
        queue.Write(stream.get(), "never written\n");
        EXPECT_FALSE(queue.WaitWritten(50));
    }
    char buffer[64 * 1024];
    std::string got;
    for (ssize_t count; (count = ::read(reader, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(count));
    }
    EXPECT_EQ(got.find("never written"), std::string::npos);
}
#endif

} // namespace
