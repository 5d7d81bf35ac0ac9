#include <math.h>
#include <string.h>

#include <velto/win32/win32.h>

#include "civil_date.h"

using velto::win32::CivilDate;
using velto::win32::kDaysFrom1899To1970;

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// Dates strictly between these are taken: 0099-12-31 (every date above it, down to
// -657434.99..., lies on 0100-01-01) and 10000-01-01.
constexpr double kBeforeFirstDate = -657435.0;
constexpr double kEndDate = 2958466.0;
// In days: a time of day this close below a half second rounds up.
constexpr double kRoundingSlack = 1e-11;

// Two-digit years name 1950..2049.
int64_t FullYear(WORD year) {
    if (year >= 100) return year;
    return year < 50 ? 2000 + year : 1900 + year;
}

// A date counts whole days from 1899-12-30; before it the time of day is subtracted, not
// added, so that -1.25 is 1899-12-29 06:00. Summed in extended precision and rounded once, as
// Win32 does on x86.
double ToVariantDate(int64_t days, int64_t secondOfDay) {
    const long double fraction = static_cast<long double>(secondOfDay) / kSecondsPerDay;
    const long double whole = static_cast<long double>(days);
    return static_cast<double>(days < 0 ? whole - fraction : whole + fraction);
}

}  // namespace

// Month 0 and day 0 step back, and hour, minute and second are signed and may overflow into
// the days, as Win32 does; milliseconds and the day of the week are not read.
extern "C" INT SystemTimeToVariantTime(LPSYSTEMTIME systemTime, double* variantTime) {
    if (systemTime == nullptr || variantTime == nullptr) return FALSE;
    const SYSTEMTIME& t = *systemTime;
    if (t.wYear > 9999 || t.wMonth > 12 || t.wDay > 31) return FALSE;

    int64_t year = FullYear(t.wYear);
    unsigned month = t.wMonth;
    if (month == 0) {
        year -= 1;
        month = 12;
    }
    const int64_t firstOfMonth = velto::win32::DaysFromCivil(year, month) + kDaysFrom1899To1970;
    const int64_t seconds = static_cast<SHORT>(t.wHour) * int64_t{3600} +
                            static_cast<SHORT>(t.wMinute) * int64_t{60} +
                            static_cast<SHORT>(t.wSecond);
    // Floor division: a negative time of day reaches into the days before.
    int64_t days = firstOfMonth + t.wDay - 1 + seconds / kSecondsPerDay;
    int64_t secondOfDay = seconds % kSecondsPerDay;
    if (secondOfDay < 0) {
        secondOfDay += kSecondsPerDay;
        days -= 1;
    }
    *variantTime = ToVariantDate(days, secondOfDay);
    return TRUE;
}

// Rounds to the nearest second, a time of day within 1e-11 days below the half counting as
// the half, as Win32 does; a time that rounds up to midnight moves to the next day and keeps
// the day of the week of the date it was read from.
extern "C" INT VariantTimeToSystemTime(double variantTime, LPSYSTEMTIME systemTime) {
    if (systemTime == nullptr) return FALSE;
    if (!(variantTime > kBeforeFirstDate && variantTime < kEndDate)) return FALSE;

    const double wholeDays = trunc(variantTime);
    const int64_t day = static_cast<int64_t>(wholeDays);
    const double timeOfDay = fabs(variantTime - wholeDays) + kRoundingSlack;
    int64_t secondOfDay = static_cast<int64_t>(floor(timeOfDay * kSecondsPerDay + 0.5));
    int64_t carry = 0;
    if (secondOfDay >= kSecondsPerDay) {
        secondOfDay -= kSecondsPerDay;
        carry = 1;
    }
    const CivilDate date = velto::win32::CivilFromDays(day + carry - kDaysFrom1899To1970);
    systemTime->wYear = static_cast<WORD>(date.year);
    systemTime->wMonth = static_cast<WORD>(date.month);
    systemTime->wDayOfWeek = static_cast<WORD>(velto::win32::DayOfWeek(day - kDaysFrom1899To1970));
    systemTime->wDay = static_cast<WORD>(date.day);
    systemTime->wHour = static_cast<WORD>(secondOfDay / 3600);
    systemTime->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
    systemTime->wSecond = static_cast<WORD>(secondOfDay % 60);
    systemTime->wMilliseconds = 0;
    return TRUE;
}

extern "C" void VariantInit(VARIANT* variant) {
    if (variant != nullptr) memset(variant, 0, sizeof *variant);
}
