// The subset of the Win32 API that veltomdb uses, for platforms other than Windows.
//
// Contract: every function behaves as its documented Win32 namesake for the arguments the
// library passes, so that the same tests pass against this implementation and against the
// real Win32 under Wine. Widths follow Win32 (DWORD, ULONG and LONG are 32-bit), so that
// interfaces written with these names have the same layout on both platforms.
//
// Threading: critical sections are re-entrant for the owning thread; events are unnamed and
// may be signalled and waited for from any thread; WaitForMultipleObjects reports the lowest
// signalled index and loses no wake-up that happens while a thread waits.
#ifndef VELTO_WIN32_WIN32_H
#define VELTO_WIN32_WIN32_H

#include <arpa/inet.h>
#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include <velto/win32_types.h>

typedef int BOOL;
typedef int INT;
typedef void* HANDLE;
typedef void* LPVOID;
typedef const char* LPCSTR;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#define WINAPI
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64
#define STILL_ACTIVE 259

// A re-entrant mutex. Only the functions below touch it.
typedef struct _CRITICAL_SECTION {
    pthread_mutex_t mutex;
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID);

#ifdef __cplusplus
extern "C" {
#endif

// Critical sections.
void InitializeCriticalSection(LPCRITICAL_SECTION cs);
void DeleteCriticalSection(LPCRITICAL_SECTION cs);
void EnterCriticalSection(LPCRITICAL_SECTION cs);
void LeaveCriticalSection(LPCRITICAL_SECTION cs);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs);

// Events (unnamed; manual-reset or auto-reset) and waiting. `name` must be null (else the
// call fails with a null handle). A wait satisfied by an auto-reset event consumes it. With
// `waitAll` TRUE the wait ends when every object is signalled at once and returns
// WAIT_OBJECT_0; the same handle twice in such a wait fails.
HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds);

// Threads. The thread runs at once; `creationFlags` is 0 or STACK_SIZE_PARAM_IS_A_RESERVATION
// (nothing here resumes a suspended thread). A `stackSize` of 0 gives the process's default
// stack; any other size is the size of the thread's whole stack, with or without the flag
// (raised to the system's least stack and rounded up to whole pages). A thread handle is
// signalled when the thread has ended; GetExitCodeThread gives STILL_ACTIVE until then. Closing
// the handle of a running thread leaves the thread running.
#define STACK_SIZE_PARAM_IS_A_RESERVATION 0x00010000
HANDLE CreateThread(void* attributes, size_t stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
DWORD GetCurrentThreadId(void);

// Memory. VirtualQuery knows one region only: the calling thread's stack, reserved and
// committed at once, from its lowest usable address (the guard pages below it are not part of
// it). For an address inside it the region is described (BaseAddress and AllocationBase both
// the stack's lowest address, RegionSize its size) and sizeof(MEMORY_BASIC_INFORMATION) given;
// for any other address, or a `length` too small, it gives 0.
typedef void* PVOID;
typedef size_t SIZE_T;
#define MEM_COMMIT 0x00001000
#define MEM_PRIVATE 0x00020000
#define PAGE_READWRITE 0x04
typedef struct _MEMORY_BASIC_INFORMATION {
    PVOID BaseAddress;
    PVOID AllocationBase;
    DWORD AllocationProtect;
    SIZE_T RegionSize;
    DWORD State;
    DWORD Protect;
    DWORD Type;
} MEMORY_BASIC_INFORMATION, *PMEMORY_BASIC_INFORMATION;
SIZE_T VirtualQuery(const void* address, PMEMORY_BASIC_INFORMATION buffer, SIZE_T length);

// Closes an event or a thread handle; the object goes when its last handle is closed.
BOOL CloseHandle(HANDLE handle);

// Time. GetTickCount counts milliseconds of a monotonic clock, wrapping at 2^32. A FILETIME
// counts 100 ns since 1601-01-01; FileTimeToSystemTime fails when its top bit is set, and
// SystemTimeToFileTime fails unless every field is in range (years 1601..30827, the day within
// its month) and does not read wDayOfWeek.
DWORD GetTickCount(void);
void Sleep(DWORD milliseconds);
void GetSystemTime(LPSYSTEMTIME systemTime);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);

// OLE Automation dates: days since 1899-12-30, the time of day as the fraction, which counts
// forward also before 1899-12-30 (-1.25 is 1899-12-29 06:00). Both return 0 on failure.
// SystemTimeToVariantTime reads years 0..49 as 2000..2049 and 50..99 as 1950..1999, fails for a
// year above 9999, a month above 12 or a day above 31, lets smaller overflows roll over (month 0,
// day 0, April 31, hour 24) and ignores milliseconds and wDayOfWeek. VariantTimeToSystemTime
// takes dates from 100-01-01 to 9999-12-31 and rounds to the nearest second (milliseconds 0).
INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, double* variantTime);
INT VariantTimeToSystemTime(double variantTime, LPSYSTEMTIME systemTime);
void VariantInit(VARIANT* variant);

#ifdef __cplusplus
}
#endif

#define CreateEvent CreateEventA

// inet_addr: the C library's own, which parses the dotted forms as Winsock does.

#endif  // VELTO_WIN32_WIN32_H
