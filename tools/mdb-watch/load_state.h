// How far the load of the wanted tracks has come, judged from what the public API tells:
// the device's state, its own track list (MediaDatabase::GetTracks, with each track's state)
// and the cache.
//
// The wanted tracks are complete when the device is ready, every device track the filter
// takes is StatusComplete, and the cache holds each of them as StatusComplete too. The device
// list is checked first because it is cheap to read; the cache, whose copies carry every
// record, is read only once the device list says the load is done.
#ifndef MDB_WATCH_LOAD_STATE_H
#define MDB_WATCH_LOAD_STATE_H

#include <velto/mdb/status.h>

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

struct TrackFilter {
    bool all = true;
    std::vector<int32_t> numbers;

    bool Takes(uint32_t number) const;
};

struct DeviceTrackState {
    uint32_t number = 0;
    velto::mdb::Status status = velto::mdb::StatusSearching;
};

struct LoadCounts {
    size_t known = 0;     // device tracks (or reported ones while the device list is unknown)
    size_t wanted = 0;    // of those, the tracks the filter takes
    size_t ready = 0;     // of those, listed: ready, loading or complete
    size_t complete = 0;  // of those, complete
    // The device is ready and every wanted device track is complete.
    bool deviceDone = false;
};

// `deviceListKnown`: GetTracks answered (the device is ready), `deviceTracks` is its list.
// Otherwise what the callback saw stands in: `reportedTracks`, the tracks ContentModified
// reported, and `reportedComplete`, those complete in their latest copy.
LoadCounts CountLoad(const TrackFilter& filter, bool deviceListKnown,
                     const std::vector<DeviceTrackState>& deviceTracks, size_t reportedTracks,
                     size_t reportedComplete);

// The numbers of the filter that the device list lacks, in the filter's order.
std::vector<uint32_t> MissingTracks(const TrackFilter& filter,
                                    const std::vector<DeviceTrackState>& deviceTracks);

// Whether the cache holds every wanted device track as complete (the first cached track of a
// number counts, as the library's own lookups do).
bool CacheComplete(const TrackFilter& filter, const std::vector<DeviceTrackState>& deviceTracks,
                   const std::vector<TrackSnapshot>& cache);

}  // namespace mdbwatch

#endif  // MDB_WATCH_LOAD_STATE_H
