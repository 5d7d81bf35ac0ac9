// A host written the way real applications are, against three simulated devices over loopback
// TCP: one callback object serves every device; its callbacks detach and attach their own
// database again, read the other devices' state, and a second host thread reads every cache the
// whole time. The devices go through several half-hour searches, on a clock the test moves, and
// fail for a moment in between. Nothing may crash or hang (a watchdog ends the process), every
// cache ends equal to its device, and the searches over unchanged content change nothing the
// host can see: no record marked, no identifier changed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/track.h>

#include "mdb/device/worker_clock.h"
#include "reliability/cache_check.h"
#include "reliability/fault_scenarios.h"
#include "reliability/host_view.h"
#include "reliability/reliability_fixture.h"
#include "reliability/sim_rig.h"
#include "sim/opcodes.h"

namespace velto {
namespace reliability {
namespace {

std::atomic<DWORD> restlessTicks{1000};
DWORD RestlessTicks() { return restlessTicks.load(); }

// Half an hour and a millisecond: the next pass of every worker starts a new search.
const DWORD kHalfHourAndMore = 1800001;
// Longer than any back-off step before a device in trouble is asked again.
const DWORD kPastTheBackOff = 61000;

// Identifies a record as the host sees it: its track, its identifier and its times.
struct RecordKey {
    ULONG track;
    ULONG id;
    DWORD begin;
    DWORD end;
    bool operator==(const RecordKey& other) const {
        return track == other.track && id == other.id && begin == other.begin && end == other.end;
    }
    bool operator<(const RecordKey& other) const {
        if (track != other.track) return track < other.track;
        if (id != other.id) return id < other.id;
        if (begin != other.begin) return begin < other.begin;
        return end < other.end;
    }
};

// The callback object of the whole host. Restless: every few callbacks it detaches its own
// database and attaches it again, from inside the callback; it reads the other devices' state
// from inside every callback.
class RestlessHost final : public mdb::ClientCallback {
public:
    RestlessHost(ULONG hwVersion, const std::vector<mdb::MediaDatabase*>* everyDatabase)
        : hwVersion_(hwVersion), everyDatabase_(everyDatabase) {}

    void Bind(mdb::MediaDatabase* own) { own_ = own; }
    void SetRestless(bool restless) { restless_ = restless; }
    // From now on, count the records marked in the copies the host is handed.
    void CountMarks() { marked_ = 0; }

    ULONG GetHwVersion() override { return hwVersion_; }

    void StatusUpdate(mdb::Status) override {
        ReadEveryDevice();
        if (restless_ && ++calls_ % 7 == 0) Reattach();
    }

    bool ContentModified(mdb::Track& track) override {
        ReadEveryDevice();
        const int recordings = track.GetRecordingCount();
        mdb::Recording* records = track.GetRecordings();
        for (int i = 0; i < recordings; ++i) marked_ += records[i].IsModified();
        const int events = track.GetEventCount();
        mdb::Event* eventRecords = track.GetEvents();
        for (int i = 0; i < events; ++i) marked_ += eventRecords[i].IsModified();
        const unsigned call = ++calls_;
        if (restless_ && call % 5 == 0) Reattach();
        return call % 2 == 0;  // the marks stay now and then, and must still be safe to clear
    }

    long Marked() const { return marked_.load(); }
    unsigned Reattached() const { return reattached_.load(); }

private:
    void ReadEveryDevice() {
        for (mdb::MediaDatabase* database : *everyDatabase_) {
            database->GetStatus();
            database->GetTrackCount();
            database->GetTrackReadyCount();
            const int count = database->GetTracks(nullptr, 0);
            if (count > 0) {
                std::vector<mdb::Track> tracks(static_cast<size_t>(count));
                database->GetTracks(tracks.data(), static_cast<unsigned int>(count));
            }
        }
    }

    void Reattach() {
        own_->Detach();
        LONG every = -1;
        own_->Attach(true, &every, 1);
        ++reattached_;
    }

    const ULONG hwVersion_;
    const std::vector<mdb::MediaDatabase*>* everyDatabase_;
    mdb::MediaDatabase* own_ = nullptr;
    std::atomic<bool> restless_{true};
    std::atomic<unsigned> calls_{0};
    std::atomic<unsigned> reattached_{0};
    std::atomic<long> marked_{0};
};

class RestlessHostTest : public ReliabilityTest {
protected:
    void SetUp() override {
        ReliabilityTest::SetUp();
        restlessTicks = 1000;
        mdb::SetWorkerClock(&RestlessTicks);
    }
    void TearDown() override {
        mdb::SetWorkerClock(nullptr);
        ReliabilityTest::TearDown();
    }
};

// Looks at `done` every few milliseconds until it holds, at most kBound.
bool PollUntil(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + kBound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

struct Device {
    std::unique_ptr<SimRig> rig;
    std::unique_ptr<RestlessHost> host;
    std::unique_ptr<mdb::MediaDatabase> db;
};

// Every record every cache holds, as the host sees it.
std::vector<RecordKey> RecordsOf(mdb::MediaDatabase& database) {
    std::vector<RecordKey> keys;
    const unsigned int count = database.GetTrackCount();
    for (unsigned int i = 0; i < count; ++i) {
        mdb::Track track;
        if (!database.GetTrack(i, track)) continue;
        mdb::Recording* records = track.GetRecordings();
        for (int r = 0; r < track.GetRecordingCount(); ++r) {
            mdb::DateTime begin = records[r].GetBegin();
            mdb::DateTime end = records[r].GetEnd();
            keys.push_back({track.GetId(), records[r].GetId(), static_cast<ULONG>(begin),
                            static_cast<ULONG>(end)});
        }
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST_F(RestlessHostTest, CallbacksThatDetachAndReadOtherDevicesThroughSearchesAndFailures) {
    FinishWithin("the restless host", std::chrono::minutes(8), [this] {
        std::vector<Device> devices(3);
        devices[0].rig.reset(new SimRig(QuietBuiltin("partition")));
        devices[1].rig.reset(new SimRig(TrackListDevice(4, 30)));
        devices[2].rig.reset(new SimRig(RecorderDevice(3, 12, 300)));
        std::vector<mdb::MediaDatabase*> every;
        for (Device& device : devices) {
            ASSERT_TRUE(device.rig->listening());
            device.host.reset(new RestlessHost(device.rig->hwVersion(), &every));
            device.db.reset(
                new mdb::MediaDatabase(device.host.get(), device.rig->Address().c_str()));
            device.host->Bind(device.db.get());
            every.push_back(device.db.get());
        }

        std::atomic<bool> reading{true};
        std::thread reader([&] {
            while (reading) {
                for (mdb::MediaDatabase* database : every) {
                    CacheFault(*database, false, false);
                    mdb::Track track;
                    database->FindTrack(1, track);
                    database->ResetModified(1);
                }
            }
        });

        auto attachEvery = [&] {
            for (Device& device : devices) {
                LONG all = -1;
                device.db->Attach(true, &all, 1);
            }
        };
        // Waits until every cache holds its device's content; "" then, otherwise the last
        // difference seen.
        auto waitForEveryCache = [&]() -> std::string {
            for (Device& device : devices) {
                std::string difference;
                const bool equal = PollUntil([&] {
                    difference = CacheDifference(*device.db, device.rig->Expected());
                    return difference.empty();
                });
                if (!equal) return difference;
            }
            return "";
        };
        // Every worker serves an attachment; the pass after it begins by looking at the clock.
        auto wakeEveryWorker = [&] {
            for (Device& device : devices) {
                EXPECT_TRUE(WorkerBarrier(device.rig->Address(), device.rig->hwVersion()));
            }
        };
        // Moves the workers' clock on and returns once every worker has written `line` once
        // more (the barrier's attachment is served in the pass that was waiting, which read
        // the clock before it moved, so the barrier alone does not say the clock was seen)
        // and, with `toTheEnd`, has also ended that search: the next move then finds no
        // search of this one still running.
        auto moveClock = [&](DWORD ticks, const char* line, bool toTheEnd) {
            const char kEnded[] = "Registering for";
            std::vector<size_t> seen, ended;
            for (Device& device : devices) {
                seen.push_back(WorkerLinesOf(device.rig->Address(), line));
                ended.push_back(WorkerLinesOf(device.rig->Address(), kEnded));
            }
            restlessTicks += ticks;
            wakeEveryWorker();
            for (size_t i = 0; i < devices.size(); ++i) {
                const std::string address = devices[i].rig->Address();
                EXPECT_TRUE(PollUntil([&] {
                    return WorkerLinesOf(address, line) > seen[i] &&
                           (!toTheEnd || WorkerLinesOf(address, kEnded) > ended[i]);
                })) << line
                    << ", device " << i;
            }
        };

        attachEvery();
        EXPECT_EQ(waitForEveryCache(), "") << "first load";
        for (Device& device : devices) {
            EXPECT_TRUE(PollUntil(
                [&] { return WorkerLinesOf(device.rig->Address(), "Registering for") > 0; }));
        }

        // Half-hour searches over unchanged devices, with a quiet host: nothing changes. A
        // callback that saw the host still restless may have queued its database's attach
        // behind the first barrier's, so the worker fills that cache after the first barrier
        // returns: the second barrier is queued behind that fill.
        for (Device& device : devices) device.host->SetRestless(false);
        wakeEveryWorker();
        wakeEveryWorker();
        EXPECT_EQ(waitForEveryCache(), "") << "quiet again";
        const size_t searchesBefore = WorkerLines("Initializing search");
        std::vector<std::vector<RecordKey>> before;
        for (Device& device : devices) {
            EXPECT_GT(device.host->Marked(), 0) << "the first load marks what it brings";
            device.host->CountMarks();
            before.push_back(RecordsOf(*device.db));
        }
        for (int search = 0; search < 3; ++search) {
            moveClock(kHalfHourAndMore, "Initializing search", true);
            EXPECT_EQ(waitForEveryCache(), "") << "half-hour search " << search;
        }
        EXPECT_GE(WorkerLines("Initializing search"), searchesBefore + 3 * devices.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices[i].host->Marked(), 0) << "device " << i;
            EXPECT_TRUE(RecordsOf(*devices[i].db) == before[i]) << "device " << i;
        }

        // Restless again: every first request of the next search fails once, and the devices
        // are used again within the back-off.
        for (Device& device : devices) {
            device.host->SetRestless(true);
            for (uint32_t opcode :
                 {sim::kOpPartitionList, sim::kOpTrackList, sim::kOpRecorderQuery}) {
                device.rig->device().AddFaultRule(
                    Rule(opcode, -1, sim::FaultAction::kDeviceError, 1));
            }
        }
        moveClock(kHalfHourAndMore, "Initializing search", false);
        // The clock moves on only once every worker has taken the failure in and scheduled its
        // next search: a failure taken in after the move would wait for a clock that stays.
        for (Device& device : devices) {
            EXPECT_TRUE(PollUntil(
                [&] { return device.rig->device().Counters().Faults("deviceError") >= 1; }));
            EXPECT_TRUE(PollUntil([&] { return device.db->GetStatus() == mdb::StatusError; }));
        }
        moveClock(kPastTheBackOff, "Searching again after a failure", true);
        EXPECT_EQ(waitForEveryCache(), "") << "after the transient failure";
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_TRUE(RecordsOf(*devices[i].db) == before[i])
                << "device " << i << ": a record changed its identifier across the failure";
        }

        reading = false;
        reader.join();
        unsigned reattached = 0;
        for (Device& device : devices) reattached += device.host->Reattached();
        EXPECT_GT(reattached, 0u);
        for (Device& device : devices) {
            device.host->SetRestless(false);
            device.db.reset();
        }
    });
}

}  // namespace
}  // namespace reliability
}  // namespace velto
