// Where a watch reports to: the text for people or the JSON for scripts. The session calls
// these on the main thread only.
#ifndef MDB_WATCH_WATCH_OUTPUT_H
#define MDB_WATCH_WATCH_OUTPUT_H

#include <velto/mdb/status.h>

#include <stddef.h>

#include "mdb-watch/status_line.h"
#include "mdb-watch/track_change.h"
#include "mdb-watch/watch_report.h"

namespace mdbwatch {

class WatchOutput {
public:
    virtual ~WatchOutput() = default;

    // The watch begins; `report` holds the device and the filter.
    virtual void Begin(const WatchReport& report) = 0;
    // While the cache loads, often.
    virtual void Progress(const LoadProgress& progress) = 0;
    // --follow: a change of the device's state, a changed track, reports lost to a slow
    // output.
    virtual void Status(double elapsed, velto::mdb::Status status) = 0;
    virtual void Content(double elapsed, const TrackChange& change) = 0;
    virtual void Dropped(size_t count) = 0;
    // --follow: the device answered after mdb-watch waited for it (see LoadProgress::waiting).
    virtual void DeviceUp(double elapsed) { (void)elapsed; }
    // --follow: the wanted tracks completed; `report` holds the cache.
    virtual void Loaded(const WatchReport& report, const LoadProgress& progress) = 0;
    // --follow, after Loaded: records of the cache changed; `report` holds the cache now.
    virtual void CacheChanged(const WatchReport& report) { (void)report; }
    // The watch ended; `report` holds the outcome and the cache as it was then.
    virtual void Finish(const WatchReport& report, const LoadProgress& progress) = 0;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_WATCH_OUTPUT_H
