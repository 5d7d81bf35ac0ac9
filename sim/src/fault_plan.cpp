#include "sim/fault_plan.h"

namespace velto {
namespace sim {

namespace {

struct ActionName {
    FaultAction action;
    const char* name;
};

const ActionName kActionNames[] = {
    {FaultAction::kNone, "none"},
    {FaultAction::kDelay, "delay"},
    {FaultAction::kNoReply, "noReply"},
    {FaultAction::kRetryLater, "retryLater"},
    {FaultAction::kDeviceError, "deviceError"},
    {FaultAction::kDropConnection, "dropConnection"},
    {FaultAction::kTruncate, "truncate"},
    {FaultAction::kCorrupt, "corrupt"},
    {FaultAction::kClientError, "clientError"},
    {FaultAction::kGarbage, "garbage"},
    {FaultAction::kReorder, "reorder"},
};

bool RuleMatches(const FaultRule& rule, uint32_t opcode, uint16_t number) {
    return (rule.anyOpcode || rule.opcode == opcode) && (rule.anyNumber || rule.number == number);
}

}  // namespace

const char* FaultActionName(FaultAction action) {
    for (const ActionName& entry : kActionNames) {
        if (entry.action == action) return entry.name;
    }
    return "?";
}

bool ParseFaultAction(const std::string& text, FaultAction* action) {
    for (const ActionName& entry : kActionNames) {
        if (text == entry.name) {
            *action = entry.action;
            return true;
        }
    }
    return false;
}

const char* LoginRefusalName(LoginRefusal refusal) {
    switch (refusal) {
        case LoginRefusal::kNone:
            return "none";
        case LoginRefusal::kUnknownUser:
            return "unknownUser";
        case LoginRefusal::kWrongSecret:
            return "wrongSecret";
    }
    return "?";
}

bool ParseLoginRefusal(const std::string& text, LoginRefusal* refusal) {
    for (LoginRefusal candidate :
         {LoginRefusal::kNone, LoginRefusal::kUnknownUser, LoginRefusal::kWrongSecret}) {
        if (text == LoginRefusalName(candidate)) {
            *refusal = candidate;
            return true;
        }
    }
    return false;
}

FaultInjector::FaultInjector(const FaultPlan& plan) { Reset(plan); }

// Starts the plan over: counts return to zero and the generator to the plan's seed, which also
// drops rules added since.
void FaultInjector::Reset(const FaultPlan& plan) {
    plan_ = plan;
    ruleStates_.assign(plan_.rules.size(), RuleState());
    loginStates_.assign(plan_.logins.size(), RuleState());
    random_ = SimRandom(plan_.seed);
}

void FaultInjector::AddRule(const FaultRule& rule) {
    plan_.rules.push_back(rule);
    ruleStates_.push_back(RuleState());
}

void FaultInjector::AddLoginRule(const LoginRule& rule) {
    plan_.logins.push_back(rule);
    loginStates_.push_back(RuleState());
}

FaultDecision FaultInjector::Decide(uint32_t opcode, uint16_t number) {
    FaultDecision decision;
    for (size_t i = 0; i < plan_.rules.size(); ++i) {
        const FaultRule& rule = plan_.rules[i];
        RuleState& state = ruleStates_[i];
        if (!RuleMatches(rule, opcode, number)) continue;
        // Counts each matching request that gets this far, so with skip 2 and times 1 a certain
        // rule fires on the third and on no other. A rule behind one that fires does not see that
        // request, and its count stays put.
        if (++state.seen <= rule.skip) continue;
        if (rule.times >= 0 && state.fired >= rule.times) continue;
        // Only rules left to chance draw a number, so adding a certain rule does not shift the
        // random sequence of the others.
        if (rule.probability < 1.0 && random_.NextUnit() >= rule.probability) continue;
        // Counted only after the draw, so a lost draw does not use up one of the rule's times.
        ++state.fired;
        decision.action = rule.action;
        decision.ruleIndex = static_cast<int>(i);
        decision.rule = rule;
        return decision;
    }
    return decision;
}

LoginRefusal FaultInjector::DecideLogin(const std::string& user) {
    for (size_t i = 0; i < plan_.logins.size(); ++i) {
        const LoginRule& rule = plan_.logins[i];
        RuleState& state = loginStates_[i];
        // A rule without a user applies to whoever logs in.
        if (!rule.user.empty() && rule.user != user) continue;
        if (++state.seen <= rule.skip) continue;
        if (rule.times >= 0 && state.fired >= rule.times) continue;
        ++state.fired;
        return rule.refusal;
    }
    return LoginRefusal::kNone;
}

Bytes FaultInjector::Corrupt(const Bytes& payload, uint32_t flips) {
    Bytes result = payload;
    // An empty payload has no position to pick, so no number is drawn for it.
    if (result.empty()) return result;
    for (uint32_t i = 0; i < flips; ++i) {
        const size_t at = static_cast<size_t>(random_.Below(result.size()));
        // The mask runs from 1 to 255 and is never 0, so a flip always changes its byte; a second
        // flip on the same byte can undo it.
        result[at] ^= static_cast<uint8_t>(1 + random_.Below(255));
    }
    return result;
}

Bytes FaultInjector::Truncate(const Bytes& payload, int64_t keepBytes) const {
    // A negative count keeps half, rounded down: 7 bytes become 3.
    size_t keep = keepBytes < 0 ? payload.size() / 2 : static_cast<size_t>(keepBytes);
    if (keep > payload.size()) keep = payload.size();
    return Bytes(payload.begin(), payload.begin() + static_cast<ptrdiff_t>(keep));
}

Bytes FaultInjector::Garbage(uint32_t count) {
    Bytes bytes(count);
    for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_.Below(256));
    return bytes;
}

}  // namespace sim
}  // namespace velto
