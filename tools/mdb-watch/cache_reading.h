// Reading a MediaDatabase through its public readers: the device's own track list with each
// track's state (GetTracks), and a copy of every cached track (GetTrack). Host thread only.
#ifndef MDB_WATCH_CACHE_READING_H
#define MDB_WATCH_CACHE_READING_H

#include <velto/mdb/media_database.h>

#include <vector>

#include "mdb-watch/load_state.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

// The device's track list. False while the device is not ready (GetTracks says -1) or the
// list grew between the sizing call and the copy; `tracks` holds what was copied.
bool ReadDeviceTracks(velto::mdb::MediaDatabase& database, std::vector<DeviceTrackState>* tracks);

// Every cached track with its records, in the cache's order. GetTrack checks the index under
// the cache lock (GetTrackCount would be read without it); a cache that keeps growing is read
// up to a bound no device reaches.
std::vector<TrackSnapshot> ReadCachedTracks(velto::mdb::MediaDatabase& database);

}  // namespace mdbwatch

#endif  // MDB_WATCH_CACHE_READING_H
