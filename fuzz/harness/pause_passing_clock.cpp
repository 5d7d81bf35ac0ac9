#include "fuzz/harness/pause_passing_clock.h"

#include <stdint.h>

#include <mutex>

#include "mdb/device/work_meter.h"
#include "mdb/device/worker_clock.h"
#include "platform/platform.h"

namespace velto {
namespace fuzz {

namespace {

std::mutex passedLock;
// The meter's pause count when the clock was last read, and the milliseconds of pauses passed
// since the clock was installed (wrapping with the tick count).
uint64_t pausesSeen = 0;
DWORD passed = 0;

DWORD PausePassingTicks() {
    const uint64_t paused = mdb::ReadWorkCounts().pausedMs;
    std::lock_guard<std::mutex> lock(passedLock);
    // Below the count last seen, the counts were reset since: what is counted now is new.
    const uint64_t fresh = paused >= pausesSeen ? paused - pausesSeen : paused;
    pausesSeen = paused;
    passed += static_cast<DWORD>(fresh);
    return GetTickCount() + passed;
}

}  // namespace

void UsePausePassingClock() {
    {
        std::lock_guard<std::mutex> lock(passedLock);
        pausesSeen = mdb::ReadWorkCounts().pausedMs;
    }
    mdb::SetWorkerClock(&PausePassingTicks);
}

}  // namespace fuzz
}  // namespace velto
