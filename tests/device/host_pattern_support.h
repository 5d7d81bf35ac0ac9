// Shared pieces of the host pattern tests: a host whose callbacks run hooks the test sets, a
// bounded wait for a condition on the caches, the comparison of a cache with a reference cache
// of the same device, and a watchdog that ends the process when a test deadlocks.
#ifndef VELTO_TESTS_DEVICE_HOST_PATTERN_SUPPORT_H
#define VELTO_TESTS_DEVICE_HOST_PATTERN_SUPPORT_H

#include <stdio.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

namespace velto {
namespace test {

// The bound of every wait: generous, so that a slow machine (Wine, sanitizers) never fails a
// test that would pass, while a missing call still ends the test.
constexpr std::chrono::milliseconds kPatternWait{30000};

// A host whose StatusUpdate and ContentModified run the test's hooks (on the worker thread,
// outside the host's own mutex, so that they may call into the library) and then wake every
// waiter.
class HookedHost : public mdb::ClientCallback {
public:
    explicit HookedHost(ULONG hardwareVersion) : hardwareVersion_(hardwareVersion) {}

    ULONG GetHwVersion() override { return hardwareVersion_; }

    void StatusUpdate(mdb::Status status) override {
        if (onStatus) onStatus(status);
        Count();
    }

    bool ContentModified(mdb::Track& track) override {
        const bool answer = onContent ? onContent(track) : true;
        Count();
        return answer;
    }

    // Waits until `done` holds, at most `bound`, looking again after every callback (and at
    // least every 50 ms, since a cache can also change without a callback of this host).
    bool WaitUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds bound = kPatternWait) {
        const std::chrono::steady_clock::time_point end = std::chrono::steady_clock::now() + bound;
        for (;;) {
            unsigned long seen = 0;
            {
                std::lock_guard<std::mutex> hold(mutex_);
                seen = calls_;
            }
            if (done()) return true;
            std::unique_lock<std::mutex> hold(mutex_);
            if (std::chrono::steady_clock::now() >= end) return false;
            changed_.wait_for(hold, std::chrono::milliseconds(50), [&] { return calls_ != seen; });
        }
    }

    unsigned long Calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }

    // Set before the database is attached; called on the worker thread.
    std::function<void(mdb::Status)> onStatus;
    std::function<bool(mdb::Track&)> onContent;

private:
    void Count() {
        std::lock_guard<std::mutex> hold(mutex_);
        ++calls_;
        changed_.notify_all();
    }

    const ULONG hardwareVersion_;
    std::mutex mutex_;
    std::condition_variable changed_;
    unsigned long calls_ = 0;  // guarded by mutex_
};

// How `cache` differs from `reference`, a cache of the same device that wants every track;
// empty when both hold the same tracks, every one complete, with as many recordings and
// events. `expectedTracks` is the device's track count.
inline std::string CacheDifference(mdb::MediaDatabase& cache, mdb::MediaDatabase& reference,
                                   unsigned int expectedTracks) {
    std::ostringstream diff;
    if (reference.GetTrackCount() != expectedTracks) {
        diff << "reference holds " << reference.GetTrackCount() << " tracks; ";
    }
    if (cache.GetTrackCount() != expectedTracks) {
        diff << "cache holds " << cache.GetTrackCount() << " tracks; ";
    }
    for (unsigned int i = 0; i < expectedTracks; ++i) {
        mdb::Track want;
        if (!reference.GetTrack(i, want)) {
            diff << "reference track " << i << " missing; ";
            continue;
        }
        mdb::Track got;
        if (!cache.FindTrack(want.GetId(), got)) {
            diff << "track " << want.GetId() << " missing; ";
            continue;
        }
        if (want.GetStatus() != mdb::StatusComplete || got.GetStatus() != mdb::StatusComplete) {
            diff << "track " << want.GetId() << " in status " << got.GetStatus() << "/"
                 << want.GetStatus() << "; ";
        }
        if (got.GetRecordingCount() != want.GetRecordingCount() ||
            got.GetEventCount() != want.GetEventCount()) {
            diff << "track " << want.GetId() << " holds " << got.GetRecordingCount() << "/"
                 << got.GetEventCount() << " for " << want.GetRecordingCount() << "/"
                 << want.GetEventCount() << "; ";
        }
    }
    return diff.str();
}

// Ends the process, with a message, unless disarmed within its bound: a deadlock then fails
// the test binary instead of hanging it.
class Watchdog {
public:
    Watchdog(const char* what, std::chrono::milliseconds bound)
        : thread_([this, what, bound] {
              std::unique_lock<std::mutex> hold(mutex_);
              if (!changed_.wait_for(hold, bound, [this] { return disarmed_; })) {
                  fprintf(stderr, "Watchdog: %s did not finish: deadlock\n", what);
                  fflush(stderr);
                  _Exit(3);
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            disarmed_ = true;
            changed_.notify_all();
        }
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool disarmed_ = false;  // guarded by mutex_
    std::thread thread_;
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_DEVICE_HOST_PATTERN_SUPPORT_H
