// Timeline: the device track of one recording of a recorder.
//
// Where a plain device track fetches file information, a recorder track asks for the
// recording's timeline: the clips recorded in it, which become the track's recordings. When the
// timeline has clips, the track's events follow with an event request, in pages of at most 256.
//
// Threading: Receive runs on a protocol client thread and writes only the header and the reply
// text before it signals the reply event; everything else runs on the worker thread.
#ifndef VELTO_MDB_NVR_TIMELINE_H
#define VELTO_MDB_NVR_TIMELINE_H

#include <vector>

#include <velto/mdb/date_time.h>

#include "mdb/device/device_track.h"
#include "mdb/nvr/timeline_structs.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {
namespace nvr {

// The end of a timeline request's window: `now` ten years on, with 29 February becoming
// 28 February when that year is no leap year.
SYSTEMTIME TimelineWindowEnd(const SYSTEMTIME& now);

class Timeline : public DeviceTrack {
public:
    Timeline(ULONG number, HANDLE replyEvent);
    ~Timeline() override;

    // Asks for the timeline from 2000 to ten years ahead of the current UTC time.
    void Send(VeltoClient* deviceClient) override;
    // Sets "to" to ten years ahead of `now` (TimelineWindowEnd) and writes `param` as the
    // request's text into `text`; false when `size` cannot hold it.
    bool WriteRequestText(const SYSTEMTIME& now, char* text, size_t size);
    // Keeps the reply's text (not the payload), none for a reply without one, and signals the
    // reply event.
    void Receive(VeltoHeader& header, VeltoInputStream& stream) override;

    ULONG RecordingId() const { return static_cast<ULONG>(param.recordingId.Value()); }

    char* replyText;  // owned; the payload of the last timeline reply, null when it had none
    TimelineParam param;
    TimelineResult result;
    // Set by the recorder change notice just before it queues an event request for this track,
    // so that the events that follow reach the caches as an update.
    bool messageUpdate;

    // A change notice that arrived while this track loads is served when the load has ended
    // (DeviceSearch::ServeDeferredNotice). While its events are paged in, the notice's stretch
    // is merged at once and only its events wait, since the paging's own window ends before a
    // clip the device added meanwhile (DeferNotice). Before its clips have come, the stretch
    // waits too (DeferSpan): the timeline reply on its way may predate the notice, and the
    // stretch merged after the reply's clips changes nothing that the reply holds already.
    // Several notices widen one window, as the entries of one notice do. Worker thread only.
    struct NoticeSpan {
        DateTime begin;
        DateTime end;
    };
    void DeferNotice(DateTime& from, DateTime& to);
    void DeferSpan(DateTime& begin, DateTime& end);
    // The window of the deferred notices and their stretches to merge, in the order they came,
    // and no longer deferred; false when there were none.
    bool TakeDeferredNotice(DateTime* from, DateTime* to, std::vector<NoticeSpan>* spans);

private:
    bool noticeDeferred;
    DateTime noticeFrom;
    DateTime noticeTo;
    std::vector<NoticeSpan> deferredSpans;
};

}  // namespace nvr
}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_NVR_TIMELINE_H
