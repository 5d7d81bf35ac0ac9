// How device data reaches a media database's cache: creating and merging cache tracks, and
// handing the host a copy of each changed track.
#include <algorithm>
#include <iterator>
#include <memory>

#include <velto/mdb/media_database.h>

#include "mdb/device/device_database.h"
#include "mdb/device/device_track.h"
#include "mdb/device/media_database_attachment.h"
#include "mdb/device/work_meter.h"
#include "mdb/merge_mode.h"
#include "mdb/paged_update.h"
#include "mdb/record_copy.h"
#include "mdb/record_list.h"
#include "mdb/relaxed_counter.h"

namespace velto {
namespace mdb {

bool MediaDatabase::InTrackList(ULONG number) {
    if (filterCount < 1) return false;
    for (ULONG i = 0; i < filterCount; ++i) {
        if (filter[i] == -1 || static_cast<ULONG>(filter[i]) == number) return true;
    }
    return false;
}

bool MediaDatabase::CreateTrack(DeviceTrack* track) {
    const bool wanted = InTrackList(track->GetId());
    if (!wanted && filter != NULL) return false;
    try {
        // A new search offers every track again: the cache keeps one track per number.
        CacheIndex& index = attachment->Index();
        Track* target = FindTrack(track->GetId());
        const bool existing = target != NULL;
        if (!existing) {
            std::unique_ptr<Track> created(new Track());
            if (trackCount == index.Capacity()) {
                // Doubling keeps the cost of a device's many tracks linear in their number.
                const ULONG room = trackCount < 8 ? 8 : trackCount * 2;
                std::unique_ptr<Track*[]> grown(new Track*[room]);
                for (ULONG i = 0; i < trackCount; ++i) grown[i] = tracks[i];
                delete[] tracks;
                tracks = grown.release();
                index.SetCapacity(room);
            }
            index.Add(track->GetId(), created.get());
            target = created.release();
            tracks[trackCount] = target;
            AddRelaxed(trackCount, 1u);
        }
        // Whatever follows may change the records: the time queries index them anew.
        index.TrackChanged(track->GetId());

        // The ready count holds each track once: a wanted one from when it completes until a
        // new search offers it again, one held without recordings from when it is made.
        if (wanted) {
            if (target->status == StatusComplete && index.UnmarkReady(track->GetId())) {
                AddRelaxed(readyCount, ~0u);  // less one: counted again when it completes anew
            }
            if (existing) {
                // Offered again by a new search: the records stay until the first fill of this
                // search replaces them, so readers never see the track emptied, and a refill
                // that fails leaves them as they were.
                track->UpdateFieldsTo(*target);
                target->id = track->GetId();
                target->size = track->GetSize();
                target->line = track->GetLine();
                target->address = track->GetAddress();
                index.SetAwaitsRefill(track->GetId(), true);
            } else {
                track->CopyTo(*target);
            }
            target->status = StatusSearching;
        } else {
            *target = static_cast<const Track&>(*track);
            target->status = StatusReady;
            if (index.MarkReady(track->GetId())) AddRelaxed(readyCount, 1u);
        }
        target->SetMediaDatabase(this);
    } catch (...) {
    }
    return wanted;
}

bool MediaDatabase::UpdateTrack(DeviceTrack* track, int mode) {
    return MediaDatabaseAttachment::MergeTrack(this, track, static_cast<MergeMode>(mode),
                                               MorePages::kNo);
}

bool MediaDatabaseAttachment::MergeTrack(MediaDatabase* database, DeviceTrack* track,
                                         MergeMode mode, MorePages pages) {
    if (mode != kMergeNewRecords && !database->updates) return false;
    Track* target = database->FindTrack(track->GetId());
    if (target == NULL) return false;
    CacheIndex& index = database->attachment->Index();
    index.TrackChanged(track->GetId());
    if (track->CompleteTo(*target) && index.MarkReady(track->GetId())) {
        AddRelaxed(database->readyCount, 1u);
    }
    if (!database->InTrackList(track->GetId())) return false;
    bool changed = true;
    if (index.AwaitsRefill(track->GetId())) {
        // Until the device track's first fill of this search is complete, only its own fields
        // follow: its records so far are not the track's whole list.
        if (track->GetStatus() != StatusComplete) {
            track->UpdateFieldsTo(*target);
            return true;
        }
        changed = track->RefillTo(*target);
        index.SetAwaitsRefill(track->GetId(), false);
    } else if (mode == kMergeReplacement) {
        // A reload brings the whole list again: only what differs from the cache is a change.
        changed = track->RefillTo(*target);
    } else {
        const bool markedRecordings = track->UpdateTo(*target);
        // A page that brought recordings too is a change of another kind: it calls.
        if (pages == MorePages::kFollow && !markedRecordings &&
            !PageCallsHost(target->GetEventCount(), index.EventsAtHostCall(track->GetId()))) {
            index.DeferHostCall(track->GetId());
            return true;
        }
    }
    // A change whose call was deferred reaches the host with the next merge, whatever it is.
    if (!changed) changed = index.HostCallDeferred(track->GetId());
    if (changed) DeviceTrack::AnnounceChange(*target);
    return true;
}

void MediaDatabase::ContentModified(Track* track) {
    if (callback == NULL) return;
    if (!InTrackList(track->GetId())) return;
    // Called on the worker thread, which alone writes the state: no state lock is needed, and
    // taking it here would invert the lock order (the cache lock is held).
    if (device->WorkerStatus() != StatusReady) return;
    // The worker holds the cache lock and a reference on this attachment. A callback that
    // detaches the database clears the attachment's database for good and frees the cache,
    // `track` with it, even when it attaches the database again.
    MediaDatabaseAttachment* serving = attachment;

    // The host's copy, as the copy constructor makes it but with an event array of exactly
    // the track's events: the cache's array has room to grow into, which the copy never uses.
    Track copy;
    copy.id = track->id;
    copy.size = track->size;
    copy.encoding = track->encoding;
    std::copy(std::begin(track->name), std::end(track->name), std::begin(copy.name));
    copy.line = track->line;
    copy.address = track->address;
    copy.status = track->status;
    copy.modified = track->modified;
    const size_t recordings = static_cast<size_t>(std::max(track->recordingCount, 0));
    copy.recordings = NewRecordArray(track->recordings, recordings, recordings);
    copy.recordingCount = static_cast<int>(recordings);
    const size_t events = static_cast<size_t>(std::max(track->eventCount, 0));
    copy.events = NewRecordArray(track->events, events, events);
    copy.eventCount = static_cast<int>(events);
    copy.eventCapacity = static_cast<int>(events);

    MeterHostCopy(copy);
    if (serving != NULL) serving->Index().HostCalled(track->GetId(), track->eventCount);
    const bool taken = callback->ContentModified(copy);
    if (taken && serving != NULL && serving->GetMediaDatabase() == this) track->ResetModified();
}

}  // namespace mdb
}  // namespace velto
