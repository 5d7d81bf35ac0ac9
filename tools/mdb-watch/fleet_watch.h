// A watch of many devices in one process: one MediaDatabase per address, all made at once so
// that the devices load in parallel (each device database has its own worker), followed from
// the main thread until every device completed or failed, the time-out passes or Ctrl-C comes.
//
// A device whose kind is not given is asked its kind first (FindDeviceKind), a few devices at
// a time on threads of the watch, while the others load. Failures are learnt through
// GetStatus and GetFailureReason only.
//
// Threading: Run and the hooks run on the calling thread; the library's callbacks only copy
// what they are given (WatchCallback).
#ifndef MDB_WATCH_FLEET_WATCH_H
#define MDB_WATCH_FLEET_WATCH_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "mdb-watch/fleet_report.h"
#include "mdb-watch/load_state.h"
#include "mdb-watch/time_range.h"

namespace mdbwatch {

struct FleetMemberSettings {
    std::string display;         // the address as shown, without a password
    std::string libraryAddress;  // the library's address text (it may hold a password)
    bool hwGiven = false;
    uint32_t hwVersion = 0;
};

struct FleetSettings {
    std::vector<FleetMemberSettings> devices;
    TrackFilter filter;
    bool updates = true;
    TimeRange range;
    long long minGapMillis = 1000;
    bool perTrackGaps = false;
    // Keep watching after every device completed or failed (the fleet page), until Ctrl-C or
    // the time-out; devices that are down are waited for through the library's back-off.
    bool follow = false;
    double timeoutSeconds = 0;  // 0: no limit
    std::function<bool()> interrupted;
    // Kind probes at once.
    size_t probeThreads = 64;
    // With follow: the range of each row is taken anew from this when set (the fleet page's
    // last 24 hours), rather than `range`.
    std::function<TimeRange()> rollingRange;
};

// How far the fleet has come, for the status line.
struct FleetProgress {
    size_t devices = 0;
    size_t complete = 0;
    size_t failed = 0;  // down, refused, in error or of no kind found
    double elapsed = 0;
};

class FleetWatch {
public:
    explicit FleetWatch(FleetSettings settings);
    ~FleetWatch();
    FleetWatch(const FleetWatch&) = delete;
    FleetWatch& operator=(const FleetWatch&) = delete;

    // Called on Run's thread: `progress` often while devices load, `changed` with a device's
    // row whenever its state or content changed.
    std::function<void(const FleetProgress&)> progress;
    std::function<void(const FleetRow&)> changed;

    // Watches every device and returns a row for each, in the order given. The address
    // texts are wiped once the library has taken them.
    std::vector<FleetRow> Run();
    // Seconds since Run began.
    double Elapsed() const;

private:
    struct Member;
    struct Probes;

    void StartWatch(Member& member);
    void Look(Member& member, bool follow);
    void ReadRow(Member& member);
    // Ends the device's watch with its row as it is now (its cache read again unless
    // `summarized` says the row holds it already).
    void Finish(Member& member, FleetState state, const std::string& reason,
                bool summarized = false);
    FleetProgress Progress() const;

    FleetSettings settings_;
    std::vector<Member*> members_;  // owned
    std::chrono::steady_clock::time_point start_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_FLEET_WATCH_H
