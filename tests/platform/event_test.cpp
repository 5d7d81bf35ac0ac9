// Unnamed events and the waits on them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "win32_test_support.h"

namespace {

// Checks events first through waits with a zero timeout, which report the state without blocking,
// then through threads that sleep in a wait while others set the event. A satisfied wait resets an
// auto-reset event and leaves a manual-reset one signalled, so a second wait tells the two kinds
// apart. With several objects, the returned index and the state left behind show what a wait
// consumed. The threaded tests bound their waits with kGenerousWaitMs, so a lost wake-up ends as a
// failed expectation instead of a hang.
TEST(EventTest, InitialStateAndResetKindDecideWhatAWaitSees) {
    struct Case {
        bool manualReset;
        bool initialState;
        // Results of two waits in a row with no set or reset between them; they differ just for an
        // auto-reset event that starts signalled, where the first wait takes the signal.
        DWORD first;
        DWORD second;
    };
    for (const Case& c : {Case{true, true, WAIT_OBJECT_0, WAIT_OBJECT_0},
                          Case{true, false, WAIT_TIMEOUT, WAIT_TIMEOUT},
                          Case{false, true, WAIT_OBJECT_0, WAIT_TIMEOUT},
                          Case{false, false, WAIT_TIMEOUT, WAIT_TIMEOUT}}) {
        ScopedHandle event(NewEvent(c.manualReset, c.initialState));
        ASSERT_NE(event.get(), nullptr);
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.first)
            << "manual " << c.manualReset << " initial " << c.initialState;
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), c.second)
            << "manual " << c.manualReset << " initial " << c.initialState;
    }
}

TEST(EventTest, SetAndResetChangeTheState) {
    ScopedHandle manual(NewEvent(true, false));
    EXPECT_TRUE(SetEvent(manual.get()));
    // The state is a flag, not a count: setting a signalled event succeeds and changes nothing.
    EXPECT_TRUE(SetEvent(manual.get()));
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ResetEvent(manual.get()));
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_TIMEOUT);

    // Setting a signalled auto-reset event twice still releases one wait.
    ScopedHandle automatic(NewEvent(false, false));
    EXPECT_TRUE(SetEvent(automatic.get()));
    EXPECT_TRUE(SetEvent(automatic.get()));
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(automatic.get()));
    // The reset withdraws a signal that no wait has taken yet, so the wait after it times out.
    EXPECT_TRUE(ResetEvent(automatic.get()));
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
}

TEST(EventTest, TimedWaitOnAnUnsignalledEventTimesOut) {
    ScopedHandle event(NewEvent(true, false));
    EXPECT_EQ(WaitForSingleObject(event.get(), 1), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(event.get(), 20), WAIT_TIMEOUT);
    const HANDLE handles[] = {event.get(), event.get()};
    EXPECT_EQ(WaitForMultipleObjects(1, handles, FALSE, 20), WAIT_TIMEOUT);
}

// Which index a wait on four events reports, in turn, for each set of signalled events.
struct LowestIndexCase {
    bool manualReset;
    // Set in this order before the first wait. A list such as {3, 1} shows that the position in
    // the handle array decides, not which event was set first.
    std::vector<int> signalled;
    // One entry per consecutive wait, so the length sets the number of waits. A closing
    // WAIT_TIMEOUT shows that no signal is left.
    std::vector<DWORD> results;
};

class LowestIndexTest : public testing::TestWithParam<LowestIndexCase> {};

TEST_P(LowestIndexTest, ReportsTheLowestSignalledIndex) {
    const LowestIndexCase& c = GetParam();
    // The wrappers own the events, while the wait needs a plain array of handles; both use the
    // same index.
    ScopedHandle events[4];
    HANDLE handles[4];
    for (int i = 0; i < 4; ++i) {
        events[i].Reset(NewEvent(c.manualReset, false));
        handles[i] = events[i].get();
    }
    for (int i : c.signalled) ASSERT_TRUE(SetEvent(handles[i]));
    for (size_t turn = 0; turn < c.results.size(); ++turn) {
        EXPECT_EQ(WaitForMultipleObjects(4, handles, FALSE, 0), c.results[turn]) << "turn " << turn;
    }
}

// For auto-reset events {2, 0, 3} the turns report 0, 2 and 3 and then time out, since each wait
// clears the event it reports. For manual-reset events {3, 1} both turns report 1, because nothing
// is cleared.
INSTANTIATE_TEST_SUITE_P(
    Signals, LowestIndexTest,
    testing::Values(
        LowestIndexCase{true, {}, {WAIT_TIMEOUT}},
        LowestIndexCase{true, {3}, {WAIT_OBJECT_0 + 3, WAIT_OBJECT_0 + 3}},
        LowestIndexCase{true, {3, 1}, {WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 1}},
        LowestIndexCase{true, {0, 1, 2, 3}, {WAIT_OBJECT_0, WAIT_OBJECT_0}},
        // A satisfied wait consumes only the auto-reset event it reports.
        LowestIndexCase{false, {3, 1}, {WAIT_OBJECT_0 + 1, WAIT_OBJECT_0 + 3, WAIT_TIMEOUT}},
        LowestIndexCase{false,
                        {2, 0, 3},
                        {WAIT_OBJECT_0, WAIT_OBJECT_0 + 2, WAIT_OBJECT_0 + 3, WAIT_TIMEOUT}}));

TEST(WaitForMultipleObjectsTest, ServesUpToMaximumWaitObjects) {
    // One event more than the limit, so the same array serves the largest accepted count and the
    // first refused one.
    std::vector<ScopedHandle> events(MAXIMUM_WAIT_OBJECTS + 1);
    std::vector<HANDLE> handles;
    for (ScopedHandle& event : events) {
        event.Reset(NewEvent(false, false));
        handles.push_back(event.get());
    }
    // Only the last permitted handle is signalled, so the wait has to look through the whole array
    // to find it.
    ASSERT_TRUE(SetEvent(handles[MAXIMUM_WAIT_OBJECTS - 1]));
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, handles.data(), FALSE, 0),
              WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
    // With handle 0 signalled, a wait that looked at the events before checking the count would
    // succeed here instead of failing.
    ASSERT_TRUE(SetEvent(handles[0]));
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, handles.data(), FALSE, 0),
              WAIT_FAILED);
    // The failed wait consumed nothing.
    EXPECT_EQ(WaitForSingleObject(handles[0], 0), WAIT_OBJECT_0);
}

TEST(WaitForMultipleObjectsTest, FailsForNoHandlesAndForInvalidHandles) {
    // Placed first in the arrays below: a wait that reported it before checking the later handle
    // would return WAIT_OBJECT_0 rather than WAIT_FAILED.
    ScopedHandle signalled(NewEvent(true, true));
    HANDLE closed = NewEvent(true, true);
    // The stale value is used on purpose from here on. Nothing later in this test opens a handle,
    // because the system may hand out the same value again.
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE one[] = {signalled.get()};
    EXPECT_EQ(WaitForMultipleObjects(0, one, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(0, one, TRUE, 0), WAIT_FAILED);

    const HANDLE withNull[] = {signalled.get(), nullptr};
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, FALSE, 0), WAIT_FAILED);
    const HANDLE withClosed[] = {signalled.get(), closed};
    EXPECT_EQ(WaitForMultipleObjects(2, withClosed, FALSE, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForMultipleObjects(2, withClosed, FALSE, INFINITE), WAIT_FAILED);
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), WAIT_FAILED);
    // The handle must be refused before any sleep; with INFINITE, a wait that slept on it would
    // never return.
    EXPECT_EQ(WaitForSingleObject(closed, INFINITE), WAIT_FAILED);
}

TEST(EventTest, ClosedOrNullHandlesFail) {
    HANDLE event = NewEvent(true, false);
    ASSERT_NE(event, nullptr);
    ASSERT_TRUE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(event));
    EXPECT_FALSE(ResetEvent(event));
    EXPECT_FALSE(CloseHandle(event));
    EXPECT_FALSE(SetEvent(nullptr));
    EXPECT_FALSE(ResetEvent(nullptr));
    EXPECT_FALSE(CloseHandle(nullptr));
}

TEST(WaitForMultipleObjectsTest, WaitAllNeedsEveryObjectAndConsumesAll) {
    ScopedHandle manual(NewEvent(true, true));
    ScopedHandle automatic(NewEvent(false, false));
    const HANDLE handles[] = {manual.get(), automatic.get()};
    // One signalled object out of two is not enough when waiting for all.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(SetEvent(automatic.get()));
    // Success for all objects is WAIT_OBJECT_0 here and names no particular one. The next two
    // waits show that it cleared the auto-reset event and left the manual-reset one set.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(manual.get(), 0), WAIT_OBJECT_0);

    // A wait for all that cannot finish leaves the auto-reset event it could have taken.
    ASSERT_TRUE(ResetEvent(manual.get()));
    ASSERT_TRUE(SetEvent(automatic.get()));
    // Taking the objects one at a time would clear the auto-reset event before finding the
    // manual-reset one unsignalled; the wait has to take both or neither.
    EXPECT_EQ(WaitForMultipleObjects(2, handles, TRUE, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(automatic.get(), 0), WAIT_OBJECT_0);
}

// A set from another thread ends a wait that is already sleeping, with the index of that event.
TEST(EventWakeTest, SetFromAnotherThreadWakesTheWaiter) {
    ScopedHandle low(NewEvent(true, false));
    ScopedHandle high(NewEvent(false, false));
    ScopedHandle started(NewEvent(true, false));
    const HANDLE handles[] = {low.get(), high.get()};
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] {
        // This only says that the wait is about to begin. If the set below comes first, the event
        // stays signalled and the wait still returns its index, so the result is the same in
        // either order.
        SetEvent(started.get());
        result = WaitForMultipleObjects(2, handles, FALSE, kGenerousWaitMs);
    });
    ASSERT_EQ(WaitForSingleObject(started.get(), kGenerousWaitMs), WAIT_OBJECT_0);
    // The event low stays unsignalled, so index 1 is the one correct answer.
    ASSERT_TRUE(SetEvent(high.get()));
    waiter.join();
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForSingleObject(high.get(), 0), WAIT_TIMEOUT) << "the waiter consumed it";
}

// Ping-pong over auto-reset events: any wake-up lost between a waiter's test and its sleep
// stalls a round until the generous bound runs out.
TEST(EventWakeTest, PingPongLosesNoWakeUp) {
    constexpr int kRounds = 5000;
    ScopedHandle ping(NewEvent(false, false));
    ScopedHandle pong(NewEvent(false, false));
    std::atomic<int> stalls{0};
    std::thread partner([&] {
        // Both loops watch stalls, so one failure ends the test early instead of costing the full
        // bound in each remaining round.
        for (int i = 0; i < kRounds && stalls == 0; ++i) {
            if (WaitForSingleObject(ping.get(), kGenerousWaitMs) != WAIT_OBJECT_0) ++stalls;
            // Sent even after a failed wait, so that the main thread is not left waiting for a
            // reply.
            SetEvent(pong.get());
        }
    });
    for (int i = 0; i < kRounds && stalls == 0; ++i) {
        // The next ping follows the pong of the round before. Without that alternation two sets
        // could fall on a signalled event and merge into one, which would look like a lost
        // wake-up.
        SetEvent(ping.get());
        if (WaitForSingleObject(pong.get(), kGenerousWaitMs) != WAIT_OBJECT_0) ++stalls;
    }
    partner.join();
    EXPECT_EQ(stalls.load(), 0);
}

// One set of an auto-reset event releases exactly one of the threads waiting for it.
TEST(EventWakeTest, AutoResetReleasesOneWaiterPerSet) {
    constexpr int kWaiters = 6;
    ScopedHandle gate(NewEvent(false, false));
    ScopedHandle passed(NewEvent(false, false));
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        waiters.emplace_back([&] {
            if (WaitForSingleObject(gate.get(), kGenerousWaitMs) == WAIT_OBJECT_0) {
                // Counted before passed is set, so the main thread sees this waiter in the count
                // once its wait on passed returns.
                ++through;
                SetEvent(passed.get());
            }
        });
    }
    for (int i = 1; i <= kWaiters; ++i) {
        ASSERT_TRUE(SetEvent(gate.get()));
        // Waiting for each passage keeps the sets apart: a second set of a gate still signalled
        // would be absorbed and leave one waiter behind.
        ASSERT_EQ(WaitForSingleObject(passed.get(), kGenerousWaitMs), WAIT_OBJECT_0);
        EXPECT_EQ(through.load(), i);
    }
    for (std::thread& waiter : waiters) waiter.join();
    // Six sets have released six waiters, so no signal may remain.
    EXPECT_EQ(WaitForSingleObject(gate.get(), 0), WAIT_TIMEOUT);
}

// One set of a manual-reset event releases every thread waiting for it.
TEST(EventWakeTest, ManualResetReleasesEveryWaiter) {
    constexpr int kWaiters = 8;
    ScopedHandle gate(NewEvent(true, false));
    std::vector<ScopedHandle> done(kWaiters);
    std::vector<HANDLE> doneHandles;
    for (ScopedHandle& d : done) {
        d.Reset(NewEvent(true, false));
        doneHandles.push_back(d.get());
    }
    std::vector<std::thread> waiters;
    for (int i = 0; i < kWaiters; ++i) {
        // The index is captured by value because the loop variable moves on while the thread runs.
        waiters.emplace_back([&, i] {
            if (WaitForSingleObject(gate.get(), kGenerousWaitMs) == WAIT_OBJECT_0) {
                SetEvent(doneHandles[i]);
            }
        });
    }
    ASSERT_TRUE(SetEvent(gate.get()));
    // Returns once all eight waiters have passed the gate. A thread that reaches its wait after
    // the set passes too, since the gate stays signalled.
    EXPECT_EQ(WaitForMultipleObjects(kWaiters, doneHandles.data(), TRUE, kGenerousWaitMs),
              WAIT_OBJECT_0);
    for (std::thread& waiter : waiters) waiter.join();
}

// Many threads set and wait at once, each pair over its own events and a shared stop event
// that is never set; every round must complete and report the pair's own event.
TEST(EventWakeTest, ConcurrentSetAndWaitCompleteEveryRound) {
    constexpr int kPairs = 8;
    constexpr int kRounds = 1000;
    ScopedHandle stop(NewEvent(true, false));
    std::vector<ScopedHandle> requests(kPairs);
    std::vector<ScopedHandle> replies(kPairs);
    for (int i = 0; i < kPairs; ++i) {
        requests[i].Reset(NewEvent(false, false));
        replies[i].Reset(NewEvent(false, false));
    }
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kPairs; ++i) {
        threads.emplace_back([&, i] {
            // All eight waiting threads share index 0, which stays unsignalled, so index 1, the
            // pair's own request, is the only correct result.
            const HANDLE handles[] = {stop.get(), requests[i].get()};
            for (int round = 0; round < kRounds && wrong == 0; ++round) {
                if (WaitForMultipleObjects(2, handles, FALSE, kGenerousWaitMs) !=
                    WAIT_OBJECT_0 + 1) {
                    ++wrong;
                }
                // Replies even after a wrong result, so that the partner does not sit out its
                // whole timeout.
                SetEvent(replies[i].get());
            }
        });
        threads.emplace_back([&, i] {
            for (int round = 0; round < kRounds && wrong == 0; ++round) {
                SetEvent(requests[i].get());
                // Each request waits for its reply, so a pair has at most one request pending and
                // no two sets merge.
                if (WaitForSingleObject(replies[i].get(), kGenerousWaitMs) != WAIT_OBJECT_0) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
