// The JSON form of mdb-watch's output: one document for a watch (--json), and one object per
// line for --follow --json ("event": "status", "content", "dropped", "snapshot", "end"), each
// with its schemaVersion.
// Times are texts in UTC ("2024-03-04T07:08:09.123Z"), addresses dotted.
#ifndef MDB_WATCH_JSON_OUTPUT_H
#define MDB_WATCH_JSON_OUTPUT_H

#include <velto/mdb/status.h>

#include <stddef.h>

#include <nlohmann/json.hpp>

#include "mdb-watch/track_change.h"
#include "mdb-watch/track_snapshot.h"
#include "mdb-watch/watch_report.h"

namespace mdbwatch {

typedef nlohmann::ordered_json Json;

// The version of the documented form (docs/mdb-watch-json.md, the schema beside it): it
// grows when a field changes its meaning or goes away, not when one is added.
constexpr int kJsonSchemaVersion = 1;

Json RecordingJson(const RecordingSnapshot& recording);
Json EventJson(const EventSnapshot& event);
// The track's fields and counts; with `records`, its recordings and events too.
Json TrackJson(const TrackSnapshot& track, bool records);

// The document of a watch: the device, the filter, the outcome and every cached track with
// its records.
Json ReportJson(const WatchReport& report);

// The lines of --follow --json.
Json StatusEventJson(double elapsed, velto::mdb::Status status);
Json ContentEventJson(double elapsed, const TrackChange& change);
Json DroppedEventJson(size_t count);
Json SnapshotEventJson(const WatchReport& report);
Json EndEventJson(const WatchReport& report);

// One line of text: the compact form without a line end. Never throws: every text mdb-watch
// puts in is valid UTF-8.
std::string JsonLine(const Json& json);

}  // namespace mdbwatch

#endif  // MDB_WATCH_JSON_OUTPUT_H
