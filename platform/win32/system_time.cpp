/*
 * Converts between FILETIME, a count of 100 ns ticks, and the separate fields of SYSTEMTIME, and
 * reads the system clock. Both conversions pass through a day number relative to 1970, which the
 * civil date functions handle, and shift it by the days between 1601 and 1970. GetSystemTime
 * builds a FILETIME and leaves the split into fields to FileTimeToSystemTime.
 */
#include <time.h>

#include <velto/win32/win32.h>

#include "civil_date.h"

using velto::win32::CivilDate;

namespace {

constexpr uint64_t kTicksPerMillisecond = 10000;
constexpr uint64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
constexpr uint64_t kTicksPerDay = 86400 * kTicksPerSecond;
// 134774 days of 86400 seconds.
constexpr uint64_t kSecondsFrom1601To1970 = 11644473600ull;
// FILETIME counts are signed 64-bit in Win32: the top bit set is no time.
constexpr uint64_t kLargestTicks = 0x7FFFFFFFFFFFFFFFull;

bool IsValidSystemTime(const SYSTEMTIME& t) {
    // Every tick count up to the end of 30827 stays below kLargestTicks.
    if (t.wYear < 1601 || t.wYear > 30827) return false;
    if (t.wMonth < 1 || t.wMonth > 12) return false;
    // The month has to be checked before this, because DaysInMonth uses it as an index.
    if (t.wDay < 1 || t.wDay > velto::win32::DaysInMonth(t.wYear, t.wMonth)) return false;
    return t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 && t.wMilliseconds < 1000;
}

}  // namespace

extern "C" BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
    if (fileTime == nullptr || systemTime == nullptr) return FALSE;
    const uint64_t ticks =
        (static_cast<uint64_t>(fileTime->dwHighDateTime) << 32) | fileTime->dwLowDateTime;
    if (ticks > kLargestTicks) return FALSE;

    // Signed, since dates before 1970 give negative days: 0 ticks is day -134774, 1601-01-01.
    const int64_t days =
        static_cast<int64_t>(ticks / kTicksPerDay) - velto::win32::kDaysFrom1601To1970;
    // Drops what is left below a millisecond. 45296789, for example, splits into 12:34:56 and 789
    // ms.
    const uint64_t millisecondOfDay = ticks % kTicksPerDay / kTicksPerMillisecond;
    const CivilDate date = velto::win32::CivilFromDays(days);
    systemTime->wYear = static_cast<WORD>(date.year);
    systemTime->wMonth = static_cast<WORD>(date.month);
    systemTime->wDayOfWeek = static_cast<WORD>(velto::win32::DayOfWeek(days));
    systemTime->wDay = static_cast<WORD>(date.day);
    systemTime->wHour = static_cast<WORD>(millisecondOfDay / 3600000);
    systemTime->wMinute = static_cast<WORD>(millisecondOfDay / 60000 % 60);
    systemTime->wSecond = static_cast<WORD>(millisecondOfDay / 1000 % 60);
    systemTime->wMilliseconds = static_cast<WORD>(millisecondOfDay % 1000);
    return TRUE;
}

extern "C" BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
    if (systemTime == nullptr || fileTime == nullptr || !IsValidSystemTime(*systemTime)) {
        return FALSE;
    }
    const SYSTEMTIME& t = *systemTime;
    // DaysFromCivil gives the first of the month, so the day adds wDay - 1. The sum cannot be
    // negative from 1601 on, which the unsigned cast below relies on.
    const int64_t days = velto::win32::DaysFromCivil(t.wYear, t.wMonth) + t.wDay - 1 +
                         velto::win32::kDaysFrom1601To1970;
    const uint64_t seconds = (t.wHour * 60u + t.wMinute) * 60u + t.wSecond;
    const uint64_t ticks = static_cast<uint64_t>(days) * kTicksPerDay + seconds * kTicksPerSecond +
                           t.wMilliseconds * kTicksPerMillisecond;
    fileTime->dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return TRUE;
}

extern "C" void GetSystemTime(LPSYSTEMTIME systemTime) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const uint64_t ticks =
        (static_cast<uint64_t>(now.tv_sec) + kSecondsFrom1601To1970) * kTicksPerSecond +
        static_cast<uint64_t>(now.tv_nsec) / 100;
    const FILETIME fileTime{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    FileTimeToSystemTime(&fileTime, systemTime);
}
