// Fault decisions: which requests a rule hits, and that a seed makes them repeatable.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim/fault_plan.h"
#include "sim/opcodes.h"

namespace velto {
namespace sim {
namespace {

// Without further arguments the rule matches requests of any opcode. A caller that wants one
// opcode has to pass false for anyOpcode along with it.
FaultRule Rule(FaultAction action, uint32_t opcode = 0, bool anyOpcode = true) {
    FaultRule rule;
    rule.action = action;
    rule.opcode = opcode;
    rule.anyOpcode = anyOpcode;
    return rule;
}

// The injector is taken by reference because each decision moves its state on: the skip and times
// counts and the random sequence. A second call continues where the first one stopped.
std::vector<FaultAction> Decisions(FaultInjector& injector, uint32_t opcode, uint16_t number,
                                   int count) {
    std::vector<FaultAction> actions;
    for (int i = 0; i < count; ++i) actions.push_back(injector.Decide(opcode, number).action);
    return actions;
}

TEST(FaultPlan, NoRulesNoFaults) {
    FaultInjector injector;
    const FaultDecision decision = injector.Decide(kOpFileInfo, 1);
    EXPECT_EQ(decision.action, FaultAction::kNone);
    // An index of -1 tells that no rule fired, as 0 is a valid rule.
    EXPECT_EQ(decision.ruleIndex, -1);
}

TEST(FaultPlan, SkipThenTimesOnTheMatchingRequestsOnly) {
    FaultPlan plan;
    FaultRule rule = Rule(FaultAction::kRetryLater, kOpFileInfo, false);
    rule.skip = 1;
    rule.times = 2;
    plan.rules.push_back(rule);
    FaultInjector injector(plan);
    // A request that does not match must not use up the skip. If it did, the series below would
    // begin with kRetryLater.
    EXPECT_EQ(injector.Decide(kOpTrackList, 0).action, FaultAction::kNone);
    // With skip 1 and times 2, the first matching request passes, the second and third are hit,
    // and the rule is then spent.
    const std::vector<FaultAction> expected = {FaultAction::kNone, FaultAction::kRetryLater,
                                               FaultAction::kRetryLater, FaultAction::kNone,
                                               FaultAction::kNone};
    EXPECT_EQ(Decisions(injector, kOpFileInfo, 3, 5), expected);
}

TEST(FaultPlan, NumberNarrowsTheRuleAndTheFirstFiringRuleWins) {
    FaultPlan plan;
    FaultRule narrow = Rule(FaultAction::kDeviceError, kOpFileInfo, false);
    narrow.anyNumber = false;
    narrow.number = 2;
    narrow.errorCode = 0x21;
    plan.rules.push_back(narrow);
    // This catch-all rule comes second and would match the request for number 2 as well. The order
    // of the rules decides: number 2 gets rule 0, and number 3, which rule 0 does not match, falls
    // through to rule 1.
    plan.rules.push_back(Rule(FaultAction::kDelay));
    FaultInjector injector(plan);
    const FaultDecision two = injector.Decide(kOpFileInfo, 2);
    EXPECT_EQ(two.action, FaultAction::kDeviceError);
    EXPECT_EQ(two.ruleIndex, 0);
    EXPECT_EQ(two.rule.errorCode, 0x21);
    const FaultDecision three = injector.Decide(kOpFileInfo, 3);
    EXPECT_EQ(three.action, FaultAction::kDelay);
    EXPECT_EQ(three.ruleIndex, 1);
}

TEST(FaultPlan, RandomRulesRepeatWithTheirSeed) {
    FaultPlan plan;
    plan.seed = 12345;
    FaultRule rule = Rule(FaultAction::kNoReply);
    rule.probability = 0.3;
    plan.rules.push_back(rule);
    FaultInjector a(plan);
    FaultInjector b(plan);
    const std::vector<FaultAction> first = Decisions(a, kOpFileInfo, 1, 2000);
    EXPECT_EQ(first, Decisions(b, kOpFileInfo, 1, 2000));
    const size_t hits = std::count(first.begin(), first.end(), FaultAction::kNoReply);
    // At a probability of 0.3, 2000 requests give about 600 hits with a standard deviation near
    // 20, so the bounds are generous. As the seed is fixed, the count is the same on each run.
    EXPECT_GT(hits, 450u);
    EXPECT_LT(hits, 750u);

    plan.seed = 54321;
    FaultInjector c(plan);
    EXPECT_NE(first, Decisions(c, kOpFileInfo, 1, 2000));

    // Reset starts the sequence again.
    a.Reset(plan);
    FaultInjector d(plan);
    EXPECT_EQ(Decisions(a, kOpFileInfo, 1, 100), Decisions(d, kOpFileInfo, 1, 100));
}

TEST(FaultPlan, TheSequenceOfTheSeedIsFixed) {
    // The same on every platform: SplitMix64 from seed 1.
    SimRandom random(1);
    // The other tests compare injectors with each other and would not notice a different
    // generator. These literal values do, and they keep a seed giving the same faults.
    EXPECT_EQ(random.Next(), 0x910A2DEC89025CC1ULL);
    EXPECT_EQ(random.Next(), 0xBEEB8DA1658EEC67ULL);
}

TEST(FaultPlan, CertainRulesDrawNoRandomNumbers) {
    FaultPlan plan;
    plan.seed = 7;
    FaultRule chance = Rule(FaultAction::kNoReply, kOpRecorderEvents, false);
    chance.probability = 0.5;
    plan.rules.push_back(chance);
    // This injector is built before the delay rule is put into the plan, so it knows just the
    // random rule.
    FaultInjector alone(plan);
    plan.rules.insert(plan.rules.begin(), Rule(FaultAction::kDelay, kOpFileInfo, false));
    FaultInjector mixed(plan);
    // These 50 decisions hit a rule without a chance. If each drew a number anyway, this injector
    // would be 50 draws ahead of the other and the two series below would differ. Adding a certain
    // rule to a plan therefore leaves its random faults where they were.
    for (int i = 0; i < 50; ++i) mixed.Decide(kOpFileInfo, 1);
    EXPECT_EQ(Decisions(alone, kOpRecorderEvents, 0, 200),
              Decisions(mixed, kOpRecorderEvents, 0, 200));
}

TEST(FaultPlan, CorruptTruncateAndGarbage) {
    FaultPlan plan;
    plan.seed = 3;
    // Two injectors with the same seed show that the damage done to a payload is repeatable as
    // well.
    FaultInjector a(plan);
    FaultInjector b(plan);
    const Bytes payload(64, 0x55);
    const Bytes corrupt = a.Corrupt(payload, 1);
    EXPECT_EQ(corrupt, b.Corrupt(payload, 1));
    ASSERT_EQ(corrupt.size(), payload.size());
    size_t changed = 0;
    // Asked for one byte, Corrupt must really change one. Writing a random value that happens to
    // equal the old one would give a count of 0.
    for (size_t i = 0; i < payload.size(); ++i) changed += corrupt[i] != payload[i] ? 1 : 0;
    EXPECT_EQ(changed, 1u);
    // An empty payload has no byte to change, so asking for five must return it empty.
    EXPECT_TRUE(a.Corrupt({}, 5).empty());

    EXPECT_EQ(a.Truncate(payload, 10).size(), 10u);
    // A negative length means half of the payload, here 32 of 64 bytes. A length beyond the
    // payload keeps it whole and adds no padding.
    EXPECT_EQ(a.Truncate(payload, -1).size(), 32u);
    EXPECT_EQ(a.Truncate(payload, 1000).size(), 64u);
    EXPECT_EQ(a.Garbage(16).size(), 16u);
}

TEST(FaultPlan, LoginRulesByUserSkipAndTimes) {
    FaultPlan plan;
    LoginRule rule;
    rule.refusal = LoginRefusal::kWrongSecret;
    rule.user = "admin";
    rule.skip = 1;
    rule.times = 1;
    plan.logins.push_back(rule);
    FaultInjector injector(plan);
    // A login by another user does not count for the rule. The three admin logins that follow are
    // then skipped, refused and let through.
    EXPECT_EQ(injector.DecideLogin("guest"), LoginRefusal::kNone);
    EXPECT_EQ(injector.DecideLogin("admin"), LoginRefusal::kNone);
    EXPECT_EQ(injector.DecideLogin("admin"), LoginRefusal::kWrongSecret);
    EXPECT_EQ(injector.DecideLogin("admin"), LoginRefusal::kNone);
}

TEST(FaultPlan, ActionNamesRoundTrip) {
    for (FaultAction action :
         {FaultAction::kNone, FaultAction::kDelay, FaultAction::kNoReply, FaultAction::kRetryLater,
          FaultAction::kDeviceError, FaultAction::kDropConnection, FaultAction::kTruncate,
          FaultAction::kCorrupt, FaultAction::kClientError, FaultAction::kGarbage,
          FaultAction::kReorder}) {
        FaultAction parsed = FaultAction::kNone;
        ASSERT_TRUE(ParseFaultAction(FaultActionName(action), &parsed));
        EXPECT_EQ(parsed, action);
    }
    FaultAction parsed;
    EXPECT_FALSE(ParseFaultAction("explode", &parsed));
}

}  // namespace
}  // namespace sim
}  // namespace velto
