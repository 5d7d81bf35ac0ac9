/*
 * Checks the critical section wrapper and its two scope guards by asking, after each step, whether
 * another thread could enter. The tests common to both guards run once per guard type through a
 * typed fixture; only CScopedLock is also tested for locking again after an unlock. Several tests
 * take the section once directly before making a guard, so that a guard leaving too often would
 * give that outer hold away and be noticed.
 */
#include "framework/lock.h"

#include <thread>

#include <gtest/gtest.h>

#include "platform/platform.h"

namespace {

using velto::Lock;
using velto::ScopedLock;

// Whether a thread other than the caller finds the section taken.
bool TakenForOthers(CRITICAL_SECTION* cs) {
    bool entered = false;
    // The attempt needs a thread of its own: a critical section is re-entrant, so trying from the
    // owning thread would succeed and prove nothing.
    std::thread other([&] {
        entered = TryEnterCriticalSection(cs) != FALSE;
        if (entered) LeaveCriticalSection(cs);
    });
    // The join also orders the write of entered before the read below, so a plain bool is enough.
    other.join();
    return !entered;
}

TEST(LockTest, IsACriticalSectionThatOtherCodeMayEnterDirectly) {
    Lock lock;
    EXPECT_FALSE(TakenForOthers(&lock));
    EnterCriticalSection(&lock);
    EnterCriticalSection(&lock);  // re-entrant for its owner
    EXPECT_TRUE(TakenForOthers(&lock));
    LeaveCriticalSection(&lock);
    // One of the two entries has been left, so the section is still owned.
    EXPECT_TRUE(TakenForOthers(&lock));
    LeaveCriticalSection(&lock);
    EXPECT_FALSE(TakenForOthers(&lock));
}

TEST(LockTest, DestroysThroughItsVirtualDestructor) {
    struct Owner : Lock {};
    Lock* lock = new Owner;
    ScopedLock hold(lock);
    // The guard outlives the lock here, so it has to let go before the delete; its destructor then
    // has nothing left to leave.
    hold.Unlock();
    delete lock;
}

// The behaviour both guards share, as typed tests.
template <typename Guard>
class GuardTest : public ::testing::Test {
protected:
    // The typed tests write this->lock because their base class depends on the type parameter.
    Lock lock;
};

using Guards = ::testing::Types<ScopedLock, CScopedLock>;
TYPED_TEST_SUITE(GuardTest, Guards);

TYPED_TEST(GuardTest, HoldsTheSectionForItsLifetime) {
    {
        TypeParam guard(&this->lock);
        EXPECT_TRUE(TakenForOthers(&this->lock));
    }
    EXPECT_FALSE(TakenForOthers(&this->lock));
}

TYPED_TEST(GuardTest, NestsOnTheSameThread) {
    {
        TypeParam outer(&this->lock);
        {
            TypeParam inner(&this->lock);
            EXPECT_TRUE(TakenForOthers(&this->lock));
        }
        EXPECT_TRUE(TakenForOthers(&this->lock));
    }
    EXPECT_FALSE(TakenForOthers(&this->lock));
}

// The test thread holds the section once of its own; a guard that left twice would give that
// hold away.
TYPED_TEST(GuardTest, UnlockThenDestructorLeavesOnce) {
    EnterCriticalSection(&this->lock);
    {
        TypeParam guard(&this->lock);
        guard.Unlock();
        EXPECT_TRUE(TakenForOthers(&this->lock));
        guard.Unlock();
    }
    EXPECT_TRUE(TakenForOthers(&this->lock));
    LeaveCriticalSection(&this->lock);
    EXPECT_FALSE(TakenForOthers(&this->lock));
}

TYPED_TEST(GuardTest, NullSectionLocksAndUnlocksNothing) {
    TypeParam guard(nullptr);
    guard.Unlock();
    guard.Unlock();
}

TEST(CScopedLockTest, LocksAgainAfterUnlock) {
    Lock lock;
    EnterCriticalSection(&lock);
    {
        CScopedLock guard(&lock);
        guard.Unlock();
        guard.Lock();
        guard.Lock();  // already held by the guard: not entered a second time
        guard.Unlock();
        EXPECT_TRUE(TakenForOthers(&lock));
        // Ends the scope with the guard holding the section again, so its destructor has to leave
        // it exactly once.
        guard.Lock();
    }
    EXPECT_TRUE(TakenForOthers(&lock));
    LeaveCriticalSection(&lock);
    EXPECT_FALSE(TakenForOthers(&lock));
}

TEST(CScopedLockTest, NullSectionLocksNothing) {
    CScopedLock guard(nullptr);
    guard.Unlock();
    guard.Lock();
    guard.Lock();
}

TEST(ScopedLockTest, GuardsAnyCriticalSection) {
    CRITICAL_SECTION plain;
    InitializeCriticalSection(&plain);
    {
        ScopedLock guard(&plain);
        EXPECT_TRUE(TakenForOthers(&plain));
    }
    EXPECT_FALSE(TakenForOthers(&plain));
    DeleteCriticalSection(&plain);
}

}  // namespace
