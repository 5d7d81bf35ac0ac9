// CreateThread and thread handles.
#include <gtest/gtest.h>

#include "win32_test_support.h"

namespace {

// Starts threads through CreateThread and checks what their handles report: signalled state, exit
// code, thread id, and how they behave when closed or passed to event calls. Most tests give
// RecordAndExit a ThreadRecord on the test's own stack, holding the thread back with a release
// event where it must still be running. The record and its events must outlive the thread's use of
// them, so a test waits for the thread handle or the finished event before it returns. That wait
// also makes it valid to read seenId without a lock.
struct ThreadRecord {
    DWORD exitCode = 0;
    DWORD seenId = 0;
    HANDLE release = nullptr;   // the thread waits for it when set
    HANDLE finished = nullptr;  // the thread sets it just before it returns, when set
};

// The wait for release is bounded, so the thread ends by itself even if a failed assertion leaves
// the test before it sets the event.
DWORD WINAPI RecordAndExit(LPVOID parameter) {
    ThreadRecord& record = *static_cast<ThreadRecord*>(parameter);
    record.seenId = GetCurrentThreadId();
    if (record.release != nullptr) WaitForSingleObject(record.release, kGenerousWaitMs);
    // Copied before finished is set: once that event is signalled the test may return, and the
    // record on its stack is gone.
    const DWORD exitCode = record.exitCode;
    if (record.finished != nullptr) SetEvent(record.finished);
    return exitCode;
}

// One per watcher thread, so the results need no lock; the thread handle is borrowed and must stay
// open until the watcher is done.
struct Watch {
    HANDLE thread;
    DWORD result;
};

DWORD WINAPI WaitForTheThread(LPVOID parameter) {
    Watch& watch = *static_cast<Watch*>(parameter);
    watch.result = WaitForSingleObject(watch.thread, kGenerousWaitMs);
    return 0;
}

TEST(ThreadTest, HandleIsSignalledWhenTheThreadEndsAndGivesItsExitCode) {
    // 0xDEADBEEF has its top bit set, so all 32 bits of the code must come through unchanged.
    for (DWORD exitCode : {DWORD{0}, DWORD{42}, DWORD{0xDEADBEEF}}) {
        ThreadRecord record;
        record.exitCode = exitCode;
        DWORD id = 0;
        ScopedHandle thread(CreateThread(nullptr, 0, RecordAndExit, &record, 0, &id));
        ASSERT_NE(thread.get(), nullptr);
        ASSERT_EQ(WaitForSingleObject(thread.get(), kGenerousWaitMs), WAIT_OBJECT_0);
        // Starts as none of the three exit codes, so a call that succeeds without storing anything
        // fails the comparison.
        DWORD code = 1;
        ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
        EXPECT_EQ(code, exitCode);
        EXPECT_NE(id, 0u);
        EXPECT_EQ(record.seenId, id);
        // An ended thread's handle stays signalled.
        EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_OBJECT_0);
    }
}

TEST(ThreadTest, RunningThreadIsStillActiveAndUnsignalled) {
    // Manual-reset and unsignalled: the thread cannot get past it before SetEvent below, so the
    // checks for a running thread do not race with its end.
    ScopedHandle release(NewEvent(true, false));
    ThreadRecord record;
    record.exitCode = 7;
    record.release = release.get();
    ScopedHandle thread(CreateThread(nullptr, 0, RecordAndExit, &record, 0, nullptr));
    ASSERT_NE(thread.get(), nullptr);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(STILL_ACTIVE));
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);

    // A wait on the thread and an event reports the event while the thread runs, and the
    // thread's lower index once it has ended.
    ScopedHandle other(NewEvent(true, true));
    // The order matters: index 0 is the thread, index 1 an event that stays signalled after a
    // wait. Once both are signalled, the lowest index is reported.
    const HANDLE handles[] = {thread.get(), other.get()};
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    ASSERT_TRUE(SetEvent(release.get()));
    ASSERT_EQ(WaitForSingleObject(thread.get(), kGenerousWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForMultipleObjects(2, handles, FALSE, 0), WAIT_OBJECT_0);
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 7u);
}

// With its handle closed the thread can no longer be waited for, so the finished event is what
// shows that it ran to its end.
TEST(ThreadTest, ClosingTheHandleOfARunningThreadLeavesItRunning) {
    ScopedHandle release(NewEvent(true, false));
    ScopedHandle finished(NewEvent(true, false));
    ThreadRecord record;
    record.release = release.get();
    record.finished = finished.get();
    HANDLE thread = CreateThread(nullptr, 0, RecordAndExit, &record, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_TRUE(CloseHandle(thread));
    ASSERT_TRUE(SetEvent(release.get()));
    EXPECT_EQ(WaitForSingleObject(finished.get(), kGenerousWaitMs), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(thread, &code));
}

TEST(ThreadTest, ManyThreadsMayWaitForOneThread) {
    ScopedHandle release(NewEvent(true, false));
    ThreadRecord target;
    target.release = release.get();
    ScopedHandle thread(CreateThread(nullptr, 0, RecordAndExit, &target, 0, nullptr));
    ASSERT_NE(thread.get(), nullptr);

    constexpr int kWatchers = 4;
    Watch watches[kWatchers];
    ScopedHandle watchers[kWatchers];
    for (int i = 0; i < kWatchers; ++i) {
        // WAIT_FAILED stands until the watcher stores its own result, so a watcher that never did
        // so is noticed.
        watches[i] = Watch{thread.get(), WAIT_FAILED};
        watchers[i].Reset(CreateThread(nullptr, 0, WaitForTheThread, &watches[i], 0, nullptr));
        ASSERT_NE(watchers[i].get(), nullptr);
    }
    // Some watchers may not be waiting yet. The result is the same, since an ended thread's handle
    // stays signalled.
    ASSERT_TRUE(SetEvent(release.get()));
    HANDLE watcherHandles[kWatchers];
    for (int i = 0; i < kWatchers; ++i) watcherHandles[i] = watchers[i].get();
    // Waits for all the watchers (TRUE), so every result is written before the loop below reads
    // it.
    ASSERT_EQ(WaitForMultipleObjects(kWatchers, watcherHandles, TRUE, kGenerousWaitMs),
              WAIT_OBJECT_0);
    for (const Watch& watch : watches) EXPECT_EQ(watch.result, WAIT_OBJECT_0);
}

TEST(ThreadTest, ThreadIdsAreStablePerThreadAndDistinct) {
    const DWORD mine = GetCurrentThreadId();
    EXPECT_NE(mine, 0u);
    EXPECT_EQ(GetCurrentThreadId(), mine);
    ThreadRecord record;
    DWORD id = 0;
    ScopedHandle thread(CreateThread(nullptr, 0, RecordAndExit, &record, 0, &id));
    ASSERT_NE(thread.get(), nullptr);
    ASSERT_EQ(WaitForSingleObject(thread.get(), kGenerousWaitMs), WAIT_OBJECT_0);
    EXPECT_NE(record.seenId, mine);
    EXPECT_EQ(record.seenId, id);
}

// Asks for 262144 bytes and checks only that the thread starts and returns its code, not how large
// the stack became.
TEST(ThreadTest, AStackSizeIsAHintThatStillStartsTheThread) {
    ThreadRecord record;
    record.exitCode = 3;
    ScopedHandle thread(CreateThread(nullptr, 256 * 1024, RecordAndExit, &record, 0, nullptr));
    ASSERT_NE(thread.get(), nullptr);
    ASSERT_EQ(WaitForSingleObject(thread.get(), kGenerousWaitMs), WAIT_OBJECT_0);
    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(thread.get(), &code));
    EXPECT_EQ(code, 3u);
}

TEST(ThreadTest, ExitCodeNeedsAThreadHandle) {
    DWORD code = 0;
    EXPECT_FALSE(GetExitCodeThread(nullptr, &code));
    ScopedHandle event(NewEvent(true, false));
    EXPECT_FALSE(GetExitCodeThread(event.get(), &code));
}

// The thread is held by release, so the time-out shows that the refused SetEvent did not signal
// its handle; the last wait shows that it can still end normally.
TEST(ThreadTest, EventCallsRejectAThreadHandle) {
    ScopedHandle release(NewEvent(true, false));
    ThreadRecord record;
    record.release = release.get();
    ScopedHandle thread(CreateThread(nullptr, 0, RecordAndExit, &record, 0, nullptr));
    ASSERT_NE(thread.get(), nullptr);
    EXPECT_FALSE(SetEvent(thread.get()));
    EXPECT_FALSE(ResetEvent(thread.get()));
    EXPECT_EQ(WaitForSingleObject(thread.get(), 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(release.get()));
    EXPECT_EQ(WaitForSingleObject(thread.get(), kGenerousWaitMs), WAIT_OBJECT_0);
}

}  // namespace
