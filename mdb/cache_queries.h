// CacheQueries: the readers of a media database's cache that copy only what they return, for
// both interfaces: each runs under the cache lock and hands the caller the records it finds in
// place, so that the C interface copies them straight into its own structures.
//
// Threading: any thread, also from inside a callback (the cache lock is re-entrant). The
// functions a caller passes run with the cache lock held: they must not call the host.
#ifndef VELTO_MDB_CACHE_QUERIES_H
#define VELTO_MDB_CACHE_QUERIES_H

#include <algorithm>
#include <vector>

#include <velto/mdb/media_database.h>

#include "framework/lock.h"
#include "mdb/device/media_database_attachment.h"
#include "mdb/time_index.h"

namespace velto {
namespace mdb {

class CacheQueries {
public:
    typedef TimeIndex::Millis Millis;

    // Runs read(track, index) on the cached track of `number` with the cache lock held; false
    // when the database is not attached or has no such track.
    template <class Read>
    static bool WithTrack(MediaDatabase& database, ULONG number, Read read) {
        HeldAttachment current(&database);
        if (current.get() == NULL) return false;
        ScopedLock lock(current->CacheLock());
        if (current->GetMediaDatabase() != &database) return false;
        Track* track = current->Index().Find(number);
        if (track == NULL) return false;
        read(*track, current->Index());
        return true;
    }

    // The number of cached tracks that are StatusComplete; 0 when not attached.
    static unsigned int CompleteCount(MediaDatabase& database);

    // The track's time indexes, built when the track changed since the last query. Throw
    // std::bad_alloc.
    static const TimeIndex& Recordings(CacheIndex& index, Track& track);
    static const TimeIndex& Events(CacheIndex& index, Track& track);

    // The stretches of [low, high) that no recording covers, of at least `minimumGap` and of
    // some length, each passed to gap(begin, end) in time order; returns the milliseconds
    // covered.
    template <class Gap>
    static Millis Gaps(Track& track, const TimeIndex& index, Millis low, Millis high,
                       Millis minimumGap, Gap gap) {
        std::vector<int> found;
        index.Overlapping(low, high, &found);
        // The overlapping recordings come in order of their earlier time: one sweep, with how
        // far the range is covered so far.
        Millis recorded = 0;
        Millis reached = low;
        auto gapTo = [&](Millis next) {
            if (next > reached && next - reached >= minimumGap) gap(reached, next);
        };
        for (int i : found) {
            const Recording& recording = track.GetRecordings()[i];
            Millis begin = TimeIndex::MillisOf(recording.begin);
            Millis end = TimeIndex::MillisOf(recording.end);
            if (end < begin) std::swap(begin, end);
            begin = std::max(begin, low);
            end = std::min(end, high);
            if (begin >= end) continue;
            if (begin > reached) gapTo(begin);
            if (end > reached) {
                recorded += end - std::max(begin, reached);
                reached = end;
            }
        }
        gapTo(high);
        return recorded;
    }
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_CACHE_QUERIES_H
