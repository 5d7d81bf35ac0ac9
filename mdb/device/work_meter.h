// The work meter: what the device workers have done that costs the host time or memory, counted
// at the places the work happens (records copied to hosts, requests queued, pauses, device
// messages). Fuzz targets and benchmarks read it to compare the work an input caused with the
// input's size; the library itself never reads it.
//
// Every count is a relaxed atomic, always compiled in: one add per event, with a compare loop
// only where a new high-water mark is set. The counts add up over every worker of the process.
//
// A pause is a due time on the worker clock (mdb/device/worker_clock.h); a fuzz target that is
// not to spend the pauses puts a clock in place that passes each one at once.
//
// Threading: any thread.
#ifndef VELTO_MDB_DEVICE_WORK_METER_H
#define VELTO_MDB_DEVICE_WORK_METER_H

#include <stddef.h>
#include <stdint.h>

#include "platform/platform.h"

namespace velto {
namespace mdb {

class Track;

struct WorkCounts {
    uint64_t hostCopies = 0;       // tracks copied to a host's ContentModified
    uint64_t recordsCopied = 0;    // in those copies: one per track, recording and event
    uint64_t requestsQueued = 0;   // requests taken into a worker's queue
    uint64_t requestsHeldMax = 0;  // the longest a worker's request queue has been
    uint64_t pausedMs = 0;         // milliseconds a worker paused (on the worker clock)
    uint64_t messages = 0;         // device messages a worker took from its queue
    uint64_t messageBytes = 0;     // their payload bytes
    uint64_t messagesHeldMax = 0;  // the most messages waiting at once, the one taken included
};

// A copy of `track` handed to a host.
void MeterHostCopy(Track& track);
// A request queued; `held` requests wait in that queue now, the new one included.
void MeterRequestQueued(size_t held);
// A device message of `payloadBytes` taken from the queue, with `stillWaiting` behind it.
void MeterMessage(int payloadBytes, size_t stillWaiting);

// A pause of `milliseconds` that a worker has just begun.
void MeterPause(DWORD milliseconds);

WorkCounts ReadWorkCounts();
void ResetWorkCounts();

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_WORK_METER_H
