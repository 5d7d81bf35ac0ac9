// The table of cached tracks that mdb-watch prints once the load is done.
#ifndef MDB_WATCH_TRACK_TABLE_H
#define MDB_WATCH_TRACK_TABLE_H

#include <string>
#include <vector>

#include "mdb-watch/time_range.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

// Names longer than this are cut in the table (the JSON output keeps them whole).
constexpr size_t kTableNameWidth = 32;

// One header line and one line per track, columns padded to their widest cell: track,
// name, encoding, source, line, status, recordings, first begin, last end, events.
// With a range, the first begin and the last end are cut to it (the tracks are expected to
// hold the records that overlap it).
// With `columns` above 0 (a terminal of that width, without --wide) the table is made
// narrower until its lines fit, as far as it can: names cut shorter, times without
// milliseconds and then seconds, short titles, then without the source and line and then
// the encoding columns.
std::string FormatTrackTable(const std::vector<TrackSnapshot>& tracks,
                             const TimeRange& range = TimeRange(), size_t columns = 0);

}  // namespace mdbwatch

#endif  // MDB_WATCH_TRACK_TABLE_H
