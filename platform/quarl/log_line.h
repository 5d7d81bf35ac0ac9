// The text of one log line: the timestamp, the fields and the message.
//
// Pure functions, callable from any thread.
#ifndef VELTO_PLATFORM_QUARL_LOG_LINE_H
#define VELTO_PLATFORM_QUARL_LOG_LINE_H

#include <stdarg.h>

#include <string>

namespace quarl {

// The longest message kept; longer ones are cut there, so that no call can make the logger
// allocate without bound.
constexpr int kMaxMessageLength = 16383;

// A point in time in the proleptic Gregorian calendar, UTC.
struct UtcTime {
    int year = 1970;
    int month = 1;
    int day = 1;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// `milliseconds` since 1970-01-01 00:00:00 UTC (negative: before it).
UtcTime UtcTimeFromUnixMilliseconds(long long milliseconds);
UtcTime CurrentUtcTime();

// The message of `format` with `args`, printf-style, at most kMaxMessageLength characters.
// A null format gives an empty message.
std::string FormatLogMessage(const char* format, va_list args);

// "YYYY-MM-DD hh:mm:ss.mmm [thread] class::function (address) Llevel: message". Null texts
// are written as empty ones.
std::string FormatLine(const UtcTime& time, unsigned long threadId, const char* className,
                       const char* functionName, const char* objectAddress, unsigned int level,
                       const char* message);

}  // namespace quarl

#endif  // VELTO_PLATFORM_QUARL_LOG_LINE_H
