// A plain copy of what a Track holds, read through its public accessors only, so that the
// table, the JSON output and the timeline work on values of their own, away from the
// library's objects and their locks.
#ifndef MDB_WATCH_TRACK_SNAPSHOT_H
#define MDB_WATCH_TRACK_SNAPSHOT_H

#include <velto/mdb/date_time.h>
#include <velto/mdb/event.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include <stdint.h>

#include <string>
#include <vector>

namespace mdbwatch {

struct RecordingSnapshot {
    uint32_t id = 0;
    velto::mdb::DateTime begin;
    velto::mdb::DateTime end;
    unsigned int encoding = 0;
    uint32_t flags = 0;
    int32_t utcOffset = 0;
    bool modified = false;
};

struct EventSnapshot {
    uint32_t id = 0;
    unsigned int type = 0;  // EventType
    velto::mdb::DateTime begin;
    velto::mdb::DateTime end;
    bool modified = false;
};

struct Gap {
    long long begin = 0;  // milliseconds since 2000-01-01; [begin, end)
    long long end = 0;
};

// How the track's recordings cover a span: what the library's gap query answers.
struct TrackCoverage {
    long long recorded = 0;  // milliseconds of the span that some recording covers
    double share = 0;        // recorded / the span's length; 0 for a span of no length
    std::vector<Gap> gaps;   // in time order, each at least the minimum length
};

struct TrackSnapshot {
    uint32_t number = 0;
    std::string name;  // UTF-8
    unsigned int encoding = 0;
    uint32_t address = 0;  // network byte order
    unsigned int line = 0;
    velto::mdb::Status status = velto::mdb::StatusSearching;
    bool modified = false;
    std::vector<RecordingSnapshot> recordings;  // in the track's order
    std::vector<EventSnapshot> events;          // in the track's order
    // --gaps: the coverage of the gap span, read with the records (cache_reading.h).
    TrackCoverage coverage;
};

RecordingSnapshot SnapshotOf(velto::mdb::Recording& recording);
EventSnapshot SnapshotOf(velto::mdb::Event& event);

// Everything but the records.
TrackSnapshot HeaderOf(velto::mdb::Track& track);
// The header and every recording and event.
TrackSnapshot SnapshotOf(velto::mdb::Track& track);

// The earliest begin and the latest end over a track's recordings; false when it has none.
bool RecordingSpan(const TrackSnapshot& track, velto::mdb::DateTime* firstBegin,
                   velto::mdb::DateTime* lastEnd);

}  // namespace mdbwatch

#endif  // MDB_WATCH_TRACK_SNAPSHOT_H
