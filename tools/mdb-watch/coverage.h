// Where the recordings of a track leave the time range uncovered (--gaps): the stretches no
// recording covers, at least a given length, and the share of the range that is recorded.
// Work grows with the number of recordings (a sort and one pass), not with the range's length.
#ifndef MDB_WATCH_COVERAGE_H
#define MDB_WATCH_COVERAGE_H

#include <vector>

#include "mdb-watch/time_range.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

struct Gap {
    long long begin = 0;  // milliseconds since 2000-01-01; [begin, end)
    long long end = 0;
};

struct TrackCoverage {
    long long recorded = 0;  // milliseconds of the span that some recording covers
    double share = 0;        // recorded / the span's length; 0 for a span of no length
    std::vector<Gap> gaps;   // in time order, each at least the minimum length
};

// The span the gaps are sought in: the range's ends where given, otherwise the earliest
// begin and the latest end over every track's recordings. False when there is none (no
// recordings and no complete range) or it has no length.
bool CoverageSpan(const std::vector<TrackSnapshot>& tracks, const TimeRange& range, long long* from,
                  long long* to);

// The coverage of [from, to) by the track's recordings (either order of begin and end).
TrackCoverage CoverageOf(const TrackSnapshot& track, long long from, long long to,
                         long long minimumGap);

// "6h00m", "12m30s", "45.250s", "3d04h".
std::string FormatLength(long long millis);

}  // namespace mdbwatch

#endif  // MDB_WATCH_COVERAGE_H
