// The parallel loop and files read and written at given positions.
#include "platform/parallel.h"
#include "platform/positionalfile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace {

TEST(ParallelFor, RunsEveryIndexOnceOnSeveralThreads) {
    for (const unsigned threads : {1u, 2u, 7u}) {
        // Each index has its own counter, so both a skipped index and one run twice show up as a
        // value other than 1.
        std::vector<std::atomic<int>> runs(1000);
        std::atomic<int> concurrent{0};
        std::atomic<int> most{0};
        rtl::ParallelFor(runs.size(), threads, [&](std::size_t i) {
            const int now = ++concurrent;
            int seen = most.load();
            // A failed exchange reloads seen, so the loop ends once this thread has stored its
            // count or another has recorded one at least as high.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            ++runs[i];
            --concurrent;
        });
        for (std::size_t i = 0; i < runs.size(); ++i) {
            ASSERT_EQ(runs[i].load(), 1) << i;
        }
        // Only the upper bound is checked, because the scheduler may never let passes overlap,
        // even with seven threads.
        EXPECT_LE(most.load(), static_cast<int>(threads));
    }
    rtl::ParallelFor(0, 2, [](std::size_t) { FAIL() << "no index to run"; });
    EXPECT_GE(rtl::ProcessorCount(), 1u);
}

TEST(ParallelFor, AFailedPassEndsTheLoopAndItsErrorComesBack) {
    // On one thread the passes run in order: none starts after the failed one.
    std::atomic<int> started{0};
    try {
        rtl::ParallelFor(10000, 1, [&](std::size_t i) {
            ++started;
            if (i == 5) {
                throw std::runtime_error("pass 5 failed");
            }
        });
        // FAIL records the failure and returns from the test, so a loop that swallowed the error
        // cannot pass unnoticed.
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "pass 5 failed");
    }
    // Passes 0 to 5 have started, the throwing one included, which makes six.
    EXPECT_EQ(started.load(), 6);
    // On several, the error comes back from whichever thread met it.
    try {
        // Passes started are not counted here, since other threads may be past index 5 before the
        // error is noticed.
        rtl::ParallelFor(10000, 3, [&](std::size_t i) {
            if (i == 5) {
                throw std::runtime_error("pass 5 failed");
            }
        });
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "pass 5 failed");
    }
}

std::string TempPath(const char* name) {
    // The thread id keeps test programs running at the same time off each other's files, and the
    // suffix separates the files of one run.
    return (std::filesystem::temp_directory_path() /
            (std::string("daq-positional-") + std::to_string(GetCurrentThreadId()) + name))
        .string();
}

TEST(PositionalFile, ReadsAndWritesAtPositionsAndSeesTheFileCutBack) {
    const std::string path = TempPath("-file");
    {
        rtl::TPositionalFile file(path, rtl::TPositionalFile::CreateReadWrite);
        // The later half is written first, so the result is "abcdefgh" only if each write goes to
        // its given position and not after the previous one.
        file.WriteAt(4, "efgh", 4);
        file.WriteAt(0, "abcd", 4);
        char bytes[16] = {};
        EXPECT_EQ(file.ReadAt(2, bytes, 16), 6u); // a short read at the end
        EXPECT_EQ(std::string(bytes, 6), "cdefgh");
        EXPECT_EQ(file.Status().Size, 8u);
        EXPECT_TRUE(file.Status().IsRegular);
        file.Resize(3);
        EXPECT_EQ(file.ReadAt(0, bytes, 16), 3u);
        file.Flush();
    }
    // The block above has ended, so the file object is destroyed before the file is looked up and
    // renamed by path.
    const rtl::TFileStatus status = rtl::FileStatus(path);
    EXPECT_TRUE(status.Exists && status.IsRegular && !status.IsDirectory);
    EXPECT_EQ(status.Size, 3u);
    const std::string other = TempPath("-other");
    // The unnamed stream is closed at the end of this statement, before the rename. Its 8 bytes
    // differ from the 3 left in path, so the size checked below tells which content survived.
    std::ofstream(other) << "replaced";
    rtl::RenameOver(path, other);
    EXPECT_FALSE(rtl::FileStatus(path).Exists);
    EXPECT_EQ(rtl::FileStatus(other).Size, 3u);
    EXPECT_TRUE(rtl::RemoveFile(other));
    EXPECT_FALSE(rtl::RemoveFile(other));
    try {
        // The rename took this name away, so opening it for reading must fail.
        rtl::TPositionalFile missing(path, rtl::TPositionalFile::OpenRead);
        FAIL() << "opened a missing file";
    } catch (const rtl::EFOpenError& error) {
        EXPECT_FALSE(error.Reason().empty());
    }
}

#ifndef _WIN32
// Positions past 4 GiB, as a long log has them, in 32-bit builds too (a
// sparse file: nothing is written before them).
TEST(PositionalFile, PositionsPast4GiB) {
    const std::string path = TempPath("-large");
    // This is 5368709132; cut to 32 bits it would become 1 GiB + 12. The shift needs the 64-bit
    // operand, as 5 << 30 does not fit in an int.
    const std::uint64_t far = (std::uint64_t{5} << 30) + 12;
    {
        rtl::TPositionalFile file(path, rtl::TPositionalFile::CreateReadWrite);
        file.WriteAt(far, "beyond", 6);
        EXPECT_EQ(file.Status().Size, far + 6);
    }
    rtl::TPositionalFile file(path, rtl::TPositionalFile::OpenRead);
    char bytes[8] = {};
    // The read starts two bytes before the text, in the unwritten gap, and ends exactly at the end
    // of the file: 2 + 6 = 8 bytes.
    EXPECT_EQ(file.ReadAt(far - 2, bytes, 8), 8u);
    EXPECT_EQ(std::string(bytes + 2, 6), "beyond");
    EXPECT_EQ(rtl::FileStatus(path).Size, far + 6);
    rtl::RemoveFile(path);
}

TEST(PositionalFile, FifoIsRefusedWithoutWaitingForAWriter) {
    const std::string path = TempPath("-fifo");
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    EXPECT_FALSE(rtl::FileStatus(path).IsRegular);
    try {
        // A plain blocking open would wait here for a writer that never comes, hanging the test
        // instead of failing it.
        rtl::TPositionalFile fifo(path, rtl::TPositionalFile::OpenRead);
        FAIL() << "opened a FIFO";
    } catch (const rtl::EFOpenError& error) {
        EXPECT_EQ(error.Code(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    }
    rtl::RemoveFile(path);
}
#endif

} // namespace

TEST(ProcessorCount, CgroupQuotasInProcessors) {
    const struct {
        const char* CpuMax;
        unsigned Processors;
    } v2[] = {
        {"max 100000\n", 0}, {"200000 100000\n", 2}, {"150000 100000", 2},
        {"50000 100000", 1}, {"100000 100000", 1},   {"", 0},
        {"max", 0},          {"abc 100000", 0},      {"100000 0", 0},
        {"-1 100000", 0},    {"100000 100000 1", 0},
    };
    for (const auto& quota : v2) {
        EXPECT_EQ(rtl::ProcessorsOfCpuMax(quota.CpuMax), quota.Processors) << quota.CpuMax;
    }
    EXPECT_EQ(rtl::ProcessorsOfCfsQuota("-1\n", "100000\n"), 0u);
    EXPECT_EQ(rtl::ProcessorsOfCfsQuota("300000\n", "100000\n"), 3u);
    EXPECT_EQ(rtl::ProcessorsOfCfsQuota("250000", "100000"), 3u);
    EXPECT_EQ(rtl::ProcessorsOfCfsQuota("", ""), 0u);
}

// Run as it stands, the count is what the process may use, which no more
// than the system has; run under taskset (tests/platform/CMakeLists.txt),
// DAQ_EXPECTED_PROCESSORS tells the processors it was given.
TEST(ProcessorCount, TheProcessorsTheProcessMayUse) {
    const unsigned count = rtl::ProcessorCount();
    EXPECT_GE(count, 1u);
    const unsigned system = std::thread::hardware_concurrency();
    if (system != 0) {
        EXPECT_LE(count, system);
    }
    if (const char* expected = std::getenv("DAQ_EXPECTED_PROCESSORS")) {
        EXPECT_EQ(count, static_cast<unsigned>(std::stoul(expected)));
    }
}
