// A fleet in one host process: one MediaDatabase for each of many devices, served by two
// velto-sim processes over loopback TCP. Every cache must become complete and equal to its
// device's content, and destroying every database must leave no thread of the library behind.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>

#include "bench/fleet/process_stats.h"
#include "reliability/cache_check.h"
#include "sim/scenario.h"
#include "sim/scenario_loader.h"
#include "watch/child_process.h"
#include "watch/expected_cache.h"

namespace velto {
namespace {

// Devices of each of the two kinds (fewer for the Windows build under Wine, which is slower to
// start threads).
const int kDevicesPerKind = FLEET_DEVICES_PER_KIND;
// Threads the protocol client may keep for the whole process once it has served a connection.
const int kSharedThreads = 2;
constexpr std::chrono::seconds kBound(240);

std::string ScenarioFile(const std::string& name) {
    return std::string(FLEET_SCENARIOS) + "/" + name;
}

// A velto-sim process serving `devices` devices of one scenario, each on a free port.
class FleetSim {
public:
    bool Start(const std::string& scenario, int devices) {
        std::string error;
        if (!process_.Start(VELTO_SIM_PROGRAM,
                            {ScenarioFile(scenario), "--devices", std::to_string(devices),
                             "--listen", "127.0.0.1:0", "--quiet"},
                            {}, &error)) {
            ADD_FAILURE() << "velto-sim did not start: " << error;
            return false;
        }
        const std::string marker = "listening on 127.0.0.1:";
        const bool listening = process_.WaitForOutput(
            [&](const std::string& out) { return Ports(out, marker).size() == size_t(devices); },
            kBound);
        if (!listening) {
            ADD_FAILURE() << "velto-sim did not listen: " << process_.Output() << process_.Errors();
            return false;
        }
        ports_ = Ports(process_.Output(), marker);
        return true;
    }
    ~FleetSim() {
        process_.Kill();
        int ignored = 0;
        process_.Wait(std::chrono::seconds(60), &ignored);
    }
    const std::vector<int>& ports() const { return ports_; }

private:
    // The ports of the complete listening lines so far.
    static std::vector<int> Ports(const std::string& out, const std::string& marker) {
        std::vector<int> ports;
        for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
            at += marker.size();
            if (out.find('\n', at) == std::string::npos) break;
            ports.push_back(atoi(out.c_str() + at));
        }
        return ports;
    }

    watchtest::ChildProcess process_;
    std::vector<int> ports_;
};

class FleetHost final : public mdb::ClientCallback {
public:
    explicit FleetHost(ULONG hwVersion) : hwVersion_(hwVersion) {}
    ULONG GetHwVersion() override { return hwVersion_; }
    bool ContentModified(mdb::Track&) override { return true; }

private:
    const ULONG hwVersion_;
};

struct Member {
    const std::vector<watchtest::ExpectedTrack>* expected;
    std::unique_ptr<mdb::MediaDatabase> db;
};

TEST(FleetTest, EveryCacheOfTheFleetCompletesAndNoThreadOutlivesIt) {
    const char* const names[] = {"fleet_camera.json", "fleet_tracks.json"};
    FleetSim sims[2];
    std::vector<watchtest::ExpectedTrack> expected[2];
    std::unique_ptr<FleetHost> hosts[2];
    for (int kind = 0; kind < 2; ++kind) {
        const sim::Scenario scenario = sim::LoadScenarioFile(ScenarioFile(names[kind]));
        expected[kind] = watchtest::ExpectedCache(scenario);
        const uint32_t hw =
            scenario.hwVersion != 0 ? scenario.hwVersion : sim::DefaultHwVersion(scenario.kind);
        hosts[kind].reset(new FleetHost(hw));
        ASSERT_TRUE(sims[kind].Start(names[kind], kDevicesPerKind));
    }

    const int threadsBefore = fleet::CurrentProcessStats().threads;
    std::vector<Member> fleet;
    for (int kind = 0; kind < 2; ++kind) {
        for (int port : sims[kind].ports()) {
            const std::string address = "127.0.0.1:" + std::to_string(port);
            Member member{&expected[kind], nullptr};
            member.db.reset(new mdb::MediaDatabase(hosts[kind].get(), address.c_str()));
            LONG every = -1;
            member.db->Attach(true, &every, 1);
            fleet.push_back(std::move(member));
        }
    }
    ASSERT_EQ(fleet.size(), size_t(2 * kDevicesPerKind));

    const auto until = std::chrono::steady_clock::now() + kBound;
    for (size_t i = 0; i < fleet.size(); ++i) {
        std::string difference;
        for (;;) {
            difference = reliability::CacheDifference(*fleet[i].db, *fleet[i].expected);
            if (difference.empty() || std::chrono::steady_clock::now() > until) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ASSERT_EQ(difference, "") << "device " << i << " of " << fleet.size();
    }

    fleet.clear();
    const int threadsAfter = fleet::CurrentProcessStats().threads;
    if (threadsBefore >= 0 && threadsAfter >= 0) {
        EXPECT_LE(threadsAfter, threadsBefore + kSharedThreads);
    }
}

}  // namespace
}  // namespace velto
