// Checks of what a cache holds: against the device's content, and the invariants that hold at
// every moment (one track per number, recordings in begin order, counts that match the arrays).
// Each returns "" when all is well, otherwise what is wrong, for the failure message.
#ifndef VELTO_TESTS_RELIABILITY_CACHE_CHECK_H
#define VELTO_TESTS_RELIABILITY_CACHE_CHECK_H

#include <string>
#include <vector>

#include <velto/mdb/media_database.h>
#include <velto/mdb/track.h>

#include "watch/expected_cache.h"

namespace velto {
namespace reliability {

// Every track number for the filter: {-1}.
const std::vector<LONG> kAllTracks = {-1};

// The invariants of one track: a recording array of exactly its count, an event count within
// bounds, no recording identifier twice, and (when `ordered`) recordings in begin order.
std::string TrackFault(mdb::Track& track, bool ordered);

// The invariants of a whole cache, read through its public readers: as many tracks as
// GetTrackCount says (when `stable`: the caller holds the cache still, e.g. inside a callback),
// no number twice, each track sound, FindTrack agreeing with GetTrack.
std::string CacheFault(mdb::MediaDatabase& database, bool ordered, bool stable);

// How the cache differs from the device's content, for a host attached with `filter` (track
// numbers; -1 for all): the wanted tracks, each StatusComplete with exactly the expected
// recordings and events, and no other track.
std::string CacheDifference(mdb::MediaDatabase& database,
                            const std::vector<watchtest::ExpectedTrack>& expected,
                            const std::vector<LONG>& filter = kAllTracks);

// "2024-03-04T00:00:00.000".
std::string TimeText(mdb::DateTime time);

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_CACHE_CHECK_H
