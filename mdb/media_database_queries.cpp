// The host's readers of the cache that copy only what they return: the load state, one track's
// fields, and the time queries (cache_queries.h).
#include <velto/mdb/media_database.h>

#include <string.h>

#include <algorithm>
#include <vector>

#include "mdb/cache_queries.h"
#include "mdb/record_copy.h"

namespace velto {
namespace mdb {

namespace {

typedef TimeIndex::Millis Millis;

const Millis kLastSecondMillis = static_cast<Millis>(0xFFFFFFFFu) * 1000;

// Milliseconds back to a DateTime; beyond the last whole second the milliseconds field carries
// the rest, so that a time one past the last millisecond comes back as it went in.
DateTime DateTimeOf(Millis millis) {
    if (millis >= kLastSecondMillis) {
        return DateTime(0xFFFFFFFFu, static_cast<USHORT>(millis - kLastSecondMillis));
    }
    return DateTime(static_cast<ULONG>(millis / 1000), static_cast<USHORT>(millis % 1000));
}

template <class Record>
int CopyIn(const TimeIndex& index, Record* records, DateTime from, DateTime to, Record* out,
           unsigned int capacity) {
    std::vector<int> found;
    index.Overlapping(TimeIndex::MillisOf(from), TimeIndex::MillisOf(to), &found);
    const size_t copied = std::min(found.size(), static_cast<size_t>(capacity));
    for (size_t i = 0; i < copied; ++i) CopyRecord(out[i], records[found[i]]);
    return static_cast<int>(found.size());
}

}  // namespace

unsigned int CacheQueries::CompleteCount(MediaDatabase& database) {
    HeldAttachment current(&database);
    if (current.get() == NULL) return 0;
    ScopedLock lock(current->CacheLock());
    if (current->GetMediaDatabase() != &database) return 0;
    unsigned int complete = 0;
    for (ULONG i = 0; i < database.trackCount; ++i) {
        if (database.tracks[i]->GetStatus() == StatusComplete) ++complete;
    }
    return complete;
}

const TimeIndex& CacheQueries::Recordings(CacheIndex& index, Track& track) {
    TimeIndex& built = index.TimeIndexesOf(track.GetId()).recordings;
    if (!built.BuiltFor(track.GetRecordings(), track.GetRecordingCount())) {
        built.Build(track.GetRecordings(), track.GetRecordingCount());
    }
    return built;
}

const TimeIndex& CacheQueries::Events(CacheIndex& index, Track& track) {
    TimeIndex& built = index.TimeIndexesOf(track.GetId()).events;
    if (!built.BuiltFor(track.GetEvents(), track.GetEventCount())) {
        built.Build(track.GetEvents(), track.GetEventCount());
    }
    return built;
}

unsigned int MediaDatabase::GetTrackCompleteCount() { return CacheQueries::CompleteCount(*this); }

bool MediaDatabase::FindTrackInfo(unsigned int number, TrackInfo& out) {
    return CacheQueries::WithTrack(*this, number, [&](Track& track, CacheIndex&) {
        out.id = track.id;
        out.size = track.size;
        out.encoding = track.encoding;
        memcpy(out.name, track.name, sizeof(out.name));
        out.line = track.line;
        out.address = track.address;
        out.status = track.status;
        out.modified = track.modified;
        out.recordingCount = track.recordingCount;
        out.eventCount = track.eventCount;
    });
}

int MediaDatabase::GetRecordingsIn(unsigned int number, DateTime from, DateTime to, Recording* out,
                                   unsigned int capacity) {
    int count = -1;
    CacheQueries::WithTrack(*this, number, [&](Track& track, CacheIndex& index) {
        count = CopyIn(CacheQueries::Recordings(index, track), track.recordings, from, to, out,
                       out == NULL ? 0 : capacity);
    });
    return count;
}

int MediaDatabase::GetEventsIn(unsigned int number, DateTime from, DateTime to, Event* out,
                               unsigned int capacity) {
    int count = -1;
    CacheQueries::WithTrack(*this, number, [&](Track& track, CacheIndex& index) {
        count = CopyIn(CacheQueries::Events(index, track), track.events, from, to, out,
                       out == NULL ? 0 : capacity);
    });
    return count;
}

bool MediaDatabase::FindRecordingsAt(unsigned int number, DateTime at, RecordingsAt& out) {
    return CacheQueries::WithTrack(*this, number, [&](Track& track, CacheIndex& index) {
        const TimeIndex::At found =
            CacheQueries::Recordings(index, track).Locate(TimeIndex::MillisOf(at));
        const Recording none;
        out.covered = found.covering >= 0;
        out.hasBefore = found.before >= 0;
        out.hasAfter = found.after >= 0;
        CopyRecord(out.covering, out.covered ? track.recordings[found.covering] : none);
        CopyRecord(out.before, out.hasBefore ? track.recordings[found.before] : none);
        CopyRecord(out.after, out.hasAfter ? track.recordings[found.after] : none);
    });
}

int MediaDatabase::GetGaps(unsigned int number, DateTime from, DateTime to,
                           long long minimumGapMillis, TimeSpan* gaps, unsigned int capacity,
                           Coverage* coverage) {
    if (gaps == NULL) capacity = 0;
    int result = -1;
    CacheQueries::WithTrack(*this, number, [&](Track& track, CacheIndex& index) {
        const Millis low = TimeIndex::MillisOf(from);
        const Millis high = TimeIndex::MillisOf(to);
        unsigned int count = 0;
        const Millis recorded =
            CacheQueries::Gaps(track, CacheQueries::Recordings(index, track), low, high,
                               minimumGapMillis, [&](Millis begin, Millis end) {
                                   if (count < capacity) {
                                       gaps[count].begin = begin == low ? from : DateTimeOf(begin);
                                       gaps[count].end = end == high ? to : DateTimeOf(end);
                                   }
                                   ++count;
                               });
        if (coverage != NULL) {
            coverage->recordedMillis = recorded;
            coverage->share =
                high > low ? static_cast<double>(recorded) / static_cast<double>(high - low) : 0;
            coverage->gapCount = count;
        }
        result = static_cast<int>(count);
    });
    return result;
}

}  // namespace mdb
}  // namespace velto
