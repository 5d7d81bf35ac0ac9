// What a fleet watch found, one row per device: its state, why it is not ready, and what its
// cache holds in the asked range (tracks, recordings, the last recording's end, the share
// recorded and the gaps). The table, the CSV, the JSON and the fleet page are drawn from it.
#ifndef MDB_WATCH_FLEET_REPORT_H
#define MDB_WATCH_FLEET_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include <velto/mdb/failure_reason.h>

#include "mdb-watch/coverage.h"
#include "mdb-watch/device_kind.h"
#include "mdb-watch/exit_codes.h"
#include "mdb-watch/time_range.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

// A device's state, from what needs attention most to what needs none; the order is the
// table's.
enum class FleetState {
    kDown,         // not reached: nothing listens, the host does not resolve, no route, dropped
    kNoAccess,     // reached, and the login or the address was refused
    kError,        // reached, and it answered with an error
    kUnknownKind,  // reached, but it answered none of the kinds' first requests
    kTimeout,      // still loading when the time-out came
    kInterrupted,  // still loading when Ctrl-C came
    kLoading,      // still loading (while the fleet is followed)
    kComplete,     // the wanted tracks completed
};

// "down", "noAccess", "error", "unknownKind", "timeout", "interrupted", "loading", "complete".
const char* FleetStateName(FleetState state);
// Whether the device was reached: every state but kDown, and a device whose kind probe
// could not reach it.
bool IsReached(FleetState state);

struct FleetTrackGaps {
    uint32_t number = 0;
    std::string name;
    TrackCoverage coverage;
};

struct FleetRow {
    size_t index = 0;     // the device's place in the list given
    std::string address;  // without a password
    bool kindKnown = false;
    DeviceKind kind = DeviceKind::kPartition;
    FleetState state = FleetState::kLoading;
    std::string reason;  // why it is not complete, as the library or the probe says; "" else
    // The library's failure behind kDown, kNoAccess and kError (FailureNone when none was
    // recorded).
    velto::mdb::FailureCode failure = velto::mdb::FailureNone;

    int tracks = -1;        // cached tracks; -1 while the device's list is not known
    size_t recordings = 0;  // that overlap the range
    bool hasLastEnd = false;
    long long lastEnd = 0;  // the latest end of a recording, cut to the range (milliseconds)
    // The span looked at for gaps (the range, its open ends taken from the recordings); the
    // share is the recorded part averaged over the tracks.
    bool hasSpan = false;
    long long spanFrom = 0;
    long long spanTo = 0;
    double recordedShare = 0;
    size_t gaps = 0;                        // over every track
    std::vector<FleetTrackGaps> trackGaps;  // per track, when asked (--gaps)
};

// Fills the content fields of `row` from the device's cache as ReadShownCache reads it with
// gaps (cache_reading.h): restricted to `range`, each track with its coverage of the gap span;
// `perTrack` keeps each track's gaps.
void SummarizeCache(const std::vector<TrackSnapshot>& cache, const TimeRange& range, bool perTrack,
                    FleetRow* row);

// Sorts what needs attention first: by state in FleetState's order, then the smaller
// recorded share first (a device without a span before one with), then in the order given.
void SortForAttention(std::vector<FleetRow>* rows);

// How the whole fleet fared, as the device that needs attention most (the first in
// SortForAttention's order) says.
enum class FleetVerdict {
    kAllComplete,  // every device was reached and completed
    kUnreached,    // some device could not be reached
    kIncomplete,   // every device was reached, some did not complete
    kInterrupted,  // Ctrl-C came before some device completed, and all others completed
};
FleetVerdict VerdictOf(const std::vector<FleetRow>& rows);
// "complete", "unreached", "incomplete", "interrupted".
const char* FleetVerdictName(FleetVerdict verdict);

// The exit code of one device's watch: kExitComplete, the code of its failure
// (ExitCodeOfFailure; without a recorded failure, that of its state), kExitFailure for no kind
// found, kExitTimeout, kExitInterrupted.
ExitCode ExitCodeOfRow(const FleetRow& row);
// The exit code of a fleet watch: 0 when every device completed, otherwise that of the device
// that needs attention most, so that 3 (unreachable) says that some device was not reached.
ExitCode FleetExitCode(const std::vector<FleetRow>& rows);

}  // namespace mdbwatch

#endif  // MDB_WATCH_FLEET_REPORT_H
