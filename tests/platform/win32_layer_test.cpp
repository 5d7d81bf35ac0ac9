// Choices of our own Win32 layer that the platform leaves open, and documented Win32 rules that
// Wine 8 does not keep (so these cases run against our layer only).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <thread>

#include "win32_test_support.h"

namespace {

// Win32 rejects a day past the end of the month in a common year and years past 30827; Wine 8
// accepts February 29 of every year and years up to 65534.
TEST(Win32LayerTest, SystemTimeToFileTimeRejectsLeapDaysOfCommonYearsAndLateYears) {
    for (const SYSTEMTIME& t :
         {MakeSystemTime(1700, 2, 29), MakeSystemTime(1900, 2, 29), MakeSystemTime(2001, 2, 29),
          MakeSystemTime(2100, 2, 29), MakeSystemTime(30828, 1, 1), MakeSystemTime(30828, 9, 14),
          MakeSystemTime(60000, 1, 1)}) {
        FILETIME fileTime;
        EXPECT_FALSE(SystemTimeToFileTime(&t, &fileTime)) << testing::PrintToString(t);
    }
}

TEST(Win32LayerTest, VariantTimeToSystemTimeRejectsNotANumber) {
    SYSTEMTIME time;
    EXPECT_EQ(VariantTimeToSystemTime(std::nan(""), &time), 0);
}

// Wine 8 moves November 31 to December 31; every other month rolls into the next one's first.
TEST(Win32LayerTest, SystemTimeToVariantTimeRollsNovember31IntoDecember1) {
    SYSTEMTIME november31 = MakeSystemTime(2001, 11, 31);
    SYSTEMTIME december1 = MakeSystemTime(2001, 12, 1);
    double rolled = 0;
    double expected = 1;
    ASSERT_NE(SystemTimeToVariantTime(&november31, &rolled), 0);
    ASSERT_NE(SystemTimeToVariantTime(&december1, &expected), 0);
    EXPECT_EQ(rolled, expected);
}

TEST(Win32LayerTest, NamedEventsAndCreationFlagsAreRefused) {
    EXPECT_EQ(CreateEvent(nullptr, TRUE, FALSE, "named"), nullptr);
    const LPTHREAD_START_ROUTINE start = [](LPVOID) -> DWORD { return 0; };
    DWORD id = 0;
    EXPECT_EQ(CreateThread(nullptr, 0, start, nullptr, 4 /* suspended */, &id), nullptr);
    EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, &id), nullptr);
}

// Our VirtualQuery knows the calling thread's stack only; Win32 describes every region.
TEST(Win32LayerTest, VirtualQueryKnowsOnlyTheCallingThreadsStack) {
    MEMORY_BASIC_INFORMATION region;
    const char* frame = static_cast<const char*>(__builtin_frame_address(0));
    ASSERT_EQ(VirtualQuery(frame, &region, sizeof region), sizeof region);
    const char* base = static_cast<const char*>(region.AllocationBase);
    EXPECT_EQ(region.BaseAddress, region.AllocationBase);
    EXPECT_EQ(VirtualQuery(base, &region, sizeof region), sizeof region);
    EXPECT_EQ(VirtualQuery(base - 1, &region, sizeof region), 0u);
    EXPECT_EQ(VirtualQuery(base + region.RegionSize, &region, sizeof region), 0u);
    const std::unique_ptr<int> heap(new int(0));
    EXPECT_EQ(VirtualQuery(heap.get(), &region, sizeof region), 0u);
    EXPECT_EQ(VirtualQuery(frame, nullptr, sizeof region), 0u);
}

// Win32 refuses the same handle twice in a wait for all; Wine 8 accepts it.
TEST(Win32LayerTest, WaitAllRejectsTheSameHandleTwice) {
    ScopedHandle event(NewEvent(true, true));
    const HANDLE twice[] = {event.get(), event.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
}

TEST(Win32LayerTest, HandleValuesAreNotReused) {
    HANDLE first = NewEvent(true, false);
    ASSERT_TRUE(CloseHandle(first));
    ScopedHandle second(NewEvent(true, false));
    EXPECT_NE(second.get(), first);
    EXPECT_EQ(SetEvent(first), FALSE);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(second.get()) % 4, 0u);
}

// Closing the last handle while a thread waits on the event leaves the event to the waiter.
TEST(Win32LayerTest, ClosingAnEventWhileAThreadWaitsOnItKeepsItForTheWaiter) {
    HANDLE event = NewEvent(true, false);
    ScopedHandle started(NewEvent(true, false));
    ScopedHandle closed(NewEvent(true, false));
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        const HANDLE handles[] = {event, closed.get()};
        SetEvent(started.get());
        result = WaitForMultipleObjects(2, handles, FALSE, kGenerousWaitMs);
    });
    ASSERT_EQ(WaitForSingleObject(started.get(), kGenerousWaitMs), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(event));
    ASSERT_TRUE(SetEvent(closed.get()));
    waiter.join();
    EXPECT_TRUE(result == WAIT_OBJECT_0 + 1 || result == WAIT_FAILED) << result;
}

}  // namespace
