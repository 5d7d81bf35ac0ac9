/*
 * Converts between calendar dates and days counted from 1970-01-01, in integer arithmetic that
 * also holds before 1970. DaysFromCivil and CivilFromDays share one scheme: 719468 shifts the
 * count to start at 0000-03-01, and eras of 146097 days are split off by floor division.
 */
#include "civil_date.h"

namespace velto::win32 {

namespace {

// Floor division, for the eras of 400 years before 1970.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

// Counts in eras of 400 years starting on March 1st, so that the leap day ends each year.
int64_t DaysFromCivil(int64_t year, unsigned month) {
    const int64_t y = month <= 2 ? year - 1 : year;
    const int64_t era = FloorDiv(y, 400);
    const int64_t yearOfEra = y - era * 400;
    const int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    // Whole days before the month, counted from March: April gives (153 + 2) / 5 = 31.
    const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

CivilDate CivilFromDays(int64_t days) {
    const int64_t z = days + 719468;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    // Takes the leap days out before dividing, so that the era's last day, 146096, gives 145999 /
    // 365 = 399 and not year 400.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    const unsigned day = static_cast<unsigned>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    const unsigned month =
        static_cast<unsigned>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    // January and February close a year that began the March before, hence the 1.
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    return CivilDate{year, month, day};
}

unsigned DayOfWeek(int64_t days) {
    // 1970-01-01 was a Thursday.
    return static_cast<unsigned>(((days % 7) + 7 + 4) % 7);
}

unsigned DaysInMonth(int64_t year, unsigned month) {
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // The month must be 1..12, as it indexes the table unchecked.
    return month == 2 && leap ? 29 : kDays[month - 1];
}

}  // namespace velto::win32
