/*
 * Turns a time, a thread id, a call site and a printf-style message into one log line.
 * Milliseconds since 1970 are split into whole days and a rest, and the days become a UTC date by
 * integer arithmetic alone. The message is formatted first and then handed to FormatLine as
 * finished text, so percent signs in it are not interpreted again.
 */
#include "platform/quarl/log_line.h"

#include <stdio.h>

#include <chrono>
#include <vector>

namespace quarl {
namespace {

constexpr long long kMillisecondsPerDay = 86400000LL;

const char* OrEmpty(const char* text) { return text ? text : ""; }

// Rounds down for a positive divisor, where plain division rounds toward zero: -1 ms gives day -1,
// which leaves 86399999 ms, or 23:59:59.999 on 1969-12-31.
long long FloorDivide(long long value, long long divisor) {
    long long quotient = value / divisor;
    if (value % divisor < 0) --quotient;
    return quotient;
}

// Days since 1970-01-01 to a civil date (the era-based conversion over 400-year cycles).
void CivilFromDays(long long days, int* year, int* month, int* day) {
    // Counts from 0000-03-01, so that a leap day comes last in its year.
    days += 719468;
    const long long era = FloorDivide(days, 146097);
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    // Months count from March as 0. 1970-01-01 has dayOfYear 306 and so index 10: January, with
    // the year raised by one.
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    *day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    *month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    *year = static_cast<int>(yearOfEra + era * 400 + (*month <= 2 ? 1 : 0));
}

}  // namespace

UtcTime UtcTimeFromUnixMilliseconds(long long milliseconds) {
    UtcTime time;
    const long long days = FloorDivide(milliseconds, kMillisecondsPerDay);
    long long rest = milliseconds - days * kMillisecondsPerDay;
    CivilFromDays(days, &time.year, &time.month, &time.day);
    time.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    time.second = static_cast<int>(rest % 60);
    rest /= 60;
    time.minute = static_cast<int>(rest % 60);
    time.hour = static_cast<int>(rest / 60);
    return time;
}

UtcTime CurrentUtcTime() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return UtcTimeFromUnixMilliseconds(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
}

std::string FormatLogMessage(const char* format, va_list args) {
    if (!format) return std::string();
    char small[512];
    va_list probe;
    // Each formatting pass consumes its own copy, since a va_list cannot be reused after
    // vsnprintf.
    va_copy(probe, args);
    const int needed = vsnprintf(small, sizeof small, format, probe);
    va_end(probe);
    if (needed < 0) return std::string();
    if (needed < static_cast<int>(sizeof small)) return std::string(small, needed);

    // Longer messages are cut to kMaxMessageLength; the extra byte below holds the terminator.
    const int kept = needed < kMaxMessageLength ? needed : kMaxMessageLength;
    std::vector<char> large(static_cast<size_t>(kept) + 1);
    va_list again;
    va_copy(again, args);
    vsnprintf(large.data(), large.size(), format, again);
    va_end(again);
    return std::string(large.data(), kept);
}

std::string FormatLine(const UtcTime& time, unsigned long threadId, const char* className,
                       const char* functionName, const char* objectAddress, unsigned int level,
                       const char* message) {
    char prefix[96];
    snprintf(prefix, sizeof prefix, "%04d-%02d-%02d %02d:%02d:%02d.%03d [%lu] ", time.year,
             time.month, time.day, time.hour, time.minute, time.second, time.millisecond, threadId);
    char levelText[24];
    snprintf(levelText, sizeof levelText, ") L%u: ", level);

    // Null texts are appended as empty ones, because appending a null pointer to a std::string is
    // undefined.
    std::string line(prefix);
    line += OrEmpty(className);
    line += "::";
    line += OrEmpty(functionName);
    line += " (";
    line += OrEmpty(objectAddress);
    line += levelText;
    line += OrEmpty(message);
    return line;
}

}  // namespace quarl
