#include "mdb-watch/track_snapshot.h"

#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

// Track::GetName writes at most 260 code units and the terminating zero; the spare room and
// the bounded scan keep the conversion inside the buffer whatever the track holds.
constexpr size_t kNameUnits = 260;

}  // namespace

RecordingSnapshot SnapshotOf(velto::mdb::Recording& source) {
    RecordingSnapshot recording;
    recording.id = source.GetId();
    recording.begin = source.GetBegin();
    recording.end = source.GetEnd();
    recording.encoding = source.GetEncoding();
    recording.flags = source.GetFlags();
    recording.utcOffset = source.GetUtcOffset();
    recording.modified = source.IsModified();
    return recording;
}

EventSnapshot SnapshotOf(velto::mdb::Event& source) {
    EventSnapshot event;
    event.id = source.GetId();
    event.type = static_cast<unsigned int>(source.GetType());
    event.begin = source.GetBegin();
    event.end = source.GetEnd();
    event.modified = source.IsModified();
    return event;
}

// Leaves both record lists empty, which in the result looks the same as a track without records.
TrackSnapshot HeaderOf(velto::mdb::Track& track) {
    TrackSnapshot snapshot;
    snapshot.number = track.GetId();
    unsigned short name[kNameUnits + 4] = {0};
    track.GetName(name);
    snapshot.name = Utf16ToUtf8(name, kNameUnits);
    snapshot.encoding = track.GetEncoding();
    snapshot.address = track.GetAddress();
    snapshot.line = track.GetLine();
    snapshot.status = track.GetStatus();
    snapshot.modified = track.IsModified();
    return snapshot;
}

TrackSnapshot SnapshotOf(velto::mdb::Track& track) {
    TrackSnapshot snapshot = HeaderOf(track);
    int recordingCount = track.GetRecordingCount();
    velto::mdb::Recording* recordings = track.GetRecordings();
    if (recordings != nullptr && recordingCount > 0) {
        snapshot.recordings.reserve(static_cast<size_t>(recordingCount));
        for (int i = 0; i < recordingCount; ++i)
            snapshot.recordings.push_back(SnapshotOf(recordings[i]));
    }
    int eventCount = track.GetEventCount();
    velto::mdb::Event* events = track.GetEvents();
    if (events != nullptr && eventCount > 0) {
        snapshot.events.reserve(static_cast<size_t>(eventCount));
        for (int i = 0; i < eventCount; ++i) snapshot.events.push_back(SnapshotOf(events[i]));
    }
    return snapshot;
}

// The begin and the end are sought separately and may come from different recordings: 08:00 to
// 09:00 and 07:30 to 08:15 give 07:30 and 09:00. Unlike RecordingSpanIn, this takes each begin and
// end as stored, without putting them in order. Without recordings the outputs are left untouched.
bool RecordingSpan(const TrackSnapshot& track, velto::mdb::DateTime* firstBegin,
                   velto::mdb::DateTime* lastEnd) {
    if (track.recordings.empty()) return false;
    // Starts from the first recording rather than a default time, which could itself win a
    // comparison.
    velto::mdb::DateTime begin = track.recordings.front().begin;
    velto::mdb::DateTime end = track.recordings.front().end;
    for (const RecordingSnapshot& recording : track.recordings) {
        velto::mdb::DateTime candidateBegin = recording.begin;
        velto::mdb::DateTime candidateEnd = recording.end;
        if (candidateBegin < begin) begin = candidateBegin;
        if (candidateEnd > end) end = candidateEnd;
    }
    *firstBegin = begin;
    *lastEnd = end;
    return true;
}

}  // namespace mdbwatch
