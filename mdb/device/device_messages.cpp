// The device's own messages: the subscription, and what each message does.
#include <velto/mdb/recording.h>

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

}  // namespace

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
    int count = 2;
    if (kind == Recorder) {
        opcodes[count++] = kMessageRecorderChanged;
    } else {
        opcodes[count++] = kMessageRecordingChanged;
        opcodes[count++] = kMessageReloadTrack;
    }
    Log("RegisterForMessages", "Registering for %d messages", count);
    client->subscribeMessageCallback(&Callback::Dispatch, this, opcodes, count);
}

void DeviceSearch::ProcessMessage() {
    for (;;) {
        // A reply that arrived before the next message is decoded first, in the order the device
        // sent them: the message may announce a change newer than the reply's content, and a
        // reply decoded after it (a reload's full list) would undo the change in every cache.
        if (WaitForSingleObject(events[EVENT_REPLY], 0) == WAIT_OBJECT_0) {
            SetEvent(events[EVENT_MESSAGE]);
            return;
        }
        Response* message = PopMessage();
        if (message == NULL) return;
        MeterMessage(message->payload.available(), QueuedMessages());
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
                if (kind != Recorder) {
                    Recording recording;
                    ReadFileInfoRecord(recording, message->payload);
                    OnContentModified(message->header.number, recording);
                }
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
        delete message;
    }
}

void DeviceSearch::RestartSearch() {
    // The device restarted: its tracks and recordings may all have changed, so a new search
    // begins (from StatusDisconnected or StatusError SetState begins it). A refused access is
    // not retried before the periodic search.
    {
        ScopedLock lock(&stateLock);
        if (state == StatusSearching || state == StatusReady) InitializeSearch(StatusSearching);
    }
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
    if (track->GetStatus() != StatusComplete) return;
    FileInfoRequest* request = new FileInfoRequest(number, events[EVENT_REPLY]);
    QueueRequest(request);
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
        const bool modified = OnContentModified(trackNumber, recording);

        // The track is a recorder track unless the device answered a request of another kind
        // with a list of its own (a reply is routed by the opcode the device gives it).
        nvr::Timeline* track = dynamic_cast<nvr::Timeline*>(FindTrack(trackNumber));
        if (track == NULL) continue;
        if (!modified) {
            // Merged into a track whose events are still loading: their paging asks for the
            // notice's events when it ends.
            if (track->GetStatus() != StatusComplete && track->RecordingListSize() > 0) {
                track->DeferNotice(recording.begin, recording.end);
            }
            continue;
        }
        QueueNoticeEvents(track, recording.begin, recording.end);
    }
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
