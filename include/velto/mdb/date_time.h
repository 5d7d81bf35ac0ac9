// The point in time of every record of the media database.
//
// DateTime is a small copyable value: whole seconds since 2000-01-01 00:00:00 and the
// milliseconds within that second. It converts to and from the forms a Windows host uses (a
// seconds count, SYSTEMTIME, the OLE Automation date as a double or a VARIANT, and the text
// form 2010-05-06T07:08:09.123). No conversion applies a time zone or daylight saving; the
// library fills its values with UTC times. Every calendar conversion goes through the
// platform's own FileTimeToSystemTime, SystemTimeToFileTime, SystemTimeToVariantTime and
// VariantTimeToSystemTime.
//
// Nothing reports an error, throws or allocates. An input the conversions cannot use gives the
// zero value (2000-01-01 00:00:00.000):
//   - a null SYSTEMTIME pointer, a null text, a text that does not have the form above, a
//     VARIANT of a type other than VT_DATE, VT_UI4 and their by-reference forms, and a
//     by-reference VARIANT whose pointer is null;
//   - a calendar time that SystemTimeToFileTime rejects (a month of 13, a day the month does
//     not have, milliseconds of 1000 or more, ...), whether it comes as a SYSTEMTIME, from text
//     or from an OLE Automation date; a number in the text outside 0..65535;
//   - an OLE Automation date that VariantTimeToSystemTime rejects (outside the years 100 to
//     9999), and one that is not a finite number.
// Seconds arithmetic wraps modulo 2^32.
//
// Threading: a plain value without locks; guard a shared object as the structure holding it
// says.
//
// The constructor taking seconds is not explicit, so a double passed where a DateTime is
// expected converts to whole seconds; use the double& assignment for OLE Automation dates.
// Because of the conversions to ULONG and double, pass ULONG values (not int or unsigned
// literals) to operator+.
#ifndef VELTO_MDB_DATE_TIME_H
#define VELTO_MDB_DATE_TIME_H

#include <velto/mdb/export.h>
#include <velto/win32_types.h>

namespace velto {
namespace mdb {

class VELTOMDB_API DateTime {
public:
    // Stores both values unaltered (milliseconds above 999 included); no arguments give zero.
    DateTime(ULONG seconds = 0, USHORT milliseconds = 0);
    // The calendar time `time` (see operator=(const SYSTEMTIME&)); null gives the zero value.
    DateTime(SYSTEMTIME* time);
    DateTime(const DateTime& other) = default;

    // Seconds = `value`, milliseconds 0.
    const DateTime& operator=(ULONG& value);
    const DateTime& operator=(const DateTime& other);
    // Calendar to value. Milliseconds are taken from wMilliseconds, wDayOfWeek is not read.
    const DateTime& operator=(const SYSTEMTIME& time);
    // Parses the form Format writes: at least 23 characters with "-" at positions 4 and 7, "T"
    // at 10, ":" at 13 and 16 and "." at 19; the millisecond digits may run past position 22.
    const DateTime& operator=(const char* text);
    // An OLE Automation date, rounded to the nearest millisecond.
    const DateTime& operator=(double& date);
    // VT_DATE as an OLE Automation date, VT_UI4 as a seconds count, each also by reference.
    const DateTime& operator=(const VARIANT& variant);

    // Adds with one carry of the milliseconds into the seconds.
    DateTime& operator+=(const DateTime& other);
    // Adds to or subtracts from the seconds; the milliseconds stay.
    DateTime& operator+=(ULONG seconds);
    DateTime& operator-=(ULONG seconds);
    DateTime operator+(const DateTime& other);
    DateTime operator+(ULONG seconds);
    // This value's seconds minus the other's, as a signed 32-bit number; milliseconds ignored.
    LONG operator-(DateTime& other);

    // Order by seconds, then by milliseconds.
    bool operator==(DateTime& other);
    bool operator<(DateTime& other);
    bool operator<=(DateTime& other);
    bool operator>(DateTime& other);
    bool operator>=(DateTime& other);

    // The seconds field.
    operator ULONG();
    // The calendar time, with wDayOfWeek filled and wMilliseconds the milliseconds field.
    operator SYSTEMTIME();
    // The OLE Automation date: the date of the whole second plus the milliseconds' fraction of
    // a day.
    operator double();
    // A VT_DATE variant holding the OLE Automation date.
    operator VARIANT();

    // Writes the 23 characters "YYYY-MM-DDThh:mm:ss.mmm" and a terminating zero into `buffer`,
    // which must hold 24 bytes; a milliseconds field above 999 loses its last digits. A null
    // buffer is left alone. Returns 0.
    int Format(char* buffer);

    ULONG getMilliSeconds() const;

    // Whole seconds since 2000-01-01 00:00:00.
    DWORD seconds;
    // Milliseconds within that second, 0..999 when set by a conversion.
    WORD milliseconds;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DATE_TIME_H
