// Go when the system refuses what a run needs after DMA has been started:
// the acquisition thread's start, or one of the run's events. The test
// program stands in for the system's thread creation and for the kernel's
// event creation, so that the refusals can be made to happen; Go must stop
// DMA again, give the window back and say why.
#include "MainUnit.h"

#include "SimBoard.h"
#include "WorkFolder.h"

#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPushButton>

#include <atomic>
#include <cerrno>
#include <dlfcn.h>
#include <pthread.h>

namespace {

// Refusals still to come.
std::atomic<int> RefusedThreadStarts{0};
std::atomic<int> EventsBeforeARefusal{-1}; // -1: none refused

} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*routine)(void*), void* argument) {
    if (RefusedThreadStarts.load() > 0) {
        RefusedThreadStarts.fetch_sub(1);
        return EAGAIN;
    }
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    return next(thread, attributes, routine, argument);
}

extern "C" HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState,
                               const wchar_t* name) {
    if (EventsBeforeARefusal.load() == 0) {
        EventsBeforeARefusal.store(-1);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (EventsBeforeARefusal.load() > 0) {
        EventsBeforeARefusal.fetch_sub(1);
    }
    using Create = HANDLE (*)(void*, BOOL, BOOL, const wchar_t*);
    static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "CreateEventW"));
    return next(security, manualReset, initialState, name);
}

namespace {

class RunStartTest : public ::testing::Test {
protected:
    // The board fills transfers only when told: no engine thread of its own.
    RunStartTest() { VoxtrelSim_SetDmaMode(0, VOXTREL_SIM_DMA_STEPPED); }
    ~RunStartTest() override {
        RefusedThreadStarts = 0;
        EventsBeforeARefusal = -1;
    }
    bool DmaStarted() const {
        VoxtrelSimStats stats{};
        VoxtrelSim_GetStats(0, &stats);
        return stats.DmaStarted != 0;
    }
    QString LastLine() const { return form.LogMemo->toPlainText().split('\n').last(); }

    SimBoardScope board;
    WorkFolder folder;
    TMainForm form;
};

TEST_F(RunStartTest, RefusedThreadStartEndsGoAndStopsDma) {
    RefusedThreadStarts = 1;
    form.GoButton->click();
    EXPECT_TRUE(form.GoButton->isEnabled());
    EXPECT_FALSE(form.StopButton->isEnabled());
    EXPECT_FALSE(DmaStarted());
    EXPECT_EQ(LastLine(), "Worker thread could not be started: Thread start error: 8");
    EXPECT_TRUE(folder.Files().empty());

    form.GoButton->click(); // the system lets it run now
    EXPECT_TRUE(form.StopButton->isEnabled());
    form.StopButton->click();
    EXPECT_EQ(LastLine(), "Done.");
}

TEST_F(RunStartTest, RefusedEventEndsGoAndStopsDma) {
    // The run's done event (the first), and a transfer's (the third).
    const struct {
        int before;
        const char* line;
    } cases[] = {
        {0, "Worker thread could not be started: no event for the worker thread's end: "},
        {2, "Worker thread could not be started: no event for a DMA transfer: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EventsBeforeARefusal = c.before;
        form.GoButton->click();
        EXPECT_TRUE(form.GoButton->isEnabled());
        EXPECT_FALSE(form.StopButton->isEnabled());
        EXPECT_FALSE(DmaStarted());
        EXPECT_TRUE(LastLine().startsWith(c.line)) << LastLine().toStdString();
        EXPECT_TRUE(folder.Files().empty());
    }
}

} // namespace
