// Every public header together brings in the interface's types and nothing else of our Win32
// layer: no function the library does not export, no macro. Compiling this file is the test.
#include <velto/log.h>
#include <velto/mdb/client_callback.h>
#include <velto/mdb/date_time.h>
#include <velto/mdb/event.h>
#include <velto/mdb/export.h>
#include <velto/mdb/failure_reason.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/status.h>
#include <velto/mdb/time_query.h>
#include <velto/mdb/track.h>
#include <velto/mdb/track_info.h>
#include <velto/mdb/version.h>
#include <velto/veltomdb_c.h>
#include <velto/win32_types.h>

// The types a host needs are there.
static_assert(sizeof(ULONG) == 4 && sizeof(LONG) == 4 && sizeof(USHORT) == 2, "widths");
static_assert(sizeof(SYSTEMTIME) == 16 && sizeof(FILETIME) == 8, "time structures");
static_assert(sizeof(VARIANT) >= 16, "VARIANT");

#if !defined(_WIN32)
// On Windows the types are the platform's own, from its headers. Elsewhere none of these may
// be declared: a name already declared as a function would make these definitions fail.
#if defined(TRUE) || defined(FALSE) || defined(INFINITE) || defined(WINAPI) || \
    defined(CreateEvent) || defined(WAIT_TIMEOUT)
#error "a public header defines a macro of our Win32 layer"
#endif
int Sleep, CreateThread, CloseHandle, CreateEventA, SetEvent, WaitForSingleObject,
    WaitForMultipleObjects, EnterCriticalSection, GetTickCount, GetSystemTime, VariantInit;
typedef int HANDLE, BOOL, CRITICAL_SECTION;
#endif
