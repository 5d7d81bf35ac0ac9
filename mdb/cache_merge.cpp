// How device data reaches a media database's cache: creating and merging cache tracks, and
// handing the host a copy of each changed track.
#include <memory>

#include <velto/mdb/media_database.h>

#include "mdb/device/device_database.h"
#include "mdb/device/device_track.h"
#include "mdb/device/media_database_attachment.h"
#include "mdb/device/work_meter.h"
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
        // A new search offers every track again: the cache keeps one track per number and
        // takes the offered one over in place, as if it were new.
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

        // The ready count holds each track once: a wanted one from when it completes until a
        // new search offers it again, one held without recordings from when it is made.
        if (wanted) {
            if (target->status == StatusComplete && index.UnmarkReady(track->GetId())) {
                AddRelaxed(readyCount, ~0u);  // less one: counted again when it completes anew
            }
            track->CopyTo(*target);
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
    if (mode != 0 && !updates) return false;
    Track* target = FindTrack(track->GetId());
    if (target == NULL) return false;
    if (track->GetStatus() == StatusComplete && target->status != StatusComplete) {
        target->status = StatusComplete;
        if (attachment->Index().MarkReady(track->GetId())) AddRelaxed(readyCount, 1u);
    }
    if (!InTrackList(track->GetId())) return false;
    if (mode == 2) {
        track->CopyTo(*target);
    } else {
        track->UpdateTo(*target);
    }
    if (target->mediaDatabase != NULL) target->mediaDatabase->ContentModified(target);
    return true;
}

void MediaDatabase::ContentModified(Track* track) {
    if (callback == NULL) return;
    if (!InTrackList(track->GetId())) return;
    // Called on the worker thread, which alone writes the state: no state lock is needed, and
    // taking it here would invert the lock order (the cache lock is held).
    if (device->WorkerStatus() != StatusReady) return;
    Track copy(*track);
    MeterHostCopy(copy);
    if (callback->ContentModified(copy)) track->ResetModified();
}

}  // namespace mdb
}  // namespace velto
