// The built-in scenarios and the sample scenario files serve what they promise.
#include <gtest/gtest.h>

#include "sim/builtin_scenarios.h"
#include "sim/device_model.h"
#include "sim/opcodes.h"
#include "sim/request_handler.h"
#include "sim/scenario_loader.h"
#include "sim/sim_device.h"

#ifndef VELTO_SIM_SCENARIO_DIR
#error "VELTO_SIM_SCENARIO_DIR names the folder of the sample scenarios"
#endif

namespace velto {
namespace sim {
namespace {

TEST(BuiltinScenarios, EachIsValidAndOfItsKind) {
    struct Expected {
        const char* name;
        DeviceKind kind;
        uint32_t hwVersion;
        size_t tracks;
    } expected[] = {
        {"partition", DeviceKind::kPartition, 0, 4},
        {"trackList", DeviceKind::kTrackList, 0xF000FC00, 4},
        {"recorder", DeviceKind::kRecorder, 0x10000000, 3},
        {"large", DeviceKind::kTrackList, 0xF000FC00, 64},
        {"recorderYear", DeviceKind::kRecorder, 0x10000000, 4},
    };
    // Ties the table to the list of names: a built-in scenario added without a row here fails the
    // test.
    ASSERT_EQ(BuiltinScenarioNames().size(), sizeof expected / sizeof expected[0]);
    for (const Expected& e : expected) {
        const Scenario scenario = BuiltinScenario(e.name);
        EXPECT_EQ(ValidateScenario(scenario), "") << e.name;
        EXPECT_EQ(scenario.kind, e.kind) << e.name;
        EXPECT_EQ(scenario.hwVersion, e.hwVersion) << e.name;
        EXPECT_EQ(scenario.tracks.size(), e.tracks) << e.name;
    }
}

TEST(BuiltinScenarios, LargeOnesHoldWhatTheirNamesSay) {
    const Scenario large = BuiltinScenario("large");
    for (const SimTrack& track : large.tracks) ASSERT_EQ(track.clips.size(), 10000u);
    const Scenario year = BuiltinScenario("recorderYear");
    const SimTrack& first = year.tracks.front();
    EXPECT_EQ(FormatIsoTime(first.clips.front().begin), "2024-01-01T00:00:00.000");
    EXPECT_EQ(FormatIsoTime(first.clips.back().end), "2025-01-01T00:00:00.000");
    // 2024 is a leap year, so 366 days of 24 hours with 12 events each give 105408 events, an
    // average of one every five minutes.
    EXPECT_EQ(first.events.size(), 366u * 24 * 12);
}

// Pages as a client would, passing the time of the last event received as the start of the next
// page. The pages hold 256, 256 and 90 events; the third falls short of the limit of 256, which
// shows that the events have run out.
TEST(BuiltinScenarios, RecorderPagesItsBusiestRecordingThreeTimes) {
    DeviceModel model(BuiltinScenario("recorder"));
    const SimTrack& lobby = *model.FindTrack(17);
    std::vector<SimEvent> page = model.EventPage(lobby, lobby.clips.front().begin, 256);
    EXPECT_EQ(page.size(), 256u);
    page = model.EventPage(lobby, page.back().time, 256);
    EXPECT_EQ(page.size(), 256u);
    page = model.EventPage(lobby, page.back().time, 256);
    EXPECT_EQ(page.size(), 90u);
    // Every event lies within the recording's clips, so a client takes them all.
    EXPECT_LE(lobby.events.back().time, lobby.clips.back().end);
}

TEST(BuiltinScenarios, UnknownNameIsAnError) {
    try {
        BuiltinScenario("toaster");
        // Reached only when the call above throws nothing. An exception of another type is not
        // caught here, and GoogleTest reports it as a failure.
        ADD_FAILURE();
    } catch (const ScenarioError& e) {
        EXPECT_NE(std::string(e.what()).find("no built-in scenario 'toaster'"), std::string::npos);
    }
}

TEST(SampleScenarios, LoadAndServe) {
    struct Sample {
        const char* file;
        DeviceKind kind;
    } samples[] = {
        {"partition.json", DeviceKind::kPartition},
        {"track_list.json", DeviceKind::kTrackList},
        {"recorder.json", DeviceKind::kRecorder},
        {"large_track_list.json", DeviceKind::kTrackList},
        {"recorder_year.json", DeviceKind::kRecorder},
        {"faulty_recorder.json", DeviceKind::kRecorder},
    };
    for (const Sample& sample : samples) {
        const std::string path = std::string(VELTO_SIM_SCENARIO_DIR) + "/" + sample.file;
        // Declared outside the macro because ASSERT_NO_THROW runs its statement in a scope of its
        // own, while the checks below need the loaded scenario. A file that fails to load ends the
        // whole test, so the samples after it are not tried.
        Scenario scenario;
        ASSERT_NO_THROW(scenario = LoadScenarioFile(path)) << path;
        EXPECT_EQ(scenario.kind, sample.kind) << path;
        EXPECT_FALSE(scenario.tracks.empty()) << path;
        // Building a device from the loaded scenario goes beyond parsing: the track count shows
        // that the device took over every track, with none dropped or merged.
        SimDevice device(scenario);
        EXPECT_EQ(device.TrackCount(), scenario.tracks.size());
    }
}

}  // namespace
}  // namespace sim
}  // namespace velto
