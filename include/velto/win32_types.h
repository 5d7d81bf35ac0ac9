// The Win32 types of the public interface (DWORD, SYSTEMTIME, VARIANT, ...).
//
// On Windows they are the platform's own; elsewhere this header defines them itself, with the
// field widths and offsets Win32 gives them (DWORD, ULONG and LONG are 32-bit), and nothing
// else: no functions, no macros. Our own code reaches the rest of our Win32 layer through
// platform/platform.h.
#ifndef VELTO_WIN32_TYPES_H
#define VELTO_WIN32_TYPES_H

#if defined(_WIN32)
// Winsock 2 must come before windows.h, which would otherwise bring in the old Winsock.
#include <winsock2.h>

#include <windows.h>

#include <oleauto.h>
#else
#include <stdint.h>

typedef uint8_t BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef uint16_t USHORT;
typedef int16_t SHORT;
typedef char CHAR;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef double DATE;
typedef unsigned short VARTYPE;

typedef struct _SYSTEMTIME {
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
} SYSTEMTIME, *PSYSTEMTIME, *LPSYSTEMTIME;

typedef struct _FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
} FILETIME, *PFILETIME, *LPFILETIME;

enum VARENUM {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_R8 = 5,
    VT_DATE = 7,
    VT_UI4 = 19,
    VT_BYREF = 0x4000
};

// The fields of VARIANT the library reads and writes, at the offsets Win32 gives them.
typedef struct tagVARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONGLONG llVal;
        LONG lVal;
        ULONG ulVal;
        SHORT iVal;
        double dblVal;
        DATE date;
        LONG* plVal;
        ULONG* pulVal;
        DATE* pdate;
        void* byref;
    };
} VARIANT;
#endif

#endif  // VELTO_WIN32_TYPES_H
