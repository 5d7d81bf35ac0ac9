// Small scenarios built in code for the simulator tests.
#ifndef VELTO_TESTS_SIM_SIM_SCENARIOS_H
#define VELTO_TESTS_SIM_SIM_SCENARIOS_H

#include "sim/scenario.h"

namespace velto {
namespace sim {
namespace testing {

// Builds ready-made scenarios, one for each kind of device the tests exercise, from clips and
// calendar times written out by hand. Every call returns a fresh scenario by value, so a test can
// add faults, scripts or credentials without affecting another. The tests rely on the exact track
// numbers, names and clip times, so a change here shifts expected values there.
inline SimTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                  int ms = 0) {
    return TimeFromCivil(CivilTime{year, month, day, hour, minute, second, ms});
}

inline SimClip Clip(uint32_t id, SimTime begin, SimTime end, int32_t utcOffset = 0) {
    SimClip clip;
    clip.id = id;
    clip.begin = begin;
    clip.end = end;
    clip.utcOffset = utcOffset;
    return clip;
}

// Partitions 1 "North" (two clips) and 2 "South" (empty, SIZE 0).
inline Scenario TwoPartitions() {
    Scenario scenario;
    scenario.name = "two partitions";
    scenario.kind = DeviceKind::kPartition;
    SimTrack north;
    north.number = 1;
    north.name = "North";
    north.size = 100;
    north.encodingCode = 3;
    // Listed with the later clip first. The two meet at 11:00, where clip 1 ends and clip 2
    // begins.
    north.clips = {Clip(2, At(2024, 3, 5, 11), At(2024, 3, 5, 12), 3600),
                   Clip(1, At(2024, 3, 5, 10), At(2024, 3, 5, 11), 3600)};
    SimTrack south;
    south.number = 2;
    south.name = "South";
    south.size = 0;
    scenario.tracks = {north, south};
    return scenario;
}

// Tracks 5 "Front" and 6 "Back".
inline Scenario TwoTracks() {
    Scenario scenario;
    scenario.name = "two tracks";
    scenario.kind = DeviceKind::kTrackList;
    SimTrack front;
    front.number = 5;
    front.name = "Front";
    front.address = 0x0A000007;
    front.line = 1;
    front.clips = {Clip(1, At(2024, 3, 5, 10), At(2024, 3, 5, 11), -900)};
    SimTrack back;
    // Has no clips, so a test that reloads this track with one clip can expect exactly one
    // afterwards.
    back.number = 6;
    back.name = "Back";
    scenario.tracks = {front, back};
    return scenario;
}

// Recording 17 with clips 10:00-11:30 and 12:00-13:00 on 2024-03-05 and `events` events one
// minute apart from 10:00:00.500 on; recording 18 with nothing.
inline Scenario OneRecorder(int events = 300) {
    Scenario scenario;
    scenario.name = "recorder";
    scenario.kind = DeviceKind::kRecorder;
    SimTrack lobby;
    lobby.number = 17;
    lobby.name = "Lobby";
    lobby.site = "Main";
    lobby.camera = "Cam 1";
    lobby.address = 0x0A010011;
    lobby.line = 2;
    // Both clips have id 0, so they differ only by their times, with a gap from 11:30 to 12:00.
    lobby.clips = {Clip(0, At(2024, 3, 5, 10), At(2024, 3, 5, 11, 30)),
                   Clip(0, At(2024, 3, 5, 12), At(2024, 3, 5, 13))};
    for (int i = 0; i < events; ++i) {
        SimEvent event;
        // Event 90 falls at 11:30:00.500, in the gap, and event 180 at 13:00:00.500, after the
        // last clip, so the default of 300 covers times with and without a recording. The LL keeps
        // the product in 64 bits; as a plain int it would overflow from i = 35792 on.
        event.time = At(2024, 3, 5, 10, 0, 0, 500) + i * 60000LL;
        event.code = i % 2 ? 448 : 2342;
        // Ids start at 1, one above the index.
        event.id = static_cast<uint32_t>(i + 1);
        lobby.events.push_back(event);
    }
    SimTrack empty;
    empty.number = 18;
    scenario.tracks = {lobby, empty};
    return scenario;
}

}  // namespace testing
}  // namespace sim
}  // namespace velto

#endif  // VELTO_TESTS_SIM_SIM_SCENARIOS_H
