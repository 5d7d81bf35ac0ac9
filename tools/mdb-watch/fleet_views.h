// The timelines of single devices that the fleet page opens: a click on a device starts the
// live view of that device (the page of mdb-watch --serve with one address, with a
// MediaDatabase of its own beside the fleet's, which the library serves from the same device
// database) on a free port of the fleet page's host. At most kMaxOpen are kept; opening
// another stops the one opened longest ago.
//
// Threading: Open runs on the fleet server's thread only; the views are stopped when this
// object goes, after the server has stopped.
#ifndef MDB_WATCH_FLEET_VIEWS_H
#define MDB_WATCH_FLEET_VIEWS_H

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mdb-watch/fleet_report.h"
#include "mdb-watch/serve_address.h"
#include "mdb-watch/serve_live.h"
#include "mdb-watch/watch_report.h"

namespace mdbwatch {

struct FleetViewDevice {
    std::string libraryAddress;  // may hold a password
    bool hwGiven = false;
    uint32_t hwVersion = 0;
};

class FleetViews {
public:
    static constexpr size_t kMaxOpen = 8;

    // `common`: the filter, the update mode and the range of every view; `devices` by id.
    FleetViews(const ServeAddress& at, const WatchReport& common,
               std::vector<FleetViewDevice> devices);
    // Stops every view and wipes the addresses.
    ~FleetViews();
    FleetViews(const FleetViews&) = delete;
    FleetViews& operator=(const FleetViews&) = delete;

    // The address of the device's view, started when needed; "" when its kind is not known
    // or nothing can listen.
    std::string Open(const FleetRow& row);

private:
    ServeAddress at_;
    WatchReport common_;
    std::vector<FleetViewDevice> devices_;
    std::map<size_t, std::unique_ptr<LiveView>> open_;
    std::deque<size_t> order_;  // the open views, oldest first
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_FLEET_VIEWS_H
