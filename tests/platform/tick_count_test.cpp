// GetTickCount, Sleep and GetSystemTime.
#include <gtest/gtest.h>

#include "win32_test_support.h"

namespace {

TEST(TickCountTest, NeverGoesBackAndAdvances) {
    const DWORD start = GetTickCount();
    DWORD previous = start;
    // Bounded by count, not by time: a tick count that never moves fails here.
    for (int i = 0; i < 100000 && previous == start; ++i) {
        Sleep(1);
        const DWORD now = GetTickCount();
        // Differences are taken modulo 2^32, as users of a wrapping count must.
        ASSERT_LT(static_cast<DWORD>(now - previous), 0x80000000u);
        previous = now;
    }
    EXPECT_NE(previous, start);
}

TEST(TickCountTest, SleepZeroReturns) {
    Sleep(0);
    SUCCEED();
}

TEST(SystemTimeTest, IsAValidUtcCalendarTime) {
    SYSTEMTIME now = MakeSystemTime(0, 0, 0, 99, 99, 99, 9999, 99);
    GetSystemTime(&now);
    EXPECT_GE(now.wYear, 2020);
    EXPECT_LT(now.wMilliseconds, 1000);
    FILETIME ticks;
    ASSERT_TRUE(SystemTimeToFileTime(&now, &ticks));
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ticks, &back));
    EXPECT_EQ(back, now) << "the day of the week agrees with the date";
}

}  // namespace
