// Critical sections: re-entrant for their owner, exclusive between threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "win32_test_support.h"

namespace {

// Exercises one CRITICAL_SECTION per test, initialised by the fixture's constructor and deleted by
// its destructor, so a test has to leave the section unowned and its threads joined before it
// ends. The owner can re-enter at will, so exclusion is probed from a second thread. The tests
// count nested enters against leaves, show a blocked enter through a pair of events, and let eight
// threads contend for a plain counter.
class CriticalSectionTest : public testing::Test {
protected:
    CriticalSectionTest() { InitializeCriticalSection(&section_); }
    ~CriticalSectionTest() override { DeleteCriticalSection(&section_); }

    // TryEnterCriticalSection from a thread of its own, leaving again on success.
    bool OtherThreadCanEnter() {
        bool entered = false;
        std::thread other([&] {
            entered = TryEnterCriticalSection(&section_) != FALSE;
            if (entered) LeaveCriticalSection(&section_);
        });
        // The join orders the write of entered before the read below, so a plain bool is enough.
        other.join();
        return entered;
    }

    CRITICAL_SECTION section_;
};

TEST_F(CriticalSectionTest, OwnerEntersAgainAndReleasesAfterAsManyLeaves) {
    EnterCriticalSection(&section_);
    EnterCriticalSection(&section_);
    // A successful try counts as a third enter: after two leaves the other thread is still
    // refused, and the third lets it in.
    EXPECT_TRUE(TryEnterCriticalSection(&section_));
    EXPECT_FALSE(OtherThreadCanEnter());
    LeaveCriticalSection(&section_);
    LeaveCriticalSection(&section_);
    EXPECT_FALSE(OtherThreadCanEnter());
    LeaveCriticalSection(&section_);
    EXPECT_TRUE(OtherThreadCanEnter());
}

TEST_F(CriticalSectionTest, EnterWaitsForTheOwnerToLeave) {
    ScopedHandle trying(NewEvent(true, false));
    ScopedHandle entered(NewEvent(true, false));
    EnterCriticalSection(&section_);
    std::thread other([&] {
        SetEvent(trying.get());
        EnterCriticalSection(&section_);
        SetEvent(entered.get());
        LeaveCriticalSection(&section_);
    });
    ASSERT_EQ(WaitForSingleObject(trying.get(), kGenerousWaitMs), WAIT_OBJECT_0);
    // The event trying only shows that the other thread is about to enter, so these 50 ms give it
    // time to get through if exclusion failed.
    EXPECT_EQ(WaitForSingleObject(entered.get(), 50), WAIT_TIMEOUT);
    LeaveCriticalSection(&section_);
    EXPECT_EQ(WaitForSingleObject(entered.get(), kGenerousWaitMs), WAIT_OBJECT_0);
    other.join();
}

// Unsynchronised increments under the section: a lapse in exclusion loses some of them.
TEST_F(CriticalSectionTest, ExcludesOtherThreads) {
    constexpr int kThreads = 8;
    constexpr int kIncrements = 20000;
    long counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < kIncrements; ++i) {
                EnterCriticalSection(&section_);
                // Nested on purpose: the count runs 1, 2, 1, 0, and the first leave must not let
                // another thread in.
                EnterCriticalSection(&section_);
                const long seen = counter;
                counter = seen + 1;
                LeaveCriticalSection(&section_);
                LeaveCriticalSection(&section_);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(counter, long{kThreads} * kIncrements);
}

}  // namespace
