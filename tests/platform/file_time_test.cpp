// FileTimeToSystemTime and SystemTimeToFileTime: 100-ns ticks since 1601-01-01 (UTC).
#include <gtest/gtest.h>

#include "win32_test_support.h"

namespace {

// Runs the conversions between FILETIME ticks and SYSTEMTIME fields against fixed tables in both
// directions, then over every day of six centuries. A day is 86,400 seconds of 10,000,000 ticks
// each. One case type serves both directions, but the day of the week is checked only when ticks
// become a calendar time and is ignored on the way back. MakeSystemTime takes it last, after the
// milliseconds, unlike its place in SYSTEMTIME. Rejected calendar times must also leave the output
// untouched.
constexpr unsigned long long kTicksPerDay = 864000000000ull;

struct FileTimeCase {
    unsigned long long ticks;
    SYSTEMTIME time;  // with the day of the week
};

class FileTimeToSystemTimeTest : public testing::TestWithParam<FileTimeCase> {};

TEST_P(FileTimeToSystemTimeTest, GivesCalendarTimeAndDayOfWeek) {
    const FileTimeCase& c = GetParam();
    const FILETIME fileTime = MakeFileTime(c.ticks);
    // Starts with ones in the fields, so that one left unwritten shows up wherever the case
    // expects another value.
    SYSTEMTIME time = MakeSystemTime(1, 1, 1, 1, 1, 1, 1, 1);
    ASSERT_TRUE(FileTimeToSystemTime(&fileTime, &time));
    EXPECT_EQ(time, c.time);
}

// Tick 0 is a Monday, day 1, and one day of ticks later gives January 2 as day 2. A millisecond is
// 10,000 ticks, so 9,999 still gives 0 ms. The last row is the largest value with the top bit
// clear, which falls within the year 30828.
INSTANTIATE_TEST_SUITE_P(
    Ticks, FileTimeToSystemTimeTest,
    testing::Values(
        FileTimeCase{0, MakeSystemTime(1601, 1, 1, 0, 0, 0, 0, 1)},
        // Below a millisecond is cut, not rounded.
        FileTimeCase{9999, MakeSystemTime(1601, 1, 1, 0, 0, 0, 0, 1)},
        FileTimeCase{10000, MakeSystemTime(1601, 1, 1, 0, 0, 0, 1, 1)},
        FileTimeCase{kTicksPerDay, MakeSystemTime(1601, 1, 2, 0, 0, 0, 0, 2)},
        FileTimeCase{0x11ed178c698f0ull, MakeSystemTime(1601, 12, 31, 23, 59, 59, 999, 1)},
        FileTimeCase{0x14f35a9a90cc000ull, MakeSystemTime(1899, 12, 30, 0, 0, 0, 0, 6)},
        FileTimeCase{0x19db1ded53e8000ull, MakeSystemTime(1970, 1, 1, 0, 0, 0, 0, 4)},
        FileTimeCase{0x1bf53eb256d4000ull, MakeSystemTime(2000, 1, 1, 0, 0, 0, 0, 6)},
        FileTimeCase{0x1bf82b162c9fc50ull, MakeSystemTime(2000, 2, 29, 12, 34, 56, 789, 2)},
        FileTimeCase{0x1c3fe56f9514000ull, MakeSystemTime(2004, 2, 29, 0, 0, 0, 0, 0)},
        FileTimeCase{0x1db5be019ba18f0ull, MakeSystemTime(2024, 12, 31, 23, 59, 59, 999, 2)},
        // The last second of the library's own time range.
        FileTimeCase{0x257ea6b24d4a980ull, MakeSystemTime(2136, 2, 7, 6, 28, 15, 0, 2)},
        FileTimeCase{0x7fff35f4f06c58f0ull, MakeSystemTime(30827, 12, 31, 23, 59, 59, 999, 5)},
        FileTimeCase{0x7fffffffffffffffull, MakeSystemTime(30828, 9, 14, 2, 48, 5, 477, 4)}));

TEST(FileTimeToSystemTimeTest, RejectsTicksWithTheTopBitSet) {
    // The first value is one above the largest accepted by the table, and the last has every bit
    // set.
    for (unsigned long long ticks :
         {0x8000000000000000ull, 0x8000000000000001ull, 0xffffffffffffffffull}) {
        const FILETIME fileTime = MakeFileTime(ticks);
        SYSTEMTIME time;
        EXPECT_FALSE(FileTimeToSystemTime(&fileTime, &time)) << std::hex << ticks;
    }
}

class SystemTimeToFileTimeTest : public testing::TestWithParam<FileTimeCase> {};

TEST_P(SystemTimeToFileTimeTest, GivesTicksIgnoringDayOfWeek) {
    const FileTimeCase& c = GetParam();
    // Neither 7 nor 100 is a day of the week, yet both must be accepted and give the same ticks as
    // 0 and 3.
    for (WORD dayOfWeek : {WORD{0}, WORD{3}, WORD{7}, WORD{100}}) {
        SYSTEMTIME time = c.time;
        time.wDayOfWeek = dayOfWeek;
        // A non-zero filler, so that a call which reports success without writing fails even in
        // the case that expects 0 ticks.
        FILETIME fileTime = MakeFileTime(0x1111111122222222ull);
        ASSERT_TRUE(SystemTimeToFileTime(&time, &fileTime));
        EXPECT_EQ(FileTimeTicks(fileTime), c.ticks) << testing::PrintToString(time);
    }
}

// The rows leave out the day of the week, which the test overwrites anyway. All tick values are
// whole milliseconds, the finest step a SYSTEMTIME can express.
INSTANTIATE_TEST_SUITE_P(
    CalendarTimes, SystemTimeToFileTimeTest,
    testing::Values(
        FileTimeCase{0, MakeSystemTime(1601, 1, 1)},
        FileTimeCase{10000, MakeSystemTime(1601, 1, 1, 0, 0, 0, 1)},
        FileTimeCase{0x11ed178c698f0ull, MakeSystemTime(1601, 12, 31, 23, 59, 59, 999)},
        FileTimeCase{0x19db1ded53e8000ull, MakeSystemTime(1970, 1, 1)},
        FileTimeCase{0x1bf53eb256d4000ull, MakeSystemTime(2000, 1, 1)},
        FileTimeCase{0x1bf82b162c9fc50ull, MakeSystemTime(2000, 2, 29, 12, 34, 56, 789)},
        FileTimeCase{0x1c3fe56f9514000ull, MakeSystemTime(2004, 2, 29)},
        FileTimeCase{0x257ea6b24d4a980ull, MakeSystemTime(2136, 2, 7, 6, 28, 15)},
        FileTimeCase{0x7fff35f4f06c58f0ull, MakeSystemTime(30827, 12, 31, 23, 59, 59, 999)}));

struct RejectCase {
    const char* what;
    SYSTEMTIME time;
};

class SystemTimeToFileTimeRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(SystemTimeToFileTimeRejectTest, FailsAndLeavesFileTime) {
    const RejectCase& c = GetParam();
    // The same pattern is expected afterwards: a refused time must not write even part of the
    // result.
    FILETIME fileTime = MakeFileTime(0x1111111122222222ull);
    EXPECT_FALSE(SystemTimeToFileTime(&c.time, &fileTime)) << c.what;
    EXPECT_EQ(FileTimeTicks(fileTime), 0x1111111122222222ull) << c.what;
}

// Most rows lie just past a limit. The one for year 1600 is a single millisecond before tick 0,
// and 65535 is the largest value a WORD field holds. Day 30 or 31 has to be judged against its
// month, and second 60 is refused, so a leap second cannot be expressed.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, SystemTimeToFileTimeRejectTest,
    testing::Values(RejectCase{"year 0", MakeSystemTime(0, 1, 1)},
                    RejectCase{"year 1600", MakeSystemTime(1600, 12, 31, 23, 59, 59, 999)},
                    RejectCase{"year 65535", MakeSystemTime(65535, 1, 1)},
                    RejectCase{"month 0", MakeSystemTime(2000, 0, 1)},
                    RejectCase{"month 13", MakeSystemTime(2000, 13, 1)},
                    RejectCase{"day 0", MakeSystemTime(2000, 1, 0)},
                    RejectCase{"day 32", MakeSystemTime(2000, 1, 32)},
                    RejectCase{"April 31", MakeSystemTime(2000, 4, 31)},
                    RejectCase{"June 31", MakeSystemTime(2000, 6, 31)},
                    RejectCase{"February 30 of a leap year", MakeSystemTime(2000, 2, 30)},
                    RejectCase{"hour 24", MakeSystemTime(2000, 1, 1, 24)},
                    RejectCase{"minute 60", MakeSystemTime(2000, 1, 1, 0, 60)},
                    RejectCase{"second 60", MakeSystemTime(2000, 1, 1, 0, 0, 60)},
                    RejectCase{"milliseconds 1000", MakeSystemTime(2000, 1, 1, 0, 0, 0, 1000)},
                    RejectCase{"milliseconds 65535", MakeSystemTime(2000, 1, 1, 0, 0, 0, 65535)}));

// Every day from 1601 to 2200 converts both ways, and the days of the week run on without a gap.
TEST(FileTimeCalendarTest, EveryDayRoundTripsAndAdvancesTheDayOfWeek) {
    // 600 years of 365 days make 219,000. Of the 150 years divisible by 4, the five centuries
    // 1700, 1800, 1900, 2100 and 2200 are not leap years, which adds 145 days.
    const unsigned long long dayCount = 219145;                // 1601-01-01 to 2200-12-31
    // 12 h, 34 min and 56.789 s are 45,296,789 ms, at 10,000 ticks each. A time away from midnight
    // makes the split into day and time matter.
    const unsigned long long timeOfDay = 45296789ull * 10000;  // 12:34:56.789
    WORD expectedDayOfWeek = 1;
    int failures = 0;
    // Stops after five failures, so a broken conversion does not report every one of the 219,145
    // days.
    for (unsigned long long day = 0; day < dayCount && failures < 5; ++day) {
        const unsigned long long ticks = day * kTicksPerDay + timeOfDay;
        const FILETIME fileTime = MakeFileTime(ticks);
        SYSTEMTIME time;
        FILETIME back;
        // The order matters: the fields of time are read only after the first conversion succeeds,
        // and back only after the second.
        const bool ok = FileTimeToSystemTime(&fileTime, &time) &&
                        time.wDayOfWeek == expectedDayOfWeek && time.wHour == 12 &&
                        time.wMinute == 34 && time.wSecond == 56 && time.wMilliseconds == 789 &&
                        SystemTimeToFileTime(&time, &back) && FileTimeTicks(back) == ticks;
        if (!ok) {
            ++failures;
            ADD_FAILURE() << "day " << day << ": " << testing::PrintToString(time);
        }
        // Wraps from 6 to 0, and moves on after a failed day too, so that one bad day does not
        // make the following ones fail.
        expectedDayOfWeek = static_cast<WORD>((expectedDayOfWeek + 1) % 7);
    }
    SYSTEMTIME last;
    // Midnight of the last day swept, which confirms that the day count ends at 2200-12-31. Its
    // 219,144 days after a Monday leave 2 over whole weeks, hence day 3.
    const FILETIME end = MakeFileTime((dayCount - 1) * kTicksPerDay);
    ASSERT_TRUE(FileTimeToSystemTime(&end, &last));
    EXPECT_EQ(last, MakeSystemTime(2200, 12, 31, 0, 0, 0, 0, 3));
}

TEST(FileTimeCalendarTest, LeapDaysFollowTheGregorianRule) {
    struct Year {
        WORD year;
        bool leap;
    };
    // Years divisible by 100 are leap years only if 400 divides them too: 2000 and 2400 are, while
    // 1700, 1900 and 2100 are not.
    for (const Year& y :
         {Year{1604, true}, Year{1700, false}, Year{1900, false}, Year{2000, true},
          Year{2023, false}, Year{2024, true}, Year{2100, false}, Year{2400, true}}) {
        const SYSTEMTIME february28 = MakeSystemTime(y.year, 2, 28);
        FILETIME fileTime;
        ASSERT_TRUE(SystemTimeToFileTime(&february28, &fileTime));
        // The day is added in ticks, so the conversion alone decides what follows February 28: the
        // 29th in 2000, March 1 in 1900.
        const FILETIME nextDay = MakeFileTime(FileTimeTicks(fileTime) + kTicksPerDay);
        SYSTEMTIME next;
        ASSERT_TRUE(FileTimeToSystemTime(&nextDay, &next));
        EXPECT_EQ(next.wMonth, y.leap ? 2 : 3) << y.year;
        EXPECT_EQ(next.wDay, y.leap ? 29 : 1) << y.year;
    }
}

}  // namespace
