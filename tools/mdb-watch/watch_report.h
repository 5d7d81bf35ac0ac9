// What one run of mdb-watch found: the device, the filter, how the watch ended and the cached
// tracks. The table, the JSON document and the timeline are drawn from it.
#ifndef MDB_WATCH_WATCH_REPORT_H
#define MDB_WATCH_WATCH_REPORT_H

#include <velto/mdb/failure_reason.h>
#include <velto/mdb/status.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "mdb-watch/device_kind.h"
#include "mdb-watch/time_range.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

enum class Outcome {
    kComplete,     // the wanted tracks completed
    kError,        // the device database ended in StatusError
    kNoAccess,     // ... in StatusNoAccess
    kTimeout,      // --timeout passed first
    kInterrupted,  // Ctrl-C came first
};

// "complete", "error", "noAccess", "timeout", "interrupted". The exit code of each is in
// exit_codes.h.
const char* OutcomeName(Outcome outcome);

struct WatchReport {
    std::string address;  // without a password
    std::string demo;     // the built-in scenario served, "" for a device at an address
    uint32_t hwVersion = 0;
    DeviceKind kind = DeviceKind::kPartition;
    // False when the kind was to be found by asking the device and it could not be asked:
    // the outputs say "unknown" and show no hardware version word.
    bool kindKnown = true;
    bool allTracks = true;
    std::vector<int32_t> filter;
    bool updates = true;
    TimeRange range;    // --from/--to/--since: the outputs show the tracks restricted to it
    bool gaps = false;  // --gaps: the outputs show each track's coverage and gaps
    long long minGapMillis = 1000;

    Outcome outcome = Outcome::kComplete;
    std::string reason;  // why it did not complete; "" when it did
    // kError, kNoAccess: the library's failure code (FailureNone when it recorded none).
    velto::mdb::FailureCode failure = velto::mdb::FailureNone;
    bool hasStatus = false;
    velto::mdb::Status deviceStatus = velto::mdb::StatusSearching;
    int deviceTracks = -1;                // the device's track count; -1 until it is ready
    std::vector<uint32_t> missingTracks;  // filter numbers the device does not have
    double elapsed = 0;                   // seconds, from the start of the watch to its end
    // --follow: seconds until the wanted tracks had completed; -1 when they had not.
    double loadedAfter = -1;
    std::vector<TrackSnapshot> tracks;  // the cache, in its order
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_WATCH_REPORT_H
