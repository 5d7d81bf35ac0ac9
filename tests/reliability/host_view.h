// One host's use of one device for the reliability tests: a WatchingHost and the MediaDatabase
// it made, with waits that are always bounded and a teardown that must finish in time (a
// worker or a protocol client thread left blocked would make it hang).
//
// Threading: one host thread at a time uses a view; the database's callbacks run on its worker.
#ifndef VELTO_TESTS_RELIABILITY_HOST_VIEW_H
#define VELTO_TESTS_RELIABILITY_HOST_VIEW_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>

#include "reliability/cache_check.h"
#include "reliability/watching_host.h"
#include "watch/expected_cache.h"

namespace velto {
namespace reliability {

// How long a test waits for anything the library does on its own: generous, since a time-out
// of the worker takes 5 s a send and Wine is slow to start threads.
constexpr std::chrono::milliseconds kBound(60000);
// How long a teardown may take before the thread doing it counts as blocked.
constexpr std::chrono::milliseconds kTeardownBound(60000);

// Runs `work` on a thread of its own and waits for it at most `bound`. A thread that stays
// blocked cannot be recovered, and waiting on would hang the suite: the process then ends
// with a message that names `what`.
void FinishWithin(const std::string& what, std::chrono::milliseconds bound,
                  const std::function<void()>& work);

// Requests alive in the process (every request, reply and device track is one): the object
// table's current count of "RequestResponse".
long LiveRequests();

// Returns once the worker of `address` has finished what it was doing when called: a database
// attached for no tracks is told its first state only after that. False when it was not told.
bool WorkerBarrier(const std::string& address, unsigned long hwVersion);

class HostView {
public:
    // Constructs the database for `address`; `readBack`: the callbacks read the database back
    // and check it.
    HostView(const std::string& address, unsigned long hwVersion, bool readBack = true);
    // Close().
    ~HostView();
    HostView(const HostView&) = delete;
    HostView& operator=(const HostView&) = delete;

    void Attach(const std::vector<LONG>& filter = kAllTracks, bool updates = true);
    // Detaches within kTeardownBound; from then on a callback is a fault.
    void Detach();
    // Destroys the database within kTeardownBound and reports what the host found wrong as
    // test failures. Idempotent.
    void Close();

    mdb::MediaDatabase& db() { return *database_; }
    WatchingHost& host() { return host_; }
    const std::vector<LONG>& filter() const { return filter_; }

    // Waits until the device database is in `status`.
    bool WaitForStatus(mdb::Status status, std::chrono::milliseconds bound = kBound);
    // Waits until the device database is StatusReady and the cache holds exactly what
    // `expected` gives; "" then, otherwise the last difference seen.
    std::string WaitForContent(
        const std::function<std::vector<watchtest::ExpectedTrack>()>& expected,
        std::chrono::milliseconds bound = kBound);

private:
    WatchingHost host_;
    std::unique_ptr<mdb::MediaDatabase> database_;
    std::vector<LONG> filter_;
    bool closed_ = false;
};

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_HOST_VIEW_H
