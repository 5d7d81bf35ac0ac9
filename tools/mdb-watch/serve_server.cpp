// The server is written on Asio, which the platform layer already uses for the device link:
// it gives one portable way, the same on Linux and under Windows, to wait on many sockets at
// once with non-blocking writes from one thread, so that a slow client only ever delays its
// own stream and nothing here needs a thread per client.
#include "mdb-watch/serve_server.h"

#include <asio.hpp>

#include <algorithm>
#include <deque>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "mdb-watch/serve_http.h"
#include "mdb-watch/serve_request_check.h"
#include "mdb-watch/serve_snapshot.h"
#include "mdb-watch/serve_state.h"

namespace mdbwatch {

namespace {

using asio::ip::tcp;

// After the last response of a connection the server reads what the client still sends, at
// most this much and this long, so that closing does not reset the connection under the
// client before it read the response.
constexpr size_t kMaxDrainBytes = 64 * 1024;
constexpr std::chrono::milliseconds kDrainTime(2000);
// A one-shot response is written in pieces of this size; each must go within the response
// stall time-out.
constexpr size_t kResponsePiece = 256 * 1024;
// A stream takes this many texts at a time; the rest waits as track numbers.
constexpr size_t kStreamQueue = 4;
const char kPlainText[] = "text/plain; charset=utf-8";

struct Client {
    explicit Client(asio::io_context& io) : socket(io), timer(io) {}

    tcp::socket socket;
    asio::steady_timer timer;
    std::string received;
    char buffer[2048];
    bool stream = false;   // serves /events
    bool closing = false;  // closes once its queue is written
    bool writing = false;
    bool reading = false;
    bool gone = false;
    size_t drained = 0;
    std::deque<SharedText> queue;  // the texts to write, in order
    size_t written = 0;            // of the first text of a one-shot response
    // A stream's news not queued yet: the tracks changed and the state, each written in its
    // latest form when the client has taken what came before.
    std::set<uint32_t> changedTracks;
    bool statusChanged = false;
    bool aliveDue = false;
    std::chrono::steady_clock::time_point writeStarted;
};

typedef std::shared_ptr<Client> ClientPtr;

}  // namespace

struct LiveServer::Impl {
    Impl(const std::string& pageText, const WatchReport& header, const ServeLimits& serveLimits)
        : limits(serveLimits),
          acceptor(io),
          keepAliveTimer(io),
          acceptTimer(io),
          state(header),
          snapshots(serveLimits.maxSnapshots),
          page(std::make_shared<const std::string>(
              HttpResponse(200, "text/html; charset=utf-8", pageText))),
          start(std::chrono::steady_clock::now()) {}

    void Accept();
    void Read(const ClientPtr& client);
    void Judge(const ClientPtr& client);
    void Respond(const ClientPtr& client, SharedText text);
    void RespondText(const ClientPtr& client, int code, const char* text);
    // True when the request is meant for this server; otherwise answers it.
    bool Admit(const ClientPtr& client, const RequestHead& head);
    SharedText Snapshot();
    void WritePiece(const ClientPtr& client);
    ServeStats Gather() const;
    void Write(const ClientPtr& client);
    void Finish(const ClientPtr& client);
    void Drop(const ClientPtr& client);
    void KeepAlive();
    void Drain();
    void PublishTrack(uint32_t number);
    void PublishStatus();
    void Close();
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    const ServeLimits limits;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer keepAliveTimer;
    asio::steady_timer acceptTimer;
    std::thread thread;
    uint16_t port = 0;
    ServeAddress listening;  // the address and the port listened on

    // Server thread only.
    LiveState state;
    SnapshotResponses snapshots;
    size_t responses = 0;
    SharedText page;
    std::set<ClientPtr> clients;
    bool stopping = false;
    const std::chrono::steady_clock::time_point start;

    // The news not taken yet, from any thread.
    std::mutex pendingMutex;
    std::map<uint32_t, TrackSnapshot> pendingTracks;          // guarded by pendingMutex
    bool pendingStatus = false;                               // guarded by pendingMutex
    double statusElapsed = 0;                                 // guarded by pendingMutex
    velto::mdb::Status status = velto::mdb::StatusSearching;  // guarded by pendingMutex
    bool drainPosted = false;                                 // guarded by pendingMutex
};

void LiveServer::Impl::Accept() {
    ClientPtr client = std::make_shared<Client>(io);
    acceptor.async_accept(client->socket, [this, client](const asio::error_code& error) {
        if (stopping) return;
        if (error) {
            // Out of descriptors or the like: try again a little later rather than spin.
            acceptTimer.expires_after(std::chrono::milliseconds(100));
            acceptTimer.async_wait([this](const asio::error_code& timerError) {
                if (!timerError && !stopping) Accept();
            });
            return;
        }
        {
            asio::error_code ignored;
            if (clients.size() >= limits.maxClients) {
                // Refused without waiting for its request: one small write that the socket's
                // buffer takes whole, or nothing.
                static const std::string kBusy =
                    HttpResponse(503, "text/plain; charset=utf-8", "too many clients\n");
                client->socket.non_blocking(true, ignored);
                client->socket.write_some(asio::buffer(kBusy), ignored);
                client->socket.shutdown(tcp::socket::shutdown_both, ignored);
                client->socket.close(ignored);
            } else {
                client->socket.set_option(tcp::no_delay(true), ignored);
                clients.insert(client);
                client->timer.expires_after(limits.requestTimeout);
                client->timer.async_wait([this, client](const asio::error_code& timerError) {
                    if (timerError || client->gone || client->stream || client->closing) return;
                    Respond(client, std::make_shared<const std::string>(HttpResponse(
                                        408, "text/plain; charset=utf-8", "request timeout\n")));
                });
                Read(client);
            }
        }
        Accept();
    });
}

void LiveServer::Impl::Read(const ClientPtr& client) {
    if (client->reading || client->gone) return;
    client->reading = true;
    client->socket.async_read_some(asio::buffer(client->buffer),
                                   [this, client](const asio::error_code& error, size_t length) {
                                       client->reading = false;
                                       if (client->gone) return;
                                       if (error) {
                                           // The peer closed or failed: a stream that is only
                                           // written ends here too.
                                           Drop(client);
                                           return;
                                       }
                                       if (client->closing) {
                                           client->drained += length;
                                           if (client->drained > kMaxDrainBytes) {
                                               Drop(client);
                                           } else {
                                               Read(client);
                                           }
                                           return;
                                       }
                                       if (client->stream) {
                                           // Nothing more is expected of a stream's client; what it
                                           // sends is ignored.
                                           Read(client);
                                           return;
                                       }
                                       client->received.append(client->buffer, length);
                                       Judge(client);
                                   });
}

void LiveServer::Impl::Judge(const ClientPtr& client) {
    RequestHead head;
    HeadVerdict verdict = ReadRequestHead(client->received, limits.maxHeadBytes, &head);
    switch (verdict) {
        case HeadVerdict::kIncomplete:
            Read(client);
            return;
        case HeadVerdict::kTooLarge:
            RespondText(client, 431, "request head too large\n");
            return;
        case HeadVerdict::kBadRequest:
            RespondText(client, 400, "bad request\n");
            return;
        case HeadVerdict::kBodyRefused:
            RespondText(client, 413, "requests take no body\n");
            return;
        case HeadVerdict::kNotAllowed:
            RespondText(client, 405, "only GET is served\n");
            return;
        case HeadVerdict::kGet:
            break;
    }
    client->received.clear();
    client->received.shrink_to_fit();
    if (!Admit(client, head)) return;
    const std::string& path = head.path;
    if (path == "/" || path == "/index.html") {
        Respond(client, page);
    } else if (path == "/snapshot.json") {
        SharedText snapshot = Snapshot();
        if (snapshot) {
            Respond(client, snapshot);
        } else {
            RespondText(client, 503, "the document cannot be made now\n");
        }
    } else if (path == "/events") {
        client->stream = true;
        client->timer.cancel();
        client->queue.push_back(std::make_shared<const std::string>(EventStreamHead()));
        client->queue.push_back(state.DeviceEvent());
        // The state and the tracks follow as the client takes them, each in its latest form.
        client->statusChanged = state.StatusEvent() != nullptr;
        std::vector<uint32_t> numbers = state.TrackNumbers();
        client->changedTracks.insert(numbers.begin(), numbers.end());
        Write(client);
        Read(client);
    } else {
        RespondText(client, 404, "not found\n");
    }
}

bool LiveServer::Impl::Admit(const ClientPtr& client, const RequestHead& head) {
    Refusal refusal = RefusalOf(head, listening);
    if (refusal.code == 0) return true;
    RespondText(client, refusal.code, refusal.text);
    return false;
}

SharedText LiveServer::Impl::Snapshot() {
    try {
        return snapshots.Get(state.Version(), [this] {
            // The head goes in front of the document in the room kept for it, without a copy.
            std::string head = HttpResponseHead(200, "application/json; charset=utf-8", 0);
            std::string document = state.Document(Elapsed(), head.size() + 16);
            document.insert(
                0, HttpResponseHead(200, "application/json; charset=utf-8", document.size()));
            return document;
        });
    } catch (const std::exception&) {
        // Without memory for the document: this request is refused, the server goes on.
        return SharedText();
    }
}

void LiveServer::Impl::Respond(const ClientPtr& client, SharedText text) {
    client->closing = true;
    client->timer.cancel();
    client->queue.push_back(std::move(text));
    ++responses;
    Write(client);
}

void LiveServer::Impl::RespondText(const ClientPtr& client, int code, const char* text) {
    Respond(client, std::make_shared<const std::string>(HttpResponse(code, kPlainText, text)));
}

void LiveServer::Impl::Write(const ClientPtr& client) {
    if (client->writing || client->gone) return;
    if (client->queue.empty() && client->stream) {
        // What changed since the last write, in its latest form.
        if (client->statusChanged && state.StatusEvent()) {
            client->queue.push_back(state.StatusEvent());
        }
        client->statusChanged = false;
        while (!client->changedTracks.empty() && client->queue.size() < kStreamQueue) {
            SharedText event = state.TrackEvent(*client->changedTracks.begin());
            client->changedTracks.erase(client->changedTracks.begin());
            if (event) client->queue.push_back(event);
        }
        if (client->queue.empty() && client->aliveDue) {
            static const SharedText kComment = std::make_shared<const std::string>(": alive\n\n");
            client->queue.push_back(kComment);
        }
        client->aliveDue = false;
    }
    if (client->queue.empty()) {
        if (client->closing) Finish(client);
        return;
    }
    client->writing = true;
    client->writeStarted = std::chrono::steady_clock::now();
    if (!client->stream) {
        WritePiece(client);
        return;
    }
    SharedText text = client->queue.front();
    asio::async_write(client->socket, asio::buffer(*text),
                      [this, client, text](const asio::error_code& error, size_t) {
                          client->writing = false;
                          if (client->gone) return;
                          if (error) {
                              Drop(client);
                              return;
                          }
                          client->queue.pop_front();
                          Write(client);
                      });
}

void LiveServer::Impl::WritePiece(const ClientPtr& client) {
    SharedText text = client->queue.front();
    const size_t length = std::min(kResponsePiece, text->size() - client->written);
    // A piece that does not go within the time-out: the client does not read.
    client->timer.expires_after(limits.responseStallTimeout);
    client->timer.async_wait([this, client](const asio::error_code& error) {
        if (!error && client->writing) Drop(client);
    });
    asio::async_write(client->socket, asio::buffer(text->data() + client->written, length),
                      [this, client, text](const asio::error_code& error, size_t length) {
                          client->writing = false;
                          if (client->gone) return;
                          if (error) {
                              Drop(client);
                              return;
                          }
                          client->written += length;
                          if (client->written >= text->size()) {
                              client->written = 0;
                              client->queue.pop_front();
                          }
                          Write(client);
                      });
}

void LiveServer::Impl::Finish(const ClientPtr& client) {
    // The response is out: no more to send, and a short while for the client to close first.
    asio::error_code ignored;
    client->socket.shutdown(tcp::socket::shutdown_send, ignored);
    client->timer.expires_after(kDrainTime);
    client->timer.async_wait([this, client](const asio::error_code& error) {
        if (!error) Drop(client);
    });
    Read(client);
}

void LiveServer::Impl::Drop(const ClientPtr& client) {
    if (client->gone) return;
    client->gone = true;
    asio::error_code ignored;
    client->timer.cancel();
    client->socket.shutdown(tcp::socket::shutdown_both, ignored);
    client->socket.close(ignored);
    client->queue.clear();
    clients.erase(client);
}

void LiveServer::Impl::KeepAlive() {
    keepAliveTimer.expires_after(limits.keepAlive);
    keepAliveTimer.async_wait([this](const asio::error_code& error) {
        if (error || stopping) return;
        auto now = std::chrono::steady_clock::now();
        std::vector<ClientPtr> all(clients.begin(), clients.end());
        for (const ClientPtr& client : all) {
            if (client->writing && now - client->writeStarted >= limits.stallTimeout) {
                // It has not taken a text for that long: gone, or not reading. This holds for
                // a response too: a client that asks for the document and never reads it
                // gives its place back.
                Drop(client);
                continue;
            }
            if (!client->stream || client->closing) continue;
            client->aliveDue = true;
            Write(client);
        }
        KeepAlive();
    });
}

void LiveServer::Impl::PublishTrack(uint32_t number) {
    std::vector<ClientPtr> streams;
    for (const ClientPtr& client : clients) {
        if (client->stream && !client->closing) streams.push_back(client);
    }
    for (const ClientPtr& client : streams) {
        client->changedTracks.insert(number);
        Write(client);
    }
}

void LiveServer::Impl::PublishStatus() {
    std::vector<ClientPtr> streams;
    for (const ClientPtr& client : clients) {
        if (client->stream && !client->closing) streams.push_back(client);
    }
    for (const ClientPtr& client : streams) {
        client->statusChanged = true;
        Write(client);
    }
}

void LiveServer::Impl::Drain() {
    // A few tracks at a time, then the writes run: a burst of changes is spread over the
    // streams as they take it, rather than filling every queue at once.
    constexpr size_t kTracksPerTurn = 2;
    std::vector<TrackSnapshot> tracks;
    bool hasStatus = false;
    double elapsed = 0;
    velto::mdb::Status newStatus = velto::mdb::StatusSearching;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        while (!pendingTracks.empty() && tracks.size() < kTracksPerTurn) {
            tracks.push_back(std::move(pendingTracks.begin()->second));
            pendingTracks.erase(pendingTracks.begin());
        }
        hasStatus = pendingStatus;
        pendingStatus = false;
        elapsed = statusElapsed;
        newStatus = status;
        if (pendingTracks.empty()) {
            drainPosted = false;
        } else {
            asio::post(io, [this] { Drain(); });
        }
    }
    if (stopping) return;
    for (const TrackSnapshot& track : tracks) {
        state.SetTrack(track);
        PublishTrack(track.number);
    }
    if (hasStatus) {
        state.SetStatus(elapsed, newStatus);
        PublishStatus();
    }
}

void LiveServer::Impl::Close() {
    stopping = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    keepAliveTimer.cancel();
    acceptTimer.cancel();
    std::vector<ClientPtr> all(clients.begin(), clients.end());
    for (const ClientPtr& client : all) Drop(client);
}

ServeStats LiveServer::Impl::Gather() const {
    ServeStats stats;
    stats.clients = clients.size();
    stats.responses = responses;
    stats.snapshotsBuilt = snapshots.Built();
    std::set<const std::string*> queued;
    for (const ClientPtr& client : clients) {
        if (client->stream) ++stats.streams;
        for (const SharedText& text : client->queue) {
            if (queued.insert(text.get()).second) stats.queuedBytes += text->size();
        }
    }
    return stats;
}

LiveServer::LiveServer(const std::string& page, const WatchReport& header,
                       const ServeLimits& limits)
    : impl_(new Impl(page, header, limits)) {}

LiveServer::~LiveServer() { Stop(); }

bool LiveServer::Start(const ServeAddress& address, std::string* error) {
    asio::error_code code;
    asio::ip::address ip = asio::ip::make_address(address.host, code);
    if (code) {
        *error = "cannot serve on " + address.host + ": not an IP address";
        return false;
    }
    tcp::endpoint endpoint(ip, address.port);
    impl_->acceptor.open(endpoint.protocol(), code);
    if (!code) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), code);
    if (!code) impl_->acceptor.bind(endpoint, code);
    if (!code) impl_->acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        asio::error_code ignored;
        impl_->acceptor.close(ignored);
        *error = "cannot serve on " + ServeUrl(address.host, address.port) + ": " + code.message();
        return false;
    }
    impl_->port = impl_->acceptor.local_endpoint(code).port();
    impl_->listening = address;
    impl_->listening.port = impl_->port;
    impl_->Accept();
    impl_->KeepAlive();
    Impl* impl = impl_.get();
    impl_->thread = std::thread([impl] { impl->io.run(); });
    return true;
}

uint16_t LiveServer::Port() const { return impl_->port; }

void LiveServer::Stop() {
    if (!impl_->thread.joinable()) return;
    Impl* impl = impl_.get();
    asio::post(impl_->io, [impl] { impl->Close(); });
    impl_->thread.join();
}

void LiveServer::TrackChanged(TrackSnapshot track) {
    std::lock_guard<std::mutex> lock(impl_->pendingMutex);
    uint32_t number = track.number;
    impl_->pendingTracks[number] = std::move(track);
    if (!impl_->drainPosted) {
        Impl* impl = impl_.get();
        asio::post(impl_->io, [impl] { impl->Drain(); });
        impl_->drainPosted = true;
    }
}

void LiveServer::StatusChanged(double elapsed, velto::mdb::Status status) {
    std::lock_guard<std::mutex> lock(impl_->pendingMutex);
    impl_->pendingStatus = true;
    impl_->statusElapsed = elapsed;
    impl_->status = status;
    if (!impl_->drainPosted) {
        Impl* impl = impl_.get();
        asio::post(impl_->io, [impl] { impl->Drain(); });
        impl_->drainPosted = true;
    }
}

ServeStats LiveServer::Stats() const {
    if (!impl_->thread.joinable()) return ServeStats();
    auto asked = std::make_shared<std::promise<ServeStats>>();
    std::future<ServeStats> answer = asked->get_future();
    Impl* impl = impl_.get();
    asio::post(impl_->io, [impl, asked] {
        ServeStats stats = impl->Gather();
        stats.snapshotsHeld = impl->snapshots.Held();
        asked->set_value(stats);
    });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return ServeStats();
    return answer.get();
}

}  // namespace mdbwatch
