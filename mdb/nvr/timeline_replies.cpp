// Decoding a recorder's timeline and event replies into its timeline tracks.
#include <memory>
#include <vector>

#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/status.h>

#include "mdb/device/device_search.h"
#include "mdb/device/reply_readers.h"
#include "mdb/merge_mode.h"
#include "mdb/nvr/event_request.h"
#include "mdb/nvr/event_type_codes.h"
#include "mdb/nvr/timeline.h"
#include "mdb/nvr/xml_value_error.h"

namespace velto {
namespace mdb {

namespace {

const LONG kEventPageSize = 256;
const int kEventCells = 13;
const int kCellLimit = 260;

// The events of one page until the track takes them.
struct EventPage {
    EventPage() = default;
    EventPage(const EventPage&) = delete;
    EventPage& operator=(const EventPage&) = delete;
    ~EventPage() {
        for (Event* event : events) delete event;
    }
    std::vector<Event*> events;
};

}  // namespace

// Both decoders catch only a malformed document, as a reply to drop. A host callback or an
// allocation that throws while the reply reaches the caches goes on to the worker loop, which
// reports StatusError and searches again, as for every other device kind.
void DeviceSearch::ProcessReplyTimeline(RequestResponse* reply) {
    try {
        // The opcode that routed the reply is the device's word: only the reply to a timeline
        // request is read as one.
        nvr::Timeline* track = dynamic_cast<nvr::Timeline*>(reply);
        if (track == NULL) return;
        // A resend or a later reply must not process the clips of an earlier one again.
        track->result.content.Clear();
        track->result.ReadXml(track->replyText);
        const size_t clips = track->result.content.Count();

        nvr::EventRequest* request = NULL;
        if (clips > 0) {
            // The window reaches from the earliest begin to the latest end, in whatever order
            // the device lists its clips (newest first, say).
            DateTime from(&track->result.content[0].from.Value());
            DateTime to(&track->result.content[0].to.Value());
            for (size_t i = 1; i < clips; ++i) {
                DateTime begin(&track->result.content[i].from.Value());
                DateTime end(&track->result.content[i].to.Value());
                if (begin < from) from = begin;
                if (to < end) to = end;
            }
            request = new nvr::EventRequest(track->RecordingId(), events[EVENT_REPLY]);
            request->param.time.Value() = static_cast<SYSTEMTIME>(from);
            request->endTime = to;
            QueueRequest(request);
        } else {
            ScopedLock lock(&trackLock);
            ++tracksLoaded;
            track->status = StatusComplete;
        }
        Log("ProcessReplyTimeline", " Clip[%d]::%8.8X:%d Received %d recorded clips",
            track->param.recordingId.Value(), static_cast<unsigned>(track->address), track->line,
            static_cast<int>(clips));
        for (size_t i = 0; i < clips; ++i) {
            const nvr::TimelineClip* clip = &track->result.content[i];
            Recording* recording = track->NewRecording();
            recording->id = 0xFFFFFFFF;
            recording->encoding = track->encoding;
            recording->begin = clip->from.Value();
            recording->end = clip->to.Value();
            track->InsertRecording(recording);
        }
        track->messageUpdate = false;
        UpdateAll(track, kMergeNewRecords);
        // Without clips the load has ended here; with clips, when their events have come.
        if (clips == 0) ServeDeferredNotice(track);
    } catch (const CXmlVeltoError&) {
        Log("ProcessReplyTimeline", "Error Reading XML-RPC response");
    }
}

void DeviceSearch::ProcessReplyGetEvents(RequestResponse* reply) {
    try {
        nvr::EventRequest* request = dynamic_cast<nvr::EventRequest*>(reply);
        if (request == NULL) return;
        nvr::Timeline* track = dynamic_cast<nvr::Timeline*>(
            FindTrack(static_cast<unsigned int>(request->param.recordingId.Value())));
        if (track == NULL) return;

        VeltoInputStream& payload = request->payload;
        LONG rows = ReadTableHeader(payload);
        if (rows < 0) rows = 0;
        DateTime pageStart(&request->param.time.Value());
        EventPage page;
        LONG row = 0;
        // The row count comes from the device: decoding ends with the payload.
        for (; row < rows && payload.available() > 0; ++row) {
            char cells[3][kCellLimit];
            char ignored[kCellLimit];
            payload.readString(cells[0], kCellLimit);
            payload.readString(cells[1], kCellLimit);
            payload.readString(cells[2], kCellLimit);
            for (int cell = 3; cell < kEventCells; ++cell) payload.readString(ignored, kCellLimit);

            std::unique_ptr<Event> event(new Event());
            event->begin = cells[0];
            event->end = event->begin;
            event->type = nvr::EventTypeFromCode(ParseLeadingInteger(cells[2]));
            if (event->end <= request->endTime) {
                request->param.time.Value() = static_cast<SYSTEMTIME>(event->begin);
                page.events.push_back(event.get());
                event.release();
            }
        }
        // The next page starts at the last row taken and lists that moment again: its rows
        // that the track holds already are skipped, once each.
        track->MergeEventPage(page.events);
        Log("ProcessReplyGetEvents", "Track[%4.4X] Received %d events.",
            static_cast<unsigned>(track->GetId()), static_cast<int>(rows));

        // A full page asks for the next one, from the last event taken; a full page that
        // moved the time nowhere would ask for itself forever and ends the paging instead.
        DateTime pageEnd(&request->param.time.Value());
        bool pagingEnded = false;
        if (rows == kEventPageSize && pageStart < pageEnd) {
            QueueRequest(request);
        } else {
            ScopedLock lock(&trackLock);
            if (static_cast<LONG>(tracksLoaded) < static_cast<LONG>(tracksKnown)) ++tracksLoaded;
            track->status = StatusComplete;
            pagingEnded = true;
        }
        // The caches take every page at once; the hosts hear of a page whose request goes on
        // only when the track's events have doubled since their last copy (paged_update.h).
        UpdateAll(track, track->messageUpdate ? kMergeChangedRecording : kMergeNewRecords,
                  pagingEnded ? MorePages::kNo : MorePages::kFollow);
        if (pagingEnded) ServeDeferredNotice(track);
    } catch (const CXmlVeltoError&) {
        Log("ProcessReplyGetEvents", "Error Reading XML-RPC response");
    }
}

}  // namespace mdb
}  // namespace velto
