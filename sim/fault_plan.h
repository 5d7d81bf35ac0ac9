// Fault injection: rules that decide, per request, whether a simulated device answers normally
// or misbehaves, and rules that refuse logins. Decisions are deterministic: the same rules,
// seed and sequence of requests give the same decisions on every platform.
#ifndef VELTO_SIM_FAULT_PLAN_H
#define VELTO_SIM_FAULT_PLAN_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/byte_writer.h"
#include "sim/sim_random.h"

namespace velto {
namespace sim {

enum class FaultAction {
    kNone,            // answer normally
    kDelay,           // answer after delayMs, from the state of that moment, in send order
    kNoReply,         // never answer
    kRetryLater,      // device error 0xC0
    kDeviceError,     // device error `errorCode`
    kDropConnection,  // close the session instead of answering
    kTruncate,        // the normal answer, cut to keepBytes (half of it when keepBytes < 0)
    kCorrupt,         // the normal answer with `flips` random bytes replaced
    kClientError,     // in process only: reply kind 255 with `clientError`
    kGarbage,         // `garbageBytes` random bytes onto the link instead of an answer
    kReorder,         // the answer built now, held back and sent after the messages of the
                      // next change (or after delayMs when none comes first)
};

const char* FaultActionName(FaultAction action);
bool ParseFaultAction(const std::string& text, FaultAction* action);

// Matches requests by opcode and number (either may be left open). Of the matching requests
// the first `skip` pass untouched; after that the rule fires on each with `probability`, at
// most `times` times (negative: without limit).
struct FaultRule {
    bool anyOpcode = true;
    uint32_t opcode = 0;
    bool anyNumber = true;
    uint16_t number = 0;
    FaultAction action = FaultAction::kNone;
    uint32_t delayMs = 0;
    uint8_t errorCode = 0x01;
    uint32_t clientError = 0x100;
    int64_t keepBytes = -1;
    uint32_t flips = 1;
    uint32_t garbageBytes = 16;
    uint32_t skip = 0;
    int64_t times = -1;
    double probability = 1.0;
};

enum class LoginRefusal {
    kNone,
    kUnknownUser,  // the device claims not to know the user
    kWrongSecret,  // the device holds another secret than the client gives
};

const char* LoginRefusalName(LoginRefusal refusal);
bool ParseLoginRefusal(const std::string& text, LoginRefusal* refusal);

// Refuses logins of `user` (every user when empty), after `skip` accepted ones, `times` times
// (negative: always).
struct LoginRule {
    LoginRefusal refusal = LoginRefusal::kUnknownUser;
    std::string user;
    uint32_t skip = 0;
    int64_t times = -1;
};

struct FaultPlan {
    uint64_t seed = 1;
    std::vector<FaultRule> rules;
    std::vector<LoginRule> logins;
};

struct FaultDecision {
    FaultAction action = FaultAction::kNone;
    int ruleIndex = -1;  // the rule that fired, -1 for none
    FaultRule rule;      // a copy of it
};

// Applies a FaultPlan. Not thread-safe: its owner serialises the calls.
class FaultInjector {
public:
    explicit FaultInjector(const FaultPlan& plan = FaultPlan());

    // The first rule, in order, that fires for this request.
    FaultDecision Decide(uint32_t opcode, uint16_t number);
    LoginRefusal DecideLogin(const std::string& user);

    // A copy of `payload` with `flips` bytes replaced by other values at random offsets.
    Bytes Corrupt(const Bytes& payload, uint32_t flips);
    Bytes Truncate(const Bytes& payload, int64_t keepBytes) const;
    Bytes Garbage(uint32_t count);

    void AddRule(const FaultRule& rule);
    void AddLoginRule(const LoginRule& rule);
    // Drops every rule and restarts the random sequence from `seed`.
    void Reset(const FaultPlan& plan);

private:
    struct RuleState {
        uint64_t seen = 0;
        int64_t fired = 0;
    };

    FaultPlan plan_;
    std::vector<RuleState> ruleStates_;
    std::vector<RuleState> loginStates_;
    SimRandom random_;
};

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_FAULT_PLAN_H
