// Devices that answer late or not at all. A reply time-out costs 5 s of real time (the worker's
// fixed time-out), so every case gets a device of its own and all of them run at once: the
// whole test takes about as long as its slowest case, three time-outs (15 s).
#include <gtest/gtest.h>

#include <asio.hpp>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "reliability/fault_scenarios.h"
#include "reliability/reliability_fixture.h"
#include "reliability/sim_rig.h"
#include "sim/opcodes.h"

namespace velto {
namespace reliability {
namespace {

using sim::FaultAction;
using sim::SimCounters;

enum class Outcome {
    kRecovers,         // the request is sent again and answered; the search completes
    kFailsUntilAgain,  // three sends time out: StatusError until the next search
};

struct SlowCase {
    const char* name;
    std::function<sim::Scenario()> scenario;
    sim::FaultRule rule;
    Outcome outcome;
    const char* resendLine;  // "" when no resend is expected
};

sim::FaultRule Delayed(uint32_t opcode, int number, uint32_t delayMs, int64_t times) {
    sim::FaultRule rule = Rule(opcode, number, FaultAction::kDelay, times);
    if (opcode == 0) rule.anyOpcode = true;
    rule.delayMs = delayMs;
    return rule;
}

std::vector<SlowCase> SlowCases() {
    auto partition = [] { return QuietBuiltin("partition"); };
    auto trackList = [] { return TrackListDevice(4, 50); };
    auto recorder = [] { return QuietBuiltin("recorder"); };
    return {
        {"partition list times out once", partition,
         Rule(sim::kOpPartitionList, -1, FaultAction::kNoReply, 1), Outcome::kRecovers,
         "Resending request [0][0x090D0C30]"},
        {"partition details time out once", partition,
         Rule(sim::kOpPartitionDetails, 2, FaultAction::kNoReply, 1), Outcome::kRecovers,
         "Resending request [2][0x090B0C30]"},
        {"file information times out once", partition,
         Rule(sim::kOpFileInfo, 4, FaultAction::kNoReply, 1), Outcome::kRecovers,
         "Resending request [4][0x09010C30]"},
        {"track list times out once", trackList,
         Rule(sim::kOpTrackList, -1, FaultAction::kNoReply, 1), Outcome::kRecovers,
         "Resending request [0][0xD0070C30]"},
        {"recorder query times out once", recorder,
         Rule(sim::kOpRecorderQuery, -1, FaultAction::kNoReply, 1), Outcome::kRecovers,
         "Resending request [0][0xE0040C30]"},
        {"timeline times out once", recorder,
         Rule(sim::kOpRecorderTimeline, -1, FaultAction::kNoReply, 1), Outcome::kRecovers,
         "Resending request [17][0xE00D1030]"},
        {"events time out once", recorder,
         Rule(sim::kOpRecorderEvents, -1, FaultAction::kNoReply, 1), Outcome::kRecovers,
         "Resending request [0][0xE0101030]"},
        // The late reply comes after the time-out, for a send the client gave up: dropped.
        {"file information later than the time-out", trackList,
         Delayed(sim::kOpFileInfo, 2, 5600, 1), Outcome::kRecovers,
         "Resending request [2][0x09010C30]"},
        {"every reply slow, within the time-out", trackList, Delayed(0, -1, 150, -1),
         Outcome::kRecovers, ""},
        {"track list times out three times", trackList,
         Rule(sim::kOpTrackList, -1, FaultAction::kNoReply, 3), Outcome::kFailsUntilAgain,
         "Resending request [0][0xD0070C30]"},
    };
}

class TimeOutTest : public ReliabilityTest {};

TEST_F(TimeOutTest, EveryOpcodeSurvivesItsTimeOut) {
    const std::vector<SlowCase> cases = SlowCases();
    std::vector<std::unique_ptr<SimRig>> rigs;
    std::vector<std::unique_ptr<HostView>> views;
    for (const SlowCase& c : cases) {
        rigs.emplace_back(new SimRig(c.scenario()));
        ASSERT_TRUE(rigs.back()->listening());
        rigs.back()->device().AddFaultRule(c.rule);
        views.emplace_back(new HostView(rigs.back()->Address(), rigs.back()->hwVersion()));
        views.back()->Attach();
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const SlowCase& c = cases[i];
        SCOPED_TRACE(c.name);
        SimRig& rig = *rigs[i];
        HostView& view = *views[i];
        if (c.outcome == Outcome::kRecovers) {
            EXPECT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
        } else {
            EXPECT_TRUE(view.WaitForStatus(mdb::StatusError));
            EXPECT_EQ(rig.device().Counters().Received(c.rule.opcode), 3u);
        }
        if (*c.resendLine != 0) {
            EXPECT_GE(WorkerLines(c.resendLine), 1u) << c.resendLine;
        }
    }
    EXPECT_GE(WorkerLines("Timed out waiting for response from device."), cases.size() + 1);
    // Written once the state is StatusError, after the host heard of it.
    EXPECT_TRUE(
        log.WaitFor("DeviceSearch", "thread", "Retries exceeded for request [0][0xD0070C30]"));
    EXPECT_EQ(WorkerLines("Retries exceeded for request [0][0xD0070C30]"), 1u);

    // The next search of the device that gave up answers: it is found complete.
    for (size_t i = 0; i < cases.size(); ++i) {
        if (cases[i].outcome != Outcome::kFailsUntilAgain) continue;
        SCOPED_TRACE(cases[i].name);
        views[i]->Close();
        HostView again(rigs[i]->Address(), rigs[i]->hwVersion());
        again.Attach();
        EXPECT_EQ(again.WaitForContent([&] { return rigs[i]->Expected(); }), "");
    }
    views.clear();
}

// A device that takes the connection and never says a word (here a listener that never even
// accepts: the system completes the connections in its queue) leaves the request unanswered:
// three sends of 5 s that time out, named as such, not as a dropped connection.
TEST_F(TimeOutTest, ADeviceThatTakesTheConnectionAndSaysNothingTimesOut) {
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string address = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    HostView view(address, 0xF000FC00u);
    view.Attach();
    ASSERT_TRUE(view.WaitForStatus(mdb::StatusError));
    mdb::FailureReason reason;
    ASSERT_TRUE(view.db().GetFailureReason(reason));
    EXPECT_EQ(reason.code, mdb::FailureRetriesExceeded);
    EXPECT_EQ(reason.detail, 3u);
    EXPECT_STREQ(reason.text, "the device did not answer the track list request in 3 sends");
    EXPECT_EQ(WorkerLinesOf(address, "Resending request [0][0xD0070C30]"), 2u);
    EXPECT_EQ(WorkerLinesOf(address, "Timed out waiting for response from device."), 3u);
    EXPECT_EQ(WorkerLinesOf(address, "ClientError"), 0u);
    view.Close();
}

}  // namespace
}  // namespace reliability
}  // namespace velto
