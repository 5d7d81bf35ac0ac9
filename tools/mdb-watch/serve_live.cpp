/*
 * Connects the library's callback to the HTTP server. A change arrives at ServeCallback, which
 * copies the track or notes the status and hands it to LiveServer; the server's own thread passes
 * it on to the browsers. LiveView owns the server, the callback and the database, each of which
 * relies on the one before it. StartLiveView sets the order: listen, announce the URL, then attach
 * to the device.
 */
#include "mdb-watch/serve_live.h"

#include <exception>
#include <utility>
#include <vector>

#include "mdb-watch/serve_page.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

ServeCallback::ServeCallback(uint32_t hwVersion, LiveServer* server)
    : hwVersion_(hwVersion), server_(server), start_(std::chrono::steady_clock::now()) {}

ULONG ServeCallback::GetHwVersion() { return hwVersion_; }

void ServeCallback::StatusUpdate(velto::mdb::Status status) {
    {
        // The library repeats the current state after every reply; only a change is news.
        std::lock_guard<std::mutex> lock(mutex_);
        // `hasStatus_` lets the first report through even when it equals the initial
        // StatusSearching. The lock ends with this block, so it is not held during the call into
        // the server.
        if (hasStatus_ && status_ == status) return;
        hasStatus_ = true;
        status_ = status;
    }
    try {
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        server_->StatusChanged(elapsed, status);
    } catch (const std::exception&) {
        // No exception may reach the library's worker thread; the next change tells the page.
    }
}

bool ServeCallback::ContentModified(velto::mdb::Track& track) {
    // Without memory for the copy the marks stay (false keeps them) for the next call.
    try {
        // The snapshot is taken within the call, so the server thread works on its own copy and
        // not on the library's track.
        server_->TrackChanged(SnapshotOf(track));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// `callback_` keeps a pointer to `server_`, so the server must stay declared before it in the
// class.
LiveView::LiveView(const WatchReport& header)
    : header_(header), server_(LiveViewPage(), header), callback_(header.hwVersion, &server_) {}

LiveView::~LiveView() {
    // The database goes first because its callback still uses the server. It is null when Watch
    // was never called, as after a failed Start.
    if (database_) {
        database_->Detach();
        database_.reset();
    }
    server_.Stop();
}

bool LiveView::Start(const ServeAddress& address, std::string* error) {
    host_ = address.host;
    return server_.Start(address, error);
}

// Asks the server for the port, since a requested port of 0 is replaced by the one the system
// chose; useful only after Start succeeded.
std::string LiveView::Url() const { return ServeUrl(host_, server_.Port()); }

void LiveView::Watch(const std::string& address) {
    database_.reset(new velto::mdb::MediaDatabase(&callback_, address.c_str()));
    std::vector<LONG> numbers;
    if (header_.allTracks) {
        // Watching all tracks is passed as the single entry -1; otherwise a filter of 3 and 7 is
        // passed as those two numbers.
        numbers.push_back(-1);
    } else {
        numbers.assign(header_.filter.begin(), header_.filter.end());
    }
    database_->Attach(header_.updates, numbers.data(), static_cast<ULONG>(numbers.size()));
}

std::string ExposureWarning(const ServeAddress& address) {
    if (IsLoopbackHost(address.host)) return std::string();
    return "the live view on " + address.host +
           " is reachable from other hosts, without a password; it shows what the device "
           "recorded";
}

std::unique_ptr<LiveView> StartLiveView(const ServeAddress& at, const WatchReport& header,
                                        const std::string& address, FILE* messages,
                                        std::string* error) {
    std::unique_ptr<LiveView> live(new LiveView(header));
    // Listening comes first, so an address that cannot be used ends the call before a database is
    // created.
    if (!live->Start(at, error)) return nullptr;
    std::string warning = ExposureWarning(at);
    if (!warning.empty()) fprintf(messages, "mdb-watch: warning: %s\n", warning.c_str());
    fprintf(messages, "mdb-watch: live view at %s\n", live->Url().c_str());
    // Without the flush, a buffered `messages` could hold the URL back while the program goes on
    // running.
    fflush(messages);
    live->Watch(address);
    return live;
}

}  // namespace mdbwatch
