// The HTTP server of mdb-watch --serve: the live view's page, the document of the cache
// (/snapshot.json) and the stream of its changes (/events, server-sent events).
//
// Threading: one thread of its own serves every client. TrackChanged and StatusChanged may be
// called from any thread, the library's worker among them: they only take a short lock to
// leave the news for the server thread, which builds the JSON and writes it. No client, slow
// or gone, can hold up a caller or another client: the sockets are written without blocking,
// a stream holds at most the latest text of each track it has not taken yet (the texts are
// shared, not copied), and a stream that takes nothing for a while is disconnected.
#ifndef MDB_WATCH_SERVE_SERVER_H
#define MDB_WATCH_SERVE_SERVER_H

#include <velto/mdb/status.h>

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <memory>
#include <string>

#include "mdb-watch/serve_address.h"
#include "mdb-watch/track_snapshot.h"
#include "mdb-watch/watch_report.h"

namespace mdbwatch {

struct ServeLimits {
    size_t maxClients = 16;          // connections at once; more are answered 503
    size_t maxHeadBytes = 8 * 1024;  // a request head, its empty line included
    // A stream whose write has not progressed for this long is disconnected.
    std::chrono::milliseconds stallTimeout{60000};
    // A connection that has not sent its whole request head by then is closed (408).
    std::chrono::milliseconds requestTimeout{10000};
    // An idle stream receives a comment this often, so that a vanished client is noticed;
    // the streams are checked for a stall as often.
    std::chrono::milliseconds keepAlive{15000};
};

class LiveServer {
public:
    // `header`: the device, the filter and the options, for the document and the page.
    LiveServer(const std::string& page, const WatchReport& header,
               const ServeLimits& limits = ServeLimits());
    // Stops serving: every connection is closed.
    ~LiveServer();
    LiveServer(const LiveServer&) = delete;
    LiveServer& operator=(const LiveServer&) = delete;

    // Listens on the address and starts the server thread. False with `error` set when
    // nothing can listen there.
    bool Start(const ServeAddress& address, std::string* error);
    // The port listened on (the system's choice for port 0); 0 before Start.
    uint16_t Port() const;
    void Stop();

    // News of the cache, from any thread; they never wait for a client. Changes of one track
    // that a stream has not taken yet are merged: only the latest is sent.
    void TrackChanged(TrackSnapshot track);
    void StatusChanged(double elapsed, velto::mdb::Status status);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_SERVER_H
