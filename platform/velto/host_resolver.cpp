// The helper thread that resolves host names.
#include "platform/velto/host_resolver.h"

#include <atomic>
#include <deque>
#include <thread>
#include <utility>

#include <asio.hpp>

#include "platform/velto/thread_start.h"

namespace velto {
namespace client {

namespace {

// The names waiting for the helper thread, and whether it runs. Made on first use and never
// destroyed: a helper still resolving when the process ends finds them in place.
struct Waiting {
    std::mutex mutex;
    std::deque<std::pair<std::string, std::shared_ptr<PendingResolve>>> names;  // guarded
    bool helperRuns = false;                                                    // guarded
};

Waiting& TheWaiting() {
    static Waiting* waiting = new Waiting();
    return *waiting;
}

std::atomic<HostLookup> g_lookup(nullptr);

HostAddresses SystemLookup(asio::io_context& io, const std::string& host) {
    HostAddresses addresses;
    asio::ip::tcp::resolver resolver(io);
    asio::error_code error;
    // The port is the link's; every address of the name is asked for, configured or not.
    const asio::ip::tcp::resolver::results_type results =
        resolver.resolve(host, "0", asio::ip::tcp::resolver::numeric_service, error);
    if (error) return addresses;
    for (const asio::ip::tcp::resolver::results_type::value_type& entry : results) {
        addresses.push_back(entry.endpoint().address().to_string());
    }
    return addresses;
}

// The helper thread: resolves the waiting names in order, then ends.
void Serve() {
    Waiting& waiting = TheWaiting();
    asio::io_context io;  // only for the resolver object; never run
    for (;;) {
        std::pair<std::string, std::shared_ptr<PendingResolve>> next;
        {
            std::lock_guard<std::mutex> lock(waiting.mutex);
            if (waiting.names.empty()) {
                waiting.helperRuns = false;
                return;
            }
            next = std::move(waiting.names.front());
            waiting.names.pop_front();
        }
        if (next.second->cancelled()) continue;
        try {
            const HostLookup lookup = g_lookup.load(std::memory_order_acquire);
            next.second->deliver(lookup != nullptr ? lookup(next.first)
                                                   : SystemLookup(io, next.first));
        } catch (...) {
            // Without memory for the answer the name is taken as one that does not resolve.
            try {
                next.second->deliver(HostAddresses());
            } catch (...) {
            }
        }
    }
}

}  // namespace

PendingResolve::PendingResolve(std::function<void(const HostAddresses&)> done)
    : done_(std::move(done)) {}

void PendingResolve::cancel() {
    std::function<void(const HostAddresses&)> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped.swap(done_);
    }
}

bool PendingResolve::cancelled() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !done_;
}

void PendingResolve::deliver(const HostAddresses& addresses) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!done_) return;
    std::function<void(const HostAddresses&)> done;
    done.swap(done_);
    done(addresses);
}

std::shared_ptr<PendingResolve> ResolveHost(const std::string& host,
                                            std::function<void(const HostAddresses&)> done) {
    std::shared_ptr<PendingResolve> pending = std::make_shared<PendingResolve>(std::move(done));
    Waiting& waiting = TheWaiting();
    std::lock_guard<std::mutex> lock(waiting.mutex);
    waiting.names.emplace_back(host, pending);
    if (!waiting.helperRuns) {
        try {
            StartThread(&Serve).detach();
        } catch (...) {
            waiting.names.pop_back();
            throw;
        }
        waiting.helperRuns = true;
    }
    return pending;
}

void SetHostLookupForTesting(HostLookup lookup) {
    g_lookup.store(lookup, std::memory_order_release);
}

}  // namespace client
}  // namespace velto
