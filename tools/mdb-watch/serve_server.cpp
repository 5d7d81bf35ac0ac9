// The live view's paths and payloads; the connections are run by ServeConnections.
#include "mdb-watch/serve_server.h"

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "mdb-watch/serve_connections.h"
#include "mdb-watch/serve_http.h"
#include "mdb-watch/serve_snapshot.h"
#include "mdb-watch/serve_state.h"

namespace mdbwatch {

namespace {

// A stream takes this many texts at a time; the rest waits as track numbers.
constexpr size_t kStreamQueue = 4;

// A stream's news not queued yet: the tracks changed and the state, each written in its latest
// form when the client has taken what came before.
class LiveStream : public StreamSource {
public:
    explicit LiveStream(const LiveState& state) : state_(state) {}

    void Next(std::deque<SharedText>* queue) override {
        if (statusChanged && state_.StatusEvent()) queue->push_back(state_.StatusEvent());
        statusChanged = false;
        while (!changedTracks.empty() && queue->size() < kStreamQueue) {
            SharedText event = state_.TrackEvent(*changedTracks.begin());
            changedTracks.erase(changedTracks.begin());
            if (event) queue->push_back(event);
        }
    }

    std::set<uint32_t> changedTracks;
    bool statusChanged = false;

private:
    const LiveState& state_;
};

}  // namespace

struct LiveServer::Impl {
    Impl(const std::string& pageText, const WatchReport& header, const ServeLimits& serveLimits)
        : state(header),
          snapshots(serveLimits.maxSnapshots),
          page(std::make_shared<const std::string>(
              HttpResponse(200, "text/html; charset=utf-8", pageText))),
          start(std::chrono::steady_clock::now()),
          connections(serveLimits, [this](const ServeClientPtr& client, const RequestHead& head) {
              Serve(client, head);
          }) {}

    void Serve(const ServeClientPtr& client, const RequestHead& head);
    SharedText Snapshot();
    void Drain();
    double Elapsed() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Server thread only.
    LiveState state;
    SnapshotResponses snapshots;
    SharedText page;
    const std::chrono::steady_clock::time_point start;

    // The news not taken yet, from any thread.
    std::mutex pendingMutex;
    std::map<uint32_t, TrackSnapshot> pendingTracks;          // guarded by pendingMutex
    bool pendingStatus = false;                               // guarded by pendingMutex
    double statusElapsed = 0;                                 // guarded by pendingMutex
    velto::mdb::Status status = velto::mdb::StatusSearching;  // guarded by pendingMutex
    bool drainPosted = false;                                 // guarded by pendingMutex

    // Last, so that it stops before what its handler uses goes.
    ServeConnections connections;
};

void LiveServer::Impl::Serve(const ServeClientPtr& client, const RequestHead& head) {
    const std::string& path = head.path;
    if (path == "/" || path == "/index.html") {
        connections.Respond(client, page);
    } else if (path == "/snapshot.json") {
        SharedText snapshot = Snapshot();
        if (snapshot) {
            connections.Respond(client, snapshot);
        } else {
            connections.RespondText(client, 503, "the document cannot be made now\n");
        }
    } else if (path == "/events") {
        // The state and the tracks follow as the client takes them, each in its latest form.
        std::unique_ptr<LiveStream> stream(new LiveStream(state));
        stream->statusChanged = state.StatusEvent() != nullptr;
        std::vector<uint32_t> numbers = state.TrackNumbers();
        stream->changedTracks.insert(numbers.begin(), numbers.end());
        connections.BeginStream(
            client, {std::make_shared<const std::string>(EventStreamHead()), state.DeviceEvent()},
            std::move(stream));
    } else {
        connections.RespondText(client, 404, "not found\n");
    }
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
            asio::post(connections.Io(), [this] { Drain(); });
        }
    }
    if (!connections.Serving()) return;
    // Every stream of this server is a LiveStream.
    for (const TrackSnapshot& track : tracks) {
        state.SetTrack(track);
        const uint32_t number = track.number;
        connections.TellStreams([number](StreamSource& source) {
            static_cast<LiveStream&>(source).changedTracks.insert(number);
        });
    }
    if (hasStatus) {
        state.SetStatus(elapsed, newStatus);
        connections.TellStreams(
            [](StreamSource& source) { static_cast<LiveStream&>(source).statusChanged = true; });
    }
}

LiveServer::LiveServer(const std::string& page, const WatchReport& header,
                       const ServeLimits& limits)
    : impl_(new Impl(page, header, limits)) {}

LiveServer::~LiveServer() { Stop(); }

bool LiveServer::Start(const ServeAddress& address, std::string* error) {
    return impl_->connections.Start(address, error);
}

uint16_t LiveServer::Port() const { return impl_->connections.Port(); }

void LiveServer::Stop() { impl_->connections.Stop(); }

void LiveServer::TrackChanged(TrackSnapshot track) {
    std::lock_guard<std::mutex> lock(impl_->pendingMutex);
    uint32_t number = track.number;
    impl_->pendingTracks[number] = std::move(track);
    if (!impl_->drainPosted) {
        Impl* impl = impl_.get();
        asio::post(impl_->connections.Io(), [impl] { impl->Drain(); });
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
        asio::post(impl_->connections.Io(), [impl] { impl->Drain(); });
        impl_->drainPosted = true;
    }
}

ServeStats LiveServer::Stats() const {
    if (!impl_->connections.Running()) return ServeStats();
    auto asked = std::make_shared<std::promise<ServeStats>>();
    std::future<ServeStats> answer = asked->get_future();
    Impl* impl = impl_.get();
    asio::post(impl_->connections.Io(), [impl, asked] {
        ServeStats stats;
        impl->connections.Gather(&stats);
        stats.snapshotsBuilt = impl->snapshots.Built();
        stats.snapshotsHeld = impl->snapshots.Held();
        asked->set_value(stats);
    });
    if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) return ServeStats();
    return answer.get();
}

}  // namespace mdbwatch
