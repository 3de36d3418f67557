#include "run/LogMessages.h"
#include "run/LogThread.h"

#include "MessageRecorder.h"
#include "WorkFolder.h"
#include "formats/LogFormats.h"

#include "FileSharing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#endif

namespace {

constexpr std::uint32_t BufferBytes = 2048;

// A DMA buffer whose bytes all hold one value.
TDMABuffer FilledBuffer(unsigned char value) {
    TDMABuffer buffer = NewDMABuffer(BufferBytes);
    std::memset(buffer.get(), value, BufferBytes);
    return buffer;
}

TLogSettings LogSettings(std::uint8_t format) {
    return TLogSettings{format, BufferBytes, 1};
}

// Puts a buffer that the queue must take.
void Put(TLogThread& writer, TDMABuffer buffer) {
    ASSERT_TRUE(writer.PutItem(buffer));
}

class LogThreadTest : public ::testing::Test {
protected:
    // A writer that counts into the test's counters (fresh ones each time)
    // and gives used buffers to the pool, if there is one.
    TThreadPtr<TLogThread> NewWriter(std::uint8_t format, const std::string& suffix = "1 Hz @ 1",
                                     TBufferPool* pool = nullptr) {
        allCounters.push_back(std::make_unique<TRunCounters>());
        counters = allCounters.back().get();
        TThreadPtr<TLogThread> writer(new TLogThread(LogSettings(format), counters, pool));
        writer->hDepthWnd = window.Handle();
        writer->hStatusWnd = window.Handle();
        writer->RunNumber = 3;
        writer->OpenFN(suffix);
        return writer;
    }

    WorkFolder folder;
    TMessageRecorder window;
    // Each writer's, kept as long as the test: the last writer's is counters.
    std::vector<std::unique_ptr<TRunCounters>> allCounters;
    TRunCounters* counters = nullptr;
};

TEST_F(LogThreadTest, DestroyWritesEveryQueuedBufferInPutOrderThenCloses) {
    auto writer = NewWriter(lfRaw);
    const std::string name = writer->FileName();
    EXPECT_NE(name.find(" 1 Hz @ 1 Raw.bin"), std::string::npos);
    for (unsigned char n = 1; n <= 5; ++n) {
        Put(*writer, FilledBuffer(n)); // queued before the writer runs
    }
    EXPECT_EQ(counters->Backlog.load(), 5);
    EXPECT_EQ(counters->TakeBacklogPeak(), 5);
    writer->Start();
    writer.reset();

    const std::string content = WorkFolder::Read(name);
    ASSERT_EQ(content.size(), 5u * BufferBytes);
    for (std::size_t n = 0; n < 5; ++n) {
        EXPECT_EQ(content[n * BufferBytes], static_cast<char>(n + 1));
        EXPECT_EQ(content[n * BufferBytes + BufferBytes - 1], static_cast<char>(n + 1));
    }
    EXPECT_EQ(counters->Backlog.load(), 0);
    EXPECT_EQ(counters->BuffersQueued.load(), 5u);
    EXPECT_EQ(counters->BuffersWritten.load(), 5u);
    EXPECT_EQ(counters->BytesWritten.load(), 5u * BufferBytes);
    // Nothing is posted for a buffer put or taken.
    window.Drain();
    EXPECT_TRUE(window.entries.empty());
}

TEST_F(LogThreadTest, DestroyWithNothingQueuedLeavesOnlyTheHeader) {
    {
        auto writer = NewWriter(lfRaw);
        writer->Start();
    }
    {
        auto writer = NewWriter(lfAllCSV, "2 Hz @ 1");
        writer->Start();
    }
    window.Drain();
    EXPECT_TRUE(window.entries.empty());
    const QStringList files = folder.Files();
    ASSERT_EQ(files.size(), 2);
    for (const QString& file : files) {
        const std::string content = WorkFolder::Read(file.toStdString());
        if (file.endsWith("Raw.bin")) {
            EXPECT_EQ(content, "");
        } else {
            EXPECT_EQ(content, LogHeaderLine(lfAllCSV));
        }
    }
}

TEST_F(LogThreadTest, NeverStartedWriterIsDestroyedAndFreesItsQueue) {
    auto writer = NewWriter(lfRaw);
    Put(*writer, FilledBuffer(1));
    writer.reset(); // never started: the body does not run; the buffer is freed
    EXPECT_EQ(counters->BuffersWritten.load(), 0u);
}

TEST_F(LogThreadTest, NoneFormatMakesNoFileButTakesAndCountsBuffers) {
    auto writer = NewWriter(lfNone);
    EXPECT_EQ(writer->FileName(), "");
    Put(*writer, FilledBuffer(1));
    Put(*writer, FilledBuffer(2));
    writer->Start();
    writer.reset();
    EXPECT_TRUE(folder.Files().empty());
    EXPECT_EQ(counters->BuffersQueued.load(), 2u);
    EXPECT_EQ(counters->Backlog.load(), 0);
    EXPECT_EQ(counters->BuffersWritten.load(), 0u); // nothing reached a disk
}

TEST_F(LogThreadTest, InvalidFormatReportsAndStopsWritingAndFreesWhatIsLeft) {
    auto writer = NewWriter(5);
    const std::string name = writer->FileName();
    EXPECT_EQ(name.substr(name.size() - 9), " 1 Hz @ 1"); // no ending
    Put(*writer, FilledBuffer(1));
    Put(*writer, FilledBuffer(2));
    Put(*writer, FilledBuffer(3));
    writer->Start();
    writer->WaitFor();
    writer.reset();
    window.Drain();
    EXPECT_EQ(window.Texts(), std::vector<std::string>{"Invalid log format #5."});
    EXPECT_EQ(window.Count(WM_LOGFAILED), 1u);
    EXPECT_EQ(WorkFolder::Read(name), "");
}

// Runs in the same second with the same suffix and format: a log is never
// replaced, the next takes the next free name.
TEST_F(LogThreadTest, ExistingLogIsKeptAndTheNextRunTakesTheNextFreeName) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::vector<TThreadPtr<TLogThread>> writers;
        std::vector<std::string> names;
        for (unsigned char n = 1; n <= 3; ++n) {
            writers.push_back(NewWriter(lfRaw));
            names.push_back(writers.back()->FileName());
            Put(*writers.back(), FilledBuffer(n));
            writers.back()->Start();
        }
        writers.clear();
        const std::string stamp = names[0].substr(0, 15); // "20261216_030502"
        if (names[2].substr(0, 15) != stamp) {
            // The second changed in between: try again in an empty folder, or
            // this attempt's logs would take the next attempt's first names.
            for (const std::string& name : names) {
                ASSERT_EQ(std::remove(name.c_str()), 0) << name;
            }
            continue;
        }
        EXPECT_EQ(names, (std::vector<std::string>{stamp + " 1 Hz @ 1 Raw.bin",
                                                   stamp + "-2 1 Hz @ 1 Raw.bin",
                                                   stamp + "-3 1 Hz @ 1 Raw.bin"}));
        for (std::size_t n = 0; n < names.size(); ++n) {
            EXPECT_EQ(WorkFolder::Read(names[n]),
                      std::string(BufferBytes, static_cast<char>(n + 1)));
        }
        return;
    }
    FAIL() << "could not open three logs within one second";
}

TEST(LogFileName, CounterFollowsTheTimeStamp) {
    SYSTEMTIME time{};
    time.wYear = 2026;
    time.wMonth = 12;
    time.wDay = 16;
    time.wHour = 3;
    time.wMinute = 5;
    time.wSecond = 2;
    const struct {
        unsigned number;
        std::uint8_t format;
        const char* name;
    } cases[] = {
        {1, lfRaw, "20261216_030502 62500 Hz @ 1 Raw.bin"},
        {2, lfRaw, "20261216_030502-2 62500 Hz @ 1 Raw.bin"},
        {10, lfAllCSV, "20261216_030502-10 62500 Hz @ 1 All.csv"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LogFileName(time, "62500 Hz @ 1", c.format, c.number), c.name);
    }
}

#ifdef _WIN32
TEST_F(LogThreadTest, OpenLogCanBeReadButNotWrittenByOtherPrograms) {
    auto writer = NewWriter(lfRaw);
    const std::string name = writer->FileName();
    EXPECT_TRUE(OtherCanOpen(name, GENERIC_READ));
    EXPECT_FALSE(OtherCanOpen(name, GENERIC_WRITE));
    writer->Start();
    writer.reset();
    EXPECT_TRUE(OtherCanOpen(name, GENERIC_WRITE)); // closed: free again
}
#else
TEST_F(LogThreadTest, OpenLogCanBeReadButNotWrittenByCooperatingPrograms) {
    auto writer = NewWriter(lfRaw);
    const int other = ::open(writer->FileName().c_str(), O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(::flock(other, LOCK_SH | LOCK_NB), 0);
    ::flock(other, LOCK_UN);
    EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);
    writer->Start();
    writer.reset();
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0); // closed: free again
    ::close(other);
}
#endif

TEST_F(LogThreadTest, LogThatCannotBeCreatedRaisesWithTheNameAndReason) {
    TThreadPtr<TLogThread> writer(new TLogThread(LogSettings(lfRaw)));
    try {
        writer->OpenFN("x/does-not-exist/suffix");
        FAIL() << "a log was created in a missing folder";
    } catch (const rtl::EFCreateError& error) {
        EXPECT_NE(std::string(error.what()).find("x/does-not-exist/suffix Raw.bin"),
                  std::string::npos);
#ifdef _WIN32
        const std::string reason = rtl::SysErrorMessage(ERROR_PATH_NOT_FOUND);
#else
        const std::string reason = "No such file or directory";
#endif
        EXPECT_NE(std::string(error.what()).find(reason), std::string::npos) << error.what();
    }
}

// A file-size limit makes a write fail part-way, as a full disk would. The
// failure is reported, later buffers are released, and the file is cut back
// to the end of the last whole block: every whole buffer in the raw format,
// and whole lines of whole buffers in a text format.
TEST_F(LogThreadTest, FailingWriteIsReportedAndTheFileEndsOnABlockBoundary) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no file-size limit to make a write fail part-way";
#else
    for (const std::uint8_t format : {lfRaw, lfAllCSV}) {
        SCOPED_TRACE(static_cast<int>(format));
        window.entries.clear();
        auto writer = NewWriter(format, format == lfRaw ? "1 Hz @ 1" : "2 Hz @ 1");
        const std::string name = writer->FileName();
        // The bytes of the header and the first block, as written unlimited.
        std::string firstBlock;
        {
            TLogConverter converter(format, 1, '.');
            const TDMABuffer buffer = FilledBuffer(1);
            if (format == lfRaw) {
                firstBlock.assign(static_cast<const char*>(buffer.get()), BufferBytes);
            } else {
                firstBlock = LogHeaderLine(format);
                converter.ConvertBuffer(buffer.get(), BufferBytes, firstBlock);
            }
        }

        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit limited = saved;
        limited.rlim_cur = firstBlock.size() + firstBlock.size() / 2;
        std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        for (unsigned char n = 1; n <= 4; ++n) {
            Put(*writer, FilledBuffer(1));
        }
        writer->Start();
        writer->WaitFor();
        Put(*writer, FilledBuffer(5)); // the writer has ended; this one piles up
        EXPECT_TRUE(writer->FatalException() != nullptr);
        EXPECT_EQ(writer->FailureCode(), static_cast<DWORD>(ERROR_DISK_FULL));
        writer.reset();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, SIG_DFL);

        window.Drain();
        const auto texts = window.Texts();
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_NE(texts[0].find(name), std::string::npos) << texts[0];
        EXPECT_NE(texts[0].find("too large"), std::string::npos) << texts[0];
        // The line, then the failure for the run's owner.
        ASSERT_EQ(window.entries.size(), 2u);
        EXPECT_EQ(window.entries[1].message, WM_LOGFAILED);
        EXPECT_EQ(window.entries[1].wParam, 3u);
        EXPECT_EQ(window.entries[1].lParam, static_cast<LPARAM>(ERROR_DISK_FULL));
        EXPECT_EQ(counters->Backlog.load(), 3); // 4 put, 2 taken, then 1 more put
        // What reached the disk: the first block, whole.
        EXPECT_EQ(counters->BuffersWritten.load(), 1u);
        EXPECT_EQ(counters->BytesWritten.load(), firstBlock.size());
        EXPECT_EQ(WorkFolder::Read(name), firstBlock);
    }
#endif
}

// A writer that runs out of memory says so and ends; nothing is lost silently.
TEST_F(LogThreadTest, OutOfMemoryIsReported) {
    class TNoMemoryLogThread : public TLogThread {
    public:
        TNoMemoryLogThread() : TLogThread(LogSettings(lfAllCSV)) {}

    protected:
        void WriteBlock(const void*, std::size_t) override { throw std::bad_alloc(); }
    };
    TThreadPtr<TLogThread> writer(new TNoMemoryLogThread());
    writer->hDepthWnd = window.Handle();
    writer->hStatusWnd = window.Handle();
    writer->OpenFN("1 Hz @ 1");
    Put(*writer, FilledBuffer(1));
    writer->Start();
    writer.reset();
    window.Drain();
    EXPECT_EQ(window.Texts(),
              std::vector<std::string>{
                  "Logging stopped. Not enough memory to convert a buffer of 2048 bytes."});
}

// The queue holds LogQueueBound buffers at most: the one beyond is refused
// and stays with the caller. The put that brings the backlog to the limit
// tells the receiver once.
TEST_F(LogThreadTest, QueueRefusesBuffersBeyondItsBoundAndTellsOnceAtTheLimit) {
    auto writer = NewWriter(lfNone); // never started: nothing is taken
    for (std::size_t n = 0; n < LogQueueBound; ++n) {
        Put(*writer, NewDMABuffer(BufferBytes));
    }
    TDMABuffer beyond = FilledBuffer(9);
    EXPECT_FALSE(writer->PutItem(beyond));
    ASSERT_NE(beyond, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(beyond.get())[0], 9);
    EXPECT_EQ(counters->Backlog.load(), static_cast<std::int64_t>(LogQueueBound));
    EXPECT_EQ(counters->BuffersQueued.load(), LogQueueBound);
    window.Drain();
    ASSERT_EQ(window.entries.size(), 1u);
    EXPECT_EQ(window.entries[0].message, WM_LOGHALT);
    EXPECT_EQ(window.entries[0].wParam, 3u);
    EXPECT_EQ(window.entries[0].lParam, LogBacklogLimit);
}

// Buffers go round: the writer gives each one back to the pool, zero-filled,
// so the acquisition thread gets a used buffer instead of a new one.
TEST_F(LogThreadTest, UsedBuffersGoBackToThePoolZeroFilled) {
    TBufferPool pool(BufferBytes, 0, 8);
    auto writer = NewWriter(lfRaw, "1 Hz @ 1", &pool);
    const std::string name = writer->FileName();
    for (unsigned char n = 1; n <= 3; ++n) {
        TDMABuffer buffer = pool.Take();
        std::memset(buffer.get(), n, BufferBytes);
        Put(*writer, std::move(buffer));
    }
    EXPECT_EQ(pool.Made(), 3u);
    writer->Start();
    writer.reset();
    EXPECT_EQ(WorkFolder::Read(name).size(), 3u * BufferBytes);
    for (int n = 0; n < 3; ++n) {
        const TDMABuffer buffer = pool.Take();
        const auto* bytes = static_cast<const unsigned char*>(buffer.get());
        EXPECT_EQ(std::count(bytes, bytes + BufferBytes, 0), BufferBytes);
    }
    EXPECT_EQ(pool.Made(), 3u); // none new
}

// The deepest backlog since the last look, and never less than the present.
TEST(RunCounters, BacklogPeakSinceTheLastLook) {
    TRunCounters counters;
    EXPECT_EQ(counters.TakeBacklogPeak(), 0);
    const struct {
        std::int64_t depth; // after the change
        std::int64_t look;  // what a look then shows; -1: no look
    } steps[] = {{1, -1}, {2, -1}, {1, -1}, {0, 2}, {0, 0}, {3, -1}, {2, 3}, {2, 2}};
    for (const auto& step : steps) {
        counters.Backlog = step.depth;
        counters.NoteBacklog(step.depth);
        if (step.look >= 0) {
            EXPECT_EQ(counters.TakeBacklogPeak(), step.look) << step.depth;
        }
    }
}

} // namespace
