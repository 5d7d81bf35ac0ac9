// The time range a watch looks at (--from, --to, --since): the recordings and events that
// overlap it, and the texts that give its ends.
//
// Times here are milliseconds since 2000-01-01T00:00:00Z, where the library counts from, held
// in 64 bits so that sums and differences cannot overflow.
#ifndef MDB_WATCH_TIME_RANGE_H
#define MDB_WATCH_TIME_RANGE_H

#include <velto/mdb/date_time.h>

#include <string>
#include <vector>

#include "mdb-watch/track_change.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

// The library's first and last times.
constexpr long long kFirstMillis = 0;
constexpr long long kLastMillis = 0xFFFFFFFFLL * 1000 + 999;
// Seconds from 1970-01-01 to 2000-01-01.
constexpr long long kUnixSecondsAt2000 = 946684800LL;

struct TimeRange {
    bool hasFrom = false;
    bool hasTo = false;
    long long from = kFirstMillis;  // the range is [from, to)
    long long to = kLastMillis;

    bool Active() const { return hasFrom || hasTo; }
};

long long MillisOf(velto::mdb::DateTime time);
velto::mdb::DateTime DateTimeOf(long long millis);  // clamped to the library's range

// Whether a record from `begin` to `end` (either order) overlaps the range: it begins before
// the range ends and ends after it begins; a record of no length lies in it when its instant
// does. The library's range queries read an overlap the same way (time_query.h).
bool Overlaps(const TimeRange& range, long long begin, long long end);

// How a time without a zone is read.
enum class ZoneOfPlainTimes { kUtc, kLocal };

// An ISO 8601 time: "2024-03-04", "2024-03-04T07:00", "2024-03-04T07:00:30.250", each
// optionally followed by "Z" or an offset ("+01:00", "-0530"); a space may stand for the "T".
// `endOfDay`: a date alone means the end of that day (the start of the next) rather than its
// start. False for anything else, for impossible dates (2023-02-29) and for times outside the
// library's range.
bool ParseTimeText(const std::string& text, ZoneOfPlainTimes zone, bool endOfDay,
                   long long* millis);

// A length of time as "90s", "45m", "2h", "7d", "2w" or combined ("1h30m"); false for anything
// else, for no length and for more than the library's range.
bool ParseDuration(const std::string& text, long long* millis);

// The time now, from the host's clock.
long long NowMillis();

// The change with only the added or changed records that overlap the range; removals stay.
// The records of a cached track are restricted by the library's range queries as the cache is
// read (cache_reading.h); a change's lists are not a cached track, so they are sifted here,
// with the library's reading of an overlap (Overlaps).
TrackChange RestrictChange(const TrackChange& change, const TimeRange& range);
// Whether a change lists any record.
bool ListsAnyRecord(const TrackChange& change);

// The earliest begin and the latest end of the track's recordings, cut to the range; false
// when it has none. The library has no reader of a track's span; the tracks this is asked of
// hold their recordings already.
bool RecordingSpanIn(const TrackSnapshot& track, const TimeRange& range,
                     velto::mdb::DateTime* firstBegin, velto::mdb::DateTime* lastEnd);

}  // namespace mdbwatch

#endif  // MDB_WATCH_TIME_RANGE_H
