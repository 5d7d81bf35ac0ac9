// The library's small thread stack, and a thread's stack measured through VirtualQuery: the
// same table runs against our layer and, under Wine, the real Win32.
#include <gtest/gtest.h>

#include "platform/thread_stack.h"
#include "win32_test_support.h"

namespace {

struct Measure {
    size_t reservation = 0;
};

DWORD WINAPI MeasureStack(LPVOID parameter) {
    static_cast<Measure*>(parameter)->reservation =
        velto::platform::CurrentThreadStackReservation();
    return 0;
}

size_t StackOf(HANDLE thread, const Measure& measure) {
    if (thread == nullptr) return 0;
    ScopedHandle held(thread);
    if (WaitForSingleObject(held.get(), kGenerousWaitMs) != WAIT_OBJECT_0) return 0;
    return measure.reservation;
}

// What the system may add to a requested stack: a guard page and the allocation granularity
// (64 KB) on Windows, the thread's own descriptor and thread-local storage on Linux.
const size_t kStackSlack = 64 * 1024;
// Wine reserves at least 1 MB for a thread's stack, whatever is asked for.
const size_t kLeastReservation = 1024 * 1024;

// The most a stack asked to be `size` may reserve.
size_t MostReserved(size_t size) {
    return (size > kLeastReservation ? size : kLeastReservation) + kStackSlack;
}

TEST(ThreadStackTest, ReservedStackIsTheSizeAskedFor) {
    const size_t sizes[] = {velto::platform::kThreadStackSize, 128 * 1024, 512 * 1024, 1024 * 1024};
    for (size_t size : sizes) {
        SCOPED_TRACE(size);
        Measure measure;
        const size_t reservation = StackOf(CreateThread(nullptr, size, MeasureStack, &measure,
                                                        STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr),
                                           measure);
        EXPECT_GE(reservation, size);
        EXPECT_LE(reservation, MostReserved(size));
    }
}

TEST(ThreadStackTest, SmallStackThreadHasTheLibrarysSizeAndTheDefaultMore) {
    Measure small;
    DWORD id = 0;
    const size_t reservation =
        StackOf(velto::platform::CreateSmallStackThread(MeasureStack, &small, &id), small);
    EXPECT_NE(id, 0u);
    EXPECT_GE(reservation, velto::platform::kThreadStackSize);
    EXPECT_LE(reservation, MostReserved(velto::platform::kThreadStackSize));

    Measure standard;
    EXPECT_GT(StackOf(CreateThread(nullptr, 0, MeasureStack, &standard, 0, nullptr), standard),
              MostReserved(velto::platform::kThreadStackSize));
}

TEST(ThreadStackTest, CallingThreadsStackHoldsItsFrame) {
    // The main thread too: its stack region is found and holds the caller's frame.
    MEMORY_BASIC_INFORMATION region;
    const char* frame = static_cast<const char*>(__builtin_frame_address(0));
    ASSERT_EQ(VirtualQuery(frame, &region, sizeof region), sizeof region);
    const char* base = static_cast<const char*>(region.AllocationBase);
    EXPECT_LE(base, frame);
    EXPECT_LT(static_cast<size_t>(frame - base), velto::platform::CurrentThreadStackReservation());
    EXPECT_EQ(VirtualQuery(frame, &region, sizeof region - 1), 0u);
}

}  // namespace
