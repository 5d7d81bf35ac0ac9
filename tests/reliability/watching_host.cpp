/*
 * Records what the callbacks deliver and lets test threads wait on it. Each callback notes its own
 * data, reads the database back if asked to, and ends in Called(), which counts it and wakes the
 * waiters. Problems are collected as text for the test thread to read through Faults(). The
 * recorded lists and counters share one mutex, which is released before the database or a caller's
 * predicate runs.
 */
#include "reliability/watching_host.h"

#include <sstream>

#include "reliability/cache_check.h"

namespace velto {
namespace reliability {

namespace {

// Bounds the fault list: a broken invariant could be reported on every callback, so the first 50
// entries are kept and later ones dropped.
const size_t kMaxFaults = 50;

}  // namespace

void WatchingHost::StatusUpdate(mdb::Status status) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        statuses_.push_back(status);
    }
    // Runs after the block above has released mutex_, because Fault() takes that mutex itself and
    // it is not recursive. Called() comes last so that a woken waiter already sees the status and
    // any fault found here.
    ReadBack();
    Called();
}

bool WatchingHost::ContentModified(mdb::Track& track) {
    const std::string fault = TrackFault(track, ordered_);
    if (!fault.empty()) Fault("ContentModified: " + fault);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        ++contentCalls_;
    }
    ReadBack();
    Called();
    return true;
}

void WatchingHost::ReadBack() {
    mdb::MediaDatabase* database = database_.load();
    if (database == nullptr || !readBack_) return;
    // The worker holds the cache still while it calls: every invariant must hold exactly.
    const std::string fault = CacheFault(*database, ordered_, true);
    if (!fault.empty()) Fault("inside a callback: " + fault);
    const mdb::Status status = database->GetStatus();
    const int count = database->GetTracks(nullptr, 0);
    // A negative count stands for "no content to give" and must go with every status but
    // StatusReady. So -1 while ready is a fault, and so is 0 in any other status; 0 while ready is
    // just an empty device.
    if ((status == mdb::StatusReady) != (count >= 0)) {
        std::ostringstream what;
        what << "inside a callback: GetTracks gives " << count << " in status " << status;
        Fault(what.str());
    }
    if (count > 0) {
        std::vector<mdb::Track> copies(static_cast<size_t>(count));
        const int again = database->GetTracks(copies.data(), static_cast<unsigned int>(count));
        if (again != count) Fault("inside a callback: GetTracks changed its count");
        for (mdb::Track& track : copies) {
            const std::string trackFault = TrackFault(track, ordered_);
            if (!trackFault.empty()) Fault("device track: " + trackFault);
        }
    }
}

void WatchingHost::Called() {
    const std::thread::id self = std::this_thread::get_id();
    std::lock_guard<std::mutex> hold(mutex_);
    ++callbacks_;
    threads_.insert(self);
    // Pushes to faults_ directly, since Fault() would lock the mutex already held here.
    if (forbidden_.count(self) != 0 && faults_.size() < kMaxFaults) {
        faults_.push_back("a callback arrived on a host thread");
    }
    if (detached_ && faults_.size() < kMaxFaults) {
        faults_.push_back("a callback arrived after Detach returned");
    }
    changed_.notify_all();
}

void WatchingHost::Fault(const std::string& what) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (faults_.size() < kMaxFaults) faults_.push_back(what);
}

void WatchingHost::Bind(mdb::MediaDatabase* database, bool readBack) {
    database_ = database;
    readBack_ = readBack;
}

void WatchingHost::ForbidThread(std::thread::id thread) {
    std::lock_guard<std::mutex> hold(mutex_);
    forbidden_.insert(thread);
}

void WatchingHost::MarkDetached() { detached_ = true; }

void WatchingHost::Rearm() { detached_ = false; }

bool WatchingHost::WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        // The count is taken before done() runs, so a callback that arrives during the check is
        // not lost. If seen is 3 and a callback makes it 4 meanwhile, the wait below returns at
        // once and done() is evaluated again.
        size_t seen = 0;
        {
            std::lock_guard<std::mutex> hold(mutex_);
            seen = callbacks_;
        }
        if (done()) return true;
        std::unique_lock<std::mutex> hold(mutex_);
        // The bound has passed without a new callback. done() gets one last try, with the lock
        // released because it may call accessors that take mutex_.
        if (!changed_.wait_until(hold, deadline, [&] { return callbacks_ != seen; })) {
            hold.unlock();
            return done();
        }
    }
}

mdb::Status WatchingHost::LastStatus() const {
    std::lock_guard<std::mutex> hold(mutex_);
    // Before the first callback the host counts as searching, so callers need no case for an empty
    // list.
    return statuses_.empty() ? mdb::StatusSearching : statuses_.back();
}

std::vector<mdb::Status> WatchingHost::Statuses() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return statuses_;
}

size_t WatchingHost::StatusCount(mdb::Status status) const {
    std::lock_guard<std::mutex> hold(mutex_);
    size_t count = 0;
    for (mdb::Status seen : statuses_) count += seen == status;
    return count;
}

size_t WatchingHost::ContentCalls() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return contentCalls_;
}

size_t WatchingHost::Callbacks() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return callbacks_;
}

std::set<std::thread::id> WatchingHost::CallbackThreads() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return threads_;
}

std::vector<std::string> WatchingHost::Faults() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return faults_;
}

}  // namespace reliability
}  // namespace velto
