// First: on Windows it brings in winsock2.h, which must come before windows.h.
#include "platform/platform.h"

#include <velto/mdb/date_time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace velto {
namespace mdb {

namespace {

// Every conversion passes through a count of seconds since 1970-01-01.
constexpr std::int64_t kSecondsFrom1970To2000 = 946684800;
// FILETIME counts 100-nanosecond ticks since 1601-01-01.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;
constexpr std::int64_t kTicksFrom1601To1970 = kSecondsFrom1601To1970 * kTicksPerSecond;
constexpr double kSecondsPerDay = 86400.0;
constexpr double kMillisecondsPerDay = 86400.0 * 1000.0;

constexpr std::size_t kTextLength = 23;

// Value to calendar time. The sum is made in 64 bits, so the largest 32-bit count of seconds does
// not wrap; 0 gives 2000-01-01T00:00:00. The milliseconds are set after the conversion, unchecked,
// so a field above 999 comes through as it is.
SYSTEMTIME ToCalendar(DWORD seconds, WORD milliseconds) {
    const std::uint64_t unixSeconds = std::uint64_t{seconds} + kSecondsFrom1970To2000;
    const std::uint64_t ticks = (unixSeconds + kSecondsFrom1601To1970) * kTicksPerSecond;
    FILETIME fileTime;
    fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
    fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    SYSTEMTIME time;
    std::memset(&time, 0, sizeof time);
    FileTimeToSystemTime(&fileTime, &time);
    time.wMilliseconds = milliseconds;
    return time;
}

// Calendar to value; false (and nothing stored) when the platform rejects the calendar time.
bool FromCalendar(const SYSTEMTIME& time, DWORD& seconds, WORD& milliseconds) {
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&time, &fileTime)) return false;
    const std::int64_t ticks = static_cast<std::int64_t>(
        (std::uint64_t{fileTime.dwHighDateTime} << 32) | fileTime.dwLowDateTime);
    const std::int64_t unixSeconds = (ticks - kTicksFrom1601To1970) / kTicksPerSecond;
    // The difference is stored modulo 2^32: one second before 2000 gives -1 and is kept as
    // 0xFFFFFFFF. The milliseconds come from the calendar field, since the division above drops
    // them.
    seconds = static_cast<DWORD>(static_cast<std::uint64_t>(unixSeconds - kSecondsFrom1970To2000));
    milliseconds = time.wMilliseconds;
    return true;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal number as atoi does (blanks, an optional sign, digits up to the first
// non-digit); false when it lies outside the range of a SYSTEMTIME field.
bool ReadField(const char* text, WORD& field) {
    while (IsBlank(*text)) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = *text++ == '-';
    std::uint32_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + static_cast<std::uint32_t>(*text - '0');
        // Checked at each digit, so value is at most 65535 before it is multiplied and 32 bits
        // cannot overflow.
        if (value > 0xFFFF) return false;
    }
    // "-0" passes as 0 and "-5" fails; text without digits gives 0 and succeeds.
    if (negative && value != 0) return false;
    field = static_cast<WORD>(value);
    return true;
}

// Checks length and separators only; what stands between them is left to ReadField. The loop comes
// first because the fixed positions below may be read only when no terminator precedes them.
bool HasTextForm(const char* text) {
    for (std::size_t i = 0; i < kTextLength; ++i) {
        if (text[i] == '\0') return false;
    }
    return text[4] == '-' && text[7] == '-' && text[10] == 'T' && text[13] == ':' &&
           text[16] == ':' && text[19] == '.';
}

}  // namespace

DateTime::DateTime(ULONG seconds, USHORT milliseconds)
    : seconds(seconds), milliseconds(milliseconds) {}

DateTime::DateTime(SYSTEMTIME* time) : seconds(0), milliseconds(0) {
    if (time != nullptr) *this = *time;
}

const DateTime& DateTime::operator=(ULONG& value) {
    seconds = value;
    milliseconds = 0;
    return *this;
}

const DateTime& DateTime::operator=(const DateTime& other) {
    seconds = other.seconds;
    milliseconds = other.milliseconds;
    return *this;
}

const DateTime& DateTime::operator=(const SYSTEMTIME& time) {
    // FromCalendar stores nothing when it fails, so without this reset the old value would remain.
    if (!FromCalendar(time, seconds, milliseconds)) {
        seconds = 0;
        milliseconds = 0;
    }
    return *this;
}

const DateTime& DateTime::operator=(const char* text) {
    // Cleared first, so that each early return below leaves the value 0.
    seconds = 0;
    milliseconds = 0;
    if (text == nullptr || !HasTextForm(text)) return *this;
    SYSTEMTIME time;
    std::memset(&time, 0, sizeof time);
    if (!ReadField(text, time.wYear) || !ReadField(text + 5, time.wMonth) ||
        !ReadField(text + 8, time.wDay) || !ReadField(text + 11, time.wHour) ||
        !ReadField(text + 14, time.wMinute) || !ReadField(text + 17, time.wSecond) ||
        !ReadField(text + 20, time.wMilliseconds)) {
        return *this;
    }
    // The platform has the last word on ranges: month 13 passes ReadField but is rejected here,
    // which gives 0.
    return *this = time;
}

// Splits a date counted in days into whole seconds and milliseconds. For 36526.00001, daySeconds
// is about 3155846400.864: the floored part gives 2000-01-01T00:00:00, the fraction 864
// milliseconds, and the value becomes seconds 0, milliseconds 864.
const DateTime& DateTime::operator=(double& date) {
    seconds = 0;
    milliseconds = 0;
    // Not a number or infinite: no calendar time, and the millisecond rounding below would
    // have no integer result.
    if (!std::isfinite(date)) return *this;
    const double daySeconds = date * kSecondsPerDay;
    SYSTEMTIME time;
    std::memset(&time, 0, sizeof time);
    // The platform rounds to the nearest second, so the fraction is removed first; otherwise .864
    // would give the next second and then 864 milliseconds on top.
    if (!VariantTimeToSystemTime(std::floor(daySeconds) / kSecondsPerDay, &time)) return *this;
    const double fraction = daySeconds - std::trunc(daySeconds);
    const int rounded = static_cast<int>(std::floor(fraction * 1000.0 + 0.5));
    // A fraction of .9996 gives floor(1000.1), which is 1000 and more than a milliseconds field
    // may hold.
    if (rounded == 1000) {
        // The platform rounds the unfloored date to the nearest whole second: the next one.
        std::memset(&time, 0, sizeof time);
        if (!VariantTimeToSystemTime(date, &time)) return *this;
    } else {
        time.wMilliseconds = static_cast<WORD>(rounded);
    }
    return *this = time;
}

// Types other than dates and unsigned 32-bit counts give 0, as does a null reference.
const DateTime& DateTime::operator=(const VARIANT& variant) {
    seconds = 0;
    milliseconds = 0;
    switch (variant.vt) {
        case VT_DATE: {
            double date = variant.date;
            return *this = date;
        }
        case VT_DATE | VT_BYREF:
            if (variant.pdate != nullptr) {
                double date = *variant.pdate;
                *this = date;
            }
            return *this;
        case VT_UI4:
            seconds = variant.ulVal;
            return *this;
        case VT_UI4 | VT_BYREF:
            if (variant.pulVal != nullptr) seconds = *variant.pulVal;
            return *this;
        default:
            return *this;
    }
}

DateTime& DateTime::operator+=(const DateTime& other) {
    // Copied because other may be this object: 1.600 added to itself carries to 2.200 and then
    // adds 1, giving 3.200. Read from the changed object, the last step would add 2.
    const DateTime addend = other;
    WORD sum = static_cast<WORD>(milliseconds + addend.milliseconds);
    // Two fields below 1000 add up to at most 1998, so one carry is enough.
    if (sum >= 1000) {
        ++seconds;
        sum = static_cast<WORD>(sum - 1000);
    }
    milliseconds = sum;
    seconds += addend.seconds;
    return *this;
}

DateTime& DateTime::operator+=(ULONG seconds) {
    this->seconds += seconds;
    return *this;
}

DateTime& DateTime::operator-=(ULONG seconds) {
    this->seconds -= seconds;
    return *this;
}

DateTime DateTime::operator+(const DateTime& other) {
    DateTime result = *this;
    result += other;
    return result;
}

DateTime DateTime::operator+(ULONG seconds) {
    DateTime result = *this;
    result += seconds;
    return result;
}

LONG DateTime::operator-(DateTime& other) {
    // Whole seconds only: 10.100 less 9.900 gives 1. The subtraction wraps as unsigned and is then
    // read as signed, so 5 less 8 gives -3.
    return static_cast<LONG>(static_cast<DWORD>(seconds - other.seconds));
}

bool DateTime::operator==(DateTime& other) {
    return seconds == other.seconds && milliseconds == other.milliseconds;
}

bool DateTime::operator<(DateTime& other) {
    return seconds < other.seconds ||
           (seconds == other.seconds && milliseconds < other.milliseconds);
}

// This and the next two rest on operator<, so the four orderings cannot disagree.
bool DateTime::operator<=(DateTime& other) { return !(other < *this); }

bool DateTime::operator>(DateTime& other) { return other < *this; }

bool DateTime::operator>=(DateTime& other) { return !(*this < other); }

DateTime::operator ULONG() { return seconds; }

DateTime::operator SYSTEMTIME() { return ToCalendar(seconds, milliseconds); }

DateTime::operator double() {
    // Converted without the milliseconds, which are added below as a part of a day, so that they
    // count once.
    SYSTEMTIME time = ToCalendar(seconds, 0);
    double date = 0.0;
    SystemTimeToVariantTime(&time, &date);
    return date + milliseconds / kMillisecondsPerDay;
}

DateTime::operator VARIANT() {
    VARIANT variant;
    VariantInit(&variant);
    variant.vt = VT_DATE;
    variant.date = static_cast<double>(*this);
    return variant;
}

// The buffer needs 24 bytes. A value of 0 gives 2000-01-01T00:00:00.000, a form the text
// assignment reads back. The result is 0 whether or not there was a buffer.
int DateTime::Format(char* buffer) {
    if (buffer == nullptr) return 0;
    const SYSTEMTIME time = ToCalendar(seconds, milliseconds);
    // Formatted apart so that a milliseconds field above 999 cannot overrun the caller's 24
    // bytes.
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    // A milliseconds field of 1234 makes 24 characters, of which the last is cut off.
    const std::size_t length = std::min(std::strlen(text), kTextLength);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return 0;
}

ULONG DateTime::getMilliSeconds() const { return milliseconds; }

}  // namespace mdb
}  // namespace velto
