// Reading a MediaDatabase through its public readers: the device's own track list with each
// track's state (GetTracks), a copy of every cached track (GetTrack), the records of a time
// range (GetRecordingsIn, GetEventsIn) and the gaps of a span (GetGaps). Host thread only.
#ifndef MDB_WATCH_CACHE_READING_H
#define MDB_WATCH_CACHE_READING_H

#include <velto/mdb/media_database.h>

#include <vector>

#include "mdb-watch/load_state.h"
#include "mdb-watch/time_range.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

// The device's track list. False while the device is not ready (GetTracks says -1) or the
// list grew between the sizing call and the copy; `tracks` holds what was copied.
bool ReadDeviceTracks(velto::mdb::MediaDatabase& database, std::vector<DeviceTrackState>* tracks);

// Every cached track with its records, in the cache's order. GetTrack checks the index under
// the cache lock (GetTrackCount would be read without it); a cache that keeps growing is read
// up to a bound no device reaches.
std::vector<TrackSnapshot> ReadCachedTracks(velto::mdb::MediaDatabase& database);

// As above, but with an active range each track holds only the recordings and events that
// overlap it, as the library's range queries answer them: in order of their earlier time
// (equal times in the track's order). The track's fields still come from GetTrack, the one
// C++ reader of a cached track by its index.
std::vector<TrackSnapshot> ReadCachedTracks(velto::mdb::MediaDatabase& database,
                                            const TimeRange& range);

// Sets each track's coverage of [from, to) by its recordings, with the gaps of at least
// `minimumGap`, as the library's gap query answers it; a track no longer cached gets none.
void ReadCoverage(velto::mdb::MediaDatabase& database, long long from, long long to,
                  long long minimumGap, std::vector<TrackSnapshot>* tracks);

// What the outputs show: the tracks restricted to the range, and with `gaps` each one's
// coverage of the gap span (CoverageSpan over the tracks read).
std::vector<TrackSnapshot> ReadShownCache(velto::mdb::MediaDatabase& database,
                                          const TimeRange& range, bool gaps, long long minimumGap);

}  // namespace mdbwatch

#endif  // MDB_WATCH_CACHE_READING_H
