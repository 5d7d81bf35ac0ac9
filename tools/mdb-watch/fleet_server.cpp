// Written on Asio, as the single device's server is: one thread waits on every socket and
// writes without blocking, so that a slow client only ever delays its own stream.
#include "mdb-watch/fleet_server.h"

#include <asio.hpp>

#include <algorithm>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "mdb-watch/serve_http.h"
#include "mdb-watch/serve_request_check.h"
#include "mdb-watch/serve_state.h"
#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

using asio::ip::tcp;

constexpr size_t kMaxDrainBytes = 64 * 1024;
constexpr std::chrono::milliseconds kDrainTime(2000);

struct Client {
    explicit Client(asio::io_context& io) : socket(io), timer(io) {}

    tcp::socket socket;
    asio::steady_timer timer;
    std::string received;
    char buffer[2048];
    bool stream = false;
    bool closing = false;
    bool writing = false;
    bool reading = false;
    bool gone = false;
    size_t drained = 0;
    std::deque<SharedText> queue;
    // The devices whose rows changed since the stream last took them.
    std::set<size_t> changed;
    bool aliveDue = false;
    std::chrono::steady_clock::time_point writeStarted;
};

typedef std::shared_ptr<Client> ClientPtr;

SharedText Text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::string Plain(int code, const std::string& body) {
    return HttpResponse(code, "text/plain; charset=utf-8", body);
}

// "/device/12/" (or without the last slash): 12.
bool DeviceOfPath(const std::string& path, size_t* id) {
    static const std::string kPrefix = "/device/";
    if (path.compare(0, kPrefix.size(), kPrefix) != 0) return false;
    std::string rest = path.substr(kPrefix.size());
    if (!rest.empty() && rest.back() == '/') rest.pop_back();
    if (rest.empty() || rest.size() > 9 ||
        rest.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    *id = static_cast<size_t>(std::stoul(rest));
    return true;
}

// A page that sends the browser on to `url` at once (and says where, without script).
std::string ForwardPage(const std::string& url) {
    return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta http-equiv=\"refresh\" "
           "content=\"0; url=" +
           url + "\"><title>mdb-watch</title></head><body><a href=\"" + url + "\">" + url +
           "</a></body></html>\n";
}

}  // namespace

struct FleetServer::Impl {
    Impl(const std::string& pageText, const std::vector<FleetRow>& initial,
         const FleetQuery& fleetQuery, const FleetServeLimits& serveLimits)
        : limits(serveLimits),
          query(fleetQuery),
          acceptor(io),
          keepAliveTimer(io),
          acceptTimer(io),
          batchTimer(io),
          page(Text(HttpResponse(200, "text/html; charset=utf-8", pageText))),
          start(std::chrono::steady_clock::now()) {
        for (const FleetRow& row : initial) SetRow(row);
    }

    void Accept();
    void Read(const ClientPtr& client);
    void Judge(const ClientPtr& client);
    void Respond(const ClientPtr& client, SharedText text);
    void Write(const ClientPtr& client);
    void Finish(const ClientPtr& client);
    void Drop(const ClientPtr& client);
    void KeepAlive();
    void Drain();
    void Close();
    void SetRow(const FleetRow& row);
    std::string FleetEvent() const;
    std::string DevicesEvent(std::set<size_t>* changed) const;

    const FleetServeLimits limits;
    const FleetQuery query;
    asio::io_context io;
    tcp::acceptor acceptor;
    asio::steady_timer keepAliveTimer;
    asio::steady_timer acceptTimer;
    asio::steady_timer batchTimer;
    std::thread thread;
    uint16_t port = 0;
    ServeAddress listening;  // the address and the port listened on
    std::function<std::string(const FleetRow& row)> openView;
    std::function<TimeRange()> window;

    // The query, its range as it is now.
    FleetQuery Query() const {
        FleetQuery now = query;
        if (window) now.range = window();
        now.elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return now;
    }

    // Server thread only (and the constructor).
    SharedText page;
    std::map<size_t, FleetRow> rows;
    std::map<size_t, std::string> rowTexts;  // {"id":N,"device":{...}} of each row
    std::set<ClientPtr> clients;
    bool stopping = false;
    const std::chrono::steady_clock::time_point start;

    std::mutex pendingMutex;
    std::map<size_t, FleetRow> pending;  // guarded by pendingMutex
    bool drainDue = false;               // guarded by pendingMutex
};

void FleetServer::Impl::SetRow(const FleetRow& row) {
    rows[row.index] = row;
    nlohmann::ordered_json json;
    json["id"] = row.index;
    json["device"] = FleetRowJson(row, false);
    rowTexts[row.index] =
        json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string FleetServer::Impl::FleetEvent() const {
    const FleetQuery now = Query();
    nlohmann::ordered_json head;
    head["schemaVersion"] = kFleetSchemaVersion;
    nlohmann::ordered_json range;
    range["from"] = now.range.hasFrom
                        ? nlohmann::ordered_json(FormatUtcTime(DateTimeOf(now.range.from)))
                        : nlohmann::ordered_json();
    range["to"] = now.range.hasTo ? nlohmann::ordered_json(FormatUtcTime(DateTimeOf(now.range.to)))
                                  : nlohmann::ordered_json();
    head["range"] = range;
    std::string data = head.dump();
    data.pop_back();  // the closing brace: the devices follow
    data += ",\"devices\":[";
    bool first = true;
    for (const auto& text : rowTexts) {
        if (!first) data += ',';
        data += text.second;
        first = false;
    }
    data += "]}";
    return EventText("fleet", data);
}

std::string FleetServer::Impl::DevicesEvent(std::set<size_t>* changed) const {
    std::string data = "{\"devices\":[";
    size_t taken = 0;
    while (!changed->empty() && taken < limits.rowsPerEvent) {
        auto text = rowTexts.find(*changed->begin());
        changed->erase(changed->begin());
        if (text == rowTexts.end()) continue;
        if (taken > 0) data += ',';
        data += text->second;
        ++taken;
    }
    data += "]}";
    return taken == 0 ? std::string() : EventText("devices", data);
}

void FleetServer::Impl::Accept() {
    ClientPtr client = std::make_shared<Client>(io);
    acceptor.async_accept(client->socket, [this, client](const asio::error_code& error) {
        if (stopping) return;
        if (error) {
            acceptTimer.expires_after(std::chrono::milliseconds(100));
            acceptTimer.async_wait([this](const asio::error_code& timerError) {
                if (!timerError && !stopping) Accept();
            });
            return;
        }
        asio::error_code ignored;
        if (clients.size() >= limits.connections.maxClients) {
            static const std::string kBusy = Plain(503, "too many clients\n");
            client->socket.non_blocking(true, ignored);
            client->socket.write_some(asio::buffer(kBusy), ignored);
            client->socket.shutdown(tcp::socket::shutdown_both, ignored);
            client->socket.close(ignored);
        } else {
            client->socket.set_option(tcp::no_delay(true), ignored);
            clients.insert(client);
            client->timer.expires_after(limits.connections.requestTimeout);
            client->timer.async_wait([this, client](const asio::error_code& timerError) {
                if (timerError || client->gone || client->stream || client->closing) return;
                Respond(client, Text(Plain(408, "request timeout\n")));
            });
            Read(client);
        }
        Accept();
    });
}

void FleetServer::Impl::Read(const ClientPtr& client) {
    if (client->reading || client->gone) return;
    client->reading = true;
    client->socket.async_read_some(asio::buffer(client->buffer),
                                   [this, client](const asio::error_code& error, size_t length) {
                                       client->reading = false;
                                       if (client->gone) return;
                                       if (error) {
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
                                           Read(client);
                                           return;
                                       }
                                       client->received.append(client->buffer, length);
                                       Judge(client);
                                   });
}

void FleetServer::Impl::Judge(const ClientPtr& client) {
    RequestHead head;
    switch (ReadRequestHead(client->received, limits.connections.maxHeadBytes, &head)) {
        case HeadVerdict::kIncomplete:
            Read(client);
            return;
        case HeadVerdict::kTooLarge:
            Respond(client, Text(Plain(431, "request head too large\n")));
            return;
        case HeadVerdict::kBadRequest:
            Respond(client, Text(Plain(400, "bad request\n")));
            return;
        case HeadVerdict::kBodyRefused:
            Respond(client, Text(Plain(413, "requests take no body\n")));
            return;
        case HeadVerdict::kNotAllowed:
            Respond(client, Text(Plain(405, "only GET is served\n")));
            return;
        case HeadVerdict::kGet:
            break;
    }
    client->received.clear();
    client->received.shrink_to_fit();
    const Refusal refusal = RefusalOf(head, listening);
    if (refusal.code != 0) {
        Respond(client, Text(Plain(refusal.code, refusal.text)));
        return;
    }
    const std::string& path = head.path;
    size_t id = 0;
    if (path == "/" || path == "/index.html") {
        Respond(client, page);
    } else if (path == "/fleet.json") {
        std::vector<FleetRow> all;
        for (const auto& row : rows) all.push_back(row.second);
        SortForAttention(&all);
        Respond(client,
                Text(HttpResponse(
                    200, "application/json; charset=utf-8",
                    FleetJson(all, query)
                        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
    } else if (path == "/events") {
        client->stream = true;
        client->timer.cancel();
        client->queue.push_back(Text(EventStreamHead()));
        client->queue.push_back(Text(FleetEvent()));
        Write(client);
        Read(client);
    } else if (DeviceOfPath(path, &id) && rows.count(id) > 0) {
        std::string url;
        try {
            if (openView) url = openView(rows[id]);
        } catch (const std::exception&) {
            // Out of memory or threads: the page says it cannot be shown; the server goes on.
        }
        if (url.empty()) {
            Respond(client, Text(Plain(503,
                                       "the device's timeline cannot be shown yet; its "
                                       "kind is not known\n")));
        } else {
            Respond(client, Text(HttpResponse(200, "text/html; charset=utf-8", ForwardPage(url))));
        }
    } else {
        Respond(client, Text(Plain(404, "not found\n")));
    }
}

void FleetServer::Impl::Respond(const ClientPtr& client, SharedText text) {
    client->closing = true;
    client->timer.cancel();
    client->queue.push_back(std::move(text));
    Write(client);
}

void FleetServer::Impl::Write(const ClientPtr& client) {
    if (client->writing || client->gone) return;
    if (client->queue.empty() && client->stream) {
        std::string batch = DevicesEvent(&client->changed);
        if (!batch.empty()) {
            client->queue.push_back(Text(std::move(batch)));
        } else if (client->aliveDue) {
            static const SharedText kComment = Text(": alive\n\n");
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

void FleetServer::Impl::Finish(const ClientPtr& client) {
    asio::error_code ignored;
    client->socket.shutdown(tcp::socket::shutdown_send, ignored);
    client->timer.expires_after(kDrainTime);
    client->timer.async_wait([this, client](const asio::error_code& error) {
        if (!error) Drop(client);
    });
    Read(client);
}

void FleetServer::Impl::Drop(const ClientPtr& client) {
    if (client->gone) return;
    client->gone = true;
    asio::error_code ignored;
    client->timer.cancel();
    client->socket.shutdown(tcp::socket::shutdown_both, ignored);
    client->socket.close(ignored);
    client->queue.clear();
    clients.erase(client);
}

void FleetServer::Impl::KeepAlive() {
    keepAliveTimer.expires_after(limits.connections.keepAlive);
    keepAliveTimer.async_wait([this](const asio::error_code& error) {
        if (error || stopping) return;
        auto now = std::chrono::steady_clock::now();
        std::vector<ClientPtr> all(clients.begin(), clients.end());
        for (const ClientPtr& client : all) {
            if (client->writing && now - client->writeStarted >= limits.connections.stallTimeout) {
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

void FleetServer::Impl::Drain() {
    std::map<size_t, FleetRow> taken;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        taken.swap(pending);
        drainDue = false;
    }
    if (stopping || taken.empty()) return;
    for (const auto& row : taken) SetRow(row.second);
    std::vector<ClientPtr> streams;
    for (const ClientPtr& client : clients) {
        if (client->stream && !client->closing) streams.push_back(client);
    }
    for (const ClientPtr& client : streams) {
        for (const auto& row : taken) client->changed.insert(row.first);
        Write(client);
    }
}

void FleetServer::Impl::Close() {
    stopping = true;
    asio::error_code ignored;
    acceptor.close(ignored);
    keepAliveTimer.cancel();
    acceptTimer.cancel();
    batchTimer.cancel();
    std::vector<ClientPtr> all(clients.begin(), clients.end());
    for (const ClientPtr& client : all) Drop(client);
}

FleetServer::FleetServer(const std::string& page, const std::vector<FleetRow>& rows,
                         const FleetQuery& query, const FleetServeLimits& limits)
    : impl_(new Impl(page, rows, query, limits)) {}

FleetServer::~FleetServer() { Stop(); }

bool FleetServer::Start(const ServeAddress& address, std::string* error) {
    impl_->openView = openView;
    impl_->window = window;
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

uint16_t FleetServer::Port() const { return impl_->port; }

void FleetServer::Stop() {
    if (!impl_->thread.joinable()) return;
    Impl* impl = impl_.get();
    asio::post(impl_->io, [impl] { impl->Close(); });
    impl_->thread.join();
}

void FleetServer::DeviceChanged(const FleetRow& row) {
    std::lock_guard<std::mutex> lock(impl_->pendingMutex);
    impl_->pending[row.index] = row;
    if (impl_->drainDue) return;
    impl_->drainDue = true;
    // The first change of a batch starts its wait; those that follow join it.
    Impl* impl = impl_.get();
    asio::post(impl_->io, [impl] {
        if (impl->stopping) return;
        impl->batchTimer.expires_after(impl->limits.batchDelay);
        impl->batchTimer.async_wait([impl](const asio::error_code& error) {
            if (!error) impl->Drain();
        });
    });
}

}  // namespace mdbwatch
