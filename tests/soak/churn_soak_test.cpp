// The churn soak: a fleet of simulated devices of the three kinds (partition, track-list and
// recorder devices) whose content churns by their scenarios' churn plans (clips added, grown,
// shortened and removed, recorder clips and events, restart messages, every session dropped),
// simulators stopped and started again where their scripts stood, while host threads make,
// attach, detach and destroy databases at random and a reader checks the long-lived caches'
// invariants. Once the churn is over and everything has settled: every long-lived cache, and a
// fresh search of every device, equals the content computed from the device's scenario alone
// (and the device holds that content); no library thread is left once all is destroyed; no
// callback came after Detach returned.
//
// Seeded (CHURN_SOAK_SEED; printed): the seed fixes every device's script and every host
// thread's choices; the interleaving is the system's. Sized by CHURN_SOAK_DEVICES and
// CHURN_SOAK_SECONDS (how long the devices churn); bench/run_churn_soak.py runs it at fleet
// sizes and collects the figures it prints ("soak figure: ...").
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/fleet/process_stats.h"
#include "reliability/cache_check.h"
#include "reliability/host_view.h"
#include "reliability/reliability_fixture.h"
#include "reliability/sim_rig.h"
#include "sim/churn.h"
#include "sim/opcodes.h"
#include "sim/scenario_generator.h"
#include "sim/scenario_timeline.h"
#include "watch/expected_cache.h"

#ifndef CHURN_SOAK_DEVICES
#define CHURN_SOAK_DEVICES 60
#endif
#ifndef CHURN_SOAK_SECONDS
#define CHURN_SOAK_SECONDS 90
#endif

namespace velto {
namespace reliability {
namespace {

typedef std::chrono::steady_clock Clock;

const unsigned long long kDefaultSeed = 20270103;
const int kHostThreads = 2;
const size_t kMostViewsPerThread = 4;
const sim::SimTime kEver = INT64_MAX / 4;

unsigned long long Setting(const char* name, unsigned long long fallback) {
    const char* text = getenv(name);
    return text != nullptr && *text != 0 ? strtoull(text, nullptr, 0) : fallback;
}

long long MillisSince(Clock::time_point then) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - then).count();
}

// What is left of a bound that ends at `by` (at least 1 ms: one look).
std::chrono::milliseconds Left(Clock::time_point by) {
    return std::max(std::chrono::milliseconds(1),
                    std::chrono::duration_cast<std::chrono::milliseconds>(by - Clock::now()));
}

double CpuSeconds() {
    struct rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Device `index` of the fleet: kinds in turn, each with its own churn seed.
sim::Scenario FleetScenario(uint32_t index, unsigned long long seed, uint64_t churnMs) {
    static const sim::DeviceKind kinds[] = {
        sim::DeviceKind::kPartition, sim::DeviceKind::kTrackList, sim::DeviceKind::kRecorder};
    sim::Scenario scenario;
    scenario.kind = kinds[index % 3];
    scenario.name =
        std::string("soak-") + sim::DeviceKindName(scenario.kind) + "-" + std::to_string(index);
    scenario.hwVersion = sim::DefaultHwVersion(scenario.kind);
    sim::GeneratePlan plan;
    plan.start = sim::TimeFromCivil(sim::CivilTime{2024, 3, 4, 0, 0, 0, 0});
    plan.count = 3 + index % 2;
    plan.clips = 8 + index % 7;
    plan.clipSeconds = 300;
    plan.gapSeconds = 60;
    if (scenario.kind == sim::DeviceKind::kRecorder) {
        plan.firstNumber = 101;
        plan.clipSeconds = 1800;
        plan.gapSeconds = index % 2 ? 0 : 120;  // adjacent clips on every other recorder
        plan.events = 20;
        plan.eventSeconds = 900;
    } else {
        plan.utcOffset = 3600;
    }
    sim::AppendGeneratedTracks(scenario.kind, plan, &scenario.tracks);
    if (scenario.kind == sim::DeviceKind::kRecorder && index % 2 == 0) {
        // A recording without clips yet: its first clips come by notice.
        sim::SimTrack empty = scenario.tracks.back();
        empty.number = 200;
        empty.name = "Yard 200";
        empty.sourceId = 200;
        empty.clips.clear();
        empty.events.clear();
        scenario.tracks.push_back(empty);
    } else if (scenario.kind != sim::DeviceKind::kRecorder && index % 5 == 1) {
        // Now and then a reply built before a change goes out after the change's message.
        sim::FaultRule reorder;
        reorder.anyOpcode = false;
        reorder.opcode = sim::kOpFileInfo;
        reorder.action = sim::FaultAction::kReorder;
        reorder.delayMs = 2000;
        reorder.probability = 0.2;
        scenario.faults.rules.push_back(reorder);
        scenario.faults.seed = seed + index;
    }
    scenario.scriptStart = sim::ScriptStart::kManual;
    scenario.hasChurn = true;
    scenario.churn.seed = seed * 1000003 + index;
    scenario.churn.everyMinMs = 400;
    scenario.churn.everyMaxMs = 2400;
    scenario.churn.untilMs = churnMs;
    scenario.churn.restartShare = 0.03;
    scenario.churn.dropShare = 0.02;
    return scenario;
}

// "" when the two caches a host must end with are the same, otherwise the first difference.
std::string ExpectedDifference(const std::vector<watchtest::ExpectedTrack>& a,
                               const std::vector<watchtest::ExpectedTrack>& b) {
    if (a.size() != b.size()) return "track count";
    for (size_t t = 0; t < a.size(); ++t) {
        const std::string where = "track " + std::to_string(b[t].number);
        if (a[t].number != b[t].number) return where + ": number";
        if (a[t].recordings.size() != b[t].recordings.size()) return where + ": recording count";
        for (size_t i = 0; i < a[t].recordings.size(); ++i) {
            const watchtest::ExpectedRecording& x = a[t].recordings[i];
            const watchtest::ExpectedRecording& y = b[t].recordings[i];
            if (x.begin != y.begin || x.end != y.end || x.id != y.id) {
                return where + ": recording " + std::to_string(i);
            }
        }
        if (a[t].events.size() != b[t].events.size()) return where + ": event count";
        for (size_t i = 0; i < a[t].events.size(); ++i) {
            if (a[t].events[i].begin != b[t].events[i].begin) {
                return where + ": event " + std::to_string(i);
            }
        }
    }
    return "";
}

struct SoakDevice {
    sim::Scenario scenario;
    std::unique_ptr<SimRig> rig;  // the restart thread's, once the soak runs
    std::string direct;           // the server's address
    std::string relayed;          // through the rig's relay
    unsigned long hwVersion = 0;
    std::vector<LONG> numbers;
    size_t scriptSize = 0;  // of the device now serving (a resumed one runs the rest)
    bool flips = false;     // its long-lived database is detached and attached again
    std::unique_ptr<HostView> longLived;
};

class ChurnSoakTest : public ReliabilityTest {
protected:
    void Fault(const std::string& what) {
        std::lock_guard<std::mutex> hold(mutex_);
        if (faults_.size() < 60) faults_.push_back(what);
    }

    std::vector<LONG> RandomFilter(std::mt19937& random, const SoakDevice& device) {
        switch (random() % 4) {
            case 0:
                return {};
            case 1:
            case 2:
                return kAllTracks;
            default: {
                std::vector<LONG> filter;
                for (LONG number : device.numbers) {
                    if (random() % 2 == 0) filter.push_back(number);
                }
                return filter;
            }
        }
    }

    // Databases made, attached, detached and destroyed at random, a few alive at a time.
    void HostThread(int index) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed_ * 7919 + index));
        std::vector<std::unique_ptr<HostView>> views;
        while (!stop_) {
            const unsigned int action = random() % 10;
            if (views.size() < kMostViewsPerThread && action < 5) {
                const SoakDevice& device = devices_[random() % devices_.size()];
                const std::string& address = random() % 4 == 0 ? device.relayed : device.direct;
                std::unique_ptr<HostView> view(
                    new HostView(address, device.hwVersion, random() % 2 == 0));
                if (random() % 5 != 0)
                    view->Attach(RandomFilter(random, device), random() % 4 != 0);
                views.push_back(std::move(view));
                ++made_;
            } else if (!views.empty() && action < 8) {
                const size_t which = random() % views.size();
                if (random() % 2 == 0) views[which]->Detach();
                views[which]->Close();
                views.erase(views.begin() + static_cast<ptrdiff_t>(which));
            } else if (!views.empty()) {
                HostView& view = *views[random() % views.size()];
                view.Detach();
                ++flips_;
                view.Attach(kAllTracks);
            }
            // Pacing, not synchronisation: a host changes its mind now and then.
            std::this_thread::sleep_for(std::chrono::milliseconds(10 + random() % 150));
        }
        for (std::unique_ptr<HostView>& view : views) view->Close();
    }

    // Long-lived databases of some devices detached and attached again, one every 0.5 s.
    void FlipThread() {
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed_ * 31));
        while (!stop_) {
            SoakDevice& device = devices_[random() % devices_.size()];
            if (device.flips) {
                device.longLived->Detach();
                ++flips_;
                device.longLived->Attach(kAllTracks);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
    }

    // The invariants of the long-lived caches, read while everything changes.
    void ReaderThread() {
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed_ * 104729));
        while (!stop_) {
            SoakDevice& device = devices_[random() % devices_.size()];
            const std::string fault = CacheFault(device.longLived->db(), true, false);
            if (!fault.empty()) Fault(device.scenario.name + ": cache: " + fault);
            ++reads_;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Every `restartMs` a sixth of the simulators stop and come back where their scripts stood,
    // after 0 to 1.5 s off the network. Measured: the requests each gets in its first second,
    // and how long until its long-lived database is ready again.
    void RestartThread(Clock::time_point scriptStart, uint64_t churnMs,
                       unsigned long long restartMs) {
        std::mt19937 random(static_cast<std::mt19937::result_type>(seed_ * 15485863));
        for (;;) {
            const Clock::time_point next = Clock::now() + std::chrono::milliseconds(restartMs);
            while (!stop_ && Clock::now() < next) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (stop_ || static_cast<uint64_t>(MillisSince(scriptStart)) > churnMs) return;
            std::vector<size_t> group;
            for (size_t i = 0; i < devices_.size(); ++i) {
                if (random() % 6 == 0) group.push_back(i);
            }
            std::vector<size_t> searchesBefore;
            for (size_t i : group) {
                searchesBefore.push_back(
                    devices_[i].longLived->host().StatusCount(mdb::StatusSearching));
            }
            for (size_t i : group) devices_[i].rig->Stop();
            // Pacing, not synchronisation: how long the simulators stay off the network.
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 1500));
            for (size_t i : group) {
                SoakDevice& device = devices_[i];
                const sim::Scenario resumed =
                    sim::ResumedAt(device.scenario, MillisSince(scriptStart));
                device.scriptSize = resumed.script.size();
                if (!device.rig->Start(resumed)) {
                    Fault(device.scenario.name + ": the restarted simulator lost its port");
                }
                ++restarts_;
            }
            // Measured, not synchronised: each restarted device's requests in its first second,
            // and when its long-lived database is ready again after a new search (polled).
            const Clock::time_point back = Clock::now();
            std::vector<long long> readyAfter(group.size(), -1);
            bool sampled = false;
            uint64_t requests = 0;
            for (;;) {
                bool waiting = false;
                for (size_t k = 0; k < group.size(); ++k) {
                    SoakDevice& device = devices_[group[k]];
                    if (device.flips || readyAfter[k] >= 0) continue;
                    if (device.longLived->host().StatusCount(mdb::StatusSearching) >
                            searchesBefore[k] &&
                        device.longLived->db().GetStatus() == mdb::StatusReady) {
                        readyAfter[k] = MillisSince(back);
                    } else {
                        waiting = true;
                    }
                }
                if (!sampled && MillisSince(back) >= 1000) {
                    sampled = true;
                    for (size_t i : group) {
                        requests += devices_[i].rig->device().Counters().TotalReceived();
                    }
                }
                if ((!waiting && sampled) || MillisSince(back) > kBound.count()) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            for (size_t k = 0; k < group.size(); ++k) {
                if (devices_[group[k]].flips) continue;
                if (readyAfter[k] < 0) {
                    Fault(devices_[group[k]].scenario.name + ": not ready again after a restart");
                }
                std::lock_guard<std::mutex> hold(mutex_);
                recoveries_.push_back(readyAfter[k]);
            }
            std::lock_guard<std::mutex> hold(mutex_);
            if (!group.empty()) requestsFirstSecond_.push_back(requests / group.size());
        }
    }

    static std::string Spread(std::vector<long long> values) {
        if (values.empty()) return "none";
        std::sort(values.begin(), values.end());
        return std::to_string(values.front()) + " / " + std::to_string(values[values.size() / 2]) +
               " / " + std::to_string(values.back()) + " (min / median / max of " +
               std::to_string(values.size()) + ")";
    }

    unsigned long long seed_ = 0;
    std::vector<SoakDevice> devices_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long> made_{0};
    std::atomic<unsigned long> flips_{0};
    std::atomic<unsigned long> reads_{0};
    std::atomic<unsigned long> restarts_{0};

    std::mutex mutex_;
    std::vector<std::string> faults_;             // guarded by mutex_
    std::vector<long long> recoveries_;           // ms; guarded by mutex_
    std::vector<long long> requestsFirstSecond_;  // per device; guarded by mutex_
};

TEST_F(ChurnSoakTest, EveryCacheEndsEqualToItsDevice) {
    seed_ = Setting("CHURN_SOAK_SEED", kDefaultSeed);
    const unsigned long long count = Setting("CHURN_SOAK_DEVICES", CHURN_SOAK_DEVICES);
    const unsigned long long seconds = Setting("CHURN_SOAK_SECONDS", CHURN_SOAK_SECONDS);
    const unsigned long long restartMs = Setting("CHURN_SOAK_RESTART_MS", 10000);
    const unsigned long long idleSeconds = Setting("CHURN_SOAK_IDLE_SECONDS", 0);
    const uint64_t churnMs = seconds * 1000;
    printf("soak: seed %llu (CHURN_SOAK_SEED repeats it), %llu devices churning for %llu s\n",
           seed_, count, seconds);
    fflush(stdout);
    // A sanitizer starts a thread of its own with the process's second one: counted before.
    std::thread([] {}).join();
    const int threadsBefore = fleet::CurrentProcessStats().threads;
    const Clock::time_point began = Clock::now();

    for (uint32_t i = 0; i < count; ++i) {
        SoakDevice device;
        device.scenario = FleetScenario(i, seed_, churnMs);
        device.scriptSize = sim::ChurnScript(device.scenario).size();
        device.rig.reset(new SimRig(device.scenario));
        ASSERT_TRUE(device.rig->listening());
        device.direct = device.rig->DirectAddress();
        device.relayed = device.rig->Address();
        device.hwVersion = device.rig->hwVersion();
        for (const sim::SimTrack& track : device.scenario.tracks) {
            device.numbers.push_back(static_cast<LONG>(track.number));
        }
        device.flips = i % 5 == 4;
        device.longLived.reset(new HostView(i % 7 == 3 ? device.relayed : device.direct,
                                            device.hwVersion, i % 2 == 0));
        device.longLived->Attach(kAllTracks);
        devices_.push_back(std::move(device));
    }
    // The scripts start together; the devices draw their changes from seeds of their own.
    const Clock::time_point scriptStart = Clock::now();
    for (SoakDevice& device : devices_) device.rig->device().StartScript();

    std::vector<std::thread> threads;
    for (int i = 0; i < kHostThreads; ++i) threads.emplace_back([this, i] { HostThread(i); });
    threads.emplace_back([this] { FlipThread(); });
    threads.emplace_back([this] { ReaderThread(); });
    std::thread restarter([&] { RestartThread(scriptStart, churnMs, restartMs); });
    restarter.join();
    // Every simulator has run its script to its end.
    for (SoakDevice& device : devices_) {
        const size_t size = device.scriptSize;
        const long long left = static_cast<long long>(churnMs) - MillisSince(scriptStart);
        const bool done = device.rig->device().WaitFor(
            [&](const sim::SimCounters& c) { return c.scriptChangesApplied >= size; },
            std::chrono::milliseconds(std::max(0LL, left)) + kBound);
        if (!done) Fault(device.scenario.name + ": its script did not finish");
    }
    stop_ = true;
    for (std::thread& thread : threads) thread.join();
    const long long churned = MillisSince(scriptStart);

    // Quiet now. What each device holds is what its scenario says, and each long-lived cache
    // comes to hold it.
    const Clock::time_point quiet = Clock::now();
    // One bound for all: the devices settle together.
    const Clock::time_point settleBy = quiet + kBound;
    uint64_t changes = 0;
    for (SoakDevice& device : devices_) {
        const std::vector<watchtest::ExpectedTrack> expected =
            watchtest::ExpectedCache(sim::ContentAt(device.scenario, kEver));
        changes += sim::ChurnScript(device.scenario).size();
        const std::string held = ExpectedDifference(device.rig->Expected(), expected);
        if (!held.empty()) Fault(device.scenario.name + ": the simulator holds otherwise: " + held);
        const std::string cached =
            device.longLived->WaitForContent([&] { return expected; }, Left(settleBy));
        if (!cached.empty()) Fault(device.scenario.name + ": long-lived cache: " + cached);
    }
    const long long settled = MillisSince(quiet);
    double idleCore = -1;
    if (idleSeconds > 0) {
        const double cpu = CpuSeconds();
        const Clock::time_point from = Clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
        idleCore = (CpuSeconds() - cpu) / (MillisSince(from) / 1000.0) * 100.0;
    }
    const fleet::ProcessStats loaded = fleet::CurrentProcessStats();
    for (SoakDevice& device : devices_) device.longLived->Close();

    // A fresh search of every device, all at once, finds the same.
    {
        std::vector<std::unique_ptr<HostView>> fresh;
        for (SoakDevice& device : devices_) {
            fresh.emplace_back(new HostView(device.direct, device.hwVersion));
            fresh.back()->Attach();
        }
        const Clock::time_point freshBy = Clock::now() + kBound;
        for (size_t i = 0; i < devices_.size(); ++i) {
            const sim::Scenario& scenario = devices_[i].scenario;
            const std::string difference = fresh[i]->WaitForContent(
                [&] { return watchtest::ExpectedCache(sim::ContentAt(scenario, kEver)); },
                Left(freshBy));
            if (!difference.empty()) Fault(scenario.name + ": fresh search: " + difference);
        }
    }
    for (SoakDevice& device : devices_) {
        device.longLived.reset();
        device.rig.reset();
    }
    const fleet::ProcessStats emptied = fleet::CurrentProcessStats();

    // No thread of the library (nor of the simulators) outlives what it served.
    int threadsAfter = fleet::CurrentProcessStats().threads;
    const Clock::time_point until = Clock::now() + kBound;
    while (threadsAfter > threadsBefore && Clock::now() < until) {
        std::this_thread::yield();
        threadsAfter = fleet::CurrentProcessStats().threads;
    }
    EXPECT_LE(threadsAfter, threadsBefore) << "threads left once everything is destroyed";

    std::ostringstream all;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        for (const std::string& fault : faults_) all << "\n  " << fault;
        EXPECT_TRUE(faults_.empty()) << "seed " << seed_ << ":" << all.str();
        printf(
            "soak figure: devices %llu, churn %lld ms, %llu device changes, %lu simulator "
            "restarts, %lu databases made, %lu detach-attach, %lu cache reads\n",
            count, churned, static_cast<unsigned long long>(changes), restarts_.load(),
            made_.load(), flips_.load(), reads_.load());
        printf("soak figure: ready again after a restart, ms: %s\n", Spread(recoveries_).c_str());
        printf("soak figure: requests a device got in the first second after a restart: %s\n",
               Spread(requestsFirstSecond_).c_str());
        printf("soak figure: settled %lld ms after the churn ended; idle cost %.2f %% of a core\n",
               settled, idleCore);
        printf(
            "soak figure: resident %.1f MB with every database loaded, %.1f MB once destroyed; "
            "threads %d loaded, %d before and %d after; the whole run %lld s\n",
            loaded.residentBytes / 1048576.0, emptied.residentBytes / 1048576.0, loaded.threads,
            threadsBefore, threadsAfter, MillisSince(began) / 1000);
    }
    fflush(stdout);
}

}  // namespace
}  // namespace reliability
}  // namespace velto
