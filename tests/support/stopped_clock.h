// The workers' clock while a test holds it: it moves only when the test moves it, so that the
// search after a failure (due after its back-off, which waits its whole step meanwhile) comes
// exactly when the test lets it.
#ifndef VELTO_TESTS_SUPPORT_STOPPED_CLOCK_H
#define VELTO_TESTS_SUPPORT_STOPPED_CLOCK_H

#include <atomic>

#include "mdb/device/worker_clock.h"
#include "platform/platform.h"
#include "tests/support/whole_step_backoff.h"

namespace velto {
namespace test {

class StoppedClock {
public:
    StoppedClock() {
        Ticks() = 1000;
        mdb::SetWorkerClock(&Read);
    }
    ~StoppedClock() { mdb::SetWorkerClock(nullptr); }
    StoppedClock(const StoppedClock&) = delete;
    StoppedClock& operator=(const StoppedClock&) = delete;

    void Advance(DWORD milliseconds) { Ticks() += milliseconds; }

private:
    static std::atomic<DWORD>& Ticks() {
        static std::atomic<DWORD> ticks(1000);
        return ticks;
    }
    static DWORD Read() { return Ticks().load(); }

    WholeStepBackOff wholeSteps;
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_SUPPORT_STOPPED_CLOCK_H
