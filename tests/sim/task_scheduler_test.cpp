// The scheduler of delayed replies and scripted changes.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "sim/task_scheduler.h"

namespace velto {
namespace sim {
namespace {

// Gathers the values that tasks record on another thread, so that the test's thread can wait for
// them and compare them.
class Trace {
public:
    void Add(int value) {
        std::lock_guard<std::mutex> lock(mutex_);
        values_.push_back(value);
        changed_.notify_all();
    }
    // Checks the count before it sleeps, so values added earlier are not missed. A task that never
    // runs gives false after 30 seconds instead of a hang.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return values_.size() >= count; });
    }
    std::vector<int> Values() {
        std::lock_guard<std::mutex> lock(mutex_);
        return values_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<int> values_;
};

TEST(TaskScheduler, RunsTasksByDueTimeThenInOrderGiven) {
    Trace trace;
    // Declared after trace and so destroyed before it, because the tasks hold trace by reference.
    TaskScheduler scheduler;
    // Given first but due last: order of giving alone would yield 3, 1, 2. Tasks 1 and 2 share a
    // delay, so their order shows how ties are settled.
    scheduler.RunAfter(std::chrono::milliseconds(30), [&] { trace.Add(3); });
    scheduler.RunAfter(std::chrono::milliseconds(0), [&] { trace.Add(1); });
    scheduler.RunAfter(std::chrono::milliseconds(0), [&] { trace.Add(2); });
    ASSERT_TRUE(trace.WaitFor(3));
    EXPECT_EQ(trace.Values(), (std::vector<int>{1, 2, 3}));
    // Add(3) wakes the test from inside the task, so that task may still be returning here and
    // must not count as pending.
    EXPECT_EQ(scheduler.Pending(), 0u);
}

TEST(TaskScheduler, TasksMayScheduleTasks) {
    Trace trace;
    TaskScheduler scheduler;
    scheduler.RunAfter(std::chrono::milliseconds(0), [&] {
        trace.Add(1);
        // Called from a running task, so the scheduler must not hold a lock that RunAfter needs
        // while it runs one.
        scheduler.RunAfter(std::chrono::milliseconds(0), [&] { trace.Add(2); });
    });
    ASSERT_TRUE(trace.WaitFor(2));
}

TEST(TaskScheduler, StopDropsWaitingTasksWithoutRunningThem) {
    Trace trace;
    {
        TaskScheduler scheduler;
        // Delays of hours cannot fall due during the test, which makes the pending counts exact.
        scheduler.RunAfter(std::chrono::hours(1), [&] { trace.Add(1); });
        scheduler.RunAfter(std::chrono::hours(2), [&] { trace.Add(2); });
        EXPECT_EQ(scheduler.Pending(), 2u);
        scheduler.CancelAll();
        EXPECT_EQ(scheduler.Pending(), 0u);
        scheduler.RunAfter(std::chrono::hours(1), [&] { trace.Add(3); });
        scheduler.Stop();
        scheduler.RunAfter(std::chrono::milliseconds(0), [&] { trace.Add(4); });
        EXPECT_EQ(scheduler.Pending(), 0u);
    }
    // Read after the scheduler is destroyed, so a task run by Stop or by the destructor would show
    // as well.
    EXPECT_TRUE(trace.Values().empty());
}

TEST(TaskScheduler, ATaskMayStopItsOwnScheduler) {
    Trace trace;
    auto scheduler = std::make_unique<TaskScheduler>();
    std::mutex mutex;
    std::condition_variable done;
    bool destroyed = false;
    scheduler->RunAfter(std::chrono::milliseconds(0), [&] {
        // The lines after this one still use the closure's captures, so the running task has to
        // outlive the scheduler that held it.
        scheduler.reset();
        std::lock_guard<std::mutex> lock(mutex);
        destroyed = true;
        // Signalled with the mutex held, so the waiting test cannot return and destroy done before
        // the call has finished.
        done.notify_all();
    });
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(30), [&] { return destroyed; }));
}

}  // namespace
}  // namespace sim
}  // namespace velto
