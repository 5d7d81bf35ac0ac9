// Host names to addresses, away from the shared threads.
//
// The system's resolver (getaddrinfo) cannot be interrupted and may take seconds. It runs on a
// helper thread of its own, which serves one name at a time in order and ends when no name is
// waiting; it is no work of the shared I/O context (io_pool.h), so that closing the last
// connection never waits for it. A resolve nobody wants any more (its link closed) is left to
// end on its own, and its answer is dropped.
//
// Threading: any thread.
#ifndef VELTO_PLATFORM_VELTO_HOST_RESOLVER_H
#define VELTO_PLATFORM_VELTO_HOST_RESOLVER_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velto {
namespace client {

// The addresses of a name, as IP literals (none: the name does not resolve).
typedef std::vector<std::string> HostAddresses;

// One name asked for. Its answer goes to `done` on the helper thread, unless cancelled first.
class PendingResolve {
public:
    explicit PendingResolve(std::function<void(const HostAddresses&)> done);

    // Once this returns, `done` is not running and will not be called. `done` must not call
    // it.
    void cancel();
    bool cancelled();
    // Calls `done` with the answer unless cancelled; at most once.
    void deliver(const HostAddresses& addresses);

private:
    std::mutex mutex_;
    std::function<void(const HostAddresses&)> done_;  // guarded by mutex_; empty once used
};

// Queues `host` for the helper thread, starting it if need be. Throws std::system_error when
// the thread cannot be started and std::bad_alloc; nothing is queued then.
std::shared_ptr<PendingResolve> ResolveHost(const std::string& host,
                                            std::function<void(const HostAddresses&)> done);

// Tests only: `lookup` answers in place of the system's resolver, on the helper thread; null
// restores the system's.
typedef HostAddresses (*HostLookup)(const std::string& host);
void SetHostLookupForTesting(HostLookup lookup);

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_HOST_RESOLVER_H
