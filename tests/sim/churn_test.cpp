// Churn scripts, the content a script gives at a time, resuming there, and the recorder
// changes that rewrite a stretch: generated the same everywhere, every change fits, a device
// that runs the script ends with the content computed from the scenario.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "sim/churn.h"
#include "sim/command_line.h"
#include "sim/device_model.h"
#include "sim/opcodes.h"
#include "sim/scenario_timeline.h"
#include "sim/sim_device.h"
#include "tests/sim/sim_scenarios.h"

namespace velto {
namespace sim {
namespace {

using testing::At;
using testing::Clip;

constexpr SimTime kEver = INT64_MAX / 4;

// "" when the tracks hold the same clips and events, otherwise the first difference.
std::string Difference(const std::vector<SimTrack>& got, const std::vector<SimTrack>& want) {
    if (got.size() != want.size()) return "track count";
    for (size_t t = 0; t < got.size(); ++t) {
        const SimTrack& a = got[t];
        const SimTrack& b = want[t];
        const std::string where = "track " + std::to_string(b.number);
        if (a.number != b.number) return where + ": number";
        if (a.clips.size() != b.clips.size()) return where + ": clip count";
        for (size_t i = 0; i < a.clips.size(); ++i) {
            if (a.clips[i].begin != b.clips[i].begin || a.clips[i].end != b.clips[i].end ||
                a.clips[i].id != b.clips[i].id) {
                return where + ": clip " + std::to_string(i);
            }
        }
        if (a.events.size() != b.events.size()) return where + ": event count";
        for (size_t i = 0; i < a.events.size(); ++i) {
            if (a.events[i].time != b.events[i].time || a.events[i].id != b.events[i].id) {
                return where + ": event " + std::to_string(i);
            }
        }
    }
    return "";
}

Scenario WithChurn(Scenario scenario, uint64_t seed, uint32_t minMs, uint32_t maxMs,
                   uint64_t untilMs) {
    scenario.hasChurn = true;
    scenario.churn.seed = seed;
    scenario.churn.everyMinMs = minMs;
    scenario.churn.everyMaxMs = maxMs;
    scenario.churn.untilMs = untilMs;
    scenario.churn.restartShare = 0.05;
    scenario.churn.dropShare = 0.05;
    return scenario;
}

struct ChurnCase {
    const char* what;
    Scenario (*scenario)();
};

Scenario Recorder() { return testing::OneRecorder(20); }

class ChurnKinds : public ::testing::TestWithParam<ChurnCase> {};

// What 600 changes of each kind of device do: the same script for the same seed and another
// for another seed; restarts and drops; clips that come, grow, shrink and go, each change
// announced as the device's kind announces it; content that stays valid and in order.
TEST_P(ChurnKinds, ChangesOfEveryKindThatFit) {
    const Scenario scenario = WithChurn(GetParam().scenario(), 7, 6000, 14000, 6000000);
    const std::vector<ScriptedChange> script = ChurnScript(scenario);
    ASSERT_GE(script.size(), 400u);
    const std::vector<ScriptedChange> again = ChurnScript(scenario);
    ASSERT_EQ(again.size(), script.size());
    Scenario other = scenario;
    other.churn.seed = 8;
    const std::vector<ScriptedChange> another = ChurnScript(other);
    size_t same = 0;
    for (size_t i = 0; i < std::min(another.size(), script.size()); ++i) {
        same += another[i].at == script[i].at;
        EXPECT_EQ(again[i].at, script[i].at);
        EXPECT_EQ(again[i].kind, script[i].kind);
    }
    EXPECT_LT(same, script.size() / 2) << "another seed, another script";

    // Replayed one by one: every change fits, the gaps lie within the plan, and a clip or event
    // removed is announced by a reload (other kinds) or a restart (recorders).
    Scenario listed = scenario;
    listed.hasChurn = false;
    listed.script = script;
    ASSERT_EQ(ValidateScenario(listed), "") << GetParam().what;
    DeviceModel model(listed);
    std::map<ChangeKind, size_t> kinds;
    size_t shrinks = 0;
    SimTime last = 0;
    for (const ScriptedChange& change : script) {
        EXPECT_GE(change.at - last, 6000);
        EXPECT_LE(change.at - last, 14000 * 3);  // a change that did not fit is skipped
        last = change.at;
        std::vector<SimClip> before;
        if (const SimTrack* track = model.FindTrack(change.track)) before = track->clips;
        std::vector<DeviceMessage> messages;
        ASSERT_TRUE(model.Apply(change, &messages));
        ++kinds[change.kind];
        const SimTrack* track = model.FindTrack(change.track);
        if (!track) continue;
        SimTime beforeLength = 0;
        SimTime afterLength = 0;
        for (const SimClip& clip : before) beforeLength += clip.end - clip.begin;
        for (const SimClip& clip : track->clips) afterLength += clip.end - clip.begin;
        EXPECT_FALSE(track->clips.empty()) << "a track keeps a clip";
        for (size_t i = 1; i < track->clips.size(); ++i) {
            EXPECT_LE(track->clips[i - 1].end, track->clips[i].begin) << "clips overlap";
        }
        if (afterLength < beforeLength) {
            ++shrinks;
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].opcode,
                      model.kind() == DeviceKind::kRecorder ? kMsgRestart : kMsgTrackReload);
        }
    }
    EXPECT_GT(kinds[ChangeKind::kRestart], 0u);
    EXPECT_GT(kinds[ChangeKind::kDropConnections], 0u);
    EXPECT_GT(shrinks, 20u);
    if (scenario.kind == DeviceKind::kRecorder) {
        EXPECT_GT(kinds[ChangeKind::kRecorderChanged], 300u);
    } else {
        EXPECT_GT(kinds[ChangeKind::kRecordingChanged], 150u);
        EXPECT_GT(kinds[ChangeKind::kTrackReloaded], 100u);
    }
    if (scenario.kind == DeviceKind::kPartition) {
        EXPECT_TRUE(model.FindTrack(2)->clips.empty()) << "a partition of size 0 stays empty";
    }
    EXPECT_EQ(ValidateScenario(ContentAt(scenario, kEver)), "");
    EXPECT_EQ(Difference(ContentAt(scenario, kEver).tracks, model.scenario().tracks), "");
}

INSTANTIATE_TEST_SUITE_P(All, ChurnKinds,
                         ::testing::Values(ChurnCase{"partition", testing::TwoPartitions},
                                           ChurnCase{"track list", testing::TwoTracks},
                                           ChurnCase{"recorder", Recorder}));

// A device that runs the script ends with the content computed from the scenario; so does one
// resumed half-way that runs the rest.
TEST(ChurnDevice, EndsWithTheContentComputedFromTheScenario) {
    const Scenario scenario = WithChurn(Recorder(), 11, 1, 3, 600);
    const size_t changes = ChurnScript(scenario).size();
    ASSERT_GT(changes, 100u);
    const Scenario resumed = ResumedAt(scenario, 300);
    EXPECT_FALSE(resumed.hasChurn);
    EXPECT_LT(resumed.script.size(), changes);
    EXPECT_GT(resumed.script.size(), 0u);
    for (const ScriptedChange& change : resumed.script) EXPECT_GT(change.at, 0);
    EXPECT_EQ(Difference(ContentAt(resumed, kEver).tracks, ContentAt(scenario, kEver).tracks), "");

    for (const Scenario* which : {&scenario, &resumed}) {
        SimDevice device(*which);
        device.StartScript();
        const size_t expected = which == &scenario ? changes : resumed.script.size();
        ASSERT_TRUE(
            device.WaitFor([&](const SimCounters& c) { return c.scriptChangesApplied == expected; },
                           std::chrono::seconds(30)));
        std::vector<SimTrack> held;
        for (const SimTrack& track : scenario.tracks) {
            held.emplace_back();
            ASSERT_TRUE(device.FindTrack(track.number, &held.back()));
        }
        EXPECT_EQ(Difference(held, ContentAt(scenario, kEver).tracks), "");
    }
    // Half-way, the content is that of the changes until then.
    Scenario firstHalf = scenario;
    firstHalf.hasChurn = false;
    for (const ScriptedChange& change : ChurnScript(scenario)) {
        if (change.at <= 300) firstHalf.script.push_back(change);
    }
    EXPECT_EQ(Difference(ContentAt(scenario, 300).tracks, ContentAt(firstHalf, kEver).tracks), "");
}

TEST(ChurnDevice, AFleetMemberChurnsWithItsOwnSeed) {
    CommandLine line;
    line.devices = 3;
    const Scenario scenario = WithChurn(testing::TwoTracks(), 5, 100, 200, 100000);
    const Scenario first = FleetMember(line, scenario, 0);
    const Scenario third = FleetMember(line, scenario, 2);
    EXPECT_EQ(first.churn.seed, 5u);
    EXPECT_EQ(third.churn.seed, 7u);
    EXPECT_EQ(third.faults.seed, scenario.faults.seed + 2);
    EXPECT_NE(ChurnScript(first)[0].at, ChurnScript(third)[0].at);
    line.devices = 1;
    EXPECT_EQ(FleetMember(line, scenario, 0).churn.seed, 5u);
    line.resumeAtMs = 50000;
    const Scenario resumed = FleetMember(line, scenario, 0);
    EXPECT_EQ(Difference(resumed.tracks, ContentAt(scenario, 50000).tracks), "");
}

// A recorder change that replaces a stretch: the clips overlapping it and the events in it go,
// those given come; announced by a notice of the stretch or by a restart.
TEST(RecorderRewrite, ReplacesTheStretchAndAnnouncesAsAsked) {
    struct Case {
        const char* what;
        std::vector<SimClip> clips;
        bool restart;
        size_t clipsAfter;
        size_t eventsAfter;
    };
    const SimClip shorter = Clip(0, At(2024, 3, 5, 12), At(2024, 3, 5, 12, 30));
    const std::vector<Case> cases = {
        {"shortened", {shorter}, false, 2, 20},
        {"removed", {}, true, 1, 20},
    };
    for (const Case& c : cases) {
        Scenario scenario = testing::OneRecorder(20);
        SimEvent late;
        late.time = At(2024, 3, 5, 12, 45);
        late.code = 450;
        scenario.tracks[0].events.push_back(late);
        DeviceModel model(scenario);
        ScriptedChange change;
        change.kind = ChangeKind::kRecorderChanged;
        change.track = 17;
        change.replaceClips = true;
        change.hasSpan = true;
        change.spanBegin = At(2024, 3, 5, 12);
        change.spanEnd = At(2024, 3, 5, 13);
        change.clips = c.clips;
        change.announceRestart = c.restart;
        std::vector<DeviceMessage> messages;
        ASSERT_TRUE(model.Apply(change, &messages)) << c.what;
        const SimTrack& track = *model.FindTrack(17);
        EXPECT_EQ(track.clips.size(), c.clipsAfter) << c.what;
        EXPECT_EQ(track.clips.front().end, At(2024, 3, 5, 11, 30)) << c.what;
        if (c.clipsAfter == 2) {
            EXPECT_EQ(track.clips.back().end, shorter.end) << c.what;
        }
        EXPECT_EQ(track.events.size(), c.eventsAfter) << c.what << ": the 12:45 event went";
        ASSERT_EQ(messages.size(), 1u) << c.what;
        EXPECT_EQ(messages[0].opcode, c.restart ? kMsgRestart : kMsgRecorderChanged) << c.what;
    }
}

}  // namespace
}  // namespace sim
}  // namespace velto
