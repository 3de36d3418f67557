// Kernel services: waitable objects, overlapped completion, the local heap,
// thread priority, time, sleep and the per-thread last error.
//
// The names, types and semantics are those of the Windows kernel services the
// programs were designed on, so program code reads the same on every system.
// On Windows this header gives the system's own declarations; elsewhere it
// declares the subset below, implemented in platform/posix. The helpers for
// drivers at the end are ours on every system (platform/posix, platform/win32).
#pragma once

#ifdef _WIN32
#include <windows.h>

#define KERNEL_API

// Thread names (Windows 10), which older MinGW-w64 headers do not declare;
// the system's import library has them.
extern "C" {
WINBASEAPI HRESULT WINAPI SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription);
WINBASEAPI HRESULT WINAPI GetThreadDescription(HANDLE hThread, PWSTR* ppszThreadDescription);
}

// Windows condition variables hold nothing to release; the POSIX layer's do.
inline void DeleteConditionVariable(CONDITION_VARIABLE* /*condition*/) {}
#else

#include "platform/kernel_types.h"

#include <cstddef>
#include <cstdint>

#if defined(PLATFORM_KERNEL_BUILD)
#define KERNEL_API __attribute__((visibility("default")))
#else
#define KERNEL_API
#endif

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;
constexpr DWORD INFINITE = 0xFFFFFFFFu;

constexpr DWORD WAIT_OBJECT_0 = 0x00000000u;
constexpr DWORD WAIT_TIMEOUT = 0x00000102u;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// System error codes used by this code base.
constexpr DWORD ERROR_SUCCESS = 0;
constexpr DWORD ERROR_FILE_NOT_FOUND = 2;
constexpr DWORD ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
constexpr DWORD ERROR_NO_MORE_FILES = 18;
constexpr DWORD ERROR_NOT_READY = 21;
constexpr DWORD ERROR_GEN_FAILURE = 31;
constexpr DWORD ERROR_SHARING_VIOLATION = 32;
constexpr DWORD ERROR_HANDLE_DISK_FULL = 39;
constexpr DWORD ERROR_NOT_SUPPORTED = 50;
constexpr DWORD ERROR_FILE_EXISTS = 80;
constexpr DWORD ERROR_TIMEOUT = 1460;
constexpr DWORD ERROR_DEV_NOT_EXIST = 55;
constexpr DWORD ERROR_INVALID_PARAMETER = 87;
constexpr DWORD ERROR_DISK_FULL = 112;
constexpr DWORD ERROR_INSUFFICIENT_BUFFER = 122;
constexpr DWORD ERROR_NOT_OWNER = 288;
constexpr DWORD ERROR_TOO_MANY_POSTS = 298;
constexpr DWORD ERROR_OPERATION_ABORTED = 995;
constexpr DWORD ERROR_IO_INCOMPLETE = 996;
constexpr DWORD ERROR_IO_PENDING = 997;
constexpr DWORD ERROR_IO_DEVICE = 1117;
constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
constexpr DWORD ERROR_NOT_FOUND = 1168;
constexpr DWORD ERROR_DEVICE_NOT_CONNECTED = 1167;
constexpr DWORD ERROR_CONNECTION_INVALID = 1229;

// The status word of an overlapped transfer (OVERLAPPED::Internal).
// STATUS_PENDING while the transfer runs; 0 when it succeeded; otherwise a
// failure carrying a system error code (use StatusFromError / ErrorFromStatus).
constexpr ULONG_PTR STATUS_PENDING = 0x00000103u;

constexpr UINT LMEM_ZEROINIT = 0x0040;

constexpr int THREAD_PRIORITY_IDLE = -15;
constexpr int THREAD_PRIORITY_LOWEST = -2;
constexpr int THREAD_PRIORITY_BELOW_NORMAL = -1;
constexpr int THREAD_PRIORITY_NORMAL = 0;
constexpr int THREAD_PRIORITY_ABOVE_NORMAL = 1;
constexpr int THREAD_PRIORITY_HIGHEST = 2;
constexpr int THREAD_PRIORITY_TIME_CRITICAL = 15;
constexpr int THREAD_PRIORITY_ERROR_RETURN = 0x7FFFFFFF;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr DWORD CREATE_SUSPENDED = 0x00000004u;
constexpr DWORD STILL_ACTIVE = 259;

// The calling convention of thread routines: stdcall on 32-bit Windows,
// the default elsewhere.
#define WINAPI

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

extern "C" {

// Last error of the calling thread.
KERNEL_API DWORD GetLastError();
KERNEL_API void SetLastError(DWORD code);

// Handles. Every object below is a handle; CloseHandle drops the caller's
// reference and the object goes when nothing refers to it any more (a thread
// that still runs keeps its own object alive).
KERNEL_API BOOL CloseHandle(HANDLE object);

// Events: manual reset stays signalled until reset; auto reset releases one
// waiter and resets itself. The name must be null (no named objects).
KERNEL_API HANDLE CreateEventW(void* security, BOOL manualReset, BOOL initialState,
                               const wchar_t* name);
KERNEL_API BOOL SetEvent(HANDLE event);
KERNEL_API BOOL ResetEvent(HANDLE event);

// A mutex owned by one thread at a time; the owner may take it again and must
// release it as many times.
KERNEL_API HANDLE CreateMutexW(void* security, BOOL initialOwner, const wchar_t* name);
KERNEL_API BOOL ReleaseMutex(HANDLE mutex);

// A counting semaphore. Releasing beyond the maximum fails with
// ERROR_TOO_MANY_POSTS and changes nothing.
KERNEL_API HANDLE CreateSemaphoreW(void* security, LONG initialCount, LONG maximumCount,
                                   const wchar_t* name);
KERNEL_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// Waits for an event, mutex, semaphore or thread. Returns WAIT_OBJECT_0 when
// the object was signalled (and, for auto-reset events, mutexes and
// semaphores, taken), WAIT_TIMEOUT when the time ran out (0 tests without
// waiting), WAIT_FAILED with the last error for a bad handle.
KERNEL_API DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);

// Waits for an overlapped transfer. With wait set, blocks until the transfer
// is no longer pending (on its hEvent, or on the device handle when hEvent is
// null). Returns TRUE and the byte count for a success; FALSE with the
// transfer's code as the last error otherwise (ERROR_IO_INCOMPLETE for a
// transfer still pending when wait is not set).
KERNEL_API BOOL GetOverlappedResult(HANDLE device, OVERLAPPED* overlapped, DWORD* bytesTransferred,
                                    BOOL wait);

// Threads. CREATE_SUSPENDED holds the routine back until ResumeThread. The
// handle is signalled when the routine has returned.
KERNEL_API HANDLE CreateThread(void* security, std::size_t stackSize, LPTHREAD_START_ROUTINE start,
                               void* parameter, DWORD flags, DWORD* threadId);
KERNEL_API DWORD ResumeThread(HANDLE thread);
KERNEL_API BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
KERNEL_API HANDLE GetCurrentThread();
KERNEL_API DWORD GetCurrentThreadId();
// Sets the scheduling priority of a thread (only the calling thread's pseudo
// handle, or a thread's own handle from inside that thread, can be changed
// here). Time-critical is a real-time policy; where the process may not have
// one, the thread gets the strongest niceness it may, and the call returns
// FALSE with the reason (ERROR_ACCESS_DENIED) as the last error.
KERNEL_API BOOL SetThreadPriority(HANDLE thread, int priority);
KERNEL_API int GetThreadPriority(HANDLE thread);
// Names the calling thread (GetCurrentThread() only) for tools that list
// threads; the system keeps the first 15 characters, and characters outside
// ASCII become '?'.
KERNEL_API HRESULT SetThreadDescription(HANDLE thread, const wchar_t* description);

// The local heap. LMEM_ZEROINIT gives a zero-filled block. LocalFree returns
// null on success.
KERNEL_API HLOCAL LocalAlloc(UINT flags, std::size_t bytes);
KERNEL_API HLOCAL LocalFree(HLOCAL block);

KERNEL_API void GetLocalTime(SYSTEMTIME* time);
KERNEL_API void Sleep(DWORD milliseconds);

// A monotonic clock: counts since an arbitrary start, and counts per second.
KERNEL_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
KERNEL_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
KERNEL_API std::uint64_t GetTickCount64();

// A lock that the owning thread may take again (and must leave as often),
// and condition variables to wait on under it. SleepConditionVariableCS
// returns FALSE with ERROR_TIMEOUT when the time ran out.
KERNEL_API void InitializeCriticalSection(CRITICAL_SECTION* section);
KERNEL_API void DeleteCriticalSection(CRITICAL_SECTION* section);
KERNEL_API void EnterCriticalSection(CRITICAL_SECTION* section);
KERNEL_API void LeaveCriticalSection(CRITICAL_SECTION* section);
KERNEL_API void InitializeConditionVariable(CONDITION_VARIABLE* condition);
KERNEL_API void DeleteConditionVariable(CONDITION_VARIABLE* condition);
KERNEL_API BOOL SleepConditionVariableCS(CONDITION_VARIABLE* condition, CRITICAL_SECTION* section,
                                         DWORD milliseconds);
KERNEL_API void WakeConditionVariable(CONDITION_VARIABLE* condition);
KERNEL_API void WakeAllConditionVariable(CONDITION_VARIABLE* condition);

} // extern "C"

#endif // _WIN32

// The status word of a finished transfer, and back. A failure with code 0
// (a transfer that failed without saying why) has a status of its own.
constexpr ULONG_PTR StatusFromError(DWORD code) {
    return code == 0 ? 0 : static_cast<ULONG_PTR>(0xC0070000u | (code & 0xFFFFu));
}
constexpr ULONG_PTR STATUS_FAILED_WITHOUT_CODE = 0xC0070000u;
constexpr DWORD ErrorFromStatus(ULONG_PTR status) {
    return static_cast<DWORD>(status & 0xFFFFu);
}

extern "C" {
// For drivers: completes an overlapped transfer. Stores the byte count and the
// status (see StatusFromError) so that waiters see them, then sets hEvent and
// signals the device handle when one is given.
KERNEL_API void CompleteOverlapped(OVERLAPPED* overlapped, ULONG_PTR status, DWORD bytes,
                                   HANDLE device);
// For drivers: marks a transfer as pending before it is queued, and resets
// its hEvent.
KERNEL_API void MarkOverlappedPending(OVERLAPPED* overlapped);
}

// Holds a critical section for its scope.
class TLocked {
public:
    explicit TLocked(CRITICAL_SECTION& section) : FSection(section) {
        EnterCriticalSection(&FSection);
    }
    ~TLocked() { LeaveCriticalSection(&FSection); }
    TLocked(const TLocked&) = delete;
    TLocked& operator=(const TLocked&) = delete;

private:
    CRITICAL_SECTION& FSection;
};
