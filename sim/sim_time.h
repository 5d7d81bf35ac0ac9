// Calendar maths for the simulated devices: times are counted in milliseconds since
// 2000-01-01 00:00:00.000 (negative before), without time zones or daylight saving, and are
// written in the recorders' text form "YYYY-MM-DDTHH:MM:SS.mmm".
#ifndef VELTO_SIM_SIM_TIME_H
#define VELTO_SIM_SIM_TIME_H

#include <stdint.h>

#include <string>

namespace velto {
namespace sim {

// Milliseconds since 2000-01-01 00:00:00.000.
typedef int64_t SimTime;

constexpr int64_t kMillisPerSecond = 1000;
constexpr int64_t kMillisPerDay = 86400 * kMillisPerSecond;

struct CivilTime {
    int year = 2000;
    int month = 1;  // 1..12
    int day = 1;    // 1..31
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Days from 2000-01-01 to the given date of the proleptic Gregorian calendar. A day past the
// end of its month counts on into the next month (2034-02-29 is 2034-03-01).
int64_t DaysFromCivil(int year, int month, int day);
CivilTime CivilFromTime(SimTime time);
SimTime TimeFromCivil(const CivilTime& civil);

// "2024-03-05T14:07:09.250"; years outside 0..9999 are written with as many digits as needed.
std::string FormatIsoTime(SimTime time);
// The same text into `buffer`, terminated; returns its length.
constexpr size_t kIsoTimeBufferSize = 48;
size_t WriteIsoTime(SimTime time, char (&buffer)[kIsoTimeBufferSize]);

// Reads "YYYY-MM-DDTHH:MM:SS", optionally followed by "." and one to three digits of the
// second and by "Z". Month 1..12, day 1..31 (counting on past the end of a short month),
// hour 0..23, minute and second 0..59. Nothing else is accepted.
bool ParseIsoTime(const std::string& text, SimTime* time);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SIM_TIME_H
