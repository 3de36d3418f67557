#include "platform/kernel.h"
#include "run_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>
#ifndef _WIN32
#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace {

TEST(Events, ManualResetStaysSignalledUntilReset) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    SetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    // The signal must survive the wait just before this one. If that wait had consumed it, this
    // one would hang instead of failing.
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    ResetEvent(event);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

// The event is created already signalled, so the first wait takes that signal and the second finds
// none.
TEST(Events, AutoResetReleasesOneWaitThenResets) {
    HANDLE event = CreateEventW(nullptr, FALSE, TRUE, nullptr);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);
    CloseHandle(event);
}

TEST(Events, InfiniteWaitEndsWhenAnotherThreadSets) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    ScopedThread setter([event] {
        Sleep(20);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
    setter.Join();
    CloseHandle(event);
}

TEST(Events, TimedWaitEndsBySetOrAfterItsTime) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    const std::uint64_t before = GetTickCount64();
    EXPECT_EQ(WaitForSingleObject(event, 30), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount64() - before, 29u);
    ScopedThread setter([event] {
        Sleep(20);
        SetEvent(event);
    });
    EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
    setter.Join();
    CloseHandle(event);
}

// Threads that each wait once on the event and count themselves through;
// joined when the list is destroyed.
std::vector<std::unique_ptr<ScopedThread>> StartWaiters(HANDLE event, int count,
                                                        std::atomic<int>& through) {
    std::vector<std::unique_ptr<ScopedThread>> waiters;
    for (int n = 0; n < count; ++n) {
        waiters.push_back(std::make_unique<ScopedThread>([event, &through] {
            EXPECT_EQ(WaitForSingleObject(event, 60000), WAIT_OBJECT_0);
            through.fetch_add(1);
        }));
    }
    return waiters;
}

// One set of an auto-reset event lets exactly one of several waiters
// through; a manual-reset one lets them all through.
TEST(Events, AutoResetSetReleasesOneOfManyWaiters) {
    constexpr int Waiters = 4;
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> released{0};
    std::vector<std::unique_ptr<ScopedThread>> waiters = StartWaiters(event, Waiters, released);
    for (int n = 1; n <= Waiters; ++n) {
        SetEvent(event);
        for (int tries = 0; released.load() < n && tries < 5000; ++tries) {
            Sleep(1);
        }
        Sleep(20); // room for a second waiter to pass wrongly
        ASSERT_EQ(released.load(), n);
    }
    waiters.clear();
    CloseHandle(event);

    HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<int> through{0};
    {
        const auto all = StartWaiters(manual, Waiters, through);
        SetEvent(manual);
    }
    EXPECT_EQ(through.load(), Waiters);
    CloseHandle(manual);
}

// Two threads hand a turn back and forth through two auto-reset events: a
// lost wake-up shows as a wait that runs out.
TEST(Events, PingPongLosesNoSignal) {
    constexpr int Rounds = 5000;
    HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    int lost = 0;
    ScopedThread other([&] {
        for (int n = 0; n < Rounds; ++n) {
            if (WaitForSingleObject(ping, 10000) != WAIT_OBJECT_0) {
                return;
            }
            SetEvent(pong);
        }
    });
    for (int n = 0; n < Rounds && lost == 0; ++n) {
        SetEvent(ping);
        if (WaitForSingleObject(pong, 10000) != WAIT_OBJECT_0) {
            lost = n + 1;
        }
    }
    other.Join();
    EXPECT_EQ(lost, 0) << "round " << lost;
    CloseHandle(pong);
    CloseHandle(ping);
}

#ifdef _WIN32
// The system's objects may have names: a second creation opens the first.
TEST(Events, NamedObjectsAreTheSystems) {
    HANDLE first = CreateEventW(nullptr, TRUE, FALSE, L"DaqKernelTestEvent");
    ASSERT_NE(first, nullptr);
    HANDLE second = CreateEventW(nullptr, TRUE, FALSE, L"DaqKernelTestEvent");
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    CloseHandle(second);
    CloseHandle(first);
}
#else
TEST(Events, NamedObjectsAreRefused) {
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"name"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}
#endif

TEST(Waits, BadHandleFails) {
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_FALSE(CloseHandle(nullptr));
}

// A handle that was closed, or never was one, is refused without the memory
// it points at being read, even memory that holds what an object holds.
TEST(Handles, ClosedAndMadeUpHandlesAreRefused) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    std::vector<std::uint32_t> lookalike(64, 0x4B4F424Au);
    for (HANDLE handle : {event, static_cast<HANDLE>(lookalike.data())}) {
        // Cleared for each handle, since the previous round leaves ERROR_INVALID_HANDLE behind and
        // would hide a call that sets nothing.
        SetLastError(0);
        EXPECT_FALSE(CloseHandle(handle));
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE(SetEvent(handle));
        EXPECT_EQ(WaitForSingleObject(handle, 0), WAIT_FAILED);
        EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    }
}

// The count goes from 2 to 0 by two waits, so the third times out. Releasing 3 reports the
// previous count 0 and fills the semaphore to its maximum of 3.
TEST(Semaphores, CountsAndMaximum) {
    HANDLE semaphore = CreateSemaphoreW(nullptr, 2, 3, nullptr);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);

    // Starts at a value no count can have, so the 0 expected below must have been written by the
    // call.
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 3, &previous));
    EXPECT_EQ(previous, 0);
    // A release past the maximum fails and changes nothing.
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, &previous));
    EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
    // Draining with zero timeouts measures the count: 3 successful waits show that the refused
    // release added nothing.
    int taken = 0;
    while (WaitForSingleObject(semaphore, 0) == WAIT_OBJECT_0) {
        ++taken;
    }
    EXPECT_EQ(taken, 3);
    CloseHandle(semaphore);
}

// Refused in turn: an initial count above the maximum, a negative initial count, and a maximum of
// zero.
TEST(Semaphores, InvalidCountsAreRefused) {
    EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphoreW(nullptr, -1, 1, nullptr), nullptr);
    EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 0, nullptr), nullptr);
}

TEST(Mutexes, OwnerMayReenterOthersWait) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    EXPECT_EQ(WaitForSingleObject(mutex, INFINITE), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0); // reentered

    // Zero equals WAIT_OBJECT_0, so the WAIT_TIMEOUT expected below can only come from the other
    // thread's wait.
    DWORD otherResult = 0;
    ScopedThread other([&] { otherResult = WaitForSingleObject(mutex, 0); });
    other.Join();
    EXPECT_EQ(otherResult, WAIT_TIMEOUT);

    // Starts as TRUE so that only a refused release can turn it to FALSE.
    BOOL foreignRelease = TRUE;
    ScopedThread foreign([&] { foreignRelease = ReleaseMutex(mutex); });
    foreign.Join();
    EXPECT_FALSE(foreignRelease);

    // Every successful wait by the owner needs its own release. Two waits were made, so two
    // releases succeed and the third finds a mutex this thread no longer owns.
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);

    // A zero timeout succeeds only if the mutex is really free. The release has to happen in this
    // same thread, as ownership belongs to the thread that waited.
    ScopedThread after([&] {
        otherResult = WaitForSingleObject(mutex, 0);
        ReleaseMutex(mutex);
    });
    after.Join();
    EXPECT_EQ(otherResult, WAIT_OBJECT_0);
    CloseHandle(mutex);
}

TEST(LastError, IsPerThread) {
    SetLastError(42);
    // Starts at 1 because a new thread is expected to see 0, neither this value nor the 42 set by
    // its creator.
    DWORD seenThere = 1;
    ScopedThread other([&] {
        seenThere = GetLastError();
        SetLastError(7);
    });
    other.Join();
    EXPECT_EQ(seenThere, 0u);
    EXPECT_EQ(GetLastError(), 42u);
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
    std::atomic<bool> ran{false};
    // The lambda captures nothing, so it converts to a plain function pointer, and the flag
    // travels through the void* parameter instead.
    LPTHREAD_START_ROUTINE routine = [](void* flag) WINAPI -> DWORD {
        static_cast<std::atomic<bool>*>(flag)->store(true);
        return 77;
    };
    HANDLE thread = CreateThread(nullptr, 0, routine, &ran, CREATE_SUSPENDED, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    EXPECT_FALSE(ran.load());
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, STILL_ACTIVE);
    ResumeThread(thread);
    // The routine writes to a local of this test, so the thread must have ended before the test
    // returns.
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ran.load());
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 77u);
    CloseHandle(thread);
}

#ifndef _WIN32
// Takes CAP_SYS_NICE from the calling thread alone (capabilities are per
// thread), as an ordinary user runs without it.
void DropNiceCapability() {
    // Process id 0 means the calling thread. Version 3 of the interface spreads the capability
    // bits over two 32-bit words, hence the array of two.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2]{};
    if (syscall(SYS_capget, &header, data) != 0) {
        return;
    }
    // CAP_SYS_NICE is number 23, so the macros pick word 0 and bit 23. Only the effective set
    // changes, which is the one the kernel checks.
    data[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
    syscall(SYS_capset, &header, data);
}
#endif

// Both outcomes of the raise are accepted, but a refusal must give ERROR_ACCESS_DENIED. The
// changes are made in a separate thread so that the test runner's own priority stays as it was.
TEST(Threads, PriorityIsRaisedAndLoweredWhereAllowed) {
    ScopedThread worker([] {
        if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
            EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        }
        EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
        EXPECT_EQ(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_NORMAL);
    });
}

TEST(Threads, TimeCriticalThatIsNotGrantedIsReportedAsRefused) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows grants time-critical priority to every process's threads";
#else
    rlimit realtime{};
    getrlimit(RLIMIT_RTPRIO, &realtime);
    // A nonzero soft limit lets even an unprivileged thread take a real-time priority, so the
    // refusal could not be provoked.
    if (realtime.rlim_cur != 0) {
        GTEST_SKIP() << "this user may take a real-time priority";
    }
    const int startNiceness = getpriority(PRIO_PROCESS, 0);
    ScopedThread worker([startNiceness] {
        // Must come before the request: with the capability, as when run by root, the priority
        // would be granted.
        DropNiceCapability();
        SetLastError(0);
        EXPECT_FALSE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL));
        EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
        // After a refusal the value read back must not claim the priority that was not given.
        EXPECT_NE(GetThreadPriority(GetCurrentThread()), THREAD_PRIORITY_TIME_CRITICAL);
        // Back to normal needs no privilege, unless the suite itself was
        // started at a lower priority (nice): normal is then higher than it.
        if (startNiceness <= 0) {
            EXPECT_TRUE(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_NORMAL));
        }
    });
#endif
}

TEST(Threads, ThreadNamesShowInTheSystemsThreadList) {
#ifdef _WIN32
    ScopedThread worker([] {
        // The system keeps the whole name. (Wine's success code carries the
        // NT facility bit: test for success, not for S_OK.)
        EXPECT_TRUE(
            SUCCEEDED(SetThreadDescription(GetCurrentThread(), L"A rather long thread name")));
        PWSTR name = nullptr;
        ASSERT_TRUE(SUCCEEDED(GetThreadDescription(GetCurrentThread(), &name)));
        EXPECT_STREQ(name, L"A rather long thread name");
        // GetThreadDescription allocates the string, and the caller has to free it with LocalFree.
        LocalFree(name);
    });
#else
    ScopedThread worker([] {
        EXPECT_EQ(SetThreadDescription(GetCurrentThread(), L"Log writer"), S_OK);
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "Log writer");
        // The system keeps 15 characters.
        EXPECT_EQ(SetThreadDescription(GetCurrentThread(), L"A rather long thread name"), S_OK);
        // An overlong name is cut and still reported as S_OK. Fifteen characters and the
        // terminator fill the 16 bytes Linux has for a name.
        pthread_getname_np(pthread_self(), name, sizeof name);
        EXPECT_STREQ(name, "A rather long t");
    });
#endif
}

// Each case takes one record through its whole life: marked pending, polled without waiting,
// completed from another thread, then waited for.
TEST(Overlapped, WaitReturnsSuccessFailureAndCodes) {
    struct Case {
        ULONG_PTR status;
        BOOL result;
        DWORD lastError;
    };
    // An error code wrapped by StatusFromError must come back unchanged as the last error, so 757
    // goes in and 757 is read. STATUS_FAILED_WITHOUT_CODE is a failure whose last error is 0.
    const Case cases[] = {
        {0, TRUE, 0},
        {StatusFromError(ERROR_OPERATION_ABORTED), FALSE, ERROR_OPERATION_ABORTED},
        {StatusFromError(18), FALSE, 18},
        {StatusFromError(757), FALSE, 757},
        {STATUS_FAILED_WITHOUT_CODE, FALSE, 0},
    };
    for (const Case& c : cases) {
        OVERLAPPED overlapped{};
        overlapped.hEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        // A zeroed record holds status 0, which is the success status, so without this mark the
        // poll below would not find it incomplete.
        MarkOverlappedPending(&overlapped);
        DWORD bytes = 0;
        EXPECT_FALSE(GetOverlappedResult(nullptr, &overlapped, &bytes, FALSE));
        EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

        ScopedThread driver([&] {
            Sleep(5);
            CompleteOverlapped(&overlapped, c.status, 4096, nullptr);
        });
        // No case expects 12345, so the 0 of the failure without a code must be set by the call
        // itself.
        SetLastError(12345);
        EXPECT_EQ(GetOverlappedResult(nullptr, &overlapped, &bytes, TRUE), c.result);
        // The byte count is delivered for failed transfers too.
        EXPECT_EQ(bytes, 4096u);
        if (!c.result) {
            EXPECT_EQ(GetLastError(), c.lastError) << "status " << c.status;
        }
        // The driver may still be inside CompleteOverlapped when the wait ends, so it is joined
        // before the event is closed and the record goes out of scope.
        driver.Join();
        CloseHandle(overlapped.hEvent);
    }
}

// The zeroed record has a null hEvent, so completion signals the device handle passed to it, and
// the wait must be on that same handle.
TEST(Overlapped, WaitsOnTheDeviceWhenTheRecordHasNoEvent) {
    HANDLE device = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    MarkOverlappedPending(&overlapped);
    ScopedThread driver([&] {
        Sleep(5);
        CompleteOverlapped(&overlapped, 0, 8, device);
    });
    DWORD bytes = 0;
    EXPECT_TRUE(GetOverlappedResult(device, &overlapped, &bytes, TRUE));
    EXPECT_EQ(bytes, 8u);
    driver.Join();
    CloseHandle(device);
}

TEST(LocalHeap, BlocksAreZeroFilled) {
    auto* block = static_cast<unsigned char*>(LocalAlloc(LMEM_ZEROINIT, 30720));
    ASSERT_NE(block, nullptr);
    std::vector<unsigned char> zeros(30720, 0);
    EXPECT_EQ(std::memcmp(block, zeros.data(), zeros.size()), 0);
    // LocalFree returns null on success and hands the block back on failure.
    EXPECT_EQ(LocalFree(block), nullptr);
}

TEST(Time, LocalTimeIsPlausible) {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    EXPECT_GE(now.wYear, 2024);
    EXPECT_GE(now.wMonth, 1);
    EXPECT_LE(now.wMonth, 12);
    EXPECT_LE(now.wSecond, 59);
}

// Producer/consumer over a mutex-guarded list counted by a semaphore: every
// item arrives once and in order. Run under the thread sanitizer as well.
TEST(Stress, ProducerConsumerKeepsOrder) {
    constexpr int Items = 20000;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    // The maximum is far above the 20000 items, so a producer that runs well ahead of the consumer
    // is never refused a release.
    HANDLE semaphore = CreateSemaphoreW(nullptr, 0, 0x0FFFFFFF, nullptr);
    std::vector<int> queue;
    std::size_t head = 0;
    std::vector<int> received;

    ScopedThread consumer([&] {
        for (int n = 0; n < Items; ++n) {
            // The semaphore comes before the mutex. Waiting for an item while holding the mutex
            // would keep the producer from ever adding one.
            WaitForSingleObject(semaphore, INFINITE);
            WaitForSingleObject(mutex, INFINITE);
            // Items are not erased, only head moves on. The mutex is needed even for this read,
            // because a push_back may move the vector's storage.
            received.push_back(queue[head++]);
            ReleaseMutex(mutex);
        }
    });
    ScopedThread producer([&] {
        for (int n = 0; n < Items; ++n) {
            WaitForSingleObject(mutex, INFINITE);
            queue.push_back(n);
            ReleaseMutex(mutex);
            // Released only after the push, so each count taken by the consumer stands for an item
            // already in the queue and head stays below its size.
            ReleaseSemaphore(semaphore, 1, nullptr);
        }
    });
    producer.Join();
    consumer.Join();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(Items));
    for (int n = 0; n < Items; ++n) {
        ASSERT_EQ(received[static_cast<std::size_t>(n)], n);
    }
    CloseHandle(semaphore);
    CloseHandle(mutex);
}

} // namespace

namespace {

TEST(CriticalSections, ConditionWaitsEndBySignalOrTimeOut) {
    CRITICAL_SECTION section;
    CONDITION_VARIABLE condition;
    InitializeCriticalSection(&section);
    InitializeConditionVariable(&condition);
    bool ready = false;

    EnterCriticalSection(&section);
    EXPECT_FALSE(SleepConditionVariableCS(&condition, &section, 1));
    EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
    LeaveCriticalSection(&section);

    ScopedThread signaller([&] {
        EnterCriticalSection(&section);
        ready = true;
        LeaveCriticalSection(&section);
        WakeAllConditionVariable(&condition);
    });
    EnterCriticalSection(&section);
    while (!ready) {
        SleepConditionVariableCS(&condition, &section, INFINITE);
    }
    LeaveCriticalSection(&section);
    signaller.Join();
    DeleteConditionVariable(&condition);
    DeleteCriticalSection(&section);
}

#ifndef _WIN32
// The kernel's priority of the calling thread (the stat file's 18th field:
// 0..39 for normal threads, negative for real-time ones and for a thread
// that runs at a real-time waiter's priority).
long KernelPriorityOfThisThread() {
    std::ifstream stat("/proc/thread-self/stat");
    std::string line;
    std::getline(stat, line);
    const std::size_t afterName = line.rfind(')');
    if (afterName == std::string::npos) {
        return 0;
    }
    std::istringstream fields(line.substr(afterName + 2));
    std::string field;
    for (int n = 3; n <= 18 && fields >> field; ++n) {
    }
    return std::strtol(field.c_str(), nullptr, 10);
}

bool SystemHasPriorityInheritance() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    pthread_mutex_t probe;
    const bool made = pthread_mutex_init(&probe, &attributes) == 0;
    if (made) {
        pthread_mutex_destroy(&probe);
    }
    pthread_mutexattr_destroy(&attributes);
    return made;
}
#endif

// A thread of normal priority that holds a critical section runs at the
// priority of a time-critical thread waiting for it, so that other normal
// threads cannot keep the time-critical one waiting.
TEST(CriticalSections, HolderInheritsTheWaitersPriority) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows boosts a waiting lock's holder its own way";
#else
    if (!SystemHasPriorityInheritance()) {
        GTEST_SKIP() << "this system has no priority-inheriting mutexes";
    }
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::atomic<bool> waiterIsRealTime{false};
    std::atomic<bool> waiterDone{false};
    long ownPriority = 0;
    long boosted = 0;
    ScopedThread holder([&] {
        EnterCriticalSection(&section);
        ownPriority = KernelPriorityOfThisThread();
        SetEvent(held);
        boosted = ownPriority;
        for (int tries = 0; tries < 2000 && boosted >= 0 && !waiterDone.load(); ++tries) {
            Sleep(1);
            boosted = KernelPriorityOfThisThread();
        }
        LeaveCriticalSection(&section);
    });
    ScopedThread waiter([&] {
        WaitForSingleObject(held, INFINITE);
        if (!SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL)) {
            waiterDone = true;
            return;
        }
        waiterIsRealTime = true;
        EnterCriticalSection(&section);
        LeaveCriticalSection(&section);
        waiterDone = true;
    });
    waiter.Join();
    holder.Join();
    CloseHandle(held);
    DeleteCriticalSection(&section);
    if (!waiterIsRealTime) {
        GTEST_SKIP() << "this user may not take a real-time priority";
    }
    EXPECT_GE(ownPriority, 0);
    EXPECT_LT(boosted, 0) << "the holder kept its own priority while a real-time thread waited";
#endif
}

TEST(Clock, MonotonicCounterAdvances) {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&before);
    Sleep(2);
    QueryPerformanceCounter(&after);
    // The frequency is in counts per second, so a thousandth of it is one millisecond: at 10000000
    // that is 10000 counts. Asking for 1 ms after a sleep of 2 leaves room for a sleep that ends
    // slightly early.
    EXPECT_GE(after.QuadPart - before.QuadPart, frequency.QuadPart / 1000);
}

} // namespace
