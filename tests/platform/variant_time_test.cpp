// OLE Automation dates: days since 1899-12-30, the time of day as the fraction.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "win32_test_support.h"

namespace {

// Checks the conversions between OLE dates and SYSTEMTIME in both directions, and that VariantInit
// empties a VARIANT. Tables of cases feed one parameterised test per direction, plain tests cover
// refused input, and a walk across the whole range converts there and back. The sign of a date
// applies to its whole days only: -1.25 is day -1 (1899-12-29) plus a quarter day, 06:00, not
// 18:00 of the day before. This constant is one second in days, used to write dates that lie on or
// near a second's boundary.
constexpr double kSecond = 1.0 / 86400.0;

struct ToSystemTimeCase {
    double date;
    SYSTEMTIME time;  // with the day of the week
};

// The cases run under prefixed suite names such as Dates/VariantTimeToSystemTimeTest, so the plain
// TEST of the same name further down does not clash with this fixture.
class VariantTimeToSystemTimeTest : public testing::TestWithParam<ToSystemTimeCase> {};

TEST_P(VariantTimeToSystemTimeTest, GivesCalendarTimeToTheSecond) {
    const ToSystemTimeCase& c = GetParam();
    // No field starts out as zero, so one that the call leaves unwritten shows up; the
    // milliseconds, for example, must go from 1 to 0.
    SYSTEMTIME time = MakeSystemTime(1, 1, 1, 1, 1, 1, 1, 1);
    ASSERT_NE(VariantTimeToSystemTime(c.date, &time), 0) << c.date;
    // Hexfloat prints the exact double, since some cases differ only around the eleventh decimal
    // place.
    EXPECT_EQ(time, c.time) << std::hexfloat << c.date;
}

// Days of the week count from Sunday as 0, so the epoch, a Saturday, has 6. For 61.0: 2.0 is
// January 1, 31 days make February 1 33.0, and 28 more make March 1 61.0. In the 2136 case 23295
// seconds are 6 * 3600 + 28 * 60 + 15, so 06:28:15.
INSTANTIATE_TEST_SUITE_P(
    Dates, VariantTimeToSystemTimeTest,
    testing::Values(
        ToSystemTimeCase{0.0, MakeSystemTime(1899, 12, 30, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{1.0, MakeSystemTime(1899, 12, 31, 0, 0, 0, 0, 0)},
        ToSystemTimeCase{2.0, MakeSystemTime(1900, 1, 1, 0, 0, 0, 0, 1)},
        ToSystemTimeCase{2.5, MakeSystemTime(1900, 1, 1, 12, 0, 0, 0, 1)},
        ToSystemTimeCase{3.25, MakeSystemTime(1900, 1, 2, 6, 0, 0, 0, 2)},
        // 1900 is no leap year.
        ToSystemTimeCase{61.0, MakeSystemTime(1900, 3, 1, 0, 0, 0, 0, 4)},
        ToSystemTimeCase{36526.0, MakeSystemTime(2000, 1, 1, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{36526.5, MakeSystemTime(2000, 1, 1, 12, 0, 0, 0, 6)},
        ToSystemTimeCase{36585.75, MakeSystemTime(2000, 2, 29, 18, 0, 0, 0, 2)},
        ToSystemTimeCase{86236.0 + 23295.0 * kSecond, MakeSystemTime(2136, 2, 7, 6, 28, 15, 0, 2)},
        // Before the epoch the whole days count back and the fraction still counts forward.
        ToSystemTimeCase{-0.0, MakeSystemTime(1899, 12, 30, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{-0.25, MakeSystemTime(1899, 12, 30, 6, 0, 0, 0, 6)},
        ToSystemTimeCase{-0.5, MakeSystemTime(1899, 12, 30, 12, 0, 0, 0, 6)},
        ToSystemTimeCase{-1.0, MakeSystemTime(1899, 12, 29, 0, 0, 0, 0, 5)},
        ToSystemTimeCase{-1.25, MakeSystemTime(1899, 12, 29, 6, 0, 0, 0, 5)},
        ToSystemTimeCase{-1.5, MakeSystemTime(1899, 12, 29, 12, 0, 0, 0, 5)},
        ToSystemTimeCase{-2.75, MakeSystemTime(1899, 12, 28, 18, 0, 0, 0, 4)},
        // The first and the last day of the range.
        ToSystemTimeCase{-657434.0, MakeSystemTime(100, 1, 1, 0, 0, 0, 0, 5)},
        ToSystemTimeCase{-657434.5, MakeSystemTime(100, 1, 1, 12, 0, 0, 0, 5)},
        ToSystemTimeCase{-657434.99999, MakeSystemTime(100, 1, 1, 23, 59, 59, 0, 5)},
        ToSystemTimeCase{2958465.0, MakeSystemTime(9999, 12, 31, 0, 0, 0, 0, 5)},
        ToSystemTimeCase{2958465.5, MakeSystemTime(9999, 12, 31, 12, 0, 0, 0, 5)},
        ToSystemTimeCase{2958465.99999, MakeSystemTime(9999, 12, 31, 23, 59, 59, 0, 5)}));

// Halves round up to the later second, not to the even one: 2.5 seconds give 3. Before the epoch
// it is the time of day that is rounded, so -0.5 seconds give 00:00:01 as well. In
// 36526.999999988424 the fraction is about a millisecond short of midnight, so it carries to
// January 2 but keeps Saturday (6). Likewise -3.99999999999 names December 27, a Wednesday (3),
// and becomes December 28 with day of the week 3.
INSTANTIATE_TEST_SUITE_P(
    RoundingToTheNearestSecond, VariantTimeToSystemTimeTest,
    testing::Values(
        ToSystemTimeCase{0.5 * kSecond, MakeSystemTime(1899, 12, 30, 0, 0, 1, 0, 6)},
        ToSystemTimeCase{0.4999 * kSecond, MakeSystemTime(1899, 12, 30, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{2.5 * kSecond, MakeSystemTime(1899, 12, 30, 0, 0, 3, 0, 6)},
        ToSystemTimeCase{-0.5 * kSecond, MakeSystemTime(1899, 12, 30, 0, 0, 1, 0, 6)},
        // A time of day within 1e-11 days (under a microsecond) below the half counts as it.
        ToSystemTimeCase{0.5 * kSecond - 0.5e-11, MakeSystemTime(1899, 12, 30, 0, 0, 1, 0, 6)},
        ToSystemTimeCase{0.5 * kSecond - 2e-11, MakeSystemTime(1899, 12, 30, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{36526.0 + 59.5 * kSecond, MakeSystemTime(2000, 1, 1, 0, 1, 0, 0, 6)},
        ToSystemTimeCase{36526.0 + 3599.5 * kSecond, MakeSystemTime(2000, 1, 1, 1, 0, 0, 0, 6)},
        ToSystemTimeCase{36526.0 + 0.123 * kSecond, MakeSystemTime(2000, 1, 1, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{36526.0 + 86399.4999 * kSecond,
                         MakeSystemTime(2000, 1, 1, 23, 59, 59, 0, 6)},
        // Rounding up to midnight carries into the next day; the day of the week stays that
        // of the day the date names.
        ToSystemTimeCase{36526.0 + 86399.5 * kSecond, MakeSystemTime(2000, 1, 2, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{36526.999999988424, MakeSystemTime(2000, 1, 2, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{36891.0 + 86399.6 * kSecond, MakeSystemTime(2001, 1, 1, 0, 0, 0, 0, 0)},
        ToSystemTimeCase{-1.0 - 86399.5 * kSecond, MakeSystemTime(1899, 12, 30, 0, 0, 0, 0, 5)},
        ToSystemTimeCase{-1.0 - 86399.4 * kSecond, MakeSystemTime(1899, 12, 29, 23, 59, 59, 0, 5)},
        ToSystemTimeCase{-0.99999999999, MakeSystemTime(1899, 12, 31, 0, 0, 0, 0, 6)},
        ToSystemTimeCase{-3.99999999999, MakeSystemTime(1899, 12, 28, 0, 0, 0, 0, 3)},
        // The range is judged before rounding: the last instant rounds into the year 10000.
        ToSystemTimeCase{2958465.999999, MakeSystemTime(10000, 1, 1, 0, 0, 0, 0, 5)}));

// The limits lie just beyond the accepted cases above: -657434.99999 converts but -657435.0 does
// not, and 2958465.999999 converts but 2958466.0 does not. Only the return value is checked, not
// what is left in the time. NaN has its own case in win32_layer_test.cpp.
TEST(VariantTimeToSystemTimeTest, RejectsDatesOutsideTheYears100To9999) {
    for (double date :
         {-657435.0, -657435.5, -1e10, 2958466.0, 2958466.5, 1e10,
          std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
        SYSTEMTIME time = MakeSystemTime(1, 2, 3, 4, 5, 6, 7, 1);
        EXPECT_EQ(VariantTimeToSystemTime(date, &time), 0) << date;
    }
}

// The text in what names the case in a failure message, where a bare date would say little about
// the rule being tested.
struct ToVariantCase {
    const char* what;
    SYSTEMTIME time;
    double date;
};

class SystemTimeToVariantTimeTest : public testing::TestWithParam<ToVariantCase> {};

TEST_P(SystemTimeToVariantTimeTest, GivesTheDate) {
    const ToVariantCase& c = GetParam();
    // A copy, because the case is const and the call is given a pointer to a time it could modify.
    SYSTEMTIME time = c.time;
    // A value that no case expects, so a call that reports success without storing a date fails.
    double date = -12345.0;
    ASSERT_NE(SystemTimeToVariantTime(&time, &date), 0) << c.what;
    // Allows a difference of 4 units in the last place, since the fraction may be summed in
    // another order than in the table.
    EXPECT_DOUBLE_EQ(date, c.date) << c.what;
}

// Before the epoch the time of day is subtracted from the negative day: 18:00 on 1899-12-29 is -1
// - 18/24 = -1.75. Milliseconds are dropped rather than rounded, so 12:00:00.999 is still 36526.5,
// whereas the opposite direction rounds to the nearest second.
INSTANTIATE_TEST_SUITE_P(
    CalendarTimes, SystemTimeToVariantTimeTest,
    testing::Values(
        ToVariantCase{"epoch", MakeSystemTime(1899, 12, 30), 0.0},
        ToVariantCase{"1900-01-01", MakeSystemTime(1900, 1, 1), 2.0},
        ToVariantCase{"2000-01-01", MakeSystemTime(2000, 1, 1), 36526.0},
        ToVariantCase{"2000-01-01 noon", MakeSystemTime(2000, 1, 1, 12), 36526.5},
        ToVariantCase{"leap day", MakeSystemTime(2000, 2, 29, 18), 36585.75},
        ToVariantCase{"end of the library's range", MakeSystemTime(2136, 2, 7, 6, 28, 15),
                      86236.0 + 23295.0 / 86400.0},
        ToVariantCase{"before the epoch", MakeSystemTime(1899, 12, 29, 6), -1.25},
        ToVariantCase{"before the epoch, evening", MakeSystemTime(1899, 12, 29, 18), -1.75},
        ToVariantCase{"before the epoch, one second", MakeSystemTime(1899, 12, 29, 0, 0, 1),
                      -1.0 - 1.0 / 86400.0},
        ToVariantCase{"two days before", MakeSystemTime(1899, 12, 28), -2.0},
        ToVariantCase{"first day", MakeSystemTime(100, 1, 1), -657434.0},
        ToVariantCase{"last second", MakeSystemTime(9999, 12, 31, 23, 59, 59),
                      2958465.0 + 86399.0 / 86400.0},
        ToVariantCase{"milliseconds are ignored", MakeSystemTime(2000, 1, 1, 12, 0, 0, 999),
                      36526.5},
        ToVariantCase{"milliseconds out of range are ignored",
                      MakeSystemTime(2000, 1, 1, 0, 0, 0, 65535), 36526.0},
        ToVariantCase{"day of week is ignored", MakeSystemTime(2000, 1, 1, 0, 0, 0, 0, 65535),
                      36526.0}));

// Lenient forms the platform accepts: two-digit years, and fields just past their range roll
// over into the next larger unit.
INSTANTIATE_TEST_SUITE_P(
    LenientForms, SystemTimeToVariantTimeTest,
    testing::Values(
        ToVariantCase{"year 0 is 2000", MakeSystemTime(0, 1, 1), 36526.0},
        ToVariantCase{"year 49 is 2049", MakeSystemTime(49, 1, 1), 54424.0},
        ToVariantCase{"year 50 is 1950", MakeSystemTime(50, 1, 1), 18264.0},
        ToVariantCase{"year 99 is 1999", MakeSystemTime(99, 1, 1), 36161.0},
        ToVariantCase{"month 0 is the December before", MakeSystemTime(2000, 0, 1), 36495.0},
        ToVariantCase{"day 0 is the day before", MakeSystemTime(2000, 1, 0), 36525.0},
        ToVariantCase{"April 31 is May 1", MakeSystemTime(2000, 4, 31), 36647.0},
        ToVariantCase{"February 30 is March 1", MakeSystemTime(2000, 2, 30), 36586.0},
        ToVariantCase{"hour 24 is the next midnight", MakeSystemTime(2000, 1, 1, 24), 36527.0},
        ToVariantCase{"minute 60", MakeSystemTime(2000, 1, 1, 0, 60), 36526.0 + 1.0 / 24.0},
        ToVariantCase{"second 60", MakeSystemTime(2000, 1, 1, 0, 0, 60), 36526.0 + 1.0 / 1440.0},
        ToVariantCase{"hour 30 before the epoch crosses it", MakeSystemTime(1899, 12, 29, 30),
                      0.25}));

// The day's limit is 31 in every month: April 31 and February 30 roll over in the cases above, but
// January 32 is refused. Month 0 is accepted there, month 13 is not.
TEST(SystemTimeToVariantTimeTest, RejectsMonthDayAndYearBeyondTheirRange) {
    for (const SYSTEMTIME& t :
         {MakeSystemTime(2000, 13, 1), MakeSystemTime(2000, 65535, 1), MakeSystemTime(2000, 1, 32),
          MakeSystemTime(2000, 12, 32), MakeSystemTime(10000, 1, 1), MakeSystemTime(30827, 1, 1),
          MakeSystemTime(65535, 1, 1)}) {
        SYSTEMTIME time = t;
        double date = -12345.0;
        EXPECT_EQ(SystemTimeToVariantTime(&time, &date), 0) << testing::PrintToString(t);
    }
}

// A whole second survives the round trip anywhere in the range, before the epoch included.
TEST(VariantTimeRoundTripTest, WholeSecondsComeBackUnchanged) {
    int failures = 0;
    unsigned second = 0;
    // Steps of 97 days give about 37,000 dates from the first to the last day of the range. The
    // walk stops after five failures to keep a broken conversion from flooding the output.
    for (long day = -657434; day <= 2958465 && failures < 5; day += 97) {
        // 7919 shares no factor with 86400, so a time of day comes back only after 86400 steps,
        // more than the loop takes. It wraps within the day: the eleventh value is 87109 - 86400 =
        // 709.
        second = (second + 7919) % 86400;
        const double fraction = second / 86400.0;
        // The fraction moves away from zero on both sides: day -1 with second 21600 is -1.25, day
        // 1 with the same second is 1.25.
        const double date = day < 0 ? day - fraction : day + fraction;
        SYSTEMTIME time;
        double back = 0;
        // The order counts: the time is converted back only after it has matched the expected
        // second. The tolerance is a microsecond up to about 13,000 days from the epoch; beyond
        // that the relative term is larger, reaching about 2.6e-9 days (0.23 ms) at the end of the
        // range.
        const bool ok = VariantTimeToSystemTime(date, &time) != 0 && time.wMilliseconds == 0 &&
                        time.wHour * 3600u + time.wMinute * 60u + time.wSecond == second &&
                        SystemTimeToVariantTime(&time, &back) != 0 &&
                        // Far from 1899-12-30 a microsecond is below one step of a double;
                        // the real API (64-bit) may then differ from the date by that step.
                        std::fabs(back - date) <=
                            std::max(1e-6 * kSecond,
                                     4 * std::numeric_limits<double>::epsilon() * std::fabs(date));
        if (!ok) {
            ++failures;
            ADD_FAILURE() << std::hexfloat << date << " -> " << testing::PrintToString(time)
                          << " -> " << back;
        }
    }
}

TEST(VariantInitTest, MakesTheVariantEmpty) {
    VARIANT variant;
    // Filled with a nonzero pattern, because VT_EMPTY is 0 and memory that happened to be zero
    // would pass without VariantInit doing anything.
    std::memset(&variant, 0x55, sizeof variant);
    VariantInit(&variant);
    EXPECT_EQ(variant.vt, VT_EMPTY);
}

}  // namespace
