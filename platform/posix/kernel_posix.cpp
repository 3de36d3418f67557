// Kernel services over POSIX threads.
//
// Every handle points to a reference-counted kernel object. An event, what a
// time-critical thread waits on for each transfer, is one word that waiters
// sleep on in the kernel (a futex): setting it takes no lock, so a waiter is
// never held up by a setter of lower priority that was preempted. The other
// objects have their own lock and condition variable: a wait takes the lock
// and tries to acquire the object (what "acquire" means depends on its kind);
// if it cannot, it sleeps on the condition variable until a signal or the
// time-out.
//
// Critical sections are priority-inheriting mutexes where the system has
// them: a thread of low priority that holds one runs at the priority of the
// highest thread waiting for it until it leaves. Their condition variables
// are wait words (platform/handoff.h): waking one takes no lock either, where
// the C library's condition variable can make a waker wait until sleepers of
// an earlier round have left.
//
// A handle is only ever used once it has been found in the table of live
// objects, and each call holds a reference for as long as it uses the object,
// so a stale or made-up handle is refused (ERROR_INVALID_HANDLE) without its
// memory being read.
#include "platform/kernel.h"

#include "futex_posix.h"
#include "platform/handoff.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <shared_mutex>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace {

thread_local DWORD tlsLastError = 0;

// The system error code of a refused scheduling change.
DWORD ErrorOfSchedulingCall(int error) {
    return error == EPERM || error == EACCES ? ERROR_ACCESS_DENIED : ERROR_INVALID_PARAMETER;
}

enum class Kind { Event, Mutex, Semaphore, Thread };

class KernelObject;

// The objects that handles may name: registered when made, removed when
// their last reference goes. Never destroyed, so that calls made while the
// process exits still find it.
struct HandleTable {
    std::shared_mutex lock;
    std::unordered_set<const KernelObject*> live;
};
HandleTable& Handles() {
    static auto* table = new HandleTable();
    return *table;
}

class KernelObject {
public:
    explicit KernelObject(Kind kind) : kind(kind) {}
    virtual ~KernelObject() = default;
    KernelObject(const KernelObject&) = delete;
    KernelObject& operator=(const KernelObject&) = delete;

    // Called with lock held (an event's, which has its own Wait, without):
    // true when the waiter may go on (and takes the object where taking
    // applies).
    virtual bool TryAcquire() = 0;

    // Waits until the object can be acquired (and acquires it) or the time
    // has run out; false on the time-out.
    virtual bool Wait(DWORD milliseconds) {
        std::unique_lock<std::mutex> guard(lock);
        if (milliseconds == INFINITE) {
            signalled.wait(guard, [this] { return TryAcquire(); });
            return true;
        }
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        return signalled.wait_until(guard, deadline, [this] { return TryAcquire(); });
    }

    void AddRef() { refs.fetch_add(1, std::memory_order_relaxed); }
    // A reference for a handle found in the table; false when the object is
    // already on its way out.
    bool AddRefIfAlive() {
        int count = refs.load(std::memory_order_relaxed);
        while (count > 0) {
            if (refs.compare_exchange_weak(count, count + 1, std::memory_order_acquire)) {
                return true;
            }
        }
        return false;
    }
    void Release() {
        if (refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            {
                HandleTable& table = Handles();
                std::unique_lock<std::shared_mutex> guard(table.lock);
                table.live.erase(this);
            }
            delete this;
        }
    }

    const Kind kind;
    std::mutex lock;
    std::condition_variable signalled;
    // The handle's own reference has been dropped (CloseHandle).
    std::atomic<bool> closed{false};

private:
    std::atomic<int> refs{1};
};

// Makes a new object's handle valid.
template <class T> T* Registered(T* object) {
    HandleTable& table = Handles();
    std::unique_lock<std::shared_mutex> guard(table.lock);
    table.live.insert(object);
    return object;
}

class EventObject final : public KernelObject {
public:
    EventObject(bool manualReset, bool initialState)
        : KernelObject(Kind::Event), manualReset(manualReset), state(initialState ? 1u : 0u) {}
    // A manual-reset event lets every waiter through while set; an
    // auto-reset one lets exactly one through and is clear again.
    // Sequentially consistent, as Set is: a waiter counted before it looks
    // either sees the state Set stored or is seen by Set and woken.
    bool TryAcquire() override {
        if (manualReset) {
            return state.load(std::memory_order_seq_cst) != 0;
        }
        std::uint32_t set = 1;
        return state.compare_exchange_strong(set, 0, std::memory_order_seq_cst);
    }
    bool Wait(DWORD milliseconds) override {
        if (TryAcquire()) {
            return true;
        }
        if (milliseconds == 0) {
            return false;
        }
        const timespec deadline = futex::DeadlineIn(milliseconds == INFINITE ? 0 : milliseconds);
        // Counted before the state is looked at again, so that a Set after
        // that look sees a waiter to wake; the kernel compares the state
        // before the waiter sleeps, so a Set in between is not missed.
        waiters.fetch_add(1, std::memory_order_seq_cst);
        bool acquired = false;
        for (;;) {
            if (TryAcquire()) {
                acquired = true;
                break;
            }
            if (!futex::WaitWhile(state, 0, milliseconds == INFINITE ? nullptr : &deadline)) {
                acquired = TryAcquire(); // set just as the time ran out
                break;
            }
        }
        waiters.fetch_sub(1, std::memory_order_seq_cst);
        return acquired;
    }
    // Signals the event and wakes its waiters (the ones that lose an
    // auto-reset event to another sleep again).
    void Set() {
        state.store(1, std::memory_order_seq_cst);
        if (waiters.load(std::memory_order_seq_cst) != 0) {
            futex::WakeAll(state);
        }
    }
    void Reset() { state.store(0, std::memory_order_release); }

    const bool manualReset;

private:
    std::atomic<std::uint32_t> state;
    std::atomic<std::uint32_t> waiters{0};
};

class MutexObject final : public KernelObject {
public:
    MutexObject() : KernelObject(Kind::Mutex) {}
    bool TryAcquire() override {
        const pthread_t self = pthread_self();
        if (count == 0) {
            owner = self;
            count = 1;
            return true;
        }
        if (pthread_equal(owner, self)) {
            ++count;
            return true;
        }
        return false;
    }
    pthread_t owner{};
    unsigned count = 0;
};

class SemaphoreObject final : public KernelObject {
public:
    SemaphoreObject(LONG initial, LONG maximum)
        : KernelObject(Kind::Semaphore), count(initial), maximum(maximum) {}
    bool TryAcquire() override {
        if (count <= 0) {
            return false;
        }
        --count;
        return true;
    }
    LONG count;
    const LONG maximum;
};

class ThreadObject final : public KernelObject {
public:
    ThreadObject(LPTHREAD_START_ROUTINE start, void* parameter)
        : KernelObject(Kind::Thread), start(start), parameter(parameter) {}
    bool TryAcquire() override { return ended; }
    LPTHREAD_START_ROUTINE start;
    void* parameter;
    bool suspended = true;
    bool ended = false;
    DWORD exitCode = STILL_ACTIVE;
    DWORD id = 0;
};

// Pseudo handle for the calling thread, as GetCurrentThread gives it.
HANDLE const CurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-2));

// A counted reference to a live object, for the length of one call.
class ObjectRef {
public:
    ObjectRef() = default;
    explicit ObjectRef(KernelObject* object) : FObject(object) {}
    ~ObjectRef() {
        if (FObject != nullptr) {
            FObject->Release();
        }
    }
    ObjectRef(ObjectRef&& other) noexcept : FObject(other.FObject) { other.FObject = nullptr; }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ObjectRef& operator=(ObjectRef&&) = delete;

    KernelObject* get() const { return FObject; }
    explicit operator bool() const { return FObject != nullptr; }

private:
    KernelObject* FObject = nullptr;
};

// The object a handle names, if it is a live one of ours.
ObjectRef FromHandle(HANDLE handle) {
    if (handle == nullptr || handle == CurrentThreadPseudoHandle) {
        return ObjectRef();
    }
    auto* object = static_cast<KernelObject*>(handle);
    {
        HandleTable& table = Handles();
        std::shared_lock<std::shared_mutex> guard(table.lock);
        if (table.live.count(object) == 0 || !object->AddRefIfAlive()) {
            return ObjectRef();
        }
    }
    ObjectRef found(object); // released outside the table's lock
    if (object->closed.load(std::memory_order_acquire)) {
        return ObjectRef(); // the handle was closed; a thread may still use the object
    }
    return found;
}

// The same for an object of one kind; sets ERROR_INVALID_HANDLE otherwise.
template <class T> class KindRef {
public:
    KindRef(HANDLE handle, Kind kind) : FRef(FromHandle(handle)) {
        if (!FRef || FRef.get()->kind != kind) {
            SetLastError(ERROR_INVALID_HANDLE);
            FObject = nullptr;
        } else {
            FObject = static_cast<T*>(FRef.get());
        }
    }
    T* operator->() const { return FObject; }
    explicit operator bool() const { return FObject != nullptr; }
    T* get() const { return FObject; }

private:
    ObjectRef FRef;
    T* FObject = nullptr;
};

std::atomic<DWORD> nextThreadId{1};
thread_local DWORD tlsThreadId = 0;

void* ThreadTrampoline(void* arg) {
    auto* thread = static_cast<ThreadObject*>(arg);
    tlsThreadId = thread->id;
    const DWORD code = thread->start(thread->parameter);
    {
        std::lock_guard<std::mutex> guard(thread->lock);
        thread->exitCode = code;
        thread->ended = true;
    }
    thread->signalled.notify_all();
    thread->Release(); // the running thread's own reference
    return nullptr;
}

bool StartThread(ThreadObject* thread) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    thread->AddRef();
    pthread_t id;
    const int rc = pthread_create(&id, &attr, ThreadTrampoline, thread);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        thread->Release();
        return false;
    }
    return true;
}

} // namespace

extern "C" {

DWORD GetLastError() {
    return tlsLastError;
}
void SetLastError(DWORD code) {
    tlsLastError = code;
}

BOOL CloseHandle(HANDLE handle) {
    const ObjectRef object = FromHandle(handle);
    if (!object || object.get()->closed.exchange(true, std::memory_order_acq_rel)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    object.get()->Release(); // the handle's own reference
    return TRUE;
}

HANDLE CreateEventW(void* /*security*/, BOOL manualReset, BOOL initialState, const wchar_t* name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    return Registered(new EventObject(manualReset != FALSE, initialState != FALSE));
}

BOOL SetEvent(HANDLE handle) {
    const KindRef<EventObject> event(handle, Kind::Event);
    if (!event) {
        return FALSE;
    }
    event->Set();
    return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
    const KindRef<EventObject> event(handle, Kind::Event);
    if (!event) {
        return FALSE;
    }
    event->Reset();
    return TRUE;
}

HANDLE CreateMutexW(void* /*security*/, BOOL initialOwner, const wchar_t* name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    auto* mutex = Registered(new MutexObject());
    if (initialOwner) {
        mutex->TryAcquire();
    }
    return mutex;
}

BOOL ReleaseMutex(HANDLE handle) {
    const KindRef<MutexObject> mutex(handle, Kind::Mutex);
    if (!mutex) {
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(mutex->lock);
        if (mutex->count == 0 || !pthread_equal(mutex->owner, pthread_self())) {
            SetLastError(ERROR_NOT_OWNER);
            return FALSE;
        }
        if (--mutex->count > 0) {
            return TRUE;
        }
    }
    mutex->signalled.notify_all();
    return TRUE;
}

HANDLE CreateSemaphoreW(void* /*security*/, LONG initialCount, LONG maximumCount,
                        const wchar_t* name) {
    if (name != nullptr) {
        SetLastError(ERROR_NOT_SUPPORTED);
        return nullptr;
    }
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    return Registered(new SemaphoreObject(initialCount, maximumCount));
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) {
    const KindRef<SemaphoreObject> semaphore(handle, Kind::Semaphore);
    if (!semaphore) {
        return FALSE;
    }
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> guard(semaphore->lock);
        if (releaseCount > semaphore->maximum - semaphore->count) {
            SetLastError(ERROR_TOO_MANY_POSTS);
            return FALSE;
        }
        if (previousCount != nullptr) {
            *previousCount = semaphore->count;
        }
        semaphore->count += releaseCount;
    }
    semaphore->signalled.notify_all();
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    // The reference keeps the object while the call waits, also when
    // another thread closes the handle meanwhile.
    const ObjectRef found = FromHandle(handle);
    if (!found) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    return found.get()->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytesTransferred,
                         BOOL wait) {
    if (overlapped == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::atomic_ref<ULONG_PTR> status(overlapped->Internal);
    ULONG_PTR current = status.load(std::memory_order_acquire);
    if (current == STATUS_PENDING) {
        if (!wait) {
            SetLastError(ERROR_IO_INCOMPLETE);
            return FALSE;
        }
        HANDLE waitOn = overlapped->hEvent != nullptr ? overlapped->hEvent : device;
        while ((current = status.load(std::memory_order_acquire)) == STATUS_PENDING) {
            if (WaitForSingleObject(waitOn, INFINITE) != WAIT_OBJECT_0) {
                return FALSE; // bad handle: the last error says so
            }
        }
    }
    if (bytesTransferred != nullptr) {
        *bytesTransferred = static_cast<DWORD>(
            std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).load(std::memory_order_acquire));
    }
    if (current == 0) {
        return TRUE;
    }
    SetLastError(ErrorFromStatus(current));
    return FALSE;
}

void MarkOverlappedPending(OVERLAPPED* overlapped) {
    // A transfer that starts clears its event, so that a signal left from the
    // record's previous transfer cannot pass for this one's completion.
    if (overlapped->hEvent != nullptr) {
        ResetEvent(overlapped->hEvent);
    }
    std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(0, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(overlapped->Internal)
        .store(STATUS_PENDING, std::memory_order_release);
}

void CompleteOverlapped(OVERLAPPED* overlapped, ULONG_PTR status, DWORD bytes, HANDLE device) {
    // The waiter may free the record, and close its event, as soon as it
    // sees the final status: read the event first, touch the record no more
    // after the store, and hold a reference to the event (and the device)
    // until they have been signalled.
    const KindRef<EventObject> event(overlapped->hEvent, Kind::Event);
    const KindRef<EventObject> deviceEvent(device, Kind::Event);
    std::atomic_ref<ULONG_PTR>(overlapped->InternalHigh).store(bytes, std::memory_order_relaxed);
    std::atomic_ref<ULONG_PTR>(overlapped->Internal).store(status, std::memory_order_release);
    for (EventObject* object : {event.get(), deviceEvent.get()}) {
        if (object != nullptr) {
            object->Set();
        }
    }
}

HANDLE CreateThread(void* /*security*/, std::size_t /*stackSize*/, LPTHREAD_START_ROUTINE start,
                    void* parameter, DWORD flags, DWORD* threadId) {
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* thread = Registered(new ThreadObject(start, parameter));
    thread->id = nextThreadId.fetch_add(1);
    if (threadId != nullptr) {
        *threadId = thread->id;
    }
    if ((flags & CREATE_SUSPENDED) == 0) {
        thread->suspended = false;
        if (!StartThread(thread)) {
            thread->Release();
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
    }
    return thread;
}

DWORD ResumeThread(HANDLE handle) {
    const KindRef<ThreadObject> thread(handle, Kind::Thread);
    if (!thread) {
        return static_cast<DWORD>(-1);
    }
    {
        std::lock_guard<std::mutex> guard(thread->lock);
        if (!thread->suspended) {
            return 0;
        }
        thread->suspended = false;
    }
    if (!StartThread(thread.get())) {
        std::lock_guard<std::mutex> guard(thread->lock);
        thread->suspended = true;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return static_cast<DWORD>(-1);
    }
    return 1;
}

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
    const KindRef<ThreadObject> thread(handle, Kind::Thread);
    if (!thread || exitCode == nullptr) {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(thread->lock);
    *exitCode = thread->exitCode;
    return TRUE;
}

HANDLE GetCurrentThread() {
    return CurrentThreadPseudoHandle;
}

DWORD GetCurrentThreadId() {
    if (tlsThreadId == 0) {
        tlsThreadId = nextThreadId.fetch_add(1);
    }
    return tlsThreadId;
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
    if (thread != CurrentThreadPseudoHandle && !FromHandle(thread)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Only the calling thread can be changed here: POSIX has no portable way
    // to reach another thread's scheduling from its kernel object alone.
    const pthread_t self = pthread_self();
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) {
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_FIFO) + 10;
        const int refused = pthread_setschedparam(self, SCHED_FIFO, &param);
        if (refused == 0) {
            return TRUE;
        }
        // Not allowed a real-time policy: take the strongest niceness allowed,
        // but tell the caller that what it asked for was not obtained.
        for (int nice = -20; nice < 0; ++nice) {
            if (setpriority(PRIO_PROCESS, tid, nice) == 0) {
                break;
            }
        }
        SetLastError(ErrorOfSchedulingCall(refused));
        return FALSE;
    }
    sched_param param{};
    param.sched_priority = 0;
    pthread_setschedparam(self, SCHED_OTHER, &param);
    // Windows steps of one priority level map to five steps of niceness.
    const int nice = priority <= THREAD_PRIORITY_IDLE ? 19 : -priority * 5;
    if (setpriority(PRIO_PROCESS, tid, nice) != 0) {
        const int refused = errno;
        if (nice < 0) {
            setpriority(PRIO_PROCESS, tid, 0);
        }
        SetLastError(ErrorOfSchedulingCall(refused));
        return FALSE;
    }
    return TRUE;
}

HRESULT SetThreadDescription(HANDLE thread, const wchar_t* description) {
    if (thread != CurrentThreadPseudoHandle || description == nullptr) {
        // A thread is named from inside itself here.
        return E_INVALIDARG;
    }
    // The kernel keeps 15 bytes of a thread's name.
    char name[16] = {};
    std::size_t length = 0;
    for (; length + 1 < sizeof name && description[length] != L'\0'; ++length) {
        const wchar_t c = description[length];
        name[length] = c > 0 && c < 0x80 ? static_cast<char>(c) : '?';
    }
    return pthread_setname_np(pthread_self(), name) == 0 ? S_OK : E_FAIL;
}

int GetThreadPriority(HANDLE /*thread*/) {
    int policy = 0;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR)) {
        return THREAD_PRIORITY_TIME_CRITICAL;
    }
    errno = 0;
    const auto tid = static_cast<id_t>(syscall(SYS_gettid));
    const int nice = getpriority(PRIO_PROCESS, tid);
    if (nice <= -20) {
        return THREAD_PRIORITY_TIME_CRITICAL;
    }
    if (nice >= 19) {
        return THREAD_PRIORITY_IDLE;
    }
    return -nice / 5;
}

HLOCAL LocalAlloc(UINT flags, std::size_t bytes) {
    void* block = (flags & LMEM_ZEROINIT) != 0 ? std::calloc(bytes == 0 ? 1 : bytes, 1)
                                               : std::malloc(bytes == 0 ? 1 : bytes);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return block;
}

HLOCAL LocalFree(HLOCAL block) {
    std::free(block);
    return nullptr;
}

void GetLocalTime(SYSTEMTIME* time) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    time->wYear = static_cast<WORD>(local.tm_year + 1900);
    time->wMonth = static_cast<WORD>(local.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time->wDay = static_cast<WORD>(local.tm_mday);
    time->wHour = static_cast<WORD>(local.tm_hour);
    time->wMinute = static_cast<WORD>(local.tm_min);
    time->wSecond = static_cast<WORD>(local.tm_sec > 59 ? 59 : local.tm_sec);
    time->wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
}

void Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    count->QuadPart = static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    frequency->QuadPart = 1000000000;
    return TRUE;
}

std::uint64_t GetTickCount64() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u +
           static_cast<std::uint64_t>(now.tv_nsec / 1000000);
}

void InitializeCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_INHERIT);
    auto* mutex = new pthread_mutex_t;
    if (pthread_mutex_init(mutex, &attributes) != 0) {
        // No priority inheritance on this system (an old kernel): a
        // plain recursive mutex.
        pthread_mutexattr_setprotocol(&attributes, PTHREAD_PRIO_NONE);
        if (pthread_mutex_init(mutex, &attributes) != 0) {
            delete mutex;
            pthread_mutexattr_destroy(&attributes);
            throw std::bad_alloc();
        }
    }
    pthread_mutexattr_destroy(&attributes);
    section->Impl = mutex;
}

void DeleteCriticalSection(CRITICAL_SECTION* section) {
    auto* mutex = static_cast<pthread_mutex_t*>(section->Impl);
    pthread_mutex_destroy(mutex);
    delete mutex;
    section->Impl = nullptr;
}

void EnterCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_lock(static_cast<pthread_mutex_t*>(section->Impl));
}

void LeaveCriticalSection(CRITICAL_SECTION* section) {
    pthread_mutex_unlock(static_cast<pthread_mutex_t*>(section->Impl));
}

void InitializeConditionVariable(CONDITION_VARIABLE* condition) {
    condition->Impl = new TWaitWord();
}

void DeleteConditionVariable(CONDITION_VARIABLE* condition) {
    delete static_cast<TWaitWord*>(condition->Impl);
    condition->Impl = nullptr;
}

BOOL SleepConditionVariableCS(CONDITION_VARIABLE* condition, CRITICAL_SECTION* section,
                              DWORD milliseconds) {
    auto* word = static_cast<TWaitWord*>(condition->Impl);
    // Read under the lock: a wake-up that follows a change made under the
    // lock moves the word past what is seen here, and the wait does not
    // sleep on a word that has moved.
    const std::uint32_t seen = word->Value();
    LeaveCriticalSection(section);
    const bool woken = word->WaitWhile(seen, milliseconds);
    EnterCriticalSection(section);
    if (!woken) {
        SetLastError(ERROR_TIMEOUT);
        return FALSE;
    }
    return TRUE;
}

// Every sleeper is woken, also for one: a wait may end without a change of
// what it waits for, and its caller looks again.
void WakeConditionVariable(CONDITION_VARIABLE* condition) {
    static_cast<TWaitWord*>(condition->Impl)->Advance();
}

void WakeAllConditionVariable(CONDITION_VARIABLE* condition) {
    static_cast<TWaitWord*>(condition->Impl)->Advance();
}

} // extern "C"
