// The worker clock of the fuzz targets: a pause the worker counts has passed at the next
// reading, and a reset of the work meter's counts never moves the clock back.
#include <gtest/gtest.h>

#include "fuzz/harness/pause_passing_clock.h"
#include "mdb/device/work_meter.h"
#include "mdb/device/worker_clock.h"

namespace velto {
namespace fuzz {
namespace {

// Milliseconds from `from` to `to` on the wrapping tick count, negative when `to` is earlier.
LONG TicksFrom(DWORD from, DWORD to) { return static_cast<LONG>(to - from); }

TEST(PausePassingClockTest, ACountedPauseHasPassedAtTheNextReadingAndAResetNeverMovesItBack) {
    UsePausePassingClock();
    const DWORD start = mdb::WorkerTicks();
    mdb::MeterPause(2000);
    const DWORD paused = mdb::WorkerTicks();
    EXPECT_GE(TicksFrom(start, paused), 2000);

    mdb::ResetWorkCounts();
    const DWORD reset = mdb::WorkerTicks();
    EXPECT_GE(TicksFrom(paused, reset), 0) << "the reset moved the clock back";

    // Two pauses between readings, after the reset: both pass.
    mdb::MeterPause(2000);
    mdb::MeterPause(2000);
    EXPECT_GE(TicksFrom(reset, mdb::WorkerTicks()), 4000);
    mdb::SetWorkerClock(nullptr);
}

}  // namespace
}  // namespace fuzz
}  // namespace velto
