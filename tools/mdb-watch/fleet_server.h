// The HTTP server of the fleet page (mdb-watch --serve with several devices): the page
// (/), the document of every device's row (/fleet.json), the stream of their changes
// (/events, server-sent events) and, for one device, its timeline (/device/ID/ leads to the
// live view of that device, the page of mdb-watch --serve with one device).
//
// A thousand devices stay smooth because nothing is sent per device per change: the rows
// that changed are gathered for a short while (`batchDelay`), each device's row is turned into
// its JSON text once, and a stream receives the rows it has not taken yet, the latest of each
// device only, many in one "devices" event. A new stream receives every row in one "fleet"
// event.
//
// Threading: one thread of its own serves every client; DeviceChanged may be called from any
// thread and only leaves the row for it. `openView` runs on the server thread. Its
// connections are run as the single device's server runs its own (serve_connections.h): the
// same bounds and request checks, and no client, slow or gone, can hold up a caller or another
// client: sockets are written without blocking and a stream that takes nothing for a while is
// disconnected.
#ifndef MDB_WATCH_FLEET_SERVER_H
#define MDB_WATCH_FLEET_SERVER_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mdb-watch/fleet_output.h"
#include "mdb-watch/fleet_report.h"
#include "mdb-watch/serve_address.h"
#include "mdb-watch/serve_server.h"

namespace mdbwatch {

struct FleetServeLimits {
    ServeLimits connections;
    // How long changed rows are gathered before they go out together.
    std::chrono::milliseconds batchDelay{200};
    // At most this many rows in one "devices" event.
    size_t rowsPerEvent = 250;
};

class FleetServer {
public:
    // `rows`: every device, in the order given (a row's index is its id); `query`: the range
    // the rows were summarised over, for the document.
    FleetServer(const std::string& page, const std::vector<FleetRow>& rows, const FleetQuery& query,
                const FleetServeLimits& limits = FleetServeLimits());
    // Stops serving: every connection is closed.
    ~FleetServer();
    FleetServer(const FleetServer&) = delete;
    FleetServer& operator=(const FleetServer&) = delete;

    // Where /device/ID/ leads: the address of the device's live view, started by the call
    // when needed, or "" when it cannot be shown (its kind is not known yet, nothing can
    // listen). Set before Start.
    std::function<std::string(const FleetRow& row)> openView;
    // When set, the range the rows are summarised over now (a rolling window), in place of
    // the query's. Set before Start; called on the server thread.
    std::function<TimeRange()> window;

    // Listens on the address and starts the server thread. False with `error` set when
    // nothing can listen there.
    bool Start(const ServeAddress& address, std::string* error);
    uint16_t Port() const;
    void Stop();

    // A device's new row, from any thread; it never waits for a client.
    void DeviceChanged(const FleetRow& row);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The fleet page: one self-contained HTML document, built into the program from
// web/fleet.html.
const std::string& FleetPage();

}  // namespace mdbwatch

#endif  // MDB_WATCH_FLEET_SERVER_H
