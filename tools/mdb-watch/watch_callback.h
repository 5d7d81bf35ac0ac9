// mdb-watch's ClientCallback: what the library reports on its worker thread, handed over to
// the main thread.
//
// Threading: GetHwVersion runs on the thread that constructs the MediaDatabase; StatusUpdate
// and ContentModified on the device's worker thread, holding the cache lock, so they only copy
// what they are given and return. The other members are for the main thread. Everything
// shared is guarded by `mutex_`.
#ifndef MDB_WATCH_WATCH_CALLBACK_H
#define MDB_WATCH_WATCH_CALLBACK_H

#include <velto/mdb/client_callback.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "mdb-watch/track_change.h"

namespace mdbwatch {

// One report of the library, for --follow.
struct WatchEvent {
    enum class Kind { kStatus, kContent };
    Kind kind = Kind::kStatus;
    double elapsed = 0;                                       // seconds since the callback was made
    velto::mdb::Status status = velto::mdb::StatusSearching;  // kStatus
    TrackChange change;                                       // kContent
};

// The running totals of what arrived.
struct CallbackTally {
    bool hasStatus = false;
    velto::mdb::Status status = velto::mdb::StatusSearching;  // the last StatusUpdate
    size_t statusUpdates = 0;
    size_t contentCalls = 0;
    size_t tracks = 0;          // distinct tracks reported by ContentModified
    size_t completeTracks = 0;  // of those, complete in their latest copy
    size_t recordings = 0;      // over the latest copy of every track
    size_t events = 0;
    uint64_t sequence = 0;  // grows with every change reported (a repeated state is none)
};

class WatchCallback : public velto::mdb::ClientCallback {
public:
    // Follow mode queues every state change and every track change as a WatchEvent, at most
    // kMaxQueued at a time. The worker never waits for the reader (it holds the cache lock
    // that the reader's own calls need): what does not fit is counted as dropped.
    static constexpr size_t kMaxQueued = 4096;

    WatchCallback(uint32_t hwVersion, bool follow);

    ULONG GetHwVersion() override;
    void StatusUpdate(velto::mdb::Status status) override;
    bool ContentModified(velto::mdb::Track& track) override;

    CallbackTally Tally();
    // Waits at most `timeout` for a change reported after `sequence`.
    CallbackTally WaitForChange(uint64_t sequence, std::chrono::milliseconds timeout);
    // The queued events, and how many were dropped since the last call.
    std::vector<WatchEvent> TakeEvents(size_t* dropped);
    // Later events are no longer queued.
    void Close();

private:
    bool TakeContent(velto::mdb::Track& track);
    double Elapsed() const;
    void Queue(WatchEvent event);  // Called with mutex_ held.

    const uint32_t hwVersion_;
    const bool follow_;
    const std::chrono::steady_clock::time_point start_;

    std::mutex mutex_;
    std::condition_variable changed_;  // signalled at every call of the library
    CallbackTally tally_;              // guarded by mutex_
    struct TrackCounts {
        size_t recordings = 0;
        size_t events = 0;
        bool complete = false;
    };
    std::map<uint32_t, TrackCounts> counts_;  // guarded by mutex_
    std::deque<WatchEvent> queue_;            // guarded by mutex_
    size_t dropped_ = 0;                      // guarded by mutex_
    bool closed_ = false;                     // guarded by mutex_
    ChangeTracker tracker_;                   // worker thread only
};

}  // namespace mdbwatch

#endif  // MDB_WATCH_WATCH_CALLBACK_H
