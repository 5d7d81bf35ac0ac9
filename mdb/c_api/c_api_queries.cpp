// The C interface: the load state and the time queries, read in place under the cache lock
// (cache_queries.h) and copied straight into the caller's structures.
#include <string.h>

#include <algorithm>
#include <vector>

#include <velto/veltomdb_c.h>

#include "mdb/c_api/c_api_guard.h"
#include "mdb/c_api/c_api_handle.h"
#include "mdb/c_api/c_api_live_handles.h"
#include "mdb/c_api/c_api_records.h"
#include "mdb/cache_queries.h"

using velto::mdb::CacheIndex;
using velto::mdb::CacheQueries;
using velto::mdb::Guarded;
using velto::mdb::IsLiveHandle;
using velto::mdb::MissingTrack;
using velto::mdb::TimeIndex;
using velto::mdb::Track;

namespace {

typedef TimeIndex::Millis Millis;

Millis MillisOf(const VeltoMdbTime& time) {
    return static_cast<Millis>(time.seconds) * 1000 + time.milliseconds;
}

// Back from milliseconds; `from` and `to` come back as the caller gave them.
VeltoMdbTime TimeOf(Millis millis, const VeltoMdbTime& from, const VeltoMdbTime& to) {
    if (millis == MillisOf(from)) return from;
    if (millis == MillisOf(to)) return to;
    VeltoMdbTime time;
    time.seconds = static_cast<unsigned int>(millis / 1000);
    time.milliseconds = static_cast<unsigned int>(millis % 1000);
    return time;
}

// Copies the records of `array` that overlap [from, to) by `index` into `out`.
template <class Record, class CRecord, class Convert>
unsigned int CopyOverlapping(const TimeIndex& index, Record* array, const VeltoMdbTime& from,
                             const VeltoMdbTime& to, CRecord* out, unsigned int capacity,
                             Convert convert) {
    std::vector<int> found;
    index.Overlapping(MillisOf(from), MillisOf(to), &found);
    const size_t copied = std::min(found.size(), static_cast<size_t>(capacity));
    for (size_t i = 0; i < copied; ++i) convert(array[found[i]], &out[i]);
    return static_cast<unsigned int>(found.size());
}

bool BadRange(VeltoMdb* database, const VeltoMdbTime* from, const VeltoMdbTime* to, const void* out,
              unsigned int capacity, const unsigned int* count) {
    return !IsLiveHandle(database) || from == nullptr || to == nullptr || count == nullptr ||
           (out == nullptr && capacity != 0);
}

}  // namespace

extern "C" {

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetCompleteCount(VeltoMdb* database, unsigned int* complete) {
    if (!IsLiveHandle(database) || complete == nullptr) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        *complete = CacheQueries::CompleteCount(*database->database);
        return VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetRecordingsIn(VeltoMdb* database, unsigned int number,
                                                     const VeltoMdbTime* from,
                                                     const VeltoMdbTime* to, VeltoMdbRecording* out,
                                                     unsigned int capacity, unsigned int* count) {
    if (BadRange(database, from, to, out, capacity, count)) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        unsigned int total = 0;
        const bool found = CacheQueries::WithTrack(
            *database->database, number, [&](Track& track, CacheIndex& index) {
                total =
                    CopyOverlapping(CacheQueries::Recordings(index, track), track.GetRecordings(),
                                    *from, *to, out, capacity, velto::mdb::ToRecording);
            });
        if (!found) return MissingTrack(database);
        *count = total;
        return total > capacity ? VELTOMDB_ERROR_BUFFER_TOO_SMALL : VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetEventsIn(VeltoMdb* database, unsigned int number,
                                                 const VeltoMdbTime* from, const VeltoMdbTime* to,
                                                 VeltoMdbEvent* out, unsigned int capacity,
                                                 unsigned int* count) {
    if (BadRange(database, from, to, out, capacity, count)) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        unsigned int total = 0;
        const bool found = CacheQueries::WithTrack(
            *database->database, number, [&](Track& track, CacheIndex& index) {
                total = CopyOverlapping(CacheQueries::Events(index, track), track.GetEvents(),
                                        *from, *to, out, capacity, velto::mdb::ToEvent);
            });
        if (!found) return MissingTrack(database);
        *count = total;
        return total > capacity ? VELTOMDB_ERROR_BUFFER_TOO_SMALL : VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbFindRecordingsAt(VeltoMdb* database, unsigned int number,
                                                      const VeltoMdbTime* at,
                                                      VeltoMdbRecordingsAt* out) {
    if (!IsLiveHandle(database) || at == nullptr || out == nullptr) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        VeltoMdbRecordingsAt result;
        memset(&result, 0, sizeof(result));
        const bool found = CacheQueries::WithTrack(
            *database->database, number, [&](Track& track, CacheIndex& index) {
                const TimeIndex::At located =
                    CacheQueries::Recordings(index, track).Locate(MillisOf(*at));
                velto::mdb::Recording* recordings = track.GetRecordings();
                if (located.covering >= 0) {
                    result.covered = 1;
                    velto::mdb::ToRecording(recordings[located.covering], &result.covering);
                }
                if (located.before >= 0) {
                    result.hasBefore = 1;
                    velto::mdb::ToRecording(recordings[located.before], &result.before);
                }
                if (located.after >= 0) {
                    result.hasAfter = 1;
                    velto::mdb::ToRecording(recordings[located.after], &result.after);
                }
            });
        if (!found) return MissingTrack(database);
        *out = result;
        return VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetGaps(VeltoMdb* database, unsigned int number,
                                             const VeltoMdbTime* from, const VeltoMdbTime* to,
                                             const VeltoMdbTime* minimumGap, VeltoMdbSpan* gaps,
                                             unsigned int capacity, unsigned int* count,
                                             VeltoMdbTime* recorded, double* share) {
    if (BadRange(database, from, to, gaps, capacity, count) || minimumGap == nullptr) {
        return VELTOMDB_ERROR_ARGUMENT;
    }
    return Guarded([&]() -> VeltoMdbResult {
        const Millis low = MillisOf(*from);
        const Millis high = MillisOf(*to);
        unsigned int total = 0;
        Millis covered = 0;
        const bool found = CacheQueries::WithTrack(
            *database->database, number, [&](Track& track, CacheIndex& index) {
                covered =
                    CacheQueries::Gaps(track, CacheQueries::Recordings(index, track), low, high,
                                       MillisOf(*minimumGap), [&](Millis begin, Millis end) {
                                           if (total < capacity) {
                                               gaps[total].begin = TimeOf(begin, *from, *to);
                                               gaps[total].end = TimeOf(end, *from, *to);
                                           }
                                           ++total;
                                       });
            });
        if (!found) return MissingTrack(database);
        *count = total;
        if (recorded != nullptr) {
            recorded->seconds = static_cast<unsigned int>(covered / 1000);
            recorded->milliseconds = static_cast<unsigned int>(covered % 1000);
        }
        if (share != nullptr) {
            *share =
                high > low ? static_cast<double>(covered) / static_cast<double>(high - low) : 0;
        }
        return total > capacity ? VELTOMDB_ERROR_BUFFER_TOO_SMALL : VELTOMDB_OK;
    });
}

}  // extern "C"
