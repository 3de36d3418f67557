#include "platform/stopsignals.h"

#include <gtest/gtest.h>

#include <QTest>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using TRequest = TStopSignals::TRequest;

// A termination request (SIGTERM; Ctrl+Break on Windows) reaches the owner
// as a call from its event loop, never from the handler itself, and only one
// object at a time catches them.
TEST(StopSignals, ATerminationRequestArrivesFromTheEventLoop) {
    std::vector<TRequest> requests;
    TStopSignals stops([&requests](TRequest request) { requests.push_back(request); });
    EXPECT_THROW(TStopSignals([](TRequest) {}), std::runtime_error);

#ifdef _WIN32
    // Wine sends no console control events to a program on a pipe.
    if (!GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0)) {
        GTEST_SKIP() << "no console to send Ctrl+Break to (error " << GetLastError() << ")";
    }
#else
    ASSERT_EQ(std::raise(SIGTERM), 0);
#endif
    EXPECT_TRUE(requests.empty()) << "called from the handler, not the event loop";
    ASSERT_TRUE(QTest::qWaitFor([&requests] { return !requests.empty(); }, 5000));
    EXPECT_EQ(requests, std::vector<TRequest>{TRequest::Terminate});
}

#ifndef _WIN32
// Work that runs without an event loop learns of a request at once: the
// first one, whatever comes after it. A new object starts with none.
TEST(StopSignals, TheFirstRequestIsKnownAtOnceWithoutTheEventLoop) {
    {
        TStopSignals stops([](TRequest) {});
        EXPECT_EQ(stops.FirstRequest(), std::nullopt);
        ASSERT_EQ(std::raise(SIGINT), 0);
        EXPECT_EQ(stops.FirstRequest(), TRequest::Interrupt);
        ASSERT_EQ(std::raise(SIGTERM), 0);
        EXPECT_EQ(stops.FirstRequest(), TRequest::Interrupt);
    }
    TStopSignals stops([](TRequest) {});
    EXPECT_EQ(stops.FirstRequest(), std::nullopt);
    ASSERT_EQ(std::raise(SIGHUP), 0);
    EXPECT_EQ(stops.FirstRequest(), TRequest::Terminate);
}

// A closed terminal (SIGHUP) asks as SIGTERM does; a write to a pipe that
// has gone fails instead of ending the program, while the object lives.
TEST(StopSignals, HangupIsATerminationAndABrokenPipeIsNoSignal) {
    std::vector<TRequest> requests;
    TStopSignals stops([&requests](TRequest request) { requests.push_back(request); });
    ASSERT_EQ(std::raise(SIGHUP), 0);
    ASSERT_EQ(std::raise(SIGPIPE), 0); // ignored: the program goes on
    ASSERT_TRUE(QTest::qWaitFor([&requests] { return !requests.empty(); }, 5000));
    EXPECT_EQ(requests, std::vector<TRequest>{TRequest::Terminate});
}
#endif

} // namespace
