// DateTime conversions, run against the real Win32 calls under Wine and against our own layer
// natively: the same tables must pass on both.
#include <velto/mdb/date_time.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "platform/platform.h"

namespace velto {
namespace mdb {
namespace {

// The largest 32-bit count, 2^32 - 1. Counted from 2000-01-01T00:00:00 it falls on
// 2136-02-07T06:28:15; one second more wraps to 0.
constexpr DWORD kMaxSeconds = 4294967295u;

// Fills the fields without checking them, so tests can build impossible times such as month 13.
// The day of the week stays 0 whatever the date is, so it can't be used as an expected value.
SYSTEMTIME Calendar(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                    WORD milliseconds) {
    SYSTEMTIME time;
    std::memset(&time, 0, sizeof time);
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = milliseconds;
    return time;
}

std::string Formatted(DateTime value) {
    // 23 characters such as "2010-05-06T07:08:09.123" plus the terminator.
    char buffer[24];
    EXPECT_EQ(0, value.Format(buffer));
    return buffer;
}

// Reads the two fields directly instead of using conversions, so a faulty conversion can't hide a
// wrong value.
void ExpectValue(const DateTime& value, DWORD seconds, WORD milliseconds) {
    EXPECT_EQ(seconds, value.seconds);
    EXPECT_EQ(milliseconds, value.milliseconds);
}

TEST(DateTimeTest, ConstructorsStoreTheirArgumentsUnaltered) {
    ExpectValue(DateTime(), 0, 0);
    // 1500 milliseconds are kept as they are and not carried into the seconds.
    ExpectValue(DateTime(7, 1500), 7, 1500);
    // The cast selects the calendar constructor for the null pointer, which must yield the zero
    // value.
    ExpectValue(DateTime(static_cast<SYSTEMTIME*>(nullptr)), 0, 0);
    SYSTEMTIME time = Calendar(2010, 5, 6, 7, 8, 9, 123);
    // 2010-05-06 is 3778 days after 2000-01-01, and 07:08:09 is 25689 seconds into the day: 3778 *
    // 86400 + 25689 = 326444889.
    ExpectValue(DateTime(&time), 326444889, 123);

    DateTime value(1, 2);
    ULONG seconds = 99;
    // Assigning a plain number replaces the whole value: the 2 milliseconds set before must be
    // gone.
    value = seconds;
    ExpectValue(value, 99, 0);
    EXPECT_EQ(99u, static_cast<ULONG>(value));
    EXPECT_EQ(0u, value.getMilliSeconds());
}

TEST(DateTimeTest, ValueToCalendar) {
    struct Case {
        DWORD seconds;
        WORD milliseconds;
        SYSTEMTIME expected;
        // Kept apart from expected because Calendar leaves the weekday at 0. Sunday is 0, so 6 is
        // the Saturday on which 2000 began.
        WORD dayOfWeek;
    } const cases[] = {
        {0, 0, Calendar(2000, 1, 1, 0, 0, 0, 0), 6},
        {326444889, 123, Calendar(2010, 5, 6, 7, 8, 9, 123), 4},
        {kMaxSeconds, 0, Calendar(2136, 2, 7, 6, 28, 15, 0), 2},
        // The milliseconds field goes to wMilliseconds as it is.
        {59, 1500, Calendar(2000, 1, 1, 0, 0, 59, 1500), 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        DateTime value(c.seconds, c.milliseconds);
        const SYSTEMTIME time = value;
        EXPECT_EQ(c.expected.wYear, time.wYear);
        EXPECT_EQ(c.expected.wMonth, time.wMonth);
        EXPECT_EQ(c.expected.wDay, time.wDay);
        EXPECT_EQ(c.expected.wHour, time.wHour);
        EXPECT_EQ(c.expected.wMinute, time.wMinute);
        EXPECT_EQ(c.expected.wSecond, time.wSecond);
        EXPECT_EQ(c.expected.wMilliseconds, time.wMilliseconds);
        EXPECT_EQ(c.dayOfWeek, time.wDayOfWeek);
    }
}

// Seconds are taken modulo 2^32. One second before 2000 is -1 and becomes 4294967295; 1601-01-01
// lies 145731 days or 12591158400 seconds before 2000, and adding 3 * 2^32 gives 293743488. A
// calendar time with a field out of range gives 0 seconds and 0 milliseconds, which can't be told
// from the valid first second of 2000.
TEST(DateTimeTest, CalendarToValue) {
    struct Case {
        const char* name;
        SYSTEMTIME time;
        DWORD seconds;
        WORD milliseconds;
    } const cases[] = {
        {"first second", Calendar(2000, 1, 1, 0, 0, 0, 0), 0, 0},
        {"with milliseconds", Calendar(2010, 5, 6, 7, 8, 9, 999), 326444889, 999},
        {"last second", Calendar(2136, 2, 7, 6, 28, 15, 0), kMaxSeconds, 0},
        {"wraps past the last second", Calendar(2136, 2, 7, 6, 28, 16, 0), 0, 0},
        {"wraps before 2000", Calendar(1999, 12, 31, 23, 59, 59, 0), kMaxSeconds, 0},
        {"first year of FILETIME", Calendar(1601, 1, 1, 0, 0, 0, 0), 293743488, 0},
        {"leap day", Calendar(2000, 2, 29, 0, 0, 0, 0), 59 * 86400, 0},
        {"month 13", Calendar(2010, 13, 6, 7, 8, 9, 0), 0, 0},
        {"month 0", Calendar(2010, 0, 6, 7, 8, 9, 0), 0, 0},
        {"day 30 of February", Calendar(2010, 2, 30, 0, 0, 0, 0), 0, 0},
        {"day 0", Calendar(2010, 5, 0, 0, 0, 0, 0), 0, 0},
        {"hour 24", Calendar(2010, 5, 6, 24, 0, 0, 0), 0, 0},
        {"minute 60", Calendar(2010, 5, 6, 0, 60, 0, 0), 0, 0},
        {"second 60", Calendar(2010, 5, 6, 0, 0, 60, 0), 0, 0},
        {"1000 milliseconds", Calendar(2010, 5, 6, 7, 8, 9, 1000), 0, 0},
        {"year before FILETIME", Calendar(1600, 12, 31, 0, 0, 0, 0), 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from a non-zero value to show that a rejected time resets both fields and doesn't
        // leave the old ones in place.
        DateTime value(5, 5);
        value = c.time;
        ExpectValue(value, c.seconds, c.milliseconds);
    }
}

TEST(DateTimeTest, CalendarToValueIgnoresTheDayOfWeek) {
    SYSTEMTIME time = Calendar(2010, 5, 6, 7, 8, 9, 123);
    // 1 means Monday, but 2010-05-06 was a Thursday; the contradiction must change nothing.
    time.wDayOfWeek = 1;
    DateTime value;
    value = time;
    ExpectValue(value, 326444889, 123);
}

TEST(DateTimeTest, FormatsTheCalendarTime) {
    struct Case {
        DWORD seconds;
        WORD milliseconds;
        const char* text;
    } const cases[] = {
        {0, 0, "2000-01-01T00:00:00.000"},           {326444889, 123, "2010-05-06T07:08:09.123"},
        {kMaxSeconds, 0, "2136-02-07T06:28:15.000"}, {86399, 999, "2000-01-01T23:59:59.999"},
        {59 * 86400, 7, "2000-02-29T00:00:00.007"},
    };
    for (const Case& c : cases) {
        // Formatted returns a std::string, so this compares characters and not pointers.
        EXPECT_EQ(c.text, Formatted(DateTime(c.seconds, c.milliseconds)));
    }
}

TEST(DateTimeTest, FormatNeverWritesMoreThan24Bytes) {
    // One byte more than Format may use; the '#' at index 24 shows whether it wrote too far.
    char buffer[25];
    std::memset(buffer, '#', sizeof buffer);
    // Uncut, five millisecond digits would make 25 characters. The text must stop at 23 so that
    // the terminator still fits into byte 24.
    DateTime value(0, 65535);
    EXPECT_EQ(0, value.Format(buffer));
    EXPECT_EQ(23u, std::strlen(buffer));
    EXPECT_EQ('#', buffer[24]);
    // A null buffer also returns 0, so the result doesn't tell whether text was written.
    EXPECT_EQ(0, value.Format(nullptr));
}

// A text needs at least 23 characters with the separators in their places. The milliseconds are
// read as a whole number, not as a fraction: ".5" padded with two blanks means 5, not 500. Reading
// goes on past three digits, so "1000" is refused instead of being taken as 100, and the range
// must be checked before narrowing to 16 bits, where 65537 would turn into a valid 1.
TEST(DateTimeTest, TextToValue) {
    struct Case {
        const char* name;
        const char* text;
        DWORD seconds;
        WORD milliseconds;
    } const cases[] = {
        {"the form Format writes", "2010-05-06T07:08:09.123", 326444889, 123},
        {"the zero value", "2000-01-01T00:00:00.000", 0, 0},
        {"the last second", "2136-02-07T06:28:15.999", kMaxSeconds, 999},
        {"text after the digits", "2010-05-06T07:08:09.123Z and more", 326444889, 123},
        {"short millisecond digits", "2010-05-06T07:08:09.5  ", 326444889, 5},
        {"a sign and blanks", "2010-+5- 6T07:08:09.123", 326444889, 123},
        {"wraps before 2000", "1999-12-31T23:59:59.000", kMaxSeconds, 0},
        {"22 characters", "2010-05-06T07:08:09.12", 0, 0},
        {"empty", "", 0, 0},
        {"a slash for a hyphen", "2010/05-06T07:08:09.123", 0, 0},
        {"a blank for the T", "2010-05-06 07:08:09.123", 0, 0},
        {"a comma for the point", "2010-05-06T07:08:09,123", 0, 0},
        {"month 13", "2010-13-06T07:08:09.123", 0, 0},
        {"day 30 of February", "2010-02-30T07:08:09.123", 0, 0},
        {"hour 24", "2010-05-06T24:08:09.123", 0, 0},
        {"1000 milliseconds", "2010-05-06T07:08:09.1000", 0, 0},
        {"milliseconds that wrap 16 bits", "2010-05-06T07:08:09.65537", 0, 0},
        {"negative milliseconds", "2010-05-06T07:08:09.-01", 0, 0},
        {"year before FILETIME", "1600-12-31T00:00:00.000", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DateTime value(5, 5);
        value = c.text;
        ExpectValue(value, c.seconds, c.milliseconds);
    }
    DateTime value(5, 5);
    // The cast selects the text overload; a null text clears the value just as a malformed one
    // does.
    value = static_cast<const char*>(nullptr);
    ExpectValue(value, 0, 0);
}

// Parsing and formatting must be exact inverses for well-formed texts within the range, here
// including both ends of it and a leap day.
TEST(DateTimeTest, TextRoundTrips) {
    const char* const texts[] = {"2000-01-01T00:00:00.000", "2010-05-06T07:08:09.123",
                                 "2024-02-29T23:59:59.999", "2136-02-07T06:28:15.000"};
    for (const char* text : texts) {
        DateTime value;
        value = text;
        EXPECT_EQ(text, Formatted(value));
    }
}

// An OLE date counts days from 1899-12-30, with the time of day as the fraction. 2000-01-01 is day
// 36526, so 43200 seconds, half a day, give 36526.5.
TEST(DateTimeTest, ValueToOleDate) {
    struct Case {
        DWORD seconds;
        WORD milliseconds;
        double date;
    } const cases[] = {
        {0, 0, 36526.0},
        {43200, 0, 36526.5},
        {326444889, 0, 36526.0 + 326444889 / 86400.0},
        {1, 500, 36526.0 + 1.5 / 86400.0},
        {kMaxSeconds, 999, 36526.0 + (kMaxSeconds + 0.999) / 86400.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        DateTime value(c.seconds, c.milliseconds);
        // 1e-9 of a day is about 0.09 milliseconds, so a result that is off by one millisecond
        // still fails.
        EXPECT_NEAR(c.date, static_cast<double>(value), 1e-9);
    }
}

TEST(DateTimeTest, OleDateToValue) {
    // Comparisons with NaN are false, so a range check that only looks for values too small or too
    // large would let it through.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        double date;
        DWORD seconds;
        WORD milliseconds;
    } const cases[] = {
        {"the zero value", 36526.0, 0, 0},
        {"noon", 36526.5, 43200, 0},
        {"milliseconds", 36526.0 + 43200.4 / 86400.0, 43200, 400},
        {"999 milliseconds", 36526.0 + 43200.9994 / 86400.0, 43200, 999},
        {"rounds up to the next second", 36526.0 + 43200.9996 / 86400.0, 43201, 0},
        {"rounds up past midnight", 36526.0 + 86399.9997 / 86400.0, 86400, 0},
        {"the last second", 36526.0 + kMaxSeconds / 86400.0, kMaxSeconds, 0},
        {"wraps before 2000", 0.0, 1139120896, 0},
        {"the last day of OLE dates", 2958465.0, 3347426432u, 0},
        {"after the last OLE date", 2958466.0, 0, 0},
        {"far after", 1e12, 0, 0},
        {"before the first OLE date", -657435.0, 0, 0},
        {"not a number", nan, 0, 0},
        {"infinite", infinity, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DateTime value(5, 5);
        double date = c.date;
        value = date;
        ExpectValue(value, c.seconds, c.milliseconds);
    }
}

// In this range neighbouring doubles lie about one microsecond apart when measured in time, so
// rounding must recover each millisecond; truncating could land one too low.
TEST(DateTimeTest, OleDateRoundTripsEveryMillisecond) {
    const DWORD seconds[] = {0, 1, 59, 43199, 86399, 326444889, 2000000000, kMaxSeconds - 1};
    for (DWORD second : seconds) {
        for (WORD milliseconds = 0; milliseconds < 1000; ++milliseconds) {
            DateTime value(second, milliseconds);
            double date = value;
            DateTime back;
            back = date;
            // Stops at the first mismatch instead of reporting thousands of them.
            ASSERT_EQ(second, back.seconds) << milliseconds;
            ASSERT_EQ(milliseconds, back.milliseconds) << second;
        }
    }
}

TEST(DateTimeTest, VariantToValue) {
    double date = 36526.5;
    ULONG number = 12345;
    struct Case {
        const char* name;
        VARTYPE type;
        // Sets the union member that belongs to the type. The two pointers supply targets for the
        // by-reference cases; a lambda without captures converts to this plain function pointer.
        void (*fill)(VARIANT&, double*, ULONG*);
        DWORD seconds;
        WORD milliseconds;
    } const cases[] = {
        {"VT_DATE", VT_DATE, [](VARIANT& v, double*, ULONG*) { v.date = 36526.0 + 1.25 / 86400; },
         1, 250},
        {"VT_DATE by reference", VT_DATE | VT_BYREF,
         [](VARIANT& v, double* d, ULONG*) { v.pdate = d; }, 43200, 0},
        {"VT_DATE by null reference", VT_DATE | VT_BYREF,
         [](VARIANT& v, double*, ULONG*) { v.pdate = nullptr; }, 0, 0},
        {"VT_UI4", VT_UI4, [](VARIANT& v, double*, ULONG*) { v.ulVal = kMaxSeconds; }, kMaxSeconds,
         0},
        {"VT_UI4 by reference", VT_UI4 | VT_BYREF,
         [](VARIANT& v, double*, ULONG* n) { v.pulVal = n; }, 12345, 0},
        {"VT_UI4 by null reference", VT_UI4 | VT_BYREF,
         [](VARIANT& v, double*, ULONG*) { v.pulVal = nullptr; }, 0, 0},
        {"VT_I4", VT_I4, [](VARIANT& v, double*, ULONG*) { v.lVal = 77; }, 0, 0},
        {"VT_R8", VT_R8, [](VARIANT& v, double*, ULONG*) { v.dblVal = 36526.5; }, 0, 0},
        {"VT_EMPTY", VT_EMPTY, [](VARIANT&, double*, ULONG*) {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VARIANT variant;
        VariantInit(&variant);
        // The type tag alone decides how the content is read: VT_R8 holds the same 36526.5 that
        // would be noon as VT_DATE, yet gives zero, and so does VT_I4 with 77. None of these types
        // owns memory, so the variant needs no clearing afterwards.
        variant.vt = c.type;
        c.fill(variant, &date, &number);
        DateTime value(5, 5);
        value = variant;
        ExpectValue(value, c.seconds, c.milliseconds);
    }
}

TEST(DateTimeTest, ValueToVariant) {
    DateTime value(43200, 250);
    const VARIANT variant = value;
    EXPECT_EQ(VT_DATE, variant.vt);
    EXPECT_DOUBLE_EQ(static_cast<double>(value), variant.date);
    DateTime back;
    back = variant;
    // The milliseconds survive the way through the double, since the date is rounded and not
    // truncated on the way back.
    ExpectValue(back, 43200, 250);
}

// A millisecond sum of 1000 or more moves one second over: 600 + 500 leaves 100 and adds 1. The
// seconds wrap at 2^32, also when only the carry pushes them over. Since a single carry is made,
// 1500 + 1500 ends as 1 second and 2000 milliseconds.
TEST(DateTimeTest, AdditionCarriesMillisecondsOnce) {
    struct Case {
        DateTime left;
        DateTime right;
        DateTime sum;
    } const cases[] = {
        {DateTime(1, 600), DateTime(2, 500), DateTime(4, 100)},
        {DateTime(1, 499), DateTime(2, 500), DateTime(3, 999)},
        {DateTime(0, 999), DateTime(0, 1), DateTime(1, 0)},
        {DateTime(kMaxSeconds, 500), DateTime(0, 600), DateTime(0, 100)},
        {DateTime(kMaxSeconds, 0), DateTime(2, 0), DateTime(1, 0)},
        // Unnormalised milliseconds are carried once only.
        {DateTime(0, 1500), DateTime(0, 1500), DateTime(1, 2000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left.seconds << "." << c.left.milliseconds << " + "
                                        << c.right.seconds << "." << c.right.milliseconds);
        DateTime left = c.left;
        ExpectValue(left + c.right, c.sum.seconds, c.sum.milliseconds);
        // operator+ must leave its left operand untouched, unlike operator+= below.
        ExpectValue(left, c.left.seconds, c.left.milliseconds);
        left += c.right;
        ExpectValue(left, c.sum.seconds, c.sum.milliseconds);
    }
    DateTime self(1, 600);
    // Both operands are the same object here. Carrying into the seconds before adding the right
    // side's would make them 2 and then double them to 4 instead of giving 3.
    self += self;
    ExpectValue(self, 3, 200);
}

TEST(DateTimeTest, SecondsArithmeticWrapsAndKeepsMilliseconds) {
    DateTime value(kMaxSeconds, 250);
    // The ULONG type selects the overload that adds whole seconds. Unlike assignment from a
    // number, it keeps the milliseconds: 4294967295 + 2 wraps to 1 with 250 still in place.
    ExpectValue(value + ULONG{2}, 1, 250);
    value += ULONG{1};
    ExpectValue(value, 0, 250);
    value -= ULONG{1};
    ExpectValue(value, kMaxSeconds, 250);
    value -= kMaxSeconds;
    ExpectValue(value, 0, 250);
}

// The 32-bit difference of the seconds is read as signed, so it is right across the wrap: 1 -
// 4294967295 gives 2. From 2^31 seconds apart the sign flips, as the 0x80000000 row shows. That
// result is written as -2147483647 - 1 because 2147483648 doesn't fit into an int.
TEST(DateTimeTest, DifferenceIsSignedAndIgnoresMilliseconds) {
    struct Case {
        DateTime left;
        DateTime right;
        LONG difference;
    } const cases[] = {
        {DateTime(5, 999), DateTime(5, 0), 0},
        {DateTime(5, 0), DateTime(6, 999), -1},
        {DateTime(0, 0), DateTime(1, 0), -1},
        {DateTime(0x80000000u, 0), DateTime(0, 0), -2147483647 - 1},
        {DateTime(1, 0), DateTime(kMaxSeconds, 0), 2},
    };
    for (const Case& c : cases) {
        DateTime left = c.left;
        DateTime right = c.right;
        EXPECT_EQ(c.difference, left - right) << c.left.seconds << " - " << c.right.seconds;
    }
}

// Ordering compares the unsigned fields and must not be derived from operator-: for kMaxSeconds
// and 0 the difference is -1, yet kMaxSeconds is the later one. Likewise 65535 milliseconds rank
// above 1, which a signed 16-bit comparison would reverse.
TEST(DateTimeTest, OrderBySecondsThenMilliseconds) {
    struct Case {
        DateTime left;
        DateTime right;
        int order;  // -1: left earlier, 0: equal, 1: left later
    } const cases[] = {
        {DateTime(10, 500), DateTime(10, 400), 1},       {DateTime(10, 500), DateTime(11, 0), -1},
        {DateTime(10, 500), DateTime(10, 500), 0},       {DateTime(0, 999), DateTime(1, 0), -1},
        {DateTime(kMaxSeconds, 0), DateTime(0, 999), 1}, {DateTime(7, 65535), DateTime(7, 1), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left.seconds << "." << c.left.milliseconds << " vs "
                                        << c.right.seconds << "." << c.right.milliseconds);
        DateTime left = c.left;
        DateTime right = c.right;
        // All five operators are checked against the one order value, so they can't contradict
        // each other.
        EXPECT_EQ(c.order == 0, left == right);
        EXPECT_EQ(c.order < 0, left < right);
        EXPECT_EQ(c.order <= 0, left <= right);
        EXPECT_EQ(c.order > 0, left > right);
        EXPECT_EQ(c.order >= 0, left >= right);
    }
}

}  // namespace
}  // namespace mdb
}  // namespace velto
