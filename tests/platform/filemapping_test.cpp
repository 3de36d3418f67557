#include "platform/filemapping.h"
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>
#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace {

using namespace rtl;

constexpr std::size_t Page = 4096;

// A file of known bytes in a fresh folder, both removed at scope end; the
// writer stays open to cut the file back as the logger does.
class TTestFile {
public:
    explicit TTestFile(std::size_t size) {
        const auto base = std::filesystem::temp_directory_path();
        for (int n = 0;; ++n) {
            FFolder = base / ("daq-filemapping-" + std::to_string(GetCurrentThreadId()) + "-" +
                              std::to_string(n));
            if (std::filesystem::create_directory(FFolder)) {
                break;
            }
        }
        FPath = (FFolder / "log.bin").string();
        FBytes.resize(size);
        for (std::size_t i = 0; i < size; ++i) {
            FBytes[i] = ByteAt(i);
        }
        FWriter = std::make_unique<TPositionalFile>(FPath, TPositionalFile::CreateReadWrite);
        FWriter->WriteAt(0, FBytes.data(), FBytes.size());
        FReader = std::make_unique<TPositionalFile>(FPath, TPositionalFile::OpenRead);
    }
    ~TTestFile() {
        FReader.reset();
        FWriter.reset();
        std::error_code ignored;
        std::filesystem::remove_all(FFolder, ignored);
    }
    TTestFile(const TTestFile&) = delete;
    TTestFile& operator=(const TTestFile&) = delete;

    // Never zero, so that a zero shows a byte that is not the file's.
    static std::uint8_t ByteAt(std::uint64_t at) {
        return static_cast<std::uint8_t>(1 + (at * 7 + at / 251) % 255);
    }
    const std::string& Path() const { return FPath; }
    const TPositionalFile& Reader() const { return *FReader; }
    TPositionalFile& Writer() { return *FWriter; }

private:
    std::filesystem::path FFolder;
    std::string FPath;
    std::vector<std::uint8_t> FBytes;
    std::unique_ptr<TPositionalFile> FWriter;
    std::unique_ptr<TPositionalFile> FReader;
};

// Every byte of the view: the file's up to `valid` (counted from the view's
// start), zeros after. Returns how many bytes were not so.
std::size_t WrongBytes(const TFileMapping& view, std::uint64_t offset, std::size_t valid) {
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < view.Size(); ++i) {
        const std::uint8_t expected = i < valid ? TTestFile::ByteAt(offset + i) : 0;
        wrong += view.Data()[i] != expected ? 1u : 0u;
    }
    return wrong;
}

TEST(FileMapping, ViewsTheFileFromAnyOffset) {
    const std::size_t size = 3 * Page + 100;
    TTestFile file(size);
    struct TCase {
        std::uint64_t Offset;
        std::size_t Count;
    };
    const TCase cases[] = {
        {0, size}, {1, Page - 1}, {Page - 1, 2}, {Page, Page}, {Page + 4, 2 * Page + 96}, {0, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE("offset " + std::to_string(c.Offset) + ", " + std::to_string(c.Count) +
                     " bytes");
        const TFileMapping view(file.Reader(), c.Offset, c.Count);
        ASSERT_EQ(view.Size(), c.Count);
        EXPECT_EQ(WrongBytes(view, c.Offset, c.Count), 0u);
        EXPECT_EQ(view.ValidBytes(), c.Count);
        if (c.Offset % 4 == 0 && c.Count != 0) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(view.Data()) % 4, 0u);
        }
#ifndef _WIN32
        EXPECT_EQ(view.Mapped(), c.Count != 0);
#endif
    }
}

// Bytes released from a view (the reader done with them) read as the
// file's again when touched, the bytes around them too, from any offset.
TEST(FileMapping, ReleasedBytesReadAsBeforeWhenTouchedAgain) {
    const std::size_t size = 8 * Page;
    TTestFile file(size);
    for (const std::size_t offset : {std::size_t{0}, std::size_t{Page / 2 + 4}}) {
        SCOPED_TRACE(offset);
        const TFileMapping view(file.Reader(), offset, size - offset);
        EXPECT_EQ(WrongBytes(view, offset, size - offset), 0u);
        view.Release(100, 3 * Page);
        view.Release(0, 1);
        view.Release(5 * Page, size - offset - 5 * Page);
        EXPECT_EQ(WrongBytes(view, offset, size - offset), 0u);
        EXPECT_EQ(view.ValidBytes(), size - offset);
    }
}

// A view that reaches past the file's end (the rest of the last page, then
// whole pages past it): zeros there, and only the file's bytes valid.
TEST(FileMapping, ViewPastTheEndReadsZerosThere) {
    const std::size_t size = 2 * Page + 10;
    TTestFile file(size);
    const std::uint64_t offset = Page + 8;
    const TFileMapping view(file.Reader(), offset, 4 * Page);
    EXPECT_EQ(WrongBytes(view, offset, size - offset), 0u);
    EXPECT_EQ(view.ValidBytes(), size - offset);
}

// Cuts the file back while another thread reads a view of it.
class TCutter : public TThread {
public:
    TCutter(TPositionalFile& file, std::uint64_t size, std::atomic<bool>& reading)
        : FFile(file), FSize(size), FReading(reading) {}

protected:
    void Execute() override {
        while (!FReading.load(std::memory_order_acquire)) {
        }
        FFile.Resize(FSize);
    }

private:
    TPositionalFile& FFile;
    std::uint64_t FSize;
    std::atomic<bool>& FReading;
};

// The logger cutting its log back while a reader goes through a view of it:
// no crash, and afterwards the view tells how much is still the file's
// (a mapped view shows zeros past the cut; one read into memory keeps the
// bytes it read).
TEST(FileMapping, FileCutBackUnderALiveViewByAnotherThread) {
    const std::size_t size = 64 * Page;
    const std::uint64_t cut = 10 * Page + 123;
    TTestFile file(size);
    const TFileMapping view(file.Reader(), 0, size);
    std::atomic<bool> reading{false};
    {
        TThreadPtr<TCutter> cutter(new TCutter(file.Writer(), cut, reading));
        cutter->Start();
        std::uint64_t sum = 0;
        for (int pass = 0; pass < 20; ++pass) {
            for (std::size_t i = 0; i < size; i += 64) {
                sum += view.Data()[i];
            }
            reading.store(true, std::memory_order_release);
        }
        cutter->WaitFor();
        EXPECT_EQ(cutter->FatalMessage(), "");
        EXPECT_NE(sum, 0u);
    }
    if (view.Mapped()) {
        EXPECT_EQ(WrongBytes(view, 0, cut), 0u);
        EXPECT_EQ(view.ValidBytes(), cut);
    } else {
        EXPECT_EQ(WrongBytes(view, 0, size), 0u);
        EXPECT_EQ(view.ValidBytes(), size);
    }
    // A view made after the cut holds the file as it is now.
    const TFileMapping after(file.Reader(), 0, size);
    EXPECT_EQ(WrongBytes(after, 0, cut), 0u);
    EXPECT_EQ(after.ValidBytes(), cut);
}

#ifndef _WIN32
TEST(FileMapping, FileCutBackUnderALiveViewByAnotherProcess) {
    const std::size_t size = 16 * Page;
    const std::uint64_t cut = 3 * Page;
    TTestFile file(size);
    const TFileMapping view(file.Reader(), Page, size - Page);
    ASSERT_EQ(view.Data()[0], TTestFile::ByteAt(Page)); // a page read before the cut
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = ::open(file.Path().c_str(), O_WRONLY);
        _exit(fd >= 0 && ::ftruncate(fd, static_cast<off_t>(cut)) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(WrongBytes(view, Page, cut - Page), 0u);
    EXPECT_EQ(view.ValidBytes(), cut - Page);
}

// A bus error that is not a view's goes to the handler that was there
// before the first view, or ends the program as without views. Each case
// runs in a fresh process (the handlers are the process's).
void ExitSeven(int) {
    _exit(7);
}

// A real fault outside every view: a mapping of this test's own, past the
// end of its file.
void FaultOutsideViews(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    void* mapped = ::mmap(nullptr, 2 * Page, PROT_READ, MAP_SHARED, fd, 0);
    if (mapped == MAP_FAILED) {
        _exit(2);
    }
    const volatile std::uint8_t* bytes = static_cast<const std::uint8_t*>(mapped);
    (void)bytes[Page]; // the file holds less than a page
    _exit(0);
}

TEST(FileMappingDeathTest, BusErrorsElsewhereGoToThePreviousHandler) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TTestFile file(100);
    const auto withPrevious = [&](bool fault) {
        struct sigaction previous {};
        previous.sa_handler = ExitSeven;
        sigemptyset(&previous.sa_mask);
        ::sigaction(SIGBUS, &previous, nullptr);
        const TFileMapping view(file.Reader(), 0, 100);
        if (fault) {
            FaultOutsideViews(file.Path());
        }
        ::raise(SIGBUS);
        _exit(0);
    };
    EXPECT_EXIT(withPrevious(true), testing::ExitedWithCode(7), "");
    EXPECT_EXIT(withPrevious(false), testing::ExitedWithCode(7), "");
    // No handler before: the default action, SIGBUS (a sanitizer's own
    // handler reports the fault and exits or aborts instead); never a read
    // that goes on.
    const auto ended = [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); };
    EXPECT_EXIT(
        {
            const TFileMapping view(file.Reader(), 0, 100);
            FaultOutsideViews(file.Path());
        },
        ended, "");
}
#endif

} // namespace
