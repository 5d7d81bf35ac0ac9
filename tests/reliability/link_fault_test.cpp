// The link to the device fails: the device goes off the network in the middle of a search and
// while idle, a reply ends in its middle, the connection drops while requests wait in the
// queue, the device writes garbage; then the device is back. After each the device database
// ends ready with exactly the device's content in the cache, or in the error state that the
// next search leaves.
#include <gtest/gtest.h>
#include <stdint.h>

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

const char kConnectionLost[] = "ClientError 0x101 reported from VELTO";
// The track list requests of a later search that fails: the first search, the restarted one,
// the one the lost link starts, the one its return starts and the one that replaces it.
const size_t kMostListRequests = 5;

std::string Subscription(sim::DeviceKind kind) {
    return kind == sim::DeviceKind::kRecorder ? "Registering for 3 messages"
                                              : "Registering for 4 messages";
}

enum class Phase {
    kFirstSearch,  // nothing has its recordings yet: nothing is subscribed
    kLaterSearch,  // a search started by the device's restart message, after a complete one
};

enum class Failure {
    kDeviceStops,    // a request goes unanswered, then the device is off the network
    kReplyCut,       // a reply frame ends in its middle and the connection with it
    kDropWithQueue,  // the device closes the connection instead of answering
    kGarbageOnLink,  // the device writes bytes that are no frame
};

struct LinkCase {
    const char* name;
    Phase phase;
    Failure failure;
};

class LinkFaultTest : public ReliabilityTest, public ::testing::WithParamInterface<LinkCase> {
protected:
    // Arms the failure for the third file information request the device sees from now on.
    void Arm(SimRig& rig, Failure failure) {
        switch (failure) {
            case Failure::kDeviceStops:
                rig.device().AddFaultRule(Rule(sim::kOpFileInfo, 3, FaultAction::kNoReply, 1));
                break;
            case Failure::kReplyCut:
                rig.relay().CutNextReply(sim::kOpFileInfo, SIZE_MAX);
                break;
            case Failure::kDropWithQueue:
                rig.device().AddFaultRule(
                    Rule(sim::kOpFileInfo, 3, FaultAction::kDropConnection, 1));
                break;
            case Failure::kGarbageOnLink:
                rig.device().AddFaultRule(Rule(sim::kOpFileInfo, 3, FaultAction::kGarbage, 1));
                break;
        }
    }

    // Waits for the failure to happen, and for a stopped device to come back.
    void Await(SimRig& rig, Failure failure) {
        switch (failure) {
            case Failure::kDeviceStops:
                ASSERT_TRUE(rig.device().WaitFor(
                    [](const SimCounters& c) { return c.unanswered >= 1; }, kBound));
                rig.relay().Down();
                ASSERT_TRUE(log.WaitFor("DeviceSearch", "CheckReplyStatus", kConnectionLost));
                // Off the network for three attempts of the client to come back (0.7 s).
                ASSERT_TRUE(rig.relay().WaitForAccepted(rig.relay().Accepted() + 3, kBound));
                rig.relay().Up();
                break;
            case Failure::kReplyCut:
                ASSERT_TRUE(rig.relay().WaitForCut(kBound));
                break;
            case Failure::kDropWithQueue:
                ASSERT_TRUE(rig.device().WaitFor(
                    [](const SimCounters& c) { return c.sessionsDropped >= 1; }, kBound));
                break;
            case Failure::kGarbageOnLink:
                ASSERT_TRUE(rig.device().WaitFor(
                    [](const SimCounters& c) { return c.rawWrites >= 1; }, kBound));
                break;
        }
        // The request outstanding then fails at once; the next ones wait in the queue.
        EXPECT_TRUE(log.WaitFor("DeviceSearch", "CheckReplyStatus", kConnectionLost));
    }
};

TEST_P(LinkFaultTest, TheCacheEndsWithTheDevicesContent) {
    const LinkCase& c = GetParam();
    SimRig rig(TrackListDevice(8, 300));
    ASSERT_TRUE(rig.listening());
    auto expected = [&] { return rig.Expected(); };
    {
        HostView view(rig.Address(), rig.hwVersion());
        if (c.phase == Phase::kFirstSearch) Arm(rig, c.failure);
        view.Attach();
        if (c.phase == Phase::kLaterSearch) {
            ASSERT_EQ(view.WaitForContent(expected), "");
            ASSERT_TRUE(log.WaitFor("DeviceSearch", "RegisterForMessages",
                                    Subscription(sim::DeviceKind::kTrackList).c_str()));
            Arm(rig, c.failure);
            rig.device().Restart();
        }
        Await(rig, c.failure);
        if (HasFatalFailure()) return;

        if (c.phase == Phase::kLaterSearch) {
            // Subscribed: the client's messages of the lost and the returned link start a
            // new search, which finds everything.
            EXPECT_EQ(view.WaitForContent(expected), "");
            // While the link was away every request failed at once: the searches that failed
            // are not restarted over and over.
            EXPECT_LE(WorkerLines("Sending Request for [0][0xD0070C30]"), kMostListRequests);
            EXPECT_EQ(view.db().GetTrackCount(), 8u);
            ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
            // Idle: the device tracks are the only requests alive.
            EXPECT_EQ(LiveRequests() - LiveRequestsAtStart(), 8);
            return;
        }
        // Nothing was subscribed yet: the worker stays in the error state until a new search.
        ASSERT_TRUE(view.WaitForStatus(mdb::StatusError));
        ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
        EXPECT_EQ(view.db().GetStatus(), mdb::StatusError);
        EXPECT_EQ(view.db().GetTracks(nullptr, 0), -1);
    }
    // The next search: the last database of the address went, a new one searches again.
    HostView again(rig.Address(), rig.hwVersion());
    again.Attach();
    EXPECT_EQ(again.WaitForContent(expected), "");
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkFaultTest,
    ::testing::Values(
        LinkCase{"StopsInTheFirstSearch", Phase::kFirstSearch, Failure::kDeviceStops},
        LinkCase{"StopsInALaterSearch", Phase::kLaterSearch, Failure::kDeviceStops},
        LinkCase{"ReplyCutInTheFirstSearch", Phase::kFirstSearch, Failure::kReplyCut},
        LinkCase{"ReplyCutInALaterSearch", Phase::kLaterSearch, Failure::kReplyCut},
        LinkCase{"DropWithQueueInTheFirstSearch", Phase::kFirstSearch, Failure::kDropWithQueue},
        LinkCase{"DropWithQueueInALaterSearch", Phase::kLaterSearch, Failure::kDropWithQueue},
        LinkCase{"GarbageInALaterSearch", Phase::kLaterSearch, Failure::kGarbageOnLink}),
    [](const ::testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

// The device goes off the network while the cache is complete and idle, changes meanwhile and
// comes back: the library reports the lost link, searches again once the link is back and ends
// with the device's new content, for every device kind.
class IdleStopTest : public ReliabilityTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(IdleStopTest, TheCacheFollowsTheDeviceBack) {
    sim::Scenario scenario = QuietBuiltin(GetParam());
    const sim::DeviceKind kind = scenario.kind;
    SimRig rig(scenario);
    ASSERT_TRUE(rig.listening());
    auto expected = [&] { return rig.Expected(); };
    HostView view(rig.Address(), rig.hwVersion());
    view.Attach();
    ASSERT_EQ(view.WaitForContent(expected), "");
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "RegisterForMessages", Subscription(kind).c_str()));

    rig.relay().Down();
    ASSERT_TRUE(view.WaitForStatus(mdb::StatusDisconnected));
    ASSERT_TRUE(
        rig.device().WaitFor([](const SimCounters& c) { return c.sessionsClosed >= 1; }, kBound));
    const uint32_t first = scenario.tracks.front().number;
    sim::SimClip clip;
    clip.id = 9001;
    clip.begin = sim::TimeFromCivil(sim::CivilTime{2024, 3, 9, 0, 0, 0, 0});
    clip.end = clip.begin + 600000;
    if (kind == sim::DeviceKind::kRecorder) {
        sim::SimEvent event;
        event.time = clip.begin + 1000;
        event.code = 448;
        ASSERT_TRUE(rig.device().ChangeRecorder(first, {clip}, {event}));
    } else {
        ASSERT_TRUE(rig.device().ReloadTrack(first, {clip}, false));
    }
    rig.relay().Up();
    EXPECT_EQ(view.WaitForContent(expected), "");
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessMessage", "ConnectionDropped"));
}

INSTANTIATE_TEST_SUITE_P(EveryKind, IdleStopTest,
                         ::testing::Values("partition", "trackList", "recorder"));

}  // namespace
}  // namespace reliability
}  // namespace velto
