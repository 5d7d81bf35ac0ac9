// Written on Asio, which the platform layer already uses for the device link: it gives one
// portable way, the same on Linux and under Windows, to wait on many sockets at once with
// non-blocking writes from one thread, so that a slow client only ever delays its own stream
// and nothing here needs a thread per client.
#include "mdb-watch/serve_connections.h"

#include <algorithm>
#include <utility>

#include "mdb-watch/serve_request_check.h"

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
const char kPlainText[] = "text/plain; charset=utf-8";

}  // namespace

struct ServeClient {
    explicit ServeClient(asio::io_context& io) : socket(io), timer(io) {}

    tcp::socket socket;
    asio::steady_timer timer;
    std::string received;
    char buffer[2048];
    bool stream = false;   // answered by a stream
    bool closing = false;  // closes once its queue is written
    bool writing = false;
    bool reading = false;
    bool gone = false;
    size_t drained = 0;
    std::deque<SharedText> queue;          // the texts to write, in order
    size_t written = 0;                    // of the first text of a one-shot response
    std::unique_ptr<StreamSource> source;  // a stream's news not queued yet
    bool aliveDue = false;
    std::chrono::steady_clock::time_point writeStarted;
};

ServeConnections::ServeConnections(const ServeLimits& limits, Handler handler)
    : limits_(limits),
      handler_(std::move(handler)),
      acceptor_(io_),
      keepAliveTimer_(io_),
      acceptTimer_(io_) {}

ServeConnections::~ServeConnections() { Stop(); }

bool ServeConnections::Start(const ServeAddress& address, std::string* error) {
    asio::error_code code;
    asio::ip::address ip = asio::ip::make_address(address.host, code);
    if (code) {
        *error = "cannot serve on " + address.host + ": not an IP address";
        return false;
    }
    tcp::endpoint endpoint(ip, address.port);
    acceptor_.open(endpoint.protocol(), code);
    if (!code) acceptor_.set_option(tcp::acceptor::reuse_address(true), code);
    if (!code) acceptor_.bind(endpoint, code);
    if (!code) acceptor_.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        asio::error_code ignored;
        acceptor_.close(ignored);
        *error = "cannot serve on " + ServeUrl(address.host, address.port) + ": " + code.message();
        return false;
    }
    port_ = acceptor_.local_endpoint(code).port();
    listening_ = address;
    listening_.port = port_;
    Accept();
    KeepAlive();
    thread_ = std::thread([this] { io_.run(); });
    return true;
}

void ServeConnections::Stop(const std::function<void()>& alsoClose) {
    if (!thread_.joinable()) return;
    asio::post(io_, [this, alsoClose] {
        if (alsoClose) alsoClose();
        Close();
    });
    thread_.join();
}

void ServeConnections::Accept() {
    ServeClientPtr client = std::make_shared<ServeClient>(io_);
    acceptor_.async_accept(client->socket, [this, client](const asio::error_code& error) {
        if (stopping_) return;
        if (error) {
            // Out of descriptors or the like: try again a little later rather than spin.
            acceptTimer_.expires_after(std::chrono::milliseconds(100));
            acceptTimer_.async_wait([this](const asio::error_code& timerError) {
                if (!timerError && !stopping_) Accept();
            });
            return;
        }
        asio::error_code ignored;
        if (clients_.size() >= limits_.maxClients) {
            // Refused without waiting for its request: one small write that the socket's
            // buffer takes whole, or nothing.
            static const std::string kBusy = HttpResponse(503, kPlainText, "too many clients\n");
            client->socket.non_blocking(true, ignored);
            client->socket.write_some(asio::buffer(kBusy), ignored);
            client->socket.shutdown(tcp::socket::shutdown_both, ignored);
            client->socket.close(ignored);
        } else {
            client->socket.set_option(tcp::no_delay(true), ignored);
            clients_.insert(client);
            client->timer.expires_after(limits_.requestTimeout);
            client->timer.async_wait([this, client](const asio::error_code& timerError) {
                if (timerError || client->gone || client->stream || client->closing) return;
                RespondText(client, 408, "request timeout\n");
            });
            Read(client);
        }
        Accept();
    });
}

void ServeConnections::Read(const ServeClientPtr& client) {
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

void ServeConnections::Judge(const ServeClientPtr& client) {
    RequestHead head;
    switch (ReadRequestHead(client->received, limits_.maxHeadBytes, &head)) {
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
    // Only requests meant for this server are answered, before anything of its own is served.
    const Refusal refusal = RefusalOf(head, listening_);
    if (refusal.code != 0) {
        RespondText(client, refusal.code, refusal.text);
        return;
    }
    handler_(client, head);
}

void ServeConnections::Respond(const ServeClientPtr& client, SharedText text) {
    client->closing = true;
    client->timer.cancel();
    client->queue.push_back(std::move(text));
    ++responses_;
    Write(client);
}

void ServeConnections::RespondText(const ServeClientPtr& client, int code, const char* text) {
    Respond(client, std::make_shared<const std::string>(HttpResponse(code, kPlainText, text)));
}

void ServeConnections::BeginStream(const ServeClientPtr& client, std::vector<SharedText> first,
                                   std::unique_ptr<StreamSource> source) {
    client->stream = true;
    client->timer.cancel();
    for (SharedText& text : first) client->queue.push_back(std::move(text));
    client->source = std::move(source);
    Write(client);
    Read(client);
}

void ServeConnections::TellStreams(const std::function<void(StreamSource& source)>& tell) {
    std::vector<ServeClientPtr> streams;
    for (const ServeClientPtr& client : clients_) {
        if (client->stream && !client->closing && client->source) streams.push_back(client);
    }
    for (const ServeClientPtr& client : streams) {
        tell(*client->source);
        Write(client);
    }
}

void ServeConnections::Write(const ServeClientPtr& client) {
    if (client->writing || client->gone) return;
    if (client->queue.empty() && client->stream) {
        // What changed since the last write, in its latest form.
        if (client->source) client->source->Next(&client->queue);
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

void ServeConnections::WritePiece(const ServeClientPtr& client) {
    SharedText text = client->queue.front();
    const size_t length = std::min(kResponsePiece, text->size() - client->written);
    // A piece that does not go within the time-out: the client does not read.
    client->timer.expires_after(limits_.responseStallTimeout);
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

void ServeConnections::Finish(const ServeClientPtr& client) {
    // The response is out: no more to send, and a short while for the client to close first.
    asio::error_code ignored;
    client->socket.shutdown(tcp::socket::shutdown_send, ignored);
    client->timer.expires_after(kDrainTime);
    client->timer.async_wait([this, client](const asio::error_code& error) {
        if (!error) Drop(client);
    });
    Read(client);
}

void ServeConnections::Drop(const ServeClientPtr& client) {
    if (client->gone) return;
    client->gone = true;
    asio::error_code ignored;
    client->timer.cancel();
    client->socket.shutdown(tcp::socket::shutdown_both, ignored);
    client->socket.close(ignored);
    client->queue.clear();
    client->source.reset();
    clients_.erase(client);
}

void ServeConnections::KeepAlive() {
    keepAliveTimer_.expires_after(limits_.keepAlive);
    keepAliveTimer_.async_wait([this](const asio::error_code& error) {
        if (error || stopping_) return;
        auto now = std::chrono::steady_clock::now();
        std::vector<ServeClientPtr> all(clients_.begin(), clients_.end());
        for (const ServeClientPtr& client : all) {
            if (client->writing && now - client->writeStarted >= limits_.stallTimeout) {
                // It has not taken a text for that long: gone, or not reading. This holds for
                // a response too: a client that asks for a document and never reads it gives
                // its place back.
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

void ServeConnections::Close() {
    stopping_ = true;
    asio::error_code ignored;
    acceptor_.close(ignored);
    keepAliveTimer_.cancel();
    acceptTimer_.cancel();
    std::vector<ServeClientPtr> all(clients_.begin(), clients_.end());
    for (const ServeClientPtr& client : all) Drop(client);
}

void ServeConnections::Gather(ServeStats* stats) const {
    stats->clients = clients_.size();
    stats->responses = responses_;
    std::set<const std::string*> queued;
    for (const ServeClientPtr& client : clients_) {
        if (client->stream) ++stats->streams;
        for (const SharedText& text : client->queue) {
            if (queued.insert(text.get()).second) stats->queuedBytes += text->size();
        }
    }
}

}  // namespace mdbwatch
