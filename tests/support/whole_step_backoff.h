// Stand-ins for the random share of the library's back-offs, each in force while its object
// lives: WholeStepBackOff makes every wait its whole step, so that a test on a stopped clock
// knows when each search comes; LeastWaitBackOff makes it the least the step allows (half of
// it) and records the step of every wait asked for.
#ifndef VELTO_TESTS_SUPPORT_WHOLE_STEP_BACKOFF_H
#define VELTO_TESTS_SUPPORT_WHOLE_STEP_BACKOFF_H

#include <stdint.h>

#include <mutex>
#include <vector>

#include "platform/velto/backoff_jitter.h"

namespace velto {
namespace test {

class WholeStepBackOff {
public:
    WholeStepBackOff() { client::SetJitterSource(&WholeStep); }
    ~WholeStepBackOff() { client::SetJitterSource(nullptr); }
    WholeStepBackOff(const WholeStepBackOff&) = delete;
    WholeStepBackOff& operator=(const WholeStepBackOff&) = delete;

private:
    static uint32_t WholeStep(uint32_t step) { return step; }
};

class LeastWaitBackOff {
public:
    LeastWaitBackOff() {
        {
            std::lock_guard<std::mutex> hold(Mutex());
            Steps().clear();
        }
        client::SetJitterSource(&Least);
    }
    ~LeastWaitBackOff() { client::SetJitterSource(nullptr); }
    LeastWaitBackOff(const LeastWaitBackOff&) = delete;
    LeastWaitBackOff& operator=(const LeastWaitBackOff&) = delete;

    // The steps asked for, in order, by every back-off of the process (the worker's and the
    // protocol client's reconnection go through the same source).
    static std::vector<uint32_t> Asked() {
        std::lock_guard<std::mutex> hold(Mutex());
        return Steps();
    }

private:
    static uint32_t Least(uint32_t step) {
        std::lock_guard<std::mutex> hold(Mutex());
        Steps().push_back(step);
        return step - step / 2;
    }
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<uint32_t>& Steps() {
        static std::vector<uint32_t> steps;
        return steps;
    }
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_SUPPORT_WHOLE_STEP_BACKOFF_H
