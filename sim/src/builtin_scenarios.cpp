/*
 * Builds the ready-made scenarios that can be asked for by name, with no scenario file. Small
 * helpers lay out runs of clips, events, tracks and scripted changes by plain arithmetic from one
 * fixed day. Three scenarios spell out their tracks and script by hand; the two big ones only fill
 * in a plan and leave the tracks to the generator. BuiltinScenario picks the builder by name and
 * throws for a name it does not know.
 */
#include "sim/builtin_scenarios.h"

#include "sim/scenario_generator.h"
#include "sim/scenario_loader.h"

namespace velto {
namespace sim {

namespace {

constexpr int64_t kMinute = 60 * kMillisPerSecond;
constexpr int64_t kHour = 60 * kMinute;

SimTime Day() { return TimeFromCivil(CivilTime{2024, 3, 4, 0, 0, 0, 0}); }

// `count` clips of `length` from `start`, numbered from 1.
std::vector<SimClip> Clips(SimTime start, int count, int64_t length, int64_t gap,
                           int32_t utcOffset) {
    std::vector<SimClip> clips;
    for (int i = 0; i < count; ++i) {
        SimClip clip;
        clip.id = static_cast<uint32_t>(i + 1);
        // Each clip starts length + gap after the one before: 50-minute clips with a 10-minute gap
        // start an hour apart, and a gap of 0 makes one clip end exactly where the next begins.
        clip.begin = start + i * (length + gap);
        clip.end = clip.begin + length;
        clip.utcOffset = utcOffset;
        // Every fifth clip is marked as backup: i = 4, 9, 14, which are ids 5, 10, 15.
        clip.backup = i % 5 == 4;
        clips.push_back(clip);
    }
    return clips;
}

std::vector<SimEvent> Events(SimTime start, int count, int64_t every) {
    static const uint32_t kCodes[] = {448, 451, 2342, 450, 999};
    std::vector<SimEvent> events;
    for (int i = 0; i < count; ++i) {
        SimEvent event;
        // The extra 125 ms keeps event times off whole seconds when start and every are whole
        // seconds, so a lost millisecond part would show.
        event.time = start + i * every + 125;
        event.code = kCodes[i % 5];
        event.id = static_cast<uint32_t>(i + 1);
        events.push_back(event);
    }
    return events;
}

ScriptedChange ChangedClip(SimTime at, uint32_t track, const SimClip& clip) {
    ScriptedChange change;
    change.at = at;
    change.kind = ChangeKind::kRecordingChanged;
    change.track = track;
    change.clips.push_back(clip);
    return change;
}

ScriptedChange Reloaded(SimTime at, uint32_t track, const std::vector<SimClip>& added) {
    ScriptedChange change;
    change.at = at;
    change.kind = ChangeKind::kTrackReloaded;
    change.track = track;
    change.clips = added;
    return change;
}

SimTrack Partition(uint32_t number, const char* name, uint32_t size, uint8_t encoding) {
    SimTrack track;
    track.number = number;
    track.name = name;
    track.size = size;
    track.encodingCode = encoding;
    return track;
}

Scenario PartitionScenario() {
    Scenario scenario;
    scenario.name = "partition";
    scenario.kind = DeviceKind::kPartition;
    scenario.hwVersion = DefaultHwVersion(scenario.kind);
    SimTrack entrance = Partition(1, "Entrance", 1200, kPartitionEncodingMpeg4);
    entrance.clips = Clips(Day(), 24, kHour, 0, 3600);
    SimTrack yard = Partition(2, "Yard", 600, kPartitionEncodingMpeg2);
    yard.clips = Clips(Day() + 6 * kHour, 12, 50 * kMinute, 10 * kMinute, 3600);
    SimTrack spare = Partition(3, "Spare", 0, kPartitionEncodingNone);
    SimTrack garage = Partition(4, "Garage", 2400, kPartitionEncodingMpeg4);
    garage.clips = Clips(Day(), 48, 30 * kMinute, 0, 0);
    scenario.tracks = {entrance, yard, spare, garage};

    // A copy of clip 24, 23:00 to 24:00, made to end at 24:30. It keeps its id, so at 5000 it
    // replaces the clip in the track instead of adding one.
    SimClip longer = entrance.clips.back();
    longer.end += 30 * kMinute;
    SimClip added = Clips(Day() + 24 * kHour, 1, kHour, 0, 3600).front();
    // Clips numbers from 1, so without a new id this clip would replace the track's first clip; 25
    // follows the 24 already there.
    added.id = 25;
    scenario.script = {ChangedClip(5000, 1, longer), ChangedClip(8000, 1, added),
                       Reloaded(12000, 2, Clips(Day() + 18 * kHour, 1, kHour, 0, 3600))};
    return scenario;
}

SimTrack Source(uint32_t number, const char* name, uint32_t address, uint32_t line) {
    SimTrack track;
    track.number = number;
    track.name = name;
    track.address = address;
    track.line = line;
    return track;
}

Scenario TrackListScenario() {
    Scenario scenario;
    scenario.name = "trackList";
    scenario.kind = DeviceKind::kTrackList;
    scenario.hwVersion = DefaultHwVersion(scenario.kind);
    SimTrack front = Source(1, "Front door", 0xC0A80A15, 1);
    front.clips = Clips(Day(), 24, kHour, 0, 3600);
    SimTrack parking = Source(2, "Parking", 0xC0A80A16, 2);
    // 14-minute clips with a 1-minute gap make 15-minute slots, and 96 of them fill the 24 hours.
    // The offset of minus five hours covers the negative sign, which the other tracks do not.
    parking.clips = Clips(Day(), 96, 14 * kMinute, kMinute, -18000);
    // The literal is split after the second hex escape because an escape takes in all hex digits
    // that follow, and the d would otherwise become part of it.
    SimTrack lobby = Source(3,
                            "Lobby Kamera S\xC3\xBC"
                            "d",
                            0xC0A80A17, 1);
    lobby.clips = Clips(Day() + 8 * kHour, 10, kHour, 0, 19800);
    SimTrack bay = Source(4, "Loading bay", 0xC0A80A18, 3);
    scenario.tracks = {front, parking, lobby, bay};

    SimClip added = Clips(Day() + 24 * kHour, 1, kHour, 0, 3600).front();
    added.id = 25;
    scenario.script = {ChangedClip(5000, 1, added),
                       Reloaded(10000, 4, Clips(Day() + 12 * kHour, 3, 20 * kMinute, 0, 0))};
    return scenario;
}

SimTrack Recording(uint32_t number, const char* name, const char* codec, const char* audio,
                   uint32_t address, uint32_t line) {
    SimTrack track;
    track.number = number;
    track.name = name;
    track.codec = codec;
    track.audio = audio;
    track.address = address;
    track.line = line;
    track.site = "Main";
    track.camera = name;
    // Numbers start at 17 in this scenario, giving source ids from 1; the subtraction is unsigned,
    // so a number below 16 would wrap to a huge value.
    track.sourceId = number - 16;
    track.created = Day() - 30 * 24 * kHour;
    return track;
}

Scenario RecorderScenario() {
    Scenario scenario;
    scenario.name = "recorder";
    scenario.kind = DeviceKind::kRecorder;
    scenario.hwVersion = DefaultHwVersion(scenario.kind);
    SimTrack lobby = Recording(17, "Lobby", "MPEG4", "G711", 0x0A010011, 1);
    lobby.clips = Clips(Day(), 8, 3 * kHour, 0, 0);
    lobby.events = Events(Day() + kMinute, 600, 2 * kMinute);
    SimTrack gate = Recording(18, "Gate", "Mpeg2", "", 0x0A010012, 2);
    gate.clips = Clips(Day() + 6 * kHour, 4, kHour, 15 * kMinute, 0);
    gate.events = Events(Day() + 6 * kHour + kMinute, 20, 10 * kMinute);
    SimTrack archive = Recording(19, "Archive", "H264", "", 0x0A010013, 3);
    scenario.tracks = {lobby, gate, archive};

    ScriptedChange change;
    change.at = 5000;
    change.kind = ChangeKind::kRecorderChanged;
    change.track = 17;
    // The clip runs from 24:00 to 25:00 and the events fall inside it, just after 24:01, 24:11 and
    // 24:21, so they do not stretch the span beyond the clip.
    change.clips = Clips(Day() + 24 * kHour, 1, kHour, 0, 0);
    change.events = Events(Day() + 24 * kHour + kMinute, 3, 10 * kMinute);
    scenario.script = {change};
    return scenario;
}

Scenario GeneratedScenario(const char* name, DeviceKind kind, const GeneratePlan& plan) {
    Scenario scenario;
    scenario.name = name;
    scenario.kind = kind;
    scenario.hwVersion = DefaultHwVersion(kind);
    AppendGeneratedTracks(kind, plan, &scenario.tracks);
    return scenario;
}

Scenario LargeScenario() {
    GeneratePlan plan;
    plan.count = 64;
    plan.namePrefix = "Camera ";
    plan.start = TimeFromCivil(CivilTime{2024, 1, 1, 0, 0, 0, 0});
    // 64 tracks of 10000 clips make 640000 in all; with four 32-bit fields to a file info record,
    // one track's clips take 160000 bytes.
    plan.clips = 10000;
    plan.clipSeconds = 60;
    plan.utcOffset = 3600;
    return GeneratedScenario("large", DeviceKind::kTrackList, plan);
}

Scenario RecorderYearScenario() {
    GeneratePlan plan;
    plan.count = 4;
    plan.firstNumber = 101;
    plan.namePrefix = "Yard ";
    plan.start = TimeFromCivil(CivilTime{2024, 1, 1, 0, 0, 0, 0});
    // 2024 is a leap year: 366 * 24 gives 8784 one-hour clips, and twelve events an hour, 300
    // seconds apart, give 105408 events for each track.
    plan.clips = 366 * 24;
    plan.clipSeconds = 3600;
    plan.events = 366 * 24 * 12;
    plan.eventSeconds = 300;
    return GeneratedScenario("recorderYear", DeviceKind::kRecorder, plan);
}

}  // namespace

// These names must match the ones BuiltinScenario compares against: a name missing here would
// still work there but be left out of its error text.
std::vector<std::string> BuiltinScenarioNames() {
    return {"partition", "trackList", "recorder", "large", "recorderYear"};
}

Scenario BuiltinScenario(const std::string& name) {
    if (name == "partition") return PartitionScenario();
    if (name == "trackList") return TrackListScenario();
    if (name == "recorder") return RecorderScenario();
    if (name == "large") return LargeScenario();
    if (name == "recorderYear") return RecorderYearScenario();
    std::string known;
    for (const std::string& builtin : BuiltinScenarioNames()) {
        known += (known.empty() ? "" : ", ") + builtin;
    }
    throw ScenarioError("no built-in scenario '" + name + "' (there are " + known + ")");
}

}  // namespace sim
}  // namespace velto
