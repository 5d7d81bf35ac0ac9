// While an object of this class lives, every back-off of the library waits its whole step,
// without the random share: a test on a stopped clock then knows when each search comes.
#ifndef VELTO_TESTS_SUPPORT_WHOLE_STEP_BACKOFF_H
#define VELTO_TESTS_SUPPORT_WHOLE_STEP_BACKOFF_H

#include <stdint.h>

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

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_SUPPORT_WHOLE_STEP_BACKOFF_H
