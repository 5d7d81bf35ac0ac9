#include "mdb-watch/watch_callback.h"

#include <exception>
#include <utility>

#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

WatchCallback::WatchCallback(uint32_t hwVersion, bool follow)
    : hwVersion_(hwVersion), follow_(follow), start_(std::chrono::steady_clock::now()) {}

ULONG WatchCallback::GetHwVersion() { return hwVersion_; }

void WatchCallback::StatusUpdate(velto::mdb::Status status) {
    std::lock_guard<std::mutex> lock(mutex_);
    bool changed = !tally_.hasStatus || tally_.status != status;
    tally_.hasStatus = true;
    tally_.status = status;
    ++tally_.statusUpdates;
    // The library repeats the current state after every reply; only a change is news, and only
    // news wakes the watch (a wake per reply would cost the worker a kernel call for each).
    if (!changed) return;
    ++tally_.sequence;
    changed_.notify_all();
    if (follow_) {
        try {
            WatchEvent event;
            event.kind = WatchEvent::Kind::kStatus;
            event.elapsed = Elapsed();
            event.status = status;
            Queue(std::move(event));
        } catch (const std::exception&) {
            // No exception may reach the library's worker thread.
            ++dropped_;
        }
    }
}

bool WatchCallback::ContentModified(velto::mdb::Track& track) {
    // No exception may reach the library's worker thread: without memory for the copies the
    // report is dropped, and the marks stay for the next call (false keeps them).
    try {
        return TakeContent(track);
    } catch (const std::exception&) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++dropped_;
        ++tally_.sequence;
        changed_.notify_all();
        return false;
    }
}

bool WatchCallback::TakeContent(velto::mdb::Track& track) {
    TrackSnapshot snapshot = follow_ ? SnapshotOf(track) : HeaderOf(track);
    size_t recordings =
        static_cast<size_t>(track.GetRecordingCount() > 0 ? track.GetRecordingCount() : 0);
    size_t events = static_cast<size_t>(track.GetEventCount() > 0 ? track.GetEventCount() : 0);
    WatchEvent event;
    if (follow_) {
        event.kind = WatchEvent::Kind::kContent;
        event.elapsed = Elapsed();
        event.change = tracker_.Update(snapshot);
    }

    std::lock_guard<std::mutex> lock(mutex_);
    TrackCounts& count = counts_[snapshot.number];
    bool complete = snapshot.status == velto::mdb::StatusComplete;
    tally_.recordings += recordings;
    tally_.recordings -= count.recordings;
    tally_.events += events;
    tally_.events -= count.events;
    tally_.completeTracks += complete ? 1 : 0;
    tally_.completeTracks -= count.complete ? 1 : 0;
    count.recordings = recordings;
    count.events = events;
    count.complete = complete;
    tally_.tracks = counts_.size();
    ++tally_.contentCalls;
    ++tally_.sequence;
    changed_.notify_all();
    if (follow_) Queue(std::move(event));
    // The change is taken in: the library may clear its marks.
    return true;
}

CallbackTally WatchCallback::Tally() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tally_;
}

CallbackTally WatchCallback::WaitForChange(uint64_t sequence, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [&] { return tally_.sequence != sequence; });
    return tally_;
}

std::vector<WatchEvent> WatchCallback::TakeEvents(size_t* dropped) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<WatchEvent> events(std::make_move_iterator(queue_.begin()),
                                   std::make_move_iterator(queue_.end()));
    queue_.clear();
    *dropped = dropped_;
    dropped_ = 0;
    return events;
}

void WatchCallback::Close() {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    queue_.clear();
    changed_.notify_all();
}

double WatchCallback::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

void WatchCallback::Queue(WatchEvent event) {
    if (closed_) return;
    if (queue_.size() >= kMaxQueued) {
        ++dropped_;
        return;
    }
    queue_.push_back(std::move(event));
}

}  // namespace mdbwatch
