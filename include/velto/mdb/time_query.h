// The results of MediaDatabase's time queries on one cached track.
//
// Times are DateTime values read as milliseconds (seconds * 1000 + milliseconds). A record lies
// from the earlier to the later of its begin and end. A range is [from, to): a record overlaps
// it when it begins before `to` and ends after `from`; a record of no length when its instant
// is in the range (from <= instant < to); a range of no length (to <= from) holds nothing.
// A record covers a moment when it begins at or before it and ends after it, or is of no
// length at it. DateTime(0xFFFFFFFF, 1000) is one past the last millisecond: the end of a range
// that reaches the end of time.
#ifndef VELTO_MDB_TIME_QUERY_H
#define VELTO_MDB_TIME_QUERY_H

#include <velto/mdb/date_time.h>
#include <velto/mdb/recording.h>

namespace velto {
namespace mdb {

// A stretch of time [begin, end).
struct TimeSpan {
    DateTime begin;
    DateTime end;
};

// What lies at a moment of a track. When a recording covers the moment only `covering` is set;
// otherwise `before` and `after` are, where the track has them.
struct RecordingsAt {
    bool covered = false;  // `covering`: of those that cover the moment, the one that begins
                           // last (equal begins: the last in the track's order)
    Recording covering;
    bool hasBefore = false;  // `before`: the recording that ends last before the moment
    Recording before;
    bool hasAfter = false;  // `after`: the first recording that begins after the moment
    Recording after;
};

// The recorded share of a range.
struct Coverage {
    long long recordedMillis = 0;  // how much of the range some recording covers
    double share = 0;              // recordedMillis / the range's length; 0 for no length
    unsigned int gapCount = 0;     // the gaps of at least the least length, copied or not
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_TIME_QUERY_H
