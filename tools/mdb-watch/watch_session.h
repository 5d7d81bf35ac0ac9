// One watch of one device through the public API: construct a MediaDatabase for the address,
// attach it with the filter, follow the load through the callback and the readers until the
// wanted tracks complete, the device fails, the time-out passes or Ctrl-C comes, then detach
// and destroy it.
//
// This is the part of mdb-watch a host developer reads first: it is the whole life of a
// MediaDatabase, from construction to destruction.
#ifndef MDB_WATCH_WATCH_SESSION_H
#define MDB_WATCH_WATCH_SESSION_H

#include <velto/mdb/media_database.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mdb-watch/load_state.h"
#include "mdb-watch/log_routing.h"
#include "mdb-watch/status_line.h"
#include "mdb-watch/watch_callback.h"
#include "mdb-watch/watch_output.h"
#include "mdb-watch/watch_report.h"

namespace mdbwatch {

struct SessionSettings {
    // The device, the filter and the options, as the report shows them.
    WatchReport report;
    bool follow = false;
    double timeoutSeconds = 0;  // 0: no limit
    // Tells whether Ctrl-C came.
    std::function<bool()> interrupted;
};

class WatchSession {
public:
    WatchSession(const SessionSettings& settings, WatchOutput* output);

    // Watches the device at `address` (the library's address text, which may hold the
    // password: it is wiped once the library has taken it) and returns how it ended. The
    // output has seen Begin and Finish by then.
    WatchReport Run(std::string* address);

private:
    struct Poll {
        LoadProgress progress;
        bool deviceListKnown = false;
        bool deviceDone = false;
        std::vector<DeviceTrackState> deviceTracks;
    };

    Poll PollDevice(velto::mdb::MediaDatabase& database, const CallbackTally& tally);
    // --follow: notes in `progress` that the device is not up while the library retries,
    // and tells the output once it answers.
    void WaitForDevice(velto::mdb::MediaDatabase& database, LoadProgress* progress);
    std::vector<TrackSnapshot> ReadCache(velto::mdb::MediaDatabase& database);
    void FillReport(const Poll& poll, std::vector<TrackSnapshot> cache, WatchReport* report);
    // The number of changed tracks among them.
    size_t DeliverEvents(WatchCallback& callback);
    // Why the device database failed, as the library says, with what to try; `code` is the
    // library's failure code (FailureNone when it recorded none).
    static std::string FailureReason(velto::mdb::MediaDatabase& database, velto::mdb::Status status,
                                     velto::mdb::FailureCode* code);
    double Elapsed() const;

    SessionSettings settings_;
    TrackFilter filter_;
    WatchOutput* output_;
    std::chrono::steady_clock::time_point start_;
    std::string waiting_;  // why the device is not up, while --follow waits for it
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_WATCH_SESSION_H
