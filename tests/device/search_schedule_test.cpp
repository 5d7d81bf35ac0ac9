// The search schedule on a clock that moves only when the test moves it, with whole back-off
// steps: the pause before the first request, the back-off of the search after a failure, the
// step that had its search early, and the end of the back-off.
#include "mdb/device/search_schedule.h"

#include <gtest/gtest.h>

#include "device_test_support.h"
#include "mdb/device/worker_clock.h"

namespace velto {
namespace test {
namespace {

using mdb::SearchSchedule;
using mdb::WorkerTicks;

const DWORD kLongWait = 5000;

TEST(SearchScheduleTest, PauseEndsOnceAtItsDueTime) {
    StoppedClock clock;
    SearchSchedule schedule;
    EXPECT_FALSE(schedule.FirstRequestPaused());
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), kLongWait);

    schedule.PauseFirstRequest(2000);
    EXPECT_TRUE(schedule.FirstRequestPaused());
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), 2000u);
    clock.Advance(1999);
    EXPECT_FALSE(schedule.TakeEndedPause(WorkerTicks()));
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), 1u);
    clock.Advance(1);
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), 0u);
    EXPECT_TRUE(schedule.TakeEndedPause(WorkerTicks()));
    EXPECT_FALSE(schedule.FirstRequestPaused());
    EXPECT_FALSE(schedule.TakeEndedPause(WorkerTicks()));
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), kLongWait);
}

TEST(SearchScheduleTest, CancelledPauseNeverEnds) {
    StoppedClock clock;
    SearchSchedule schedule;
    schedule.PauseFirstRequest(2000);
    schedule.CancelPause();
    clock.Advance(2000);
    EXPECT_FALSE(schedule.TakeEndedPause(WorkerTicks()));
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), kLongWait);
}

// Due times hold across the wrap of the tick count.
TEST(SearchScheduleTest, PauseAndRetryAcrossTheTickCountsWrap) {
    StoppedClock clock;
    clock.Advance(0xFFFFFFFFu - WorkerTicks() - 499);  // 500 ms before the wrap
    SearchSchedule schedule;
    schedule.PauseFirstRequest(2000);
    DWORD wait = 0;
    ASSERT_TRUE(schedule.NoteFailure(&wait));
    EXPECT_EQ(wait, 1000u);
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), 1000u);
    clock.Advance(999);
    EXPECT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetryNotDue);
    clock.Advance(1);
    EXPECT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetrySearch);
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), 1000u);
    EXPECT_FALSE(schedule.TakeEndedPause(WorkerTicks()));
    clock.Advance(1000);
    EXPECT_TRUE(schedule.TakeEndedPause(WorkerTicks()));
}

// Each failed search doubles the step, up to the most; the wait is the whole step here.
TEST(SearchScheduleTest, BackOffDoublesUpToTheMost) {
    StoppedClock clock;
    SearchSchedule schedule;
    const DWORD steps[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
    for (DWORD step : steps) {
        DWORD wait = 0;
        ASSERT_TRUE(schedule.NoteFailure(&wait)) << step;
        EXPECT_EQ(wait, step);
        EXPECT_TRUE(schedule.BackingOff());
        EXPECT_EQ(schedule.WaitTime(WorkerTicks(), 120000), step);
        clock.Advance(step - 1);
        EXPECT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetryNotDue);
        clock.Advance(1);
        EXPECT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetrySearch);
        EXPECT_FALSE(schedule.BackingOff());
        schedule.SearchBegun();
    }
}

// Failures while a retry stands schedule nothing more: one search per step.
TEST(SearchScheduleTest, FailuresWithinAStepScheduleOneSearch) {
    StoppedClock clock;
    SearchSchedule schedule;
    DWORD wait = 0;
    ASSERT_TRUE(schedule.NoteFailure(&wait));
    clock.Advance(400);
    EXPECT_FALSE(schedule.NoteFailure(&wait));
    EXPECT_FALSE(schedule.ScheduleRetry(&wait));
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), 600u);
    clock.Advance(600);
    EXPECT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetrySearch);
    EXPECT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetryNotDue);
}

// A search begun early in a step (the link's return) is the step's search: the step keeps its
// end, which brings the next step and no search; that step's end brings one again.
TEST(SearchScheduleTest, StepSearchedEarlyEndsWithTheNextStep) {
    StoppedClock clock;
    SearchSchedule schedule;
    DWORD wait = 0;
    ASSERT_TRUE(schedule.NoteFailure(&wait));
    EXPECT_FALSE(schedule.StepHadItsSearch());
    clock.Advance(300);
    schedule.SearchBegun();
    schedule.SearchedEarly();
    EXPECT_TRUE(schedule.BackingOff());
    EXPECT_TRUE(schedule.StepHadItsSearch());
    EXPECT_EQ(schedule.WaitTime(WorkerTicks(), kLongWait), 700u);
    clock.Advance(700);
    EXPECT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetryNextStep);
    EXPECT_EQ(wait, 2000u);
    EXPECT_TRUE(schedule.BackingOff());
    EXPECT_FALSE(schedule.StepHadItsSearch());
    clock.Advance(2000);
    EXPECT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetrySearch);
}

// Only a search that was answered, saw no failure and has no first request waiting ends the
// back-off when its requests have ended: the next failure waits the first step again.
struct EndCase {
    bool answered;
    bool failed;
    bool paused;
    bool requestPending;
    bool ends;
};

class SearchScheduleEndTest : public ::testing::TestWithParam<EndCase> {};

TEST_P(SearchScheduleEndTest, BackOffEndsOnlyAfterAGoodSearch) {
    const EndCase& c = GetParam();
    StoppedClock clock;
    SearchSchedule schedule;
    DWORD wait = 0;
    ASSERT_TRUE(schedule.NoteFailure(&wait));  // step 1 s, the next 2 s
    clock.Advance(wait);
    ASSERT_EQ(schedule.TakeDueRetry(WorkerTicks(), &wait), SearchSchedule::kRetrySearch);
    schedule.SearchBegun();
    if (c.paused) schedule.PauseFirstRequest(2000);
    if (c.answered) schedule.NoteAnswered();
    if (c.failed) {
        ASSERT_TRUE(schedule.NoteFailure(&wait));
    }
    schedule.NoteRequestsEnded(c.requestPending);
    EXPECT_EQ(schedule.BackingOff(), c.failed && !c.ends);
    if (!c.failed) {
        ASSERT_TRUE(schedule.NoteFailure(&wait));
        EXPECT_EQ(wait, c.ends ? 1000u : 2000u);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, SearchScheduleEndTest,
                         ::testing::Values(EndCase{true, false, false, false, true},
                                           EndCase{false, false, false, false, false},
                                           EndCase{true, true, false, false, false},
                                           EndCase{true, false, true, false, false},
                                           EndCase{true, false, false, true, false}));

}  // namespace
}  // namespace test
}  // namespace velto
