// The device's own messages: the subscription, and what each message does.
#include <memory>
#include <unordered_map>
#include <vector>

#include <velto/mdb/date_time.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/status.h>

#include "framework/response.h"
#include "mdb/device/device_search.h"
#include "mdb/device/device_track.h"
#include "mdb/device/file_info_request.h"
#include "mdb/device/opcodes.h"
#include "mdb/device/reply_readers.h"
#include "mdb/device/work_meter.h"
#include "mdb/nvr/event_request.h"
#include "mdb/nvr/timeline.h"

namespace velto {
namespace mdb {

namespace {

// Every text of the recorder change notice is read with this limit, terminator included.
const int kNoticeTextLimit = 512;

// The stretch that one change notice names for one track: from the earliest start of its
// entries to the latest end.
struct NoticeWindow {
    DeviceTrack* track;
    DateTime from;
    DateTime to;
    bool changed;  // an entry changed the track's recordings

    void Widen(DateTime& start, DateTime& end) {
        if (start < from) from = start;
        if (to < end) to = end;
    }
};

bool IsZero(const Recording& recording) {
    return recording.begin.seconds == 0 && recording.end.seconds == 0;
}

// Where merging `recording` into `track` leaves the track's recordings: each in its place, or
// with one more (a recording the track does not hold), or with one moved (a new begin, or zero
// times for one that had others). The match is the track's own: by identifier, or for a record
// without one the recording that holds its begin (DeviceTrack::SpanHolder), whose end it moves.
enum Placement { KeepsPlaces, AddsOne, MovesOne };

Placement PlacementOf(const DeviceTrack& track, const Recording& recording) {
    if (recording.id != 0xFFFFFFFF) {
        // Through the track's index while a burst of changes looks recordings up.
        const Recording* held = track.FindRecording(recording.id);
        if (held == NULL) return AddsOne;
        if (IsZero(recording)) return IsZero(*held) ? KeepsPlaces : MovesOne;
        const bool sameBegin = held->begin.seconds == recording.begin.seconds &&
                               held->begin.milliseconds == recording.begin.milliseconds;
        return sameBegin ? KeepsPlaces : MovesOne;
    }
    return track.SpanHolder(recording.begin) != NULL ? KeepsPlaces : AddsOne;
}

}  // namespace

namespace {

// The opcodes of the device's change messages for `kind` into `opcodes`, after `count` of
// them; the new count.
int AddChangeOpcodes(DeviceKind kind, ULONG* opcodes, int count) {
    if (kind == Recorder) {
        opcodes[count++] = kMessageRecorderChanged;
    } else {
        opcodes[count++] = kMessageRecordingChanged;
        opcodes[count++] = kMessageReloadTrack;
    }
    return count;
}

}  // namespace

void DeviceSearch::SubscribeToChanges() {
    if (subscription != kNotSubscribed) return;
    ULONG opcodes[2] = {0, 0};
    const int count = AddChangeOpcodes(kind, opcodes, 0);
    Log("SubscribeToChanges", "Taking %d change messages from the search's first request on",
        count);
    client->subscribeMessageCallback(&Callback::Dispatch, this, opcodes, count);
    subscription = kChangesSubscribed;
}

void DeviceSearch::RegisterForMessages() {
    {
        ScopedLock lock(&trackLock);
        bool anyComplete = false;
        for (DeviceTrack* track : deviceTracks) {
            if (track->GetStatus() == StatusComplete) {
                anyComplete = true;
                break;
            }
        }
        if (!anyComplete) return;
    }
    ULONG opcodes[4] = {kMessageConnectionDropped, kMessageRestart, 0, 0};
    const int count = AddChangeOpcodes(kind, opcodes, 2);
    Log("RegisterForMessages", "Registering for %d messages", count);
    client->subscribeMessageCallback(&Callback::Dispatch, this, opcodes, count);
    subscription = kAllSubscribed;
}

void DeviceSearch::ProcessMessage() {
    try {
        for (;;) {
            // A reply that arrived before the next message is decoded first, in the order the
            // device sent them: the message may announce a change newer than the reply's
            // content, and a reply decoded after it (a reload's full list) would undo the change
            // in every cache.
            if (WaitForSingleObject(events[EVENT_REPLY], 0) == WAIT_OBJECT_0) {
                SetEvent(events[EVENT_MESSAGE]);
                break;
            }
            // Deleted once handled, also when its handling throws.
            const std::unique_ptr<Response> owned(PopMessage());
            Response* const message = owned.get();
            if (message == NULL) break;
            MeterMessage(message->payload.available(), QueuedMessages());
            const bool recordingChange =
                message->header.opcode == kMessageRecordingChanged && kind != Recorder;
            // Any other message may act on the tracks, the state or the requests: the hosts
            // hear of the changes before it, as they came.
            if (!recordingChange) ReleaseHeldUpdates();
            switch (message->header.opcode) {
                case kMessageConnectionDropped:
                    Log("ProcessMessage", "ConnectionDropped");
                    connectionDropped = true;
                    SetState(StatusDisconnected);
                    break;
                case kMessageRestart:
                    RestartSearch();
                    break;
                case kMessageRecordingChanged:
                    if (recordingChange) ProcessRecordingChange(message);
                    break;
                case kMessageReloadTrack:
                    if (kind != Recorder) ProcessReload(message);
                    break;
                case kMessageRecorderChanged:
                    if (kind == Recorder) ProcessRecorderChange(message);
                    break;
                default:
                    Log("ProcessMessage", "Received message for unexpected opcode [0x%8.8X]",
                        static_cast<unsigned>(message->header.opcode));
                    break;
            }
        }
    } catch (...) {
        // What was merged before the failure still reaches the caches; should that fail too,
        // the marks stay on the tracks and go with their next update.
        try {
            ReleaseHeldUpdates();
        } catch (...) {
            heldUpdates.clear();
            heldIndex.clear();
        }
        throw;
    }
    ReleaseHeldUpdates();
}

DeviceSearch::HeldUpdate& DeviceSearch::HoldUpdate(DeviceTrack* track) {
    const auto known = heldIndex.find(track);
    if (known != heldIndex.end()) return heldUpdates[known->second];
    heldUpdates.push_back(HeldUpdate{track, false, false, false, false});
    try {
        heldIndex.emplace(track, heldUpdates.size() - 1);
    } catch (...) {
        heldUpdates.pop_back();
        throw;
    }
    return heldUpdates.back();
}

void DeviceSearch::ReleaseHeldUpdate(DeviceTrack* track) {
    const auto known = heldIndex.find(track);
    if (known == heldIndex.end()) return;
    // The entry stays in its place, emptied: a later change of the track is held anew, behind
    // the others.
    heldUpdates[known->second].track = NULL;
    heldIndex.erase(known);
    UpdateAll(track, kMergeChangedRecording);
}

void DeviceSearch::ReleaseHeldUpdates() {
    if (heldUpdates.empty()) return;
    // Taken out first: a host callback or a failure half-way leaves nothing held twice.
    std::vector<HeldUpdate> held;
    held.swap(heldUpdates);
    heldIndex.clear();
    for (const HeldUpdate& update : held) {
        if (update.track != NULL) UpdateAll(update.track, kMergeChangedRecording);
    }
}

void DeviceSearch::RestartSearch() {
    // The device restarted, or the link is back: its tracks and recordings may all have
    // changed, so a new search begins, in whatever state the database is. A search whose first
    // request has not been answered yet brings the device's tracks as they are now: restart
    // messages that come meanwhile start nothing more.
    if (state == StatusSearching && SearchPending()) {
        Log("ProcessMessage", "Restart message: the search begun already covers it");
        return;
    }
    // During the back-off after a failure the message begins the step's search early, once: a
    // device that takes every login and drops it sends one after each, and must not have a
    // search for each. The step keeps its end; a search that ends well ends the back-off.
    const bool backingOff = schedule.BackingOff();
    if (schedule.StepHadItsSearch()) {
        Log("ProcessMessage", "Restart message: this back-off step has had its search");
        return;
    }
    {
        ScopedLock lock(&stateLock);
        InitializeSearch(StatusSearching);
    }
    if (backingOff) schedule.SearchedEarly();
    SetState(StatusSearching);
}

void DeviceSearch::ProcessReload(const Response* message) {
    const WORD number = message->header.number;
    Log("ProcessMessage", "ReloadPartitionFileInfo [0x%4.4X] message received from the device",
        number);
    DeviceTrack* track = FindTrack(number);
    if (track == NULL) {
        Log("ProcessMessage", "ReloadPartitionFileInfo [0x%4.4X] Track Not Found!!!", number);
        return;
    }
    if (AskAgainAfterPendingReply(number, track)) return;
    // A track still loading is reloaded by its own request, which is yet to go out.
    if (track->GetStatus() != StatusComplete) return;
    ReloadTrack(number);
}

void DeviceSearch::ReloadTrack(WORD number) {
    DeviceTrack* track = FindTrack(number);
    if (track == NULL || track->GetStatus() != StatusComplete) return;
    FileInfoRequest* request = new FileInfoRequest(number, events[EVENT_REPLY]);
    if (QueueRequest(request)) reloadRequests[number] = PendingReload{request, false};
}

bool DeviceSearch::AskAgainAfterPendingReply(WORD number, DeviceTrack* track) {
    RequestResponse* pending = track;
    const auto reload = reloadRequests.find(number);
    if (reload != reloadRequests.end()) {
        pending = reload->second.request;
    } else if (!requestQueue.Contains(track)) {
        return false;
    }
    // Not sent yet: its reply is built after the change.
    if (pending->sendCount == 0) return true;
    if (reload == reloadRequests.end()) {
        reloadRequests.emplace(number, PendingReload{track, true});
    } else if (reload->second.again) {
        return true;
    } else {
        reload->second.again = true;
    }
    Log("ProcessMessage",
        "Track[%4.4X] changed while its reply is on its way: asked again after it",
        static_cast<unsigned>(number));
    return true;
}

void DeviceSearch::ProcessRecordingChange(Response* message) {
    VeltoInputStream& payload = message->payload;
    // Fewer bytes than one record would read as zeros where they are missing: no recording.
    if (payload.available() < kFileInfoRecordSize) {
        Log("ProcessMessage", "Track[%4.4X] Ignored a recording change of %d bytes",
            static_cast<unsigned>(message->header.number), static_cast<int>(payload.available()));
        return;
    }
    Recording recording;
    ReadFileInfoRecord(recording, payload);
    const ULONG number = message->header.number;
    DeviceTrack* track = FindTrack(number);
    if (track == NULL) return;
    // A reply of the track on its way may predate the change and, decoded after it, undo it.
    AskAgainAfterPendingReply(static_cast<WORD>(number), track);

    // Merged with the track's other changes of this drain, a change must end as it would one
    // after the other; where it might not, the changes before it go to the caches first:
    // - a record of zero times puts the recording at the front of the track and of each cache,
    //   where a later change with other times leaves it only if the caches saw the zero times;
    // - with an offset that puts it before 2000 the track drops the recording and the caches
    //   are not told, so the changes before would be lost to them;
    // - the track and each cache place an added recording by the begins of the others when it
    //   arrives: merged, the caches would place it by the begins after later moves, or, added
    //   after a move, before they see that move. Additions alone, or moves alone, commute.
    const bool zero = IsZero(recording);
    const bool dropped = zero && recording.utcOffset < 0;
    const Placement placement =
        track->GetStatus() == StatusComplete ? PlacementOf(*track, recording) : KeepsPlaces;
    const auto known = heldIndex.find(track);
    if (known != heldIndex.end()) {
        const HeldUpdate& held = heldUpdates[known->second];
        if ((placement == MovesOne && held.added) || (placement == AddsOne && held.moved) ||
            (!zero && held.zeroed) || (dropped && held.visible)) {
            ReleaseHeldUpdate(track);
        }
    }

    bool changed = false;
    if (MergeContentChange(number, recording, &changed) == NULL || !changed) return;
    // A track whose recordings are still loading hands the change to the caches with them.
    if (track->GetStatus() != StatusComplete) return;
    HeldUpdate& held = HoldUpdate(track);
    if (!dropped) held.visible = true;
    if (zero && !dropped) held.zeroed = true;
    if (placement == AddsOne) held.added = true;
    if (placement == MovesOne) held.moved = true;
}

void DeviceSearch::ProcessRecorderChange(Response* message) {
    VeltoInputStream& payload = message->payload;
    char text[kNoticeTextLimit];
    payload.readString(text, kNoticeTextLimit);
    payload.readOctet();
    const DWORD entries = payload.readULong();
    const DWORD leadingTexts = payload.readULong();
    // The counts come from the device: stop as soon as the payload is used up, so a notice that
    // claims more than it holds cannot keep the worker looping.
    for (DWORD i = 0; i < leadingTexts && payload.available() > 0; ++i) {
        payload.readString(text, kNoticeTextLimit);
    }
    // Each entry is merged into its track at once; the caches, the host and the track's event
    // request follow once per track for the whole notice, so that a notice costs its entries
    // plus one update and one request per track it names, not one of each per entry.
    std::vector<NoticeWindow> touched;
    std::unordered_map<DeviceTrack*, size_t> windowOf;
    for (DWORD i = 0; i < entries && payload.available() > 0; ++i) {
        char number[kNoticeTextLimit];
        char start[kNoticeTextLimit];
        char end[kNoticeTextLimit];
        payload.readString(number, kNoticeTextLimit);
        payload.readString(start, kNoticeTextLimit);
        payload.readString(end, kNoticeTextLimit);
        payload.readString(text, kNoticeTextLimit);

        Recording recording;
        recording.id = 0xFFFFFFFF;
        recording.begin = start;
        recording.end = end;
        const ULONG trackNumber = static_cast<ULONG>(ParseLeadingInteger(number));
        bool changed = false;
        DeviceTrack* track = MergeContentChange(trackNumber, recording, &changed);
        if (track == NULL) {
            // A track whose clips are on their way takes the stretch after them. One that is not
            // loading has its timeline still to ask for, or is wanted by no cache.
            nvr::Timeline* loading = dynamic_cast<nvr::Timeline*>(FindTrack(trackNumber));
            if (loading != NULL && loading->GetStatus() == StatusLoading) {
                loading->DeferSpan(recording.begin, recording.end);
            }
            continue;
        }
        const auto window = windowOf.find(track);
        if (window == windowOf.end()) {
            windowOf.emplace(track, touched.size());
            touched.push_back(NoticeWindow{track, recording.begin, recording.end, changed});
        } else {
            touched[window->second].Widen(recording.begin, recording.end);
            touched[window->second].changed |= changed;
        }
    }

    for (NoticeWindow& window : touched) {
        // The track is a recorder track unless the device answered a request of another kind
        // with a list of its own (a reply is routed by the opcode the device gives it).
        nvr::Timeline* track = dynamic_cast<nvr::Timeline*>(window.track);
        if (window.track->GetStatus() != StatusComplete) {
            // Merged into a track whose events are still loading: the caches receive the change
            // with its next update, and its paging asks for the notice's events when it ends.
            if (track != NULL) track->DeferNotice(window.from, window.to);
            continue;
        }
        // A notice of events alone changes no clip: only the events it asks for reach the caches.
        if (window.changed) UpdateAll(window.track, kMergeChangedRecording);
        if (track != NULL) QueueNoticeEvents(track, window.from, window.to);
    }
}

void DeviceSearch::ServeDeferredNotice(nvr::Timeline* track) {
    DateTime from;
    DateTime to;
    std::vector<nvr::Timeline::NoticeSpan> spans;
    if (!track->TakeDeferredNotice(&from, &to, &spans)) return;
    bool merged = false;
    for (nvr::Timeline::NoticeSpan& span : spans) {
        Recording recording;
        recording.id = 0xFFFFFFFF;
        recording.begin = span.begin;
        recording.end = span.end;
        bool changed = false;
        MergeContentChange(track->GetId(), recording, &changed);
        merged |= changed;
    }
    if (merged) UpdateAll(track, kMergeChangedRecording);
    QueueNoticeEvents(track, from, to);
}

void DeviceSearch::QueueNoticeEvents(nvr::Timeline* track, DateTime& from, DateTime& to) {
    track->messageUpdate = true;
    nvr::EventRequest* request = new nvr::EventRequest(track->RecordingId(), events[EVENT_REPLY]);
    const SYSTEMTIME start = from;
    request->param.time.Value() = start;
    request->endTime = to;
    QueueRequest(request);
}

}  // namespace mdb
}  // namespace velto
