// The concurrency soak: host threads construct, attach, detach and destroy MediaDatabases for
// several addresses at random while the simulated devices change and announce their changes;
// reader threads read long-lived databases throughout, and half of the databases read
// themselves back from inside their callbacks. Checked throughout: no cache holds a track
// number twice, recordings stay in begin order (the devices' data is ordered), the counts match
// the arrays, every callback of a database arrives on one thread that is no host thread, and
// none after Detach returned. At the end every long-lived database, and a fresh one per address,
// holds exactly what its device holds.
//
// Seeded: the seed (printed; RELIABILITY_SOAK_SEED sets it) fixes what every thread does and
// every change the devices make; the interleaving of the threads is the system's. A device
// changes only while its device databases are not searching (see Settle). Bounded by
// rounds and by time (RELIABILITY_SOAK_ROUNDS, RELIABILITY_SOAK_SECONDS).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reliability/cache_check.h"
#include "reliability/fault_scenarios.h"
#include "reliability/reliability_fixture.h"
#include "reliability/sim_rig.h"
#include "reliability/watching_host.h"

#ifndef RELIABILITY_SOAK_ROUNDS
#define RELIABILITY_SOAK_ROUNDS 4000
#endif
#ifndef RELIABILITY_SOAK_SECONDS
#define RELIABILITY_SOAK_SECONDS 10
#endif

namespace velto {
namespace reliability {
namespace {

// The seed CI runs with; RELIABILITY_SOAK_SEED explores others.
const unsigned long long kDefaultSeed = 20240304;
const int kHostThreads = 4;
const int kReaderThreads = 2;
const size_t kMostLivePerThread = 3;

unsigned long long Setting(const char* name, unsigned long long fallback) {
    const char* text = getenv(name);
    return text != nullptr && *text != 0 ? strtoull(text, nullptr, 0) : fallback;
}

// One simulated device and the addresses that name it: each address text is a device database
// of its own, with its own connection.
struct SoakDevice {
    std::unique_ptr<SimRig> rig;
    std::vector<std::string> addresses;
    std::vector<uint32_t> numbers;  // its tracks that carry recordings
    sim::DeviceKind kind;
};

// What the soak counts, for the report.
struct SoakCounts {
    std::atomic<unsigned long> rounds{0};
    std::atomic<unsigned long> made{0};
    std::atomic<unsigned long> attaches{0};
    std::atomic<unsigned long> detaches{0};
    std::atomic<unsigned long> reads{0};
    std::atomic<unsigned long> changes{0};
    std::atomic<unsigned long> callbacks{0};
};

// Lets every thread register before any of them works.
class StartLine {
public:
    explicit StartLine(int count) : waiting_(count) {}
    void Arrive() {
        std::unique_lock<std::mutex> hold(mutex_);
        if (--waiting_ == 0) opened_.notify_all();
        opened_.wait(hold, [this] { return waiting_ <= 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    int waiting_;
};

class ConcurrencySoakTest : public ReliabilityTest {
protected:
    // A database a host thread made, with its callback.
    struct Live {
        explicit Live(unsigned long hwVersion) : host(hwVersion) {}
        WatchingHost host;
        mdb::MediaDatabase* database = nullptr;
        const SoakDevice* device = nullptr;
        bool attached = false;
    };

    void SetUp() override {
        ReliabilityTest::SetUp();
        seed_ = Setting("RELIABILITY_SOAK_SEED", kDefaultSeed);
        rounds_ = Setting("RELIABILITY_SOAK_ROUNDS", RELIABILITY_SOAK_ROUNDS);
        seconds_ = Setting("RELIABILITY_SOAK_SECONDS", RELIABILITY_SOAK_SECONDS);
        printf(
            "reliability: soak seed %llu (RELIABILITY_SOAK_SEED=%llu repeats it), %llu rounds "
            "a host thread, at most %llu s\n",
            seed_, seed_, rounds_, seconds_);
        fflush(stdout);
    }

    void AddDevice(sim::Scenario scenario) {
        SoakDevice device;
        device.kind = scenario.kind;
        for (const sim::SimTrack& track : scenario.tracks) {
            if (scenario.kind != sim::DeviceKind::kPartition || track.size != 0) {
                device.numbers.push_back(track.number);
            }
        }
        device.rig.reset(new SimRig(scenario));
        ASSERT_TRUE(device.rig->listening());
        device.addresses = {device.rig->Address(), device.rig->DirectAddress()};
        devices_.push_back(std::move(device));
    }

    void Fault(const std::string& what) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (faults_.size() < 50) faults_.push_back(what);
    }

    void RegisterThread() {
        std::lock_guard<std::mutex> hold(mutex_);
        hostThreads_.insert(std::this_thread::get_id());
    }

    bool TimeUp() const { return std::chrono::steady_clock::now() >= deadline_; }

    // The checks on a database's callbacks once it is gone.
    void Retire(Live& live) {
        counts_.callbacks += live.host.Callbacks();
        for (const std::string& fault : live.host.Faults()) Fault("callback: " + fault);
        const std::set<std::thread::id> threads = live.host.CallbackThreads();
        if (threads.size() > 1) Fault("the callbacks of one database came on several threads");
        std::lock_guard<std::mutex> hold(mutex_);
        for (const std::thread::id& thread : threads) {
            if (hostThreads_.count(thread) != 0) faults_.push_back("a callback on a host thread");
        }
    }

    void Destroy(std::unique_ptr<Live> live, bool detachFirst) {
        mdb::MediaDatabase* database = live->database;
        if (detachFirst && live->attached) {
            FinishWithin("Detach in the soak", kTeardownBound, [database] { database->Detach(); });
            live->host.MarkDetached();
            ++counts_.detaches;
        }
        FinishWithin("destroying a database in the soak", kTeardownBound,
                     [database] { delete database; });
        live->host.MarkDetached();
        Retire(*live);
    }

    static std::vector<LONG> RandomFilter(std::mt19937& random, const SoakDevice& device) {
        switch (random() % 4) {
            case 0:
                return {};
            case 1:
                return kAllTracks;
            default: {
                std::vector<LONG> filter;
                for (uint32_t number : device.numbers) {
                    if (random() % 2 == 0) filter.push_back(static_cast<LONG>(number));
                }
                filter.push_back(4242);  // a number the device does not have
                return filter;
            }
        }
    }

    void Attach(Live& live, std::mt19937& random) {
        std::vector<LONG> filter = RandomFilter(random, *live.device);
        live.host.Rearm();
        live.database->Attach(random() % 4 != 0, filter.empty() ? nullptr : filter.data(),
                              static_cast<ULONG>(filter.size()));
        live.attached = true;
        ++counts_.attaches;
    }

    void Read(mdb::MediaDatabase& database, const SoakDevice& device, std::mt19937& random) {
        ++counts_.reads;
        switch (random() % 6) {
            case 0: {
                const mdb::Status status = database.GetStatus();
                if (status < mdb::StatusDisconnected || status > mdb::StatusError) {
                    Fault("GetStatus: " + std::to_string(status));
                }
                break;
            }
            case 1: {
                mdb::Track track;
                const unsigned int count = database.GetTrackCount();
                if (database.GetTrack(static_cast<unsigned int>(random() % (count + 2)), track)) {
                    const std::string fault = TrackFault(track, true);
                    if (!fault.empty()) Fault("GetTrack: " + fault);
                }
                break;
            }
            case 2: {
                mdb::Track track;
                const uint32_t number = device.numbers[random() % device.numbers.size()];
                if (database.FindTrack(number, track)) {
                    if (track.GetId() != number) Fault("FindTrack gave another track");
                    const std::string fault = TrackFault(track, true);
                    if (!fault.empty()) Fault("FindTrack: " + fault);
                }
                break;
            }
            case 3: {
                const int count = database.GetTracks(nullptr, 0);
                if (count < -1) Fault("GetTracks: " + std::to_string(count));
                if (count <= 0) break;
                const unsigned int capacity = static_cast<unsigned int>(random() % (count + 2));
                std::vector<mdb::Track> copies(capacity);
                const int again = database.GetTracks(copies.data(), capacity);
                std::set<ULONG> numbers;
                for (unsigned int i = 0; again > 0 && i < std::min<unsigned int>(capacity, again);
                     ++i) {
                    if (!numbers.insert(copies[i].GetId()).second) {
                        Fault("GetTracks: a device track number twice");
                    }
                    const std::string fault = TrackFault(copies[i], true);
                    if (!fault.empty()) Fault("GetTracks: " + fault);
                }
                break;
            }
            case 4:
                database.ResetModified(device.numbers[random() % device.numbers.size()]);
                break;
            default: {
                const std::string fault = CacheFault(database, true, false);
                if (!fault.empty()) Fault("cache: " + fault);
                break;
            }
        }
    }

    void HostThread(int index, StartLine& start) {
        RegisterThread();
        start.Arrive();
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed_ * 7919 + index));
        std::vector<std::unique_ptr<Live>> lives;
        for (unsigned long long round = 0; round < rounds_ && !TimeUp(); ++round) {
            ++counts_.rounds;
            const unsigned int action = random() % 10;
            if (lives.empty() || (action < 3 && lives.size() < kMostLivePerThread)) {
                const SoakDevice& device = devices_[random() % devices_.size()];
                const std::string& address = device.addresses[random() % device.addresses.size()];
                std::unique_ptr<Live> live(new Live(device.rig->hwVersion()));
                live->device = &device;
                live->host.ForbidThread(std::this_thread::get_id());
                live->database = new mdb::MediaDatabase(&live->host, address.c_str());
                live->host.Bind(live->database, random() % 2 == 0);
                ++counts_.made;
                if (random() % 5 != 0) Attach(*live, random);
                lives.push_back(std::move(live));
            } else if (action < 5) {
                const size_t which = random() % lives.size();
                std::unique_ptr<Live> live = std::move(lives[which]);
                lives.erase(lives.begin() + static_cast<ptrdiff_t>(which));
                Destroy(std::move(live), random() % 2 == 0);
            } else if (action < 6) {
                // Let the worker catch up with this database for a moment.
                Live& live = *lives[random() % lives.size()];
                const size_t seen = live.host.Callbacks();
                live.host.WaitUntil([&] { return live.host.Callbacks() > seen; },
                                    std::chrono::milliseconds(random() % 50));
            } else if (action < 7) {
                Live& live = *lives[random() % lives.size()];
                if (live.attached) {
                    mdb::MediaDatabase* database = live.database;
                    FinishWithin("Detach in the soak", kTeardownBound,
                                 [database] { database->Detach(); });
                    live.host.MarkDetached();
                    live.attached = false;
                    ++counts_.detaches;
                }
                if (random() % 2 == 0) Attach(live, random);
            } else {
                Live& live = *lives[random() % lives.size()];
                const int reads = 1 + static_cast<int>(random() % 40);
                for (int i = 0; i < reads; ++i) Read(*live.database, *live.device, random);
            }
        }
        while (!lives.empty()) {
            Destroy(std::move(lives.back()), random() % 2 == 0);
            lives.pop_back();
        }
    }

    void ReaderThread(int index, StartLine& start) {
        RegisterThread();
        start.Arrive();
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed_ * 104729 + index));
        while (!stop_) {
            Live& live = *longLived_[random() % longLived_.size()];
            Read(*live.database, *live.device, random);
        }
    }

    // The devices change at random and announce it, keeping each track's clips in begin order:
    // later clips, longer last clips, a restart now and then.
    void ChangerThread(StartLine& start) {
        start.Arrive();
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed_ * 15485863));
        std::map<std::pair<size_t, uint32_t>, uint32_t> nextId;
        while (!stop_) {
            const size_t which = random() % devices_.size();
            SoakDevice& device = devices_[which];
            const uint32_t number = device.numbers[random() % device.numbers.size()];
            sim::SimTrack track;
            if (!device.rig->device().FindTrack(number, &track)) continue;
            const sim::SimTime last =
                track.clips.empty() ? sim::TimeFromCivil(sim::CivilTime{2024, 3, 10, 0, 0, 0, 0})
                                    : track.clips.back().end;
            sim::SimClip clip;
            uint32_t& id = nextId[std::make_pair(which, number)];
            if (id == 0) id = 100000;
            clip.id = ++id;
            clip.begin = last + 60000;
            clip.end = clip.begin + 300000;
            const unsigned int action = random() % 20;
            if (action == 0) {
                const std::vector<size_t> searches = SearchesSoFar(which);
                device.rig->device().Restart();
                ++counts_.changes;
                Settle(which, searches);
                continue;
            } else if (device.kind == sim::DeviceKind::kRecorder) {
                clip.id = sim::kNoClipId;
                sim::SimEvent event;
                event.time = clip.begin + 1000;
                event.code = 448;
                device.rig->device().ChangeRecorder(number, {clip}, {event});
            } else if (action < 8 && !track.clips.empty()) {
                sim::SimClip longer = track.clips.back();
                longer.end += 30000;
                device.rig->device().ChangeClip(number, longer);
            } else if (action < 15) {
                device.rig->device().ChangeClip(number, clip);
            } else {
                device.rig->device().ReloadTrack(number, {clip}, false);
            }
            ++counts_.changes;
            // Pacing, not synchronisation: a device changes now and then, not all the time.
            std::this_thread::sleep_for(std::chrono::milliseconds(2 + random() % 8));
        }
    }

    // How often each long-lived database of device `which` has been told StatusSearching.
    std::vector<size_t> SearchesSoFar(size_t which) {
        std::vector<size_t> searches;
        for (std::unique_ptr<Live>& live : longLived_) {
            if (live->device == &devices_[which]) {
                searches.push_back(live->host.StatusCount(mdb::StatusSearching));
            }
        }
        return searches;
    }

    // Waits until every long-lived database of device `which` has begun and finished the search
    // that a restart began (`searches`: SearchesSoFar before it). A change announced while a
    // track loads can be lost (see docs/RELIABILITY.md), so the devices do not change during a
    // search.
    void Settle(size_t which, const std::vector<size_t>& searches) {
        size_t index = 0;
        for (std::unique_ptr<Live>& live : longLived_) {
            if (live->device != &devices_[which]) continue;
            const size_t before = searches[index++];
            SimRig& rig = *live->device->rig;
            const bool settled = live->host.WaitUntil(
                [&] {
                    return live->host.StatusCount(mdb::StatusSearching) > before &&
                           live->database->GetStatus() == mdb::StatusReady &&
                           CacheDifference(*live->database, rig.Expected()).empty();
                },
                kBound);
            if (!settled) Fault("a long-lived database did not settle after a restart");
        }
    }

    unsigned long long seed_ = 0;
    unsigned long long rounds_ = 0;
    unsigned long long seconds_ = 0;
    std::vector<SoakDevice> devices_;
    std::vector<std::unique_ptr<Live>> longLived_;
    std::chrono::steady_clock::time_point deadline_;
    std::atomic<bool> stop_{false};
    SoakCounts counts_;

    std::mutex mutex_;
    std::vector<std::string> faults_;        // guarded by mutex_
    std::set<std::thread::id> hostThreads_;  // guarded by mutex_
};

TEST_F(ConcurrencySoakTest, DatabasesComeAndGoWhileDevicesChange) {
    AddDevice(TrackListDevice(5, 40));
    AddDevice(QuietBuiltin("partition"));
    AddDevice(RecorderDevice(3, 12, 60));
    if (HasFatalFailure()) return;

    // A long-lived database per address, read by the reader threads throughout.
    for (const SoakDevice& device : devices_) {
        for (const std::string& address : device.addresses) {
            std::unique_ptr<Live> live(new Live(device.rig->hwVersion()));
            live->device = &device;
            live->host.ForbidThread(std::this_thread::get_id());
            live->database = new mdb::MediaDatabase(&live->host, address.c_str());
            live->host.Bind(live->database, true);
            live->host.Rearm();
            std::vector<LONG> all = kAllTracks;
            live->database->Attach(true, all.data(), 1);
            live->attached = true;
            longLived_.push_back(std::move(live));
        }
    }

    // Changes the devices announce before a device database has subscribed are not received
    // (it subscribes once a track has its recordings): the soak starts once all have.
    for (std::unique_ptr<Live>& live : longLived_) {
        SimRig& rig = *live->device->rig;
        std::string last;
        ASSERT_TRUE(live->host.WaitUntil(
            [&] {
                last = CacheDifference(*live->database, rig.Expected());
                return live->database->GetStatus() == mdb::StatusReady && last.empty();
            },
            kBound))
            << last;
    }
    ASSERT_TRUE(log.WaitUntil([&](const std::vector<test::CapturedLine>& lines) {
        std::set<std::string> subscribed;
        for (const test::CapturedLine& line : lines) {
            if (line.functionName == "RegisterForMessages") subscribed.insert(line.objectAddress);
        }
        return subscribed.size() >= longLived_.size();
    }));
    // The line is written just before the subscription is made: let each worker finish it.
    for (const SoakDevice& device : devices_) {
        for (const std::string& address : device.addresses) {
            ASSERT_TRUE(WorkerBarrier(address, device.rig->hwVersion()));
        }
    }

    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(seconds_);
    StartLine start(kHostThreads + kReaderThreads + 2);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        hostThreads_.insert(std::this_thread::get_id());
    }
    std::vector<std::thread> hosts;
    std::vector<std::thread> others;
    for (int i = 0; i < kHostThreads; ++i) {
        hosts.emplace_back([this, i, &start] { HostThread(i, start); });
    }
    for (int i = 0; i < kReaderThreads; ++i) {
        others.emplace_back([this, i, &start] { ReaderThread(i, start); });
    }
    others.emplace_back([this, &start] { ChangerThread(start); });
    start.Arrive();
    for (std::thread& host : hosts) host.join();
    stop_ = true;
    for (std::thread& other : others) other.join();

    // Quiet now: each long-lived database, and a fresh one per address, ends with exactly what
    // its device holds.
    for (std::unique_ptr<Live>& live : longLived_) {
        SimRig& rig = *live->device->rig;
        std::string last;
        const bool same = live->host.WaitUntil(
            [&] {
                if (live->database->GetStatus() != mdb::StatusReady) {
                    last = "status " + std::to_string(live->database->GetStatus());
                    return false;
                }
                last = CacheDifference(*live->database, rig.Expected());
                return last.empty();
            },
            kBound);
        EXPECT_TRUE(same) << "long-lived database: " << last;
    }
    while (!longLived_.empty()) {
        Destroy(std::move(longLived_.back()), false);
        longLived_.pop_back();
    }
    for (const SoakDevice& device : devices_) {
        for (const std::string& address : device.addresses) {
            HostView fresh(address, device.rig->hwVersion());
            fresh.Attach();
            EXPECT_EQ(fresh.WaitForContent([&] { return device.rig->Expected(); }), "") << address;
        }
    }

    std::ostringstream faults;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const std::string& fault : faults_) faults << "\n  " << fault;
        EXPECT_TRUE(faults_.empty()) << "seed " << seed_ << ":" << faults.str();
    }
    printf(
        "reliability: soak seed %llu: %lu rounds, %lu databases made, %lu attaches, %lu "
        "detaches, %lu reads, %lu device changes, %lu callbacks\n",
        seed_, counts_.rounds.load(), counts_.made.load(), counts_.attaches.load(),
        counts_.detaches.load(), counts_.reads.load(), counts_.changes.load(),
        counts_.callbacks.load());
}

}  // namespace
}  // namespace reliability
}  // namespace velto
