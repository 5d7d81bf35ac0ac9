// The span that --gaps looks in, and how its lengths read. The gaps and the recorded share of
// each track in that span are the library's (MediaDatabase::GetGaps, read in
// cache_reading.cpp); what stays here is what the library does not answer: the span over all
// tracks when the range leaves an end open.
#ifndef MDB_WATCH_COVERAGE_H
#define MDB_WATCH_COVERAGE_H

#include <vector>

#include "mdb-watch/time_range.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

// The span the gaps are sought in: the range's ends where given, otherwise the earliest
// begin and the latest end over every track's recordings. False when there is none (no
// recordings and no complete range) or it has no length.
bool CoverageSpan(const std::vector<TrackSnapshot>& tracks, const TimeRange& range, long long* from,
                  long long* to);

// "6h00m", "12m30s", "45.250s", "3d04h".
std::string FormatLength(long long millis);

}  // namespace mdbwatch

#endif  // MDB_WATCH_COVERAGE_H
