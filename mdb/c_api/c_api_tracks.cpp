// The C interface: the device's track list, copies of cached tracks, clearing change marks.
#include <algorithm>
#include <vector>

#include <velto/veltomdb_c.h>

#include "mdb/c_api/c_api_guard.h"
#include "mdb/c_api/c_api_handle.h"
#include "mdb/c_api/c_api_live_handles.h"
#include "mdb/c_api/c_api_records.h"
#include "mdb/device/media_database_attachment.h"

using velto::mdb::Guarded;
using velto::mdb::IsLiveHandle;
using velto::mdb::MediaDatabaseAttachment;
using velto::mdb::Track;

namespace velto {
namespace mdb {

VeltoMdbResult MissingTrack(VeltoMdb* database) {
    return MediaDatabaseAttachment::IsAttached(database->database) ? VELTOMDB_ERROR_NOT_FOUND
                                                                   : VELTOMDB_ERROR_NOT_ATTACHED;
}

}  // namespace mdb
}  // namespace velto

using velto::mdb::MissingTrack;

extern "C" {

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetDeviceTracks(VeltoMdb* database, VeltoMdbTrackInfo* out,
                                                     unsigned int capacity, unsigned int* count) {
    if (!IsLiveHandle(database) || count == nullptr || (out == nullptr && capacity != 0)) {
        return VELTOMDB_ERROR_ARGUMENT;
    }
    *count = 0;
    return Guarded([&]() -> VeltoMdbResult {
        const int known = database->database->GetTracks(nullptr);
        if (known < 0) return VELTOMDB_ERROR_NOT_READY;
        // Never more copies than the device has tracks, however large the caller's capacity.
        std::vector<Track> tracks(std::min(capacity, static_cast<unsigned int>(known)));
        const int total = database->database->GetTracks(tracks.empty() ? nullptr : tracks.data(),
                                                        static_cast<unsigned int>(tracks.size()));
        if (total < 0) return VELTOMDB_ERROR_NOT_READY;
        const size_t copied = std::min(tracks.size(), static_cast<size_t>(total));
        for (size_t i = 0; i < copied; ++i) velto::mdb::ToTrackInfo(tracks[i], &out[i]);
        *count = static_cast<unsigned int>(total);
        return static_cast<unsigned int>(total) > capacity ? VELTOMDB_ERROR_BUFFER_TOO_SMALL
                                                           : VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetTrack(VeltoMdb* database, unsigned int index,
                                              VeltoMdbTrackInfo* info) {
    if (!IsLiveHandle(database) || info == nullptr) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        Track track;
        if (!database->database->GetTrack(index, track)) return MissingTrack(database);
        velto::mdb::ToTrackInfo(track, info);
        return VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbFindTrack(VeltoMdb* database, unsigned int number,
                                               VeltoMdbTrackInfo* info) {
    if (!IsLiveHandle(database) || info == nullptr) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        Track track;
        if (!database->database->FindTrack(number, track)) return MissingTrack(database);
        velto::mdb::ToTrackInfo(track, info);
        return VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbCopyTrack(
    VeltoMdb* database, unsigned int number, VeltoMdbTrackInfo* info, VeltoMdbRecording* recordings,
    unsigned int recordingCapacity, unsigned int* recordingCount, VeltoMdbEvent* events,
    unsigned int eventCapacity, unsigned int* eventCount) {
    if (!IsLiveHandle(database) || (recordings == nullptr && recordingCapacity != 0) ||
        (events == nullptr && eventCapacity != 0)) {
        return VELTOMDB_ERROR_ARGUMENT;
    }
    return Guarded([&]() -> VeltoMdbResult {
        Track track;
        if (!database->database->FindTrack(number, track)) return MissingTrack(database);
        if (info != nullptr) velto::mdb::ToTrackInfo(track, info);
        const unsigned int haveRecordings = static_cast<unsigned int>(track.GetRecordingCount());
        const unsigned int haveEvents = static_cast<unsigned int>(track.GetEventCount());
        if (recordingCount != nullptr) *recordingCount = haveRecordings;
        if (eventCount != nullptr) *eventCount = haveEvents;
        velto::mdb::Recording* fromRecordings = track.GetRecordings();
        for (unsigned int i = 0; i < std::min(haveRecordings, recordingCapacity); ++i) {
            velto::mdb::ToRecording(fromRecordings[i], &recordings[i]);
        }
        velto::mdb::Event* fromEvents = track.GetEvents();
        for (unsigned int i = 0; i < std::min(haveEvents, eventCapacity); ++i) {
            velto::mdb::ToEvent(fromEvents[i], &events[i]);
        }
        const bool fits = haveRecordings <= recordingCapacity && haveEvents <= eventCapacity;
        return fits ? VELTOMDB_OK : VELTOMDB_ERROR_BUFFER_TOO_SMALL;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbResetModified(VeltoMdb* database, unsigned int number) {
    if (!IsLiveHandle(database)) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        if (!MediaDatabaseAttachment::IsAttached(database->database)) {
            return VELTOMDB_ERROR_NOT_ATTACHED;
        }
        database->database->ResetModified(number);
        return VELTOMDB_OK;
    });
}

}  // extern "C"
