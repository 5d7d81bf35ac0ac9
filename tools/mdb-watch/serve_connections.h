// The connections of an HTTP server of mdb-watch, whatever it serves: accepting within a bound
// on clients, reading each request head within its size and time bounds, refusing the requests
// not meant for the server (serve_request_check.h), writing one-shot responses and event
// streams without blocking, the keep-alive of the streams, letting go of a client whose writes
// stall, and draining before closing. The live view and the fleet page each keep only their
// paths and payloads: `Handler` answers every admitted GET with Respond or BeginStream, and a
// stream's `StreamSource` gives its next texts whenever it has taken what came before.
//
// Threading: one thread of its own runs every connection. Everything below but Start, Stop,
// Running, Port and Io is for that thread alone (the handler and the sources run there too).
#ifndef MDB_WATCH_SERVE_CONNECTIONS_H
#define MDB_WATCH_SERVE_CONNECTIONS_H

#include <asio.hpp>

#include <stddef.h>
#include <stdint.h>

#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mdb-watch/serve_address.h"
#include "mdb-watch/serve_http.h"
#include "mdb-watch/serve_server.h"
#include "mdb-watch/serve_state.h"

namespace mdbwatch {

// What a stream sends after its first texts, asked each time it has taken all it was given.
class StreamSource {
public:
    virtual ~StreamSource() {}
    // Appends the next texts, the latest form of each piece of news; nothing when nothing is
    // new (an idle stream then gets a keep-alive comment when one is due).
    virtual void Next(std::deque<SharedText>* queue) = 0;
};

struct ServeClient;
typedef std::shared_ptr<ServeClient> ServeClientPtr;

class ServeConnections {
public:
    // Answers a GET that is meant for this server.
    typedef std::function<void(const ServeClientPtr& client, const RequestHead& head)> Handler;

    ServeConnections(const ServeLimits& limits, Handler handler);
    // Stops serving.
    ~ServeConnections();
    ServeConnections(const ServeConnections&) = delete;
    ServeConnections& operator=(const ServeConnections&) = delete;

    // Where the owner posts its work and runs its timers: the server thread's.
    asio::io_context& Io() { return io_; }

    // Listens on the address and starts the server thread. False with `error` set when
    // nothing can listen there.
    bool Start(const ServeAddress& address, std::string* error);
    // The port listened on (the system's choice for port 0); 0 before Start.
    uint16_t Port() const { return port_; }
    // Closes every connection and ends the server thread; `alsoClose` runs on it first, for
    // the owner's own timers.
    void Stop(const std::function<void()>& alsoClose = std::function<void()>());
    // From the thread that starts and stops: the server thread runs.
    bool Running() const { return thread_.joinable(); }
    // On the server thread: not stopping.
    bool Serving() const { return !stopping_; }

    // The answer to a request: `text` is the whole response; the connection closes after it.
    void Respond(const ServeClientPtr& client, SharedText text);
    void RespondText(const ServeClientPtr& client, int code, const char* text);
    // The client's request is answered by a stream: `first` goes out at once, then what
    // `source` gives as the client takes it.
    void BeginStream(const ServeClientPtr& client, std::vector<SharedText> first,
                     std::unique_ptr<StreamSource> source);
    // News for every open stream: `tell` gives it to the stream's source, then the stream
    // writes what it has not taken yet.
    void TellStreams(const std::function<void(StreamSource& source)>& tell);

    // The connections, the streams, the responses begun and the bytes queued (each shared text
    // once); the owner's own fields are left as they are.
    void Gather(ServeStats* stats) const;

private:
    void Accept();
    void Read(const ServeClientPtr& client);
    void Judge(const ServeClientPtr& client);
    void Write(const ServeClientPtr& client);
    void WritePiece(const ServeClientPtr& client);
    void Finish(const ServeClientPtr& client);
    void Drop(const ServeClientPtr& client);
    void KeepAlive();
    void Close();

    const ServeLimits limits_;
    const Handler handler_;
    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer keepAliveTimer_;
    asio::steady_timer acceptTimer_;
    std::thread thread_;
    uint16_t port_ = 0;
    ServeAddress listening_;  // the address and the port listened on

    // Server thread only.
    std::set<ServeClientPtr> clients_;
    size_t responses_ = 0;
    bool stopping_ = false;
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_SERVE_CONNECTIONS_H
