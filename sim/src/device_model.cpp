#include "sim/device_model.h"

#include <algorithm>

#include "sim/message_payloads.h"
#include "sim/opcodes.h"
#include "sim/partition_payloads.h"
#include "sim/table_payloads.h"
#include "sim/track_list_payloads.h"
#include "sim/utf16_text.h"

namespace velto {
namespace sim {

namespace {

// upper_bound puts the clip after any that begin at the same time, so equal begins keep the order
// in which they were inserted.
void InsertClip(std::vector<SimClip>& clips, const SimClip& clip) {
    auto at =
        std::upper_bound(clips.begin(), clips.end(), clip,
                         [](const SimClip& a, const SimClip& b) { return a.begin < b.begin; });
    clips.insert(at, clip);
}

void InsertEvent(std::vector<SimEvent>& events, const SimEvent& event) {
    auto at =
        std::upper_bound(events.begin(), events.end(), event,
                         [](const SimEvent& a, const SimEvent& b) { return a.time < b.time; });
    events.insert(at, event);
}

}  // namespace

DeviceModel::DeviceModel(Scenario scenario) : scenario_(std::move(scenario)) {
    // Runs before the index is built, since the index stores positions in scenario_.tracks.
    // Adding, removing or reordering tracks later would leave those positions pointing at the
    // wrong track.
    NormalizeScenario(&scenario_);
    for (size_t i = 0; i < scenario_.tracks.size(); ++i)
        trackIndex_[scenario_.tracks[i].number] = i;
}

const SimTrack* DeviceModel::FindTrack(uint32_t number) const {
    auto it = trackIndex_.find(number);
    return it == trackIndex_.end() ? nullptr : &scenario_.tracks[it->second];
}

SimTrack* DeviceModel::MutableTrack(uint32_t number) {
    auto it = trackIndex_.find(number);
    return it == trackIndex_.end() ? nullptr : &scenario_.tracks[it->second];
}

FileInfoRecord DeviceModel::FileInfoOf(const SimClip& clip) {
    FileInfoRecord record;
    // Scenario times are in milliseconds and the record holds whole seconds; the division drops
    // the rest, so 90500 becomes 90.
    record.begin = static_cast<uint32_t>(clip.begin / kMillisPerSecond);
    record.end = static_cast<uint32_t>(clip.end / kMillisPerSecond);
    // The clip's UTC offset has no field of its own in the record and travels inside the flag
    // word.
    record.flags = FlagWordWithUtcOffset(clip.flags, clip.utcOffset);
    record.id = clip.id;
    return record;
}

Bytes DeviceModel::PartitionListPayload() const {
    std::vector<uint16_t> entries;
    for (const SimTrack& track : scenario_.tracks)
        entries.push_back(static_cast<uint16_t>(track.number));
    return EncodePartitionList(entries);
}

bool DeviceModel::PartitionDetailsPayload(uint16_t position, Bytes* payload) const {
    // position counts from 1 in list order and is not the track number: position 1 reads
    // tracks[0], whatever number that track has.
    if (position == 0 || position > scenario_.tracks.size()) return false;
    const SimTrack& track = scenario_.tracks[position - 1];
    PartitionRecord record;
    record.id = track.number;
    record.name = track.name;
    record.size = track.size;
    record.encodingCode = track.encodingCode;
    *payload = EncodePartitionDetails({record});
    return true;
}

Bytes DeviceModel::TrackListPayload() const {
    std::vector<TrackListRecord> records;
    for (const SimTrack& track : scenario_.tracks) {
        TrackListRecord record;
        record.number = static_cast<uint16_t>(track.number);
        record.address = track.address;
        record.line = static_cast<uint8_t>(track.line);
        Utf8ToUtf16(track.name, &record.name);
        records.push_back(record);
    }
    return EncodeTrackList(records);
}

bool DeviceModel::FileInfoPayload(uint16_t trackNumber, Bytes* payload) const {
    const SimTrack* track = FindTrack(trackNumber);
    if (!track) return false;
    ByteWriter out;
    // A known track without clips gives an empty payload and true, which sets it apart from an
    // unknown track's false.
    out.Reserve(track->clips.size() * kFileInfoRecordSize);
    for (const SimClip& clip : track->clips) AppendFileInfoRecord(out, FileInfoOf(clip));
    *payload = out.Take();
    return true;
}

Bytes DeviceModel::RecordingTablePayload() const {
    if (!scenario_.queryError.empty()) return EncodeTableError(scenario_.queryError);
    std::vector<RecordingTableRow> rows;
    for (const SimTrack& track : scenario_.tracks) {
        RecordingTableRow row;
        row.number = track.number;
        row.name = track.name;
        row.sourceId = track.sourceId;
        row.codec = track.codec;
        row.audio = track.audio;
        row.retentionDays = track.retentionDays;
        row.created = track.created;
        row.address = track.address;
        row.site = track.site;
        row.camera = track.camera;
        row.line = track.line;
        rows.push_back(row);
    }
    return EncodeRecordingTable(rows);
}

std::vector<TimelineClip> DeviceModel::TimelineClips(const SimTrack& track, SimTime from,
                                                     SimTime to) const {
    std::vector<TimelineClip> clips;
    for (const SimClip& clip : track.clips) {
        // Clips are ordered by begin, so nothing after this one can reach the range. Their ends
        // need not be in order, so a clip that ends too early is only skipped. Both tests are
        // strict: for a range of 100 to 200, clips ending at 100 or beginning at 200 are included.
        if (clip.begin > to) break;
        if (clip.end < from) continue;
        clips.push_back(TimelineClip{clip.begin, clip.end, clip.backup});
    }
    return clips;
}

std::vector<SimEvent> DeviceModel::EventPage(const SimTrack& track, SimTime time,
                                             size_t limit) const {
    // The page starts at the first event at or after time and holds at most limit events. With
    // events at 10, 20 and 30, time 20 and limit 5 give two; a time past the last event gives
    // none.
    auto first = std::lower_bound(track.events.begin(), track.events.end(), time,
                                  [](const SimEvent& e, SimTime t) { return e.time < t; });
    const size_t available = static_cast<size_t>(track.events.end() - first);
    const size_t count = std::min(available, limit);
    return std::vector<SimEvent>(first, first + static_cast<ptrdiff_t>(count));
}

bool DeviceModel::TimelinePayload(const TimelineQuery& query, Bytes* payload) const {
    const SimTrack* track = FindTrack(query.recordingId);
    if (!track) return false;
    TimelineReply reply;
    reply.recordingId = query.recordingId;
    reply.from = query.from;
    reply.to = query.to;
    reply.clips = TimelineClips(*track, query.from, query.to);
    *payload = EncodeTimelineReply(reply, scenario_.timeStyle);
    return true;
}

bool DeviceModel::EventPagePayload(const EventQuery& query, Bytes* payload) const {
    const SimTrack* track = FindTrack(query.recordingId);
    if (!track) return false;
    std::vector<EventTableRow> rows;
    for (const SimEvent& event : EventPage(*track, query.time, kEventPageRows)) {
        EventTableRow row;
        row.time = event.time;
        row.id = event.id;
        row.code = event.code;
        row.recordingId = track->number;
        row.sourceId = track->sourceId;
        row.text = event.text;
        rows.push_back(row);
    }
    *payload = EncodeEventTable(rows);
    return true;
}

bool DeviceModel::Apply(const ScriptedChange& change, std::vector<DeviceMessage>* messages) {
    switch (change.kind) {
        case ChangeKind::kRecordingChanged:
            return ApplyRecordingChanged(change, messages);
        case ChangeKind::kTrackReloaded:
            return ApplyTrackReloaded(change, messages);
        case ChangeKind::kRecorderChanged:
            return ApplyRecorderChanged(change, messages);
        case ChangeKind::kRestart:
            messages->push_back(DeviceMessage{kMsgRestart, 0, {}});
            return true;
        case ChangeKind::kDropConnections:
            // This adds no message and changes no track; true only says that the change was
            // accepted.
            return true;
    }
    return false;
}

bool DeviceModel::ApplyRecordingChanged(const ScriptedChange& change,
                                        std::vector<DeviceMessage>* messages) {
    SimTrack* track = MutableTrack(change.track);
    if (!track || kind() == DeviceKind::kRecorder || change.clips.size() != 1) return false;
    const SimClip& clip = change.clips.front();
    auto same = std::find_if(track->clips.begin(), track->clips.end(), [&](const SimClip& c) {
        // A clip with kNoClipId matches nothing and is always added, even if the track holds
        // others without an id.
        return clip.id != kNoClipId && c.id == clip.id;
    });
    // The old clip is erased and the new one inserted, not written over it, because a new begin
    // may belong at another position in the order.
    if (same != track->clips.end()) track->clips.erase(same);
    InsertClip(track->clips, clip);
    messages->push_back(DeviceMessage{kMsgRecordingChanged, static_cast<uint16_t>(track->number),
                                      EncodeRecordingChangedMessage(FileInfoOf(clip))});
    return true;
}

bool DeviceModel::ApplyTrackReloaded(const ScriptedChange& change,
                                     std::vector<DeviceMessage>* messages) {
    SimTrack* track = MutableTrack(change.track);
    if (!track || kind() == DeviceKind::kRecorder) return false;
    // Without replaceClips the new clips join the old ones. Ids are not compared, so a clip whose
    // id is already in the track stands beside the old one.
    if (change.replaceClips) track->clips.clear();
    for (const SimClip& clip : change.clips) InsertClip(track->clips, clip);
    messages->push_back(DeviceMessage{kMsgTrackReload, static_cast<uint16_t>(track->number), {}});
    return true;
}

bool DeviceModel::ApplyRecorderChanged(const ScriptedChange& change,
                                       std::vector<DeviceMessage>* messages) {
    SimTrack* track = MutableTrack(change.track);
    if (!track || kind() != DeviceKind::kRecorder) return false;
    bool any = change.hasSpan;
    SimTime begin = change.spanBegin;
    SimTime end = change.spanEnd;
    auto widen = [&](SimTime from, SimTime to) {
        if (!any) {
            begin = from;
            end = to;
            any = true;
            return;
        }
        if (change.hasSpan) return;
        begin = std::min(begin, from);
        end = std::max(end, to);
    };
    if (change.replaceClips) {
        auto& clips = track->clips;
        clips.erase(std::remove_if(clips.begin(), clips.end(),
                                   [&](const SimClip& c) {
                                       return c.begin <= change.spanEnd &&
                                              c.end >= change.spanBegin;
                                   }),
                    clips.end());
        auto& events = track->events;
        events.erase(std::remove_if(events.begin(), events.end(),
                                    [&](const SimEvent& e) {
                                        return e.time >= change.spanBegin &&
                                               e.time <= change.spanEnd;
                                    }),
                     events.end());
    }
    for (const SimClip& clip : change.clips) {
        InsertClip(track->clips, clip);
        widen(clip.begin, clip.end);
    }
    for (const SimEvent& event : change.events) {
        InsertEvent(track->events, event);
        widen(event.time, event.time);
    }
    if (!any) return false;
    if (change.announceRestart) {
        messages->push_back(DeviceMessage{kMsgRestart, 0, {}});
        return true;
    }
    RecorderChangeNotice notice;
    notice.changes.push_back(RecorderChange{track->number, begin, end, "changed"});
    messages->push_back(DeviceMessage{kMsgRecorderChanged, 0, EncodeRecorderChangeNotice(notice)});
    return true;
}

}  // namespace sim
}  // namespace velto
