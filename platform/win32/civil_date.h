// Proleptic Gregorian calendar arithmetic shared by the FILETIME and OLE Automation dates.
#ifndef VELTO_PLATFORM_WIN32_CIVIL_DATE_H
#define VELTO_PLATFORM_WIN32_CIVIL_DATE_H

#include <stdint.h>

namespace velto::win32 {

struct CivilDate {
    int64_t year;
    unsigned month;  // 1..12
    unsigned day;    // 1..31
};

// Days of 1601-01-01 and of 1899-12-30 (the OLE Automation epoch) before 1970-01-01.
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kDaysFrom1899To1970 = 25569;

// Days since 1970-01-01 of year-month-01 (month 1..12); negative before it.
int64_t DaysFromCivil(int64_t year, unsigned month);
CivilDate CivilFromDays(int64_t days);
// 0 = Sunday, of a day counted from 1970-01-01.
unsigned DayOfWeek(int64_t days);
unsigned DaysInMonth(int64_t year, unsigned month);

}  // namespace velto::win32

#endif  // VELTO_PLATFORM_WIN32_CIVIL_DATE_H
