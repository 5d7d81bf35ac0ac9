// Devices that refuse: RetryLater now and then or in storms, every other device error code on
// every opcode, refused logins, and a device that keeps failing while the worker is in error.
// After each the cache is complete, or the device database is in its error state (or
// StatusNoAccess) and the next search finds everything.
#include <gtest/gtest.h>
#include <stdio.h>

#include <functional>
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

const char kRetryLater[] = "Received RetryLater error from device";

class DeviceErrorTest : public ReliabilityTest {
protected:
    // The last database of the address goes and a new one searches: it must find everything.
    void ExpectNextSearchComplete(SimRig& rig, const std::string& login = "") {
        HostView again(rig.Address(login), rig.hwVersion());
        again.Attach();
        EXPECT_EQ(again.WaitForContent([&] { return rig.Expected(); }), "");
    }
};

// Every request is answered RetryLater twice and then served: each is sent three times and the
// search completes.
TEST_F(DeviceErrorTest, TwoRetryLatersForEveryRequestAreSurvived) {
    SimRig rig(TrackListDevice(4, 40));
    ASSERT_TRUE(rig.listening());
    rig.device().AddFaultRule(Rule(sim::kOpTrackList, -1, FaultAction::kRetryLater, 2));
    for (int track = 1; track <= 4; ++track) {
        rig.device().AddFaultRule(Rule(sim::kOpFileInfo, track, FaultAction::kRetryLater, 2));
    }
    HostView view(rig.Address(), rig.hwVersion());
    view.Attach();
    EXPECT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
    const SimCounters counters = rig.device().Counters();
    EXPECT_EQ(counters.Received(sim::kOpTrackList), 3u);
    EXPECT_EQ(counters.Received(sim::kOpFileInfo), 12u);
    EXPECT_EQ(WorkerLines(kRetryLater), 10u);
    EXPECT_EQ(WorkerLines("Retries exceeded"), 0u);
}

// RetryLater on the third send too: the request is given up and the state is StatusError.
TEST_F(DeviceErrorTest, RetryLaterOnTheThirdSendEndsInError) {
    SimRig rig(TrackListDevice(4, 40));
    ASSERT_TRUE(rig.listening());
    rig.device().AddFaultRule(Rule(sim::kOpFileInfo, 2, FaultAction::kRetryLater, 3));
    {
        HostView view(rig.Address(), rig.hwVersion());
        view.Attach();
        ASSERT_TRUE(view.WaitForStatus(mdb::StatusError));
        EXPECT_TRUE(
            log.WaitFor("DeviceSearch", "thread", "Retries exceeded for request [2][0x09010C30]"));
        ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
        // Three sends of track 2's request; the requests behind it still went out.
        EXPECT_TRUE(rig.device().WaitFor(
            [](const SimCounters& c) { return c.Received(sim::kOpFileInfo) >= 6; }, kBound));
        EXPECT_EQ(WorkerLines("Resending request [2][0x09010C30]"), 2u);
    }
    ExpectNextSearchComplete(rig);
}

// A storm: every request of a track-list device and of a recorder is answered RetryLater
// with a probability of one half, from a fixed seed. Whatever the storm leaves (complete, or
// a request that ran out of sends), the cache is sound and the next search after the storm
// finds everything.
TEST_F(DeviceErrorTest, RetryLaterStormsEndCompleteOrInErrorUntilTheNextSearch) {
    struct Storm {
        const char* name;
        sim::Scenario scenario;
        double probability;
        uint64_t seed;
    };
    const Storm storms[] = {{"track list", TrackListDevice(16, 30), 0.5, 1107},
                            {"track list", TrackListDevice(16, 30), 0.3, 1109},
                            {"recorder", RecorderDevice(4, 30, 700), 0.5, 2207},
                            {"recorder", RecorderDevice(4, 30, 700), 0.3, 1109}};
    for (const Storm& storm : storms) {
        SCOPED_TRACE(storm.name);
        SimRig rig(storm.scenario);
        ASSERT_TRUE(rig.listening());
        sim::FaultPlan plan;
        plan.seed = storm.seed;
        sim::FaultRule rule;
        rule.action = FaultAction::kRetryLater;
        rule.probability = storm.probability;
        rule.times = 400;
        plan.rules.push_back(rule);
        rig.device().ResetFaults(plan);
        const size_t givenUpBefore = WorkerLines("Retries exceeded");
        {
            HostView view(rig.Address(), rig.hwVersion());
            view.Attach();
            bool ended = view.host().WaitUntil(
                [&] {
                    const mdb::Status status = view.db().GetStatus();
                    return status == mdb::StatusError ||
                           (status == mdb::StatusReady &&
                            CacheDifference(view.db(), rig.Expected()).empty());
                },
                kBound);
            ASSERT_TRUE(ended);
            ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
            const bool gaveUp = WorkerLines("Retries exceeded") > givenUpBefore;
            EXPECT_EQ(view.db().GetStatus() == mdb::StatusError, gaveUp);
            EXPECT_EQ(CacheFault(view.db(), true, false), "");
            printf("reliability: %s storm (p %.1f, seed %llu): %llu RetryLater replies, %s\n",
                   storm.name, storm.probability, static_cast<unsigned long long>(storm.seed),
                   static_cast<unsigned long long>(rig.device().Counters().Faults("retryLater")),
                   gaveUp ? "a request ran out of sends" : "complete");
        }
        rig.device().ResetFaults(sim::FaultPlan());
        ExpectNextSearchComplete(rig);
    }
}

struct ErrorCase {
    sim::Scenario (*scenario)();
    uint32_t opcode;
    int number;
    int code;  // -1: a device error without its code
};

sim::Scenario Partition() { return QuietBuiltin("partition"); }
sim::Scenario Tracks() { return TrackListDevice(3, 20); }
sim::Scenario Recorder() { return QuietBuiltin("recorder"); }

// A code the device never sends: the rewrite turns its error replies into ones without a code.
const uint8_t kStripCode = 0xEE;

// Every device error other than RetryLater fails its request at once, without a resend, and
// puts the device database in StatusError; the next search finds everything.
TEST_F(DeviceErrorTest, EveryDeviceErrorCodeOnEveryOpcode) {
    const ErrorCase cases[] = {
        {Partition, sim::kOpPartitionList, -1, 0x01},
        {Partition, sim::kOpPartitionDetails, 2, 0x02},
        {Partition, sim::kOpFileInfo, 1, 0x03},
        {Tracks, sim::kOpTrackList, -1, 0x00},
        {Tracks, sim::kOpFileInfo, 2, 0x7F},
        {Tracks, sim::kOpFileInfo, 3, 0xBF},
        {Recorder, sim::kOpRecorderQuery, -1, 0xC1},
        {Recorder, sim::kOpRecorderTimeline, 18, 0xFF},
        {Recorder, sim::kOpRecorderEvents, -1, 0x05},
        {Tracks, sim::kOpTrackList, -1, -1},
        {Recorder, sim::kOpRecorderEvents, -1, -1},
    };
    auto stripCode = [](server::DeviceReply* reply) {
        if (reply->replyKind == sim::kReplyKindDeviceError && reply->payload.size() == 1 &&
            reply->payload[0] == kStripCode) {
            reply->payload.clear();
        }
    };
    for (const ErrorCase& c : cases) {
        char name[80];
        snprintf(name, sizeof(name), "opcode 0x%8.8X code %d", static_cast<unsigned>(c.opcode),
                 c.code);
        SCOPED_TRACE(name);
        SimRig rig(c.scenario(), stripCode);
        ASSERT_TRUE(rig.listening());
        sim::FaultRule rule = Rule(c.opcode, c.number, FaultAction::kDeviceError, 1);
        rule.errorCode = c.code < 0 ? kStripCode : static_cast<uint8_t>(c.code);
        rig.device().AddFaultRule(rule);
        char expectedLine[64];
        if (c.code < 0) {
            snprintf(expectedLine, sizeof(expectedLine), "Received unknown error from device.");
        } else {
            snprintf(expectedLine, sizeof(expectedLine), "Received error from device 0x%2.2X",
                     c.code);
        }
        const size_t before = WorkerLines(expectedLine);
        {
            HostView view(rig.Address(), rig.hwVersion());
            view.Attach();
            ASSERT_TRUE(view.WaitForStatus(mdb::StatusError));
            ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
            EXPECT_EQ(WorkerLines(expectedLine), before + 1);
            EXPECT_EQ(rig.device().Counters().Faults("deviceError"), 1u);
            EXPECT_EQ(CacheFault(view.db(), true, false), "");
            EXPECT_EQ(view.db().GetTracks(nullptr, 0), -1);
        }
        ExpectNextSearchComplete(rig);
    }
    EXPECT_EQ(WorkerLines("Resending request"), 0u);
}

// Logins the device refuses: the request fails with the client's invalid-address error, the
// cache is disabled (StatusNoAccess) and no new search starts; a later database that logs in
// right finds everything.
TEST_F(DeviceErrorTest, ARefusedLoginDisablesTheCacheUntilTheNextSearch) {
    struct LoginCase {
        const char* name;
        const char* password;  // what the host gives
        bool refuseOnce;       // the device refuses the first login whatever is given
        sim::LoginRefusal refusal;
    };
    const LoginCase cases[] = {
        {"wrong password", "Wrong-4471", false, sim::LoginRefusal::kNone},
        {"right password, refused once", "Gate-7719-pw", true, sim::LoginRefusal::kWrongSecret},
        {"user unknown once", "Gate-7719-pw", true, sim::LoginRefusal::kUnknownUser},
    };
    for (const LoginCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::Scenario scenario = TrackListDevice(3, 20);
        scenario.credentials = {sim::Credential{"operator", "Gate-7719-pw"}};
        SimRig rig(scenario);
        ASSERT_TRUE(rig.listening());
        if (c.refuseOnce) {
            sim::LoginRule rule;
            rule.refusal = c.refusal;
            rule.times = 1;
            rig.device().AddLoginRule(rule);
        }
        {
            HostView view(rig.Address(std::string("operator:") + c.password), rig.hwVersion());
            view.Attach();
            ASSERT_TRUE(view.WaitForStatus(mdb::StatusNoAccess));
            EXPECT_TRUE(log.WaitFor("DeviceSearch", "CheckReplyStatus",
                                    "Invalid address or authorization level, cache disabled."));
            ASSERT_TRUE(
                WorkerBarrier(rig.Address(std::string("operator:") + c.password), rig.hwVersion()));
            EXPECT_EQ(view.db().GetStatus(), mdb::StatusNoAccess);
            EXPECT_EQ(view.db().GetTracks(nullptr, 0), -1);
            EXPECT_EQ(view.db().GetTrackCount(), 0u);
            EXPECT_EQ(rig.device().Counters().TotalReceived(), 0u);
        }
        ExpectNextSearchComplete(rig, "operator:Gate-7719-pw");
        for (const test::CapturedLine& line : log.Lines()) {
            ASSERT_EQ(line.line.find(c.password), std::string::npos) << line.line;
            ASSERT_EQ(line.line.find("Gate-7719-pw"), std::string::npos) << line.line;
        }
    }
}

// A device that fails every request while the worker is in its error state: the failure of
// the search that a failure started starts no further one, so the worker does not spin; the
// device's restart message then starts the search that finds everything.
TEST_F(DeviceErrorTest, ADeviceThatFailsEverythingStartsNoSearchStorm) {
    SimRig rig(TrackListDevice(3, 20));
    ASSERT_TRUE(rig.listening());
    HostView view(rig.Address(), rig.hwVersion());
    view.Attach();
    ASSERT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "RegisterForMessages", "Registering for 4 messages"));

    sim::FaultRule failAll;
    failAll.action = FaultAction::kDeviceError;
    failAll.errorCode = 0x02;
    rig.device().AddFaultRule(failAll);
    ASSERT_TRUE(rig.device().ReloadTrack(1, {}, false));
    ASSERT_TRUE(view.WaitForStatus(mdb::StatusError));
    const size_t listsBefore = WorkerLines("Sending Request for [0][0xD0070C30]");
    // A second failure in the error state starts one new search, whose first request fails.
    ASSERT_TRUE(rig.device().ReloadTrack(2, {}, false));
    ASSERT_TRUE(rig.device().WaitFor(
        [](const SimCounters& c) { return c.Received(sim::kOpTrackList) >= 2; }, kBound));
    ASSERT_TRUE(
        log.WaitFor("DeviceSearch", "CheckReplyStatus", "Received error from device 0x02", 3));
    ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
    EXPECT_EQ(WorkerLines("Sending Request for [0][0xD0070C30]"), listsBefore + 1);
    EXPECT_EQ(rig.device().Counters().Received(sim::kOpTrackList), 2u);
    EXPECT_EQ(view.db().GetStatus(), mdb::StatusError);

    rig.device().ResetFaults(sim::FaultPlan());
    rig.device().Restart();
    EXPECT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
}

}  // namespace
}  // namespace reliability
}  // namespace velto
