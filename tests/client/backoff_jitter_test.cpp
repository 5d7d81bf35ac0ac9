// The random share of the back-offs: every wait within its step, and a test's source kept there.
#include <stdint.h>

#include <set>

#include <gtest/gtest.h>

#include "platform/velto/backoff_jitter.h"

namespace velto {
namespace client {
namespace {

TEST(BackoffJitterTest, EveryWaitIsInTheUpperHalfOfItsStep) {
    for (const uint32_t step : {0u, 1u, 2u, 3u, 100u, 60000u, 0xFFFFFFFFu}) {
        std::set<uint32_t> seen;
        for (int draw = 0; draw < 200; ++draw) {
            const uint32_t wait = JitteredWait(step);
            EXPECT_GE(wait, step - step / 2) << step;
            EXPECT_LE(wait, step) << step;
            seen.insert(wait);
        }
        // Devices that draw together draw apart: two hundred draws of 30,001 choices all alike
        // would be no draw at all.
        if (step >= 100) {
            EXPECT_GT(seen.size(), 1u) << step;
        }
    }
}

uint32_t Nothing(uint32_t) { return 0; }
uint32_t Everything(uint32_t) { return 0xFFFFFFFFu; }
uint32_t ThreeQuarters(uint32_t step) { return step / 4 * 3; }

TEST(BackoffJitterTest, AReplacedSourceIsKeptWithinTheStep) {
    const struct {
        JitterSource source;
        uint32_t step;
        uint32_t wait;
    } cases[] = {
        {&Nothing, 1000, 500},       {&Nothing, 1001, 501}, {&Everything, 1000, 1000},
        {&ThreeQuarters, 1000, 750}, {&Everything, 0, 0},
    };
    for (const auto& c : cases) {
        SetJitterSource(c.source);
        EXPECT_EQ(JitteredWait(c.step), c.wait) << c.step;
    }
    SetJitterSource(nullptr);
}

}  // namespace
}  // namespace client
}  // namespace velto
