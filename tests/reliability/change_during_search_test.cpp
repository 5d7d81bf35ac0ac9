// A change the device announces while a new search is loading the changed track: the cache
// must still end with the device's content once the search is done.
#include <gtest/gtest.h>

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

class ChangeDuringSearchTest : public ReliabilityTest {
protected:
    // A later search (the device's restart message) whose reply to `opcode` the device holds
    // back for a while: the device changes meanwhile.
    void RestartWithHeldReply(SimRig& rig, HostView& view, uint32_t opcode,
                              const char* subscription) {
        view.Attach();
        ASSERT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
        ASSERT_TRUE(log.WaitFor("DeviceSearch", "RegisterForMessages", subscription));
        ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
        sim::FaultRule hold = Rule(opcode, -1, FaultAction::kDelay, 1);
        hold.delayMs = 600;
        rig.device().AddFaultRule(hold);
        const uint64_t before = rig.device().Counters().Received(opcode);
        rig.device().Restart();
        ASSERT_TRUE(rig.device().WaitFor(
            [&](const SimCounters& c) { return c.Received(opcode) > before; }, kBound));
    }
};

// A recorder announces a new clip and event of the recording whose events are on their way:
// the paging of the search ends at the end of the timeline it had, so the notice's events must
// be asked for after it.
TEST_F(ChangeDuringSearchTest, ARecorderChangeWhileItsEventsLoad) {
    SimRig rig(RecorderDevice(2, 6, 20));
    ASSERT_TRUE(rig.listening());
    HostView view(rig.Address(), rig.hwVersion());
    RestartWithHeldReply(rig, view, sim::kOpRecorderEvents, "Registering for 3 messages");
    if (HasFatalFailure()) return;
    sim::SimTrack track;
    ASSERT_TRUE(rig.device().FindTrack(101, &track));
    sim::SimClip clip;
    clip.id = sim::kNoClipId;
    clip.begin = track.clips.back().end + 60000;
    clip.end = clip.begin + 300000;
    sim::SimEvent event;
    event.time = clip.begin + 1000;
    event.code = 448;
    ASSERT_TRUE(rig.device().ChangeRecorder(101, {clip}, {event}));
    EXPECT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
}

}  // namespace
}  // namespace reliability
}  // namespace velto
