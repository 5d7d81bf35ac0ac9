/*
 * Converts between a SimTime, a count of milliseconds from the start of 2000, and calendar fields,
 * and between a SimTime and ISO 8601 text. Both directions go through a day count whose years
 * begin in March, so that February's varying length falls at the end of a year. Writing splits the
 * time into fields and prints them. Parsing reads the fields, checks their ranges and joins them
 * again.
 */
#include "sim/sim_time.h"

#include <stdio.h>

#include <algorithm>

namespace velto {
namespace sim {

namespace {

// Days from 0000-03-01 to the given date, counting years from March so that the leap day
// ends the year.
int64_t DaysFromMarchEpoch(int64_t year, int month, int day) {
    // January and February belong to the year that began the March before.
    year -= month <= 2 ? 1 : 0;
    // Division truncates toward zero, so negative years are shifted first: year -1 gives era -1
    // and yearOfEra 399, never a negative yearOfEra.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    // The fraction yields the days before each month, counted from March: April (1) gives 31, May
    // (2) gives 61.
    const int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra;
}

const int64_t kMarchEpochTo2000 = DaysFromMarchEpoch(2000, 1, 1);

// Rounds down where plain division rounds toward zero, so -1 over a day's milliseconds is day -1
// rather than day 0. b must not be zero.
int64_t FloorDiv(int64_t a, int64_t b) {
    int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
    return q;
}

// Takes exactly `count` digits and no sign or space; `value` is written only on success. There is
// no overflow check, so counts must stay small.
bool ReadDigits(const std::string& text, size_t at, size_t count, int* value) {
    if (at + count > text.size()) return false;
    int result = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        result = result * 10 + (text[i] - '0');
    }
    *value = result;
    return true;
}

}  // namespace

int64_t DaysFromCivil(int year, int month, int day) {
    return DaysFromMarchEpoch(year, month, day) - kMarchEpochTo2000;
}

// Flooring the day keeps `rest` non-negative before 2000 too: time -1 becomes
// 1999-12-31T23:59:59.999.
CivilTime CivilFromTime(SimTime time) {
    const int64_t days = FloorDiv(time, kMillisPerDay);
    int64_t rest = time - days * kMillisPerDay;
    CivilTime civil;
    civil.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    civil.second = static_cast<int>(rest % 60);
    rest /= 60;
    civil.minute = static_cast<int>(rest % 60);
    civil.hour = static_cast<int>(rest / 60);

    const int64_t z = days + kMarchEpochTo2000;
    const int64_t era = FloorDiv(z, 146097);
    const int64_t dayOfEra = z - era * 146097;
    // The corrections take out leap days before dividing by 365. Day 1460 ends the fourth year
    // with its leap day: 1459 / 365 gives year 3, where 1460 / 365 would give 4.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Inverse of the month formula: day 30 gives 152 / 153 = 0 (March), day 31 gives 157 / 153 = 1
    // (April).
    const int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    civil.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    civil.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    civil.year = static_cast<int>(yearOfEra + era * 400 + (civil.month <= 2 ? 1 : 0));
    return civil;
}

// Does no range checks; an hour of 24 simply lands on the next day's midnight.
SimTime TimeFromCivil(const CivilTime& civil) {
    const int64_t days = DaysFromCivil(civil.year, civil.month, civil.day);
    const int64_t seconds =
        static_cast<int64_t>(civil.hour) * 3600 + civil.minute * 60 + civil.second;
    return days * kMillisPerDay + seconds * kMillisPerSecond + civil.millisecond;
}

namespace {

// `count` decimal digits of `value` (0 <= value < 10^count), leading zeros included.
char* PutDigits(char* out, int value, int count) {
    for (int i = count - 1; i >= 0; --i) {
        out[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

}  // namespace

size_t WriteIsoTime(SimTime time, char (&buffer)[kIsoTimeBufferSize]) {
    const CivilTime c = CivilFromTime(time);
    // PutDigits cannot take a negative year or a fifth digit, so these years go through snprintf.
    if (c.year < 0 || c.year > 9999) {
        const int length =
            snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", c.year, c.month,
                     c.day, c.hour, c.minute, c.second, c.millisecond);
        if (length < 0) {
            buffer[0] = '\0';
            return 0;
        }
        // snprintf returns the length it wanted, which may exceed what the buffer holds.
        return std::min(static_cast<size_t>(length), sizeof buffer - 1);
    }
    // Four-digit years without printf: every event of a page is written here, and some C
    // libraries' printf costs more than the rest of the event together.
    char* out = PutDigits(buffer, c.year, 4);
    *out++ = '-';
    out = PutDigits(out, c.month, 2);
    *out++ = '-';
    out = PutDigits(out, c.day, 2);
    *out++ = 'T';
    out = PutDigits(out, c.hour, 2);
    *out++ = ':';
    out = PutDigits(out, c.minute, 2);
    *out++ = ':';
    out = PutDigits(out, c.second, 2);
    *out++ = '.';
    out = PutDigits(out, c.millisecond, 3);
    *out = '\0';
    return static_cast<size_t>(out - buffer);
}

std::string FormatIsoTime(SimTime time) {
    char buffer[kIsoTimeBufferSize];
    const size_t length = WriteIsoTime(time, buffer);
    return std::string(buffer, length);
}

// Accepts 2000-01-01T00:00:00, then optionally a fraction of one to three digits, then optionally
// Z. `time` is left alone on failure.
bool ParseIsoTime(const std::string& text, SimTime* time) {
    CivilTime c;
    // Makes the fixed positions read below valid.
    if (text.size() < 19) return false;
    if (text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':') {
        return false;
    }
    if (!ReadDigits(text, 0, 4, &c.year) || !ReadDigits(text, 5, 2, &c.month) ||
        !ReadDigits(text, 8, 2, &c.day) || !ReadDigits(text, 11, 2, &c.hour) ||
        !ReadDigits(text, 14, 2, &c.minute) || !ReadDigits(text, 17, 2, &c.second)) {
        return false;
    }
    size_t at = 19;
    if (at < text.size() && text[at] == '.') {
        ++at;
        // The first digit counts hundreds of milliseconds, so ".5" is 500 and ".05" is 50. A
        // fourth digit stays unread and fails the end check.
        int scale = 100;
        size_t digits = 0;
        c.millisecond = 0;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 3) {
            c.millisecond += (text[at] - '0') * scale;
            scale /= 10;
            ++at;
            ++digits;
        }
        if (digits == 0) return false;
    }
    if (at < text.size() && text[at] == 'Z') ++at;
    if (at != text.size()) return false;
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > 31 || c.hour > 23 || c.minute > 59 ||
        c.second > 59) {
        return false;
    }
    *time = TimeFromCivil(c);
    return true;
}

}  // namespace sim
}  // namespace velto
