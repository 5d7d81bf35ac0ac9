// The content of one simulated device and the answers it gives: which tracks it has, which
// clips and events each holds, what each reply payload carries, and how a change alters the
// content and which message announces it. Pure logic: no threads, no transport.
#ifndef VELTO_SIM_DEVICE_MODEL_H
#define VELTO_SIM_DEVICE_MODEL_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <vector>

#include "sim/byte_writer.h"
#include "sim/file_info_payloads.h"
#include "sim/request_checks.h"
#include "sim/scenario.h"
#include "sim/timeline_payloads.h"

namespace velto {
namespace sim {

// A message for every connected client.
struct DeviceMessage {
    uint32_t opcode = 0;
    uint16_t number = 0;
    Bytes payload;
};

// Not thread-safe: its owner serialises every call.
class DeviceModel {
public:
    // `scenario` must be valid (ValidateScenario); it is normalised here.
    explicit DeviceModel(Scenario scenario);

    const Scenario& scenario() const { return scenario_; }
    DeviceKind kind() const { return scenario_.kind; }
    const SimTrack* FindTrack(uint32_t number) const;

    // Replies. Those that take a number or a query return false when the device has no such
    // partition, track or recording.
    Bytes PartitionListPayload() const;
    // Partitions are asked for by their position in the list, from 1.
    bool PartitionDetailsPayload(uint16_t position, Bytes* payload) const;
    Bytes TrackListPayload() const;
    bool FileInfoPayload(uint16_t trackNumber, Bytes* payload) const;
    Bytes RecordingTablePayload() const;
    bool TimelinePayload(const TimelineQuery& query, Bytes* payload) const;
    bool EventPagePayload(const EventQuery& query, Bytes* payload) const;

    // The clips of a recorder track that overlap from..to, in begin order.
    std::vector<TimelineClip> TimelineClips(const SimTrack& track, SimTime from, SimTime to) const;
    // At most `limit` events from `time` on (at or after it), in time order.
    std::vector<SimEvent> EventPage(const SimTrack& track, SimTime time, size_t limit) const;

    // Applies a change and gives the message that announces it (none for kDropConnections).
    // False when the change names a track the device does not have, or does not fit its kind.
    bool Apply(const ScriptedChange& change, std::vector<DeviceMessage>* messages);

    static FileInfoRecord FileInfoOf(const SimClip& clip);

private:
    SimTrack* MutableTrack(uint32_t number);
    bool ApplyRecordingChanged(const ScriptedChange& change, std::vector<DeviceMessage>* messages);
    bool ApplyTrackReloaded(const ScriptedChange& change, std::vector<DeviceMessage>* messages);
    bool ApplyRecorderChanged(const ScriptedChange& change, std::vector<DeviceMessage>* messages);

    Scenario scenario_;
    std::map<uint32_t, size_t> trackIndex_;
};

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_DEVICE_MODEL_H
