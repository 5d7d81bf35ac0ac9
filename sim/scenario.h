// What a simulated device holds and does: its kind, its tracks with their clips and events,
// its credentials, the changes it makes over time and the faults it injects. Built from a JSON
// scenario (scenario_loader.h), from code, or taken from the built-in ones (builtin_scenarios.h).
#ifndef VELTO_SIM_SCENARIO_H
#define VELTO_SIM_SCENARIO_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/fault_plan.h"
#include "sim/partition_payloads.h"
#include "sim/sim_time.h"
#include "sim/timeline_payloads.h"

namespace velto {
namespace sim {

enum class DeviceKind { kPartition, kTrackList, kRecorder };

// "partition", "trackList", "recorder".
const char* DeviceKindName(DeviceKind kind);
bool ParseDeviceKind(const std::string& text, DeviceKind* kind);
// A hardware version word from which a client derives the kind: 0 for a partition device,
// 0x10000000 for a recorder, 0xF000FC00 for a track-list device.
uint32_t DefaultHwVersion(DeviceKind kind);

// One recorded clip. Partition and track-list devices send whole seconds (the milliseconds are
// dropped on the wire) with an identifier, flag word and UTC offset; recorders send the times
// to the millisecond and the backup mark.
struct SimClip {
    uint32_t id = 0;  // kNoClipId (0xFFFFFFFF): the device gives none
    SimTime begin = 0;
    SimTime end = 0;
    uint32_t flags = 0;     // bits other than those of the UTC offset
    int32_t utcOffset = 0;  // seconds, a multiple of 900, at most 63 quarter hours either way
    bool backup = false;
};

// One event of a recorder recording.
struct SimEvent {
    SimTime time = 0;
    uint32_t code = 0;  // 448, 450, 451, 2342, ...
    uint32_t id = 0;
    std::string text;
};

// A track: a partition, a track of a track-list device, or a recording of a recorder.
struct SimTrack {
    uint32_t number = 0;  // partition ID, 16-bit track number, or recording number
    std::string name;     // partition: its 8-bit name (at most 64 bytes); track list: UTF-8;
                          // recorder: the recording's own name
    // Partition devices.
    uint32_t size = 1;  // SIZE; 0 for a partition that holds nothing
    uint8_t encodingCode = kPartitionEncodingMpeg4;
    // Track-list devices and recorders.
    uint32_t address = 0;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
    uint32_t line = 0;     // 0..255 on track-list devices, 0..65535 on recorders
    // Recorders.
    std::string codec = "MPEG4";
    std::string audio;
    std::string site;
    std::string camera;
    uint32_t sourceId = 0;
    uint32_t retentionDays = 30;
    SimTime created = 0;

    std::vector<SimClip> clips;    // kept in begin order
    std::vector<SimEvent> events;  // recorders; kept in time order
};

enum class ChangeKind {
    kRecordingChanged,  // one clip added or changed (0x091D0C30)
    kTrackReloaded,     // a track's clips replaced or extended (0x091E0C30)
    kRecorderChanged,   // clips and events added to a recording (0xE0070C30)
    kRestart,           // 0x00100020
    kDropConnections,   // every session closed
};

const char* ChangeKindName(ChangeKind kind);
bool ParseChangeKind(const std::string& text, ChangeKind* kind);

struct ScriptedChange {
    SimTime at = 0;  // milliseconds after the script started
    ChangeKind kind = ChangeKind::kRestart;
    uint32_t track = 0;
    // kRecordingChanged: exactly one clip (matched by id; a new id adds it). kTrackReloaded:
    // the new clips, replacing the old ones when replaceClips is set, else added. kRecorderChanged:
    // the clips added; with replaceClips, the clips that overlap the span and the events within
    // it are removed first (a clip shortened, split or gone).
    std::vector<SimClip> clips;
    bool replaceClips = false;
    std::vector<SimEvent> events;  // kRecorderChanged: the events added
    // kRecorderChanged: the span announced; when not given, that of the clips and events added.
    bool hasSpan = false;
    SimTime spanBegin = 0;
    SimTime spanEnd = 0;
    // kRecorderChanged: announced with the restart message (0x00100020) instead of the change
    // notice, as a recorder does that rewrites its past (a host cannot take a shortened or
    // removed clip from a notice).
    bool announceRestart = false;
};

// A script of random changes drawn from `seed`, one every everyMinMs..everyMaxMs until untilMs:
// clips added, grown, shortened and removed (partition and track-list devices: the recording
// changed and reload messages; recorders: clips and events by notice, shortened and removed
// clips announced by a restart), and now and then a restart or every session dropped. The same
// plan and tracks give the same script everywhere (churn.h).
struct ChurnPlan {
    uint64_t seed = 1;
    uint32_t everyMinMs = 6000;
    uint32_t everyMaxMs = 14000;
    uint64_t untilMs = 0;
    double restartShare = 0.03;  // of the changes, restart messages
    double dropShare = 0.02;     // of the changes, every session dropped
};

enum class ScriptStart {
    kFirstSession,  // the script starts when the first client connects
    kManual,        // SimDevice::StartScript (velto-sim calls it once it listens)
};

struct Credential {
    std::string user;
    std::string secret;
};

struct Scenario {
    std::string name = "unnamed";
    DeviceKind kind = DeviceKind::kPartition;
    uint32_t hwVersion = 0;               // 0: DefaultHwVersion(kind)
    std::vector<Credential> credentials;  // none: every user is let in with an empty secret
    std::vector<SimTrack> tracks;
    std::vector<ScriptedChange> script;
    bool hasChurn = false;  // `churn` generates the script (ExpandChurn); no script is listed
    ChurnPlan churn;
    ScriptStart scriptStart = ScriptStart::kFirstSession;
    FaultPlan faults;
    std::string queryError;                    // recorders: an error text for the recording table
    TimeStyle timeStyle = TimeStyle::kTagged;  // recorders: how timeline times are written
};

// Limits that keep a scenario within memory and within what one reply can carry.
constexpr size_t kMaxTracks = 4096;
constexpr size_t kMaxClipsPerTrack = 1000000;        // a file information reply of 16 MB
constexpr size_t kMaxRecorderClipsPerTrack = 50000;  // a timeline reply of about 11 MB
constexpr size_t kMaxEventsPerTrack = 5000000;
constexpr size_t kMaxRecords = 20000000;  // clips and events of all tracks together
constexpr size_t kMaxTextLength = 1000;

// Puts every track's clips in begin order and events in time order (stable), the script in
// time order, and gives a hardware version word of 0 the kind's default.
void NormalizeScenario(Scenario* scenario);
// "" when the scenario can be served, otherwise what is wrong with it, naming the track.
std::string ValidateScenario(const Scenario& scenario);
// One line: kind, name, hardware version and how much it holds.
std::string DescribeScenario(const Scenario& scenario);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_SCENARIO_H
