// What reading a text into a value object gave, in one number, for tables of cases.
#ifndef VELTO_TESTS_NVR_XML_READ_OUTCOME_H
#define VELTO_TESTS_NVR_XML_READ_OUTCOME_H

#include <stdio.h>
#include <string.h>

#include <string>

#include "mdb/nvr/xml_value.h"
#include "mdb/nvr/xml_value_error.h"
#include "platform/platform.h"

namespace velto_test {

// The reader gave null.
constexpr int kNull = -1;
// The reader raised the codec error.
constexpr int kMalformed = -2;
// The reader gave the end of the text (used in tables for "read all of it").
constexpr int kAll = -3;

// The number of characters ReadXml read, or kNull, kMalformed or kAll.
inline int ReadOutcome(CXmlVeltoValue& value, const char* text) {
    try {
        const char* end = value.ReadXml(text);
        if (end == nullptr) return kNull;
        if (end == text + strlen(text)) return kAll;
        return static_cast<int>(end - text);
    } catch (const CXmlVeltoError&) {
        return kMalformed;
    }
}

inline std::string OutcomeName(int outcome) {
    switch (outcome) {
        case kNull:
            return "null";
        case kMalformed:
            return "malformed";
        case kAll:
            return "all read";
        default:
            return std::to_string(outcome) + " characters read";
    }
}

inline SYSTEMTIME Time(int year, int month, int day, int hour, int minute, int second,
                       int milliseconds, int dayOfWeek) {
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDayOfWeek = static_cast<WORD>(dayOfWeek);
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(hour);
    time.wMinute = static_cast<WORD>(minute);
    time.wSecond = static_cast<WORD>(second);
    time.wMilliseconds = static_cast<WORD>(milliseconds);
    return time;
}

// The initial time of every time value: 2000-01-01 00:00:00.000, a Saturday.
inline SYSTEMTIME InitialTime() { return Time(2000, 1, 1, 0, 0, 0, 0, 6); }

inline std::string TimeText(const SYSTEMTIME& t) {
    char text[96];
    snprintf(text, sizeof text, "%d-%d-%d %d:%d:%d.%d (day of week %d)", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond, t.wMilliseconds, t.wDayOfWeek);
    return text;
}

}  // namespace velto_test

#endif  // VELTO_TESTS_NVR_XML_READ_OUTCOME_H
