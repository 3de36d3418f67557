/* The kernel's plain types and records, usable from C and C++. On Windows
 * they come from the system's own headers. */
#ifndef PLATFORM_KERNEL_TYPES_H
#define PLATFORM_KERNEL_TYPES_H

#ifdef _WIN32
#include <windows.h>
#else

#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef uint32_t UINT;
typedef int32_t LONG;
typedef int BOOL;
typedef int32_t HRESULT;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef uintptr_t UINT_PTR;
typedef uintptr_t WPARAM;
typedef intptr_t LPARAM;
typedef intptr_t LRESULT;
typedef void* HANDLE;
typedef void* HLOCAL;
/* A window handle: pointer-sized and unsigned. The all-ones value is never a
 * window (the programs use it to mean "no window"). */
typedef uintptr_t HWND;

/* One overlapped transfer, laid out as the system's own record so that a
 * driver library built for it can fill it in. */
typedef struct _OVERLAPPED {
    ULONG_PTR Internal;     /* status word: pending, 0, or a failure status */
    ULONG_PTR InternalHigh; /* bytes transferred */
    DWORD Offset;
    DWORD OffsetHigh;
    HANDLE hEvent; /* set when the transfer completes; may be null */
} OVERLAPPED, *LPOVERLAPPED;

/* A 64-bit count, as the performance counter gives it. */
typedef union _LARGE_INTEGER {
    int64_t QuadPart;
} LARGE_INTEGER;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME;

/* A lock for the threads of one process, and a condition to wait on under
 * it. Their content is the kernel's; initialise before use, delete after. */
typedef struct _CRITICAL_SECTION {
    void* Impl;
} CRITICAL_SECTION;

typedef struct _CONDITION_VARIABLE {
    void* Impl;
} CONDITION_VARIABLE;

#endif /* _WIN32 */

#endif /* PLATFORM_KERNEL_TYPES_H */
