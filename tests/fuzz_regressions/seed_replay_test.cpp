// Every fuzz target runs on its seeds in the normal build: the harness keeps building and
// working on both platforms, and the decoders take what a well-behaved device sends.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fuzz/harness/seed_inputs.h"
#include "fuzz/targets/fuzz_targets.h"

namespace velto {
namespace fuzz {
namespace {

TEST(FuzzSeedReplayTest, EveryTargetHasSeedsAndTakesThem) {
    std::set<std::string> seeded;
    for (const SeedInput& seed : SeedInputs()) {
        SCOPED_TRACE(seed.target + "/" + seed.name);
        const FuzzTarget* target = FindFuzzTarget(seed.target.c_str());
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(target->run(seed.bytes.data(), seed.bytes.size()), 0);
        seeded.insert(seed.target);
    }
    for (const FuzzTarget* target = kFuzzTargets; target->name != nullptr; ++target) {
        EXPECT_EQ(seeded.count(target->name), 1u) << target->name << " has no seed";
    }
}

TEST(FuzzSeedReplayTest, EveryTargetTakesEmptyAndShortInputs) {
    const uint8_t bytes[] = {0xFF, 0x00, 0x80, 0x7F};
    for (const FuzzTarget* target = kFuzzTargets; target->name != nullptr; ++target) {
        SCOPED_TRACE(target->name);
        EXPECT_EQ(target->run(bytes, 0), 0);
        EXPECT_EQ(target->run(bytes, sizeof bytes), 0);
    }
}

}  // namespace
}  // namespace fuzz
}  // namespace velto
