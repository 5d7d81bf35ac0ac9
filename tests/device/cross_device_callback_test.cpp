// One host callback serving databases of two devices, whose every callback reads every
// database it serves: GetStatus, GetTrackCount, GetTrackReadyCount and GetTracks. The two
// workers are made to be inside such a callback at the same time, once while each reports the
// end of its search and once while each fills a late database; neither may wait for the other.
// A watchdog ends the binary if they do.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "device/host_pattern_support.h"
#include "sim/builtin_scenarios.h"
#include "sim/inproc_sim_device.h"

namespace velto {
namespace test {
namespace {

const unsigned int kTracks = 4;  // of the built-in track-list device
LONG gEveryTrack = -1;

// The phases in which the two workers meet inside a callback.
enum Phase {
    kNoMeeting = 0,
    kSearchEnds = 1,  // at the first StatusUpdate(StatusReady) of each worker
    kLateAttach = 2,  // at the first callback of each worker for a late database
    kPhases = 3,
};

class PairHost : public mdb::ClientCallback {
public:
    explicit PairHost(ULONG hardwareVersion) : hardwareVersion_(hardwareVersion) {}

    ULONG GetHwVersion() override { return hardwareVersion_; }
    void StatusUpdate(mdb::Status status) override { Visit(status == mdb::StatusReady); }
    bool ContentModified(mdb::Track&) override {
        Visit(false);
        return true;
    }

    void Serve(mdb::MediaDatabase* database) {
        std::lock_guard<std::mutex> hold(mutex_);
        databases_.push_back(database);
    }
    void Begin(Phase phase) {
        std::lock_guard<std::mutex> hold(mutex_);
        phase_ = phase;
    }
    bool WaitForMeeting(Phase phase) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, kPatternWait, [&] { return met_[phase].size() >= 2; });
    }
    long Reads() {
        std::lock_guard<std::mutex> hold(mutex_);
        return reads_;
    }

private:
    // At the first callback of each worker thread in a phase that counts for it (while the
    // search ends: a StatusUpdate(StatusReady); for a late database: any), waits (bounded) for
    // the other worker to be inside one too; then reads every database.
    void Visit(bool reportsReady) {
        std::vector<mdb::MediaDatabase*> databases;
        {
            std::unique_lock<std::mutex> hold(mutex_);
            std::set<std::thread::id>& met = met_[phase_];
            const bool counts = phase_ == kLateAttach || (phase_ == kSearchEnds && reportsReady);
            if (counts && met.insert(std::this_thread::get_id()).second) {
                changed_.notify_all();
                changed_.wait_for(hold, kPatternWait, [&] { return met.size() >= 2; });
            }
            databases = databases_;
        }
        std::unique_ptr<mdb::Track[]> out(new mdb::Track[kTracks]);
        for (mdb::MediaDatabase* database : databases) {
            database->GetStatus();
            database->GetTrackCount();
            database->GetTrackReadyCount();
            if (database->GetTracks(nullptr) >= 0) database->GetTracks(out.get(), kTracks);
        }
        std::lock_guard<std::mutex> hold(mutex_);
        ++reads_;
        changed_.notify_all();
    }

    const ULONG hardwareVersion_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Phase phase_ = kNoMeeting;                    // guarded by mutex_
    std::vector<mdb::MediaDatabase*> databases_;  // guarded by mutex_
    std::set<std::thread::id> met_[kPhases];      // guarded by mutex_
    long reads_ = 0;                              // guarded by mutex_
};

TEST(CrossDeviceCallbackTest, CallbacksReadTheOtherDeviceWithoutDeadlock) {
    Watchdog watchdog("CrossDeviceCallbackTest", std::chrono::milliseconds(4 * kPatternWait));
    sim::InprocSimDevice first("pattern-cross-first", sim::BuiltinScenario("trackList"));
    sim::InprocSimDevice second("pattern-cross-second", sim::BuiltinScenario("trackList"));
    PairHost host(first.hwVersion());

    mdb::MediaDatabase firstEarly(&host, first.Address().c_str());
    mdb::MediaDatabase secondEarly(&host, second.Address().c_str());
    host.Serve(&firstEarly);
    host.Serve(&secondEarly);
    host.Begin(kSearchEnds);
    firstEarly.Attach(true, &gEveryTrack, 1);
    secondEarly.Attach(true, &gEveryTrack, 1);
    ASSERT_TRUE(host.WaitForMeeting(kSearchEnds));

    // Both devices loaded and idle, so that the first callback of each worker for a late
    // database comes from the filling of that database.
    HookedHost poller(first.hwVersion());
    ASSERT_TRUE(poller.WaitUntil([&] {
        return CacheDifference(firstEarly, firstEarly, kTracks).empty() &&
               CacheDifference(secondEarly, secondEarly, kTracks).empty();
    }));
    mdb::MediaDatabase firstLate(&host, first.Address().c_str());
    mdb::MediaDatabase secondLate(&host, second.Address().c_str());
    host.Serve(&firstLate);
    host.Serve(&secondLate);
    host.Begin(kLateAttach);
    firstLate.Attach(true, &gEveryTrack, 1);
    secondLate.Attach(true, &gEveryTrack, 1);
    ASSERT_TRUE(host.WaitForMeeting(kLateAttach));
    ASSERT_TRUE(poller.WaitUntil([&] {
        return CacheDifference(firstLate, firstEarly, kTracks).empty() &&
               CacheDifference(secondLate, secondEarly, kTracks).empty();
    }));
    EXPECT_GT(host.Reads(), 0);
}

}  // namespace
}  // namespace test
}  // namespace velto
