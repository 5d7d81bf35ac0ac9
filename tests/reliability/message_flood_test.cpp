// A device that floods the library with change messages: thousands of changed recordings,
// reload and restart messages and messages about tracks it does not have, as fast as the link
// carries them. The worker works through all of them in order and the cache ends with the
// device's last content, with no request left over.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "reliability/fault_scenarios.h"
#include "reliability/reliability_fixture.h"
#include "reliability/sim_rig.h"
#include "sim/opcodes.h"

namespace velto {
namespace reliability {
namespace {

class MessageFloodTest : public ReliabilityTest {};

TEST_F(MessageFloodTest, TheCacheEndsWithTheLastContent) {
    const int kChanges = 4000;
    const int kReloads = 300;
    const int kRestarts = 100;
    const int kStrangers = 1000;
    SimRig rig(TrackListDevice(4, 20));
    ASSERT_TRUE(rig.listening());
    HostView view(rig.Address(), rig.hwVersion());
    view.Attach();
    ASSERT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "RegisterForMessages", "Registering for 4 messages"));

    sim::SimTrack one;
    ASSERT_TRUE(rig.device().FindTrack(1, &one));
    sim::SimClip clip = one.clips.back();
    const sim::SimTime end = clip.end;
    for (int i = 0; i < kChanges; ++i) {
        // The last clip of track 1 grows and shrinks; a new clip now and then.
        clip.end = end + (i % 7) * 1000;
        ASSERT_TRUE(rig.device().ChangeClip(1, clip));
        if (i % 400 == 399) {
            sim::SimClip added = clip;
            added.id = 1000 + static_cast<uint32_t>(i);
            added.begin = end + 3600000 + i * 60000;
            added.end = added.begin + 30000;
            ASSERT_TRUE(rig.device().ChangeClip(1, added));
        }
    }
    for (int i = 0; i < kReloads; ++i) {
        sim::SimClip added;
        added.id = 5000 + static_cast<uint32_t>(i);
        added.begin = end + 7200000 + i * 60000;
        added.end = added.begin + 30000;
        ASSERT_TRUE(rig.device().ReloadTrack(2 + i % 3, {added}, false));
    }
    for (int i = 0; i < kStrangers; ++i) {
        rig.Announce(sim::kMsgTrackReload, static_cast<uint16_t>(100 + i % 50), {});
        rig.Announce(sim::kMsgRecordingChanged, static_cast<uint16_t>(200 + i % 50),
                     std::vector<uint8_t>(16, 0xAB));
    }
    for (int i = 0; i < kRestarts; ++i) rig.device().Restart();
    // Messages are handled in order: once this one is, every message before it is too.
    rig.Announce(sim::kMsgTrackReload, 0x7777, {});
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessMessage",
                            "ReloadPartitionFileInfo [0x7777] Track Not Found!!!", 1, kBound));

    EXPECT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
    ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
    EXPECT_EQ(CacheDifference(view.db(), rig.Expected()), "");
    // Idle again: the device tracks are the only requests alive.
    EXPECT_EQ(LiveRequests() - LiveRequestsAtStart(), 4);
    const sim::SimCounters counters = rig.device().Counters();
    printf("reliability: message flood of %llu messages; %llu requests answered in all\n",
           static_cast<unsigned long long>(counters.Messages(sim::kMsgRecordingChanged) +
                                           counters.Messages(sim::kMsgTrackReload) +
                                           counters.Messages(sim::kMsgRestart)),
           static_cast<unsigned long long>(counters.Answered(sim::kOpFileInfo) +
                                           counters.Answered(sim::kOpTrackList)));
}

}  // namespace
}  // namespace reliability
}  // namespace velto
