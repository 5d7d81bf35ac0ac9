// The library against velto-sim running as a process of its own: a simulator that is killed
// and started again (on another port, behind the relay that stands for the device's address),
// and a simulator whose scenario file refuses the first login, asks to be retried, answers
// late and loses a reply.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "reliability/loopback_relay.h"
#include "reliability/processes.h"
#include "reliability/reliability_fixture.h"
#include "sim/scenario_loader.h"
#include "watch/expected_cache.h"

namespace velto {
namespace reliability {
namespace {

class SimProcessTest : public ReliabilityTest {};

TEST_F(SimProcessTest, TheLibraryFollowsASimulatorThatIsKilledAndStartedAgain) {
    const std::string file = ScenarioFile("quiet_tracks.json");
    const sim::Scenario scenario = sim::LoadScenarioFile(file);
    const std::vector<watchtest::ExpectedTrack> expected = watchtest::ExpectedCache(scenario);
    std::unique_ptr<SimProcess> simulator(new SimProcess);
    ASSERT_TRUE(simulator->Start({file, "--quiet"}));
    LoopbackRelay relay(simulator->port());
    const std::string address = "127.0.0.1:" + std::to_string(relay.port());

    HostView view(address, sim::DefaultHwVersion(scenario.kind));
    view.Attach();
    ASSERT_EQ(view.WaitForContent([&] { return expected; }), "");
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "RegisterForMessages", "Registering for 4 messages"));

    simulator->Stop();
    ASSERT_TRUE(view.WaitForStatus(mdb::StatusDisconnected));
    simulator.reset(new SimProcess);
    ASSERT_TRUE(simulator->Start({file, "--quiet"}));
    relay.SetUpstream(simulator->port());
    EXPECT_EQ(view.WaitForContent([&] { return expected; }), "");
    view.Close();
    simulator->Stop();
}

TEST_F(SimProcessTest, AFaultyScenarioFileIsSurvived) {
    const std::string file = ScenarioFile("faulty_tracks.json");
    const sim::Scenario scenario = sim::LoadScenarioFile(file);
    ASSERT_EQ(scenario.credentials.size(), 1u);
    const std::string login = scenario.credentials[0].user + ":" + scenario.credentials[0].secret;
    SimProcess simulator;
    ASSERT_TRUE(simulator.Start({file, "--verbose"}));
    const std::string address = login + "@127.0.0.1:" + std::to_string(simulator.port());
    const unsigned long hwVersion = sim::DefaultHwVersion(scenario.kind);
    {
        // The first login is refused: the cache is disabled until the next search.
        HostView refused(address, hwVersion);
        refused.Attach();
        ASSERT_TRUE(refused.WaitForStatus(mdb::StatusNoAccess));
    }
    // Two RetryLater replies, a lost reply (5 s) and late ones: the search completes.
    HostView view(address, hwVersion);
    view.Attach();
    EXPECT_EQ(view.WaitForContent([&] { return watchtest::ExpectedCache(scenario); }), "");
    EXPECT_EQ(WorkerLines("Received RetryLater error from device"), 2u);
    EXPECT_EQ(WorkerLines("Resending request [2][0x09010C30]"), 1u);
    view.Close();
    simulator.Stop();
    const std::string output = simulator.Output();
    EXPECT_NE(output.find("fault noReply"), std::string::npos) << output;
    EXPECT_EQ(output.find(scenario.credentials[0].secret), std::string::npos) << output;
}

}  // namespace
}  // namespace reliability
}  // namespace velto
