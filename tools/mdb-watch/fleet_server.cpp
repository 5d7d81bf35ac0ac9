// The fleet page's paths and payloads; the connections are run by ServeConnections, as the
// live view's are.
#include "mdb-watch/fleet_server.h"

#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "mdb-watch/serve_connections.h"
#include "mdb-watch/serve_http.h"
#include "mdb-watch/serve_state.h"
#include "mdb-watch/text_format.h"

namespace mdbwatch {

namespace {

SharedText Text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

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
    // A stream's rows not taken yet: the devices that changed since, each sent in its latest
    // row when the client has taken what came before.
    class Stream : public StreamSource {
    public:
        explicit Stream(const Impl& impl) : impl_(impl) {}

        void Next(std::deque<SharedText>* queue) override {
            std::string batch = impl_.DevicesEvent(&changed);
            if (!batch.empty()) queue->push_back(Text(std::move(batch)));
        }

        std::set<size_t> changed;

    private:
        const Impl& impl_;
    };

    Impl(const std::string& pageText, const std::vector<FleetRow>& initial,
         const FleetQuery& fleetQuery, const FleetServeLimits& serveLimits)
        : limits(serveLimits),
          query(fleetQuery),
          page(Text(HttpResponse(200, "text/html; charset=utf-8", pageText))),
          start(std::chrono::steady_clock::now()),
          connections(serveLimits.connections,
                      [this](const ServeClientPtr& client, const RequestHead& head) {
                          Serve(client, head);
                      }),
          batchTimer(connections.Io()) {
        for (const FleetRow& row : initial) SetRow(row);
    }

    void Serve(const ServeClientPtr& client, const RequestHead& head);
    void Drain();
    void SetRow(const FleetRow& row);
    std::string FleetEvent() const;
    std::string DevicesEvent(std::set<size_t>* changed) const;

    const FleetServeLimits limits;
    const FleetQuery query;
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
    const std::chrono::steady_clock::time_point start;

    std::mutex pendingMutex;
    std::map<size_t, FleetRow> pending;  // guarded by pendingMutex
    bool drainDue = false;               // guarded by pendingMutex

    // After what its handler uses, so that it stops before that goes; the batch's timer runs
    // on its thread.
    ServeConnections connections;
    asio::steady_timer batchTimer;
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

void FleetServer::Impl::Serve(const ServeClientPtr& client, const RequestHead& head) {
    const std::string& path = head.path;
    size_t id = 0;
    if (path == "/" || path == "/index.html") {
        connections.Respond(client, page);
    } else if (path == "/fleet.json") {
        std::vector<FleetRow> all;
        for (const auto& row : rows) all.push_back(row.second);
        SortForAttention(&all);
        connections.Respond(
            client,
            Text(HttpResponse(
                200, "application/json; charset=utf-8",
                FleetJson(all, query)
                    .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace))));
    } else if (path == "/events") {
        connections.BeginStream(client, {Text(EventStreamHead()), Text(FleetEvent())},
                                std::unique_ptr<StreamSource>(new Stream(*this)));
    } else if (DeviceOfPath(path, &id) && rows.count(id) > 0) {
        std::string url;
        try {
            if (openView) url = openView(rows[id]);
        } catch (const std::exception&) {
            // Out of memory or threads: the page says it cannot be shown; the server goes on.
        }
        if (url.empty()) {
            connections.RespondText(client, 503,
                                    "the device's timeline cannot be shown yet; its "
                                    "kind is not known\n");
        } else {
            connections.Respond(
                client, Text(HttpResponse(200, "text/html; charset=utf-8", ForwardPage(url))));
        }
    } else {
        connections.RespondText(client, 404, "not found\n");
    }
}

void FleetServer::Impl::Drain() {
    std::map<size_t, FleetRow> taken;
    {
        std::lock_guard<std::mutex> lock(pendingMutex);
        taken.swap(pending);
        drainDue = false;
    }
    if (!connections.Serving() || taken.empty()) return;
    for (const auto& row : taken) SetRow(row.second);
    // Every stream of this server is a Stream.
    connections.TellStreams([&taken](StreamSource& source) {
        std::set<size_t>& changed = static_cast<Stream&>(source).changed;
        for (const auto& row : taken) changed.insert(row.first);
    });
}

FleetServer::FleetServer(const std::string& page, const std::vector<FleetRow>& rows,
                         const FleetQuery& query, const FleetServeLimits& limits)
    : impl_(new Impl(page, rows, query, limits)) {}

FleetServer::~FleetServer() { Stop(); }

bool FleetServer::Start(const ServeAddress& address, std::string* error) {
    impl_->openView = openView;
    impl_->window = window;
    return impl_->connections.Start(address, error);
}

uint16_t FleetServer::Port() const { return impl_->connections.Port(); }

void FleetServer::Stop() {
    Impl* impl = impl_.get();
    impl_->connections.Stop([impl] { impl->batchTimer.cancel(); });
}

void FleetServer::DeviceChanged(const FleetRow& row) {
    std::lock_guard<std::mutex> lock(impl_->pendingMutex);
    impl_->pending[row.index] = row;
    if (impl_->drainDue) return;
    impl_->drainDue = true;
    // The first change of a batch starts its wait; those that follow join it.
    Impl* impl = impl_.get();
    asio::post(impl_->connections.Io(), [impl] {
        if (!impl->connections.Serving()) return;
        impl->batchTimer.expires_after(impl->limits.batchDelay);
        impl->batchTimer.async_wait([impl](const asio::error_code& error) {
            if (!error) impl->Drain();
        });
    });
}

}  // namespace mdbwatch
