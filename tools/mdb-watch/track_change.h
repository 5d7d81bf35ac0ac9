// What changed in a track between two copies of it: the recordings added, changed and
// removed, and the events added. The library marks the records it changed, but a full
// reload marks every record anew; comparing with the copy before tells the host what really
// changed.
#ifndef MDB_WATCH_TRACK_CHANGE_H
#define MDB_WATCH_TRACK_CHANGE_H

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <tuple>
#include <vector>

#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

struct TrackChange {
    TrackSnapshot track;  // the header only: no records
    size_t recordingCount = 0;
    size_t eventCount = 0;
    std::vector<RecordingSnapshot> recordingsAdded;    // in the track's order
    std::vector<RecordingSnapshot> recordingsChanged;  // the new values, in the track's order
    std::vector<uint32_t> recordingsRemoved;           // ids, in the order they were held
    std::vector<EventSnapshot> eventsAdded;            // in the track's order
};

// Remembers the last copy of every track it was shown. Recordings are matched by id; a device
// may give several recordings the same id, so the k-th recording of an id is matched with the
// k-th one of the copy before. Not thread-safe: one thread uses it.
class ChangeTracker {
public:
    // The difference between the last copy of this track number and `now`, which becomes the
    // last copy. The first copy of a number adds all its records.
    TrackChange Update(const TrackSnapshot& now);

private:
    typedef std::tuple<uint32_t, uint32_t, uint16_t, unsigned int> EventKey;

    struct Known {
        std::vector<RecordingSnapshot> recordings;  // as last held
        std::vector<EventKey> events;               // as last held
    };

    static void CompareRecordings(const Known& known, const TrackSnapshot& now,
                                  TrackChange* change);
    static void CompareEvents(const Known& known, const std::vector<EventKey>& now,
                              const TrackSnapshot& track, TrackChange* change);

    std::map<uint32_t, Known> tracks_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_TRACK_CHANGE_H
