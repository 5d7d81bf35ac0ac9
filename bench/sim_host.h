// A host of the media database for the benchmarks that run against the in-process simulated
// device: it counts the tracks that arrived complete and notes when each callback returned.
//
// Threading: the library calls the callbacks on its worker thread; the benchmark thread waits
// and reads under the watcher's own mutex.
#ifndef VELTO_BENCH_SIM_HOST_H
#define VELTO_BENCH_SIM_HOST_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "sim/inproc_sim_device.h"
#include "sim/scenario.h"
#include "sim/scenario_generator.h"

namespace velto {
namespace bench {

typedef std::chrono::steady_clock Clock;

class LoadWatcher : public mdb::ClientCallback {
public:
    // Waits for `tracks` tracks, each complete with at least `recordings` recordings and
    // `events` events.
    LoadWatcher(ULONG hwVersion, size_t tracks, int recordings, int events)
        : hwVersion_(hwVersion), tracks_(tracks), recordings_(recordings), events_(events) {}

    ULONG GetHwVersion() override { return hwVersion_; }

    bool ContentModified(mdb::Track& track) override {
        const bool complete = track.GetStatus() == mdb::StatusComplete &&
                              track.GetRecordingCount() >= recordings_ &&
                              track.GetEventCount() >= events_;
        std::lock_guard<std::mutex> hold(mutex_);
        ++calls_;
        copiedRecords_ += static_cast<uint64_t>(track.GetRecordingCount()) +
                          static_cast<uint64_t>(track.GetEventCount());
        if (complete) complete_.insert(track.GetId());
        returned_ = Clock::now();
        changed_.notify_all();
        return true;
    }

    bool WaitLoaded(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, timeout, [&] { return complete_.size() >= tracks_; });
    }

    // Waits until ContentModified has been called more than `calls` times in all; gives the
    // time at which the last call returned.
    bool WaitCalls(uint64_t calls, std::chrono::seconds timeout, Clock::time_point* returned) {
        std::unique_lock<std::mutex> hold(mutex_);
        if (!changed_.wait_for(hold, timeout, [&] { return calls_ > calls; })) return false;
        *returned = returned_;
        return true;
    }

    uint64_t Calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }
    // Records (recordings and events) in all the copies the library handed over.
    uint64_t CopiedRecords() {
        std::lock_guard<std::mutex> hold(mutex_);
        return copiedRecords_;
    }

private:
    const ULONG hwVersion_;
    const size_t tracks_;
    const int recordings_;
    const int events_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<ULONG> complete_;    // guarded by mutex_
    uint64_t calls_ = 0;          // guarded by mutex_
    uint64_t copiedRecords_ = 0;  // guarded by mutex_
    Clock::time_point returned_;  // guarded by mutex_
};

// A partition device of `tracks` partitions with `clips` one-minute clips each.
inline sim::Scenario PartitionScenario(uint32_t tracks, uint32_t clips) {
    sim::Scenario scenario;
    scenario.name = "bench partitions";
    scenario.kind = sim::DeviceKind::kPartition;
    sim::GeneratePlan plan;
    plan.count = tracks;
    plan.namePrefix = "Partition ";
    plan.start = 24LL * 365 * 86400 * 1000;
    plan.clips = clips;
    plan.clipSeconds = 60;
    plan.utcOffset = 3600;
    sim::AppendGeneratedTracks(scenario.kind, plan, &scenario.tracks);
    return scenario;
}

// Attaches `count` media databases to `address` for every track, each with its own watcher.
struct Caches {
    std::vector<std::unique_ptr<LoadWatcher>> watchers;
    std::vector<std::unique_ptr<mdb::MediaDatabase>> databases;

    void Attach(const std::string& address, ULONG hwVersion, size_t count, size_t tracks,
                int recordings, int events) {
        for (size_t k = 0; k < count; ++k) {
            watchers.emplace_back(new LoadWatcher(hwVersion, tracks, recordings, events));
            databases.emplace_back(new mdb::MediaDatabase(watchers.back().get(), address.c_str()));
            LONG all = -1;
            databases.back()->Attach(true, &all, 1);
        }
    }

    bool WaitLoaded(std::chrono::seconds timeout) {
        for (const std::unique_ptr<LoadWatcher>& watcher : watchers) {
            if (!watcher->WaitLoaded(timeout)) return false;
        }
        return true;
    }

    uint64_t CopiedRecords() {
        uint64_t copied = 0;
        for (const std::unique_ptr<LoadWatcher>& watcher : watchers) {
            copied += watcher->CopiedRecords();
        }
        return copied;
    }

    // Databases first: the last one of the address stops the worker, which calls the watchers.
    void Release() {
        databases.clear();
        watchers.clear();
    }
};

}  // namespace bench
}  // namespace velto

#endif  // VELTO_BENCH_SIM_HOST_H
