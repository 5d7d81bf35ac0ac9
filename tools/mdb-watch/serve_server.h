// The HTTP server of mdb-watch --serve: the live view's page, the document of the cache
// (/snapshot.json) and the stream of its changes (/events, server-sent events).
//
// Threading: one thread of its own serves every client. TrackChanged and StatusChanged may be
// called from any thread, the library's worker among them: they only take a short lock to
// leave the news for the server thread, which builds the JSON and writes it. No client, slow
// or gone, can hold up a caller or another client: the sockets are written without blocking,
// a stream holds at most the latest text of each track it has not taken yet (the texts are
// shared, not copied, and taken a few at a time as the client reads), every /snapshot.json
// response of one version of the cache shares one document (at most `maxSnapshots` exist),
// and a client that takes nothing for a while is disconnected.
//
// Only requests meant for this server are answered: a Host that names another server gets
// 421 and an Origin of another page 403 (serve_request_check.h), before anything of the cache
// is served.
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
    // A one-shot response (the page, the document, an error) is let go sooner: its write
    // must progress by a piece this often.
    std::chrono::milliseconds responseStallTimeout{10000};
    // /snapshot.json documents in memory at once, the newest included.
    size_t maxSnapshots = 2;
    // A connection that has not sent its whole request head by then is closed (408).
    std::chrono::milliseconds requestTimeout{10000};
    // An idle stream receives a comment this often, so that a vanished client is noticed;
    // the streams are checked for a stall as often.
    std::chrono::milliseconds keepAlive{15000};
};

// What the server holds for its clients, for the tests of its bounds.
struct ServeStats {
    size_t clients = 0;         // connections open
    size_t streams = 0;         // of which event streams
    size_t responses = 0;       // one-shot responses begun so far
    size_t snapshotsBuilt = 0;  // /snapshot.json documents built so far
    size_t snapshotsHeld = 0;   // of which in memory now
    // The bytes of the texts queued for all clients, each shared text counted once.
    size_t queuedBytes = 0;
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

    // From any thread but the server's: asks the server thread (default values when it does
    // not answer within seconds, or is not running).
    ServeStats Stats() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_SERVER_H
