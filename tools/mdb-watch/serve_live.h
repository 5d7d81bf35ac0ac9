// mdb-watch --serve: the live view of the cache in a browser. It keeps a MediaDatabase of its
// own on the device's address, beside the watch's: the library shares one device database
// between the two, and this one's callback hands every changed track, whole, and every change
// of the device's state to the server, which the page follows.
//
// Threading: the callback runs on the library's worker thread, holding the cache lock; it
// only copies the track it is given and leaves it for the server thread.
#ifndef MDB_WATCH_SERVE_LIVE_H
#define MDB_WATCH_SERVE_LIVE_H

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>

#include <stdint.h>
#include <stdio.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "mdb-watch/serve_address.h"
#include "mdb-watch/serve_server.h"
#include "mdb-watch/watch_report.h"

namespace mdbwatch {

// What the library reports, passed on to the server.
class ServeCallback : public velto::mdb::ClientCallback {
public:
    ServeCallback(uint32_t hwVersion, LiveServer* server);

    ULONG GetHwVersion() override;
    void StatusUpdate(velto::mdb::Status status) override;
    bool ContentModified(velto::mdb::Track& track) override;

private:
    const uint32_t hwVersion_;
    LiveServer* const server_;
    const std::chrono::steady_clock::time_point start_;
    std::mutex mutex_;
    bool hasStatus_ = false;                                   // guarded by mutex_
    velto::mdb::Status status_ = velto::mdb::StatusSearching;  // guarded by mutex_
};

class LiveView {
public:
    // `header`: the device, the filter and the options of the watch.
    explicit LiveView(const WatchReport& header);
    // Detaches and destroys its database (the callback's last call is over then), then stops
    // the server.
    ~LiveView();
    LiveView(const LiveView&) = delete;
    LiveView& operator=(const LiveView&) = delete;

    // Serves the page on `address`. False with `error` set when nothing can listen there.
    bool Start(const ServeAddress& address, std::string* error);
    // Where the page is.
    std::string Url() const;
    // Follows the device at `address` (the library's address text), with the header's filter.
    void Watch(const std::string& address);

private:
    WatchReport header_;
    std::string host_;
    LiveServer server_;
    ServeCallback callback_;
    std::unique_ptr<velto::mdb::MediaDatabase> database_;
};

// The warning for an address that other hosts can reach; "" for a loopback one.
std::string ExposureWarning(const ServeAddress& address);

// Starts the live view on `at` and follows the device at `address` (the library's address
// text); says on `messages` where the page is, and warns when others can reach it. Null with
// `error` set when nothing can listen there.
std::unique_ptr<LiveView> StartLiveView(const ServeAddress& at, const WatchReport& header,
                                        const std::string& address, FILE* messages,
                                        std::string* error);

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_LIVE_H
