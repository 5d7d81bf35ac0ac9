// Finding a device's kind by asking it, against simulated devices served on the loopback
// address through the shared library, as mdb-watch does without --kind.
#include "mdb-watch/kind_probe.h"

#include <gtest/gtest.h>

#include <asio.hpp>

#include <memory>
#include <string>
#include <vector>

#include "mdb-watch/embedded_device.h"
#include "platform/velto/tcp_device_server.h"
#include "sim/builtin_scenarios.h"
#include "sim/opcodes.h"
#include "sim/sim_device.h"
#include "watch/served_scenario.h"

namespace mdbwatch {
namespace {

using watchtest::ServedScenario;

// Generous: a refusal comes back within one round trip.
constexpr std::chrono::seconds kProbeBound(60);

KindProbeSettings Bounded(std::vector<std::string>* notes = nullptr) {
    KindProbeSettings settings;
    settings.limited = true;
    settings.deadline = std::chrono::steady_clock::now() + kProbeBound;
    if (notes != nullptr)
        settings.note = [notes](const std::string& text) { notes->push_back(text); };
    return settings;
}

// A loopback address where a device listened a moment ago and nothing listens now.
std::string ClosedPort() {
    ServedScenario served(velto::sim::BuiltinScenario("trackList"));
    EXPECT_TRUE(served.listening());
    return served.HostPort();
}

TEST(KindProbeTest, FindsTheKindOfEachSimulatedDevice) {
    struct Case {
        const char* scenario;
        DeviceKind kind;
        size_t refusals;  // the kinds asked before it, in the order partition, track list, recorder
    };
    const Case cases[] = {
        {"partition", DeviceKind::kPartition, 0},
        {"trackList", DeviceKind::kTrackList, 1},
        {"recorder", DeviceKind::kRecorder, 2},
        {"large", DeviceKind::kTrackList, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        EmbeddedDevice device;
        std::string error;
        ASSERT_TRUE(device.Start(c.scenario, &error)) << error;
        ASSERT_EQ(KindOfHwVersion(device.HwVersion()), c.kind);
        std::vector<std::string> notes;
        KindProbeResult found = FindDeviceKind(device.Address(), Bounded(&notes));
        EXPECT_EQ(found.verdict, KindProbeResult::Verdict::kFound) << found.reason;
        EXPECT_EQ(found.kind, c.kind);
        size_t refusals = 0;
        for (const std::string& note : notes) refusals += note.find("no: ") != std::string::npos;
        EXPECT_EQ(refusals, c.refusals);
        ASSERT_FALSE(notes.empty());
        EXPECT_EQ(notes.back().find("the device is "), 0u) << notes.back();
    }
}

// A kind is taken once its first request is answered, even when a later request of the search
// fails: that failure is the watch's to report.
TEST(KindProbeTest, AFailureAfterTheFirstAnswerStillSettlesTheKind) {
    velto::sim::Scenario scenario = velto::sim::BuiltinScenario("partition");
    velto::sim::FaultRule rule;
    rule.anyOpcode = false;
    rule.opcode = velto::sim::kOpPartitionDetails;
    rule.action = velto::sim::FaultAction::kDeviceError;
    rule.errorCode = 0x21;
    scenario.faults.rules.push_back(rule);
    ServedScenario served(scenario);
    ASSERT_TRUE(served.listening());

    KindProbeResult found = FindDeviceKind(served.HostPort(), Bounded());
    EXPECT_EQ(found.verdict, KindProbeResult::Verdict::kFound) << found.reason;
    EXPECT_EQ(found.kind, DeviceKind::kPartition);
}

TEST(KindProbeTest, ADeviceThatRefusesEveryFirstRequestIsReportedAsSuch) {
    velto::sim::Scenario scenario = velto::sim::BuiltinScenario("recorder");
    velto::sim::FaultRule rule;
    rule.action = velto::sim::FaultAction::kDeviceError;
    rule.errorCode = 0x01;
    scenario.faults.rules.push_back(rule);
    ServedScenario served(scenario);
    ASSERT_TRUE(served.listening());

    KindProbeResult found = FindDeviceKind(served.HostPort(), Bounded());
    EXPECT_EQ(found.verdict, KindProbeResult::Verdict::kNoneAnswered);
    EXPECT_EQ(found.code, velto::mdb::FailureWrongDeviceKind);
    for (const char* request : {"partition list", "track list", "recorder query"}) {
        EXPECT_NE(found.reason.find(request), std::string::npos) << found.reason;
    }
}

// Without --follow a device that cannot be reached is not waited for: the probe ends at the
// first failure, with the library's reason, and asks no further kind.
TEST(KindProbeTest, ADeviceThatIsNotUpEndsTheProbeWithoutFollow) {
    const std::string closedPort = ClosedPort();
    std::vector<std::string> notes;
    KindProbeResult found = FindDeviceKind(closedPort, Bounded(&notes));
    EXPECT_EQ(found.verdict, KindProbeResult::Verdict::kFailed);
    EXPECT_EQ(found.code, velto::mdb::FailureConnectionRefused);
    EXPECT_NE(found.reason.find("refused the connection"), std::string::npos) << found.reason;
    EXPECT_EQ(notes.size(), 1u);
}

TEST(KindProbeTest, WithFollowItWaitsUntilInterruptedAndSaysSo) {
    const std::string closedPort = ClosedPort();
    std::vector<std::string> notes;
    KindProbeSettings settings = Bounded(&notes);
    settings.follow = true;
    // Interrupted once it has said that it waits.
    settings.interrupted = [&notes] {
        for (const std::string& note : notes) {
            if (note.find("waiting for the device") != std::string::npos) return true;
        }
        return false;
    };
    KindProbeResult found = FindDeviceKind(closedPort, settings);
    EXPECT_EQ(found.verdict, KindProbeResult::Verdict::kInterrupted);
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NE(notes[1].find("retrying"), std::string::npos) << notes[1];
}

// A refused login says nothing about the kind: without --follow the probe ends with it, the
// kind unknown; with --follow the library's next search logs in again and the kind is found.
TEST(KindProbeTest, ARefusedLoginIsNotAnAnswerAboutTheKind) {
    for (bool follow : {false, true}) {
        SCOPED_TRACE(follow ? "follow" : "no follow");
        velto::sim::Scenario scenario = velto::sim::BuiltinScenario("recorder");
        scenario.credentials.push_back({"admin", "1234"});
        velto::sim::LoginRule refuseOnce;
        refuseOnce.refusal = velto::sim::LoginRefusal::kWrongSecret;
        refuseOnce.times = 1;
        scenario.faults.logins.push_back(refuseOnce);
        ServedScenario served(scenario);
        ASSERT_TRUE(served.listening());
        std::vector<std::string> notes;
        KindProbeSettings settings = Bounded(&notes);
        settings.follow = follow;
        KindProbeResult found = FindDeviceKind("admin:1234@" + served.HostPort(), settings);
        if (!follow) {
            EXPECT_EQ(found.verdict, KindProbeResult::Verdict::kFailed);
            EXPECT_EQ(found.code, velto::mdb::FailureLoginRefused);
            EXPECT_NE(found.reason.find("refused the login"), std::string::npos) << found.reason;
            // Asked as one kind only, and refused as none.
            EXPECT_EQ(notes.size(), 1u);
            continue;
        }
        EXPECT_EQ(found.verdict, KindProbeResult::Verdict::kFound) << found.reason;
        EXPECT_EQ(found.kind, DeviceKind::kRecorder);
    }
}

// A device that takes the connection and never says a word (a listener that never accepts:
// the system completes the connections in its queue) leaves the first request of every kind
// unanswered: three sends of 5 s per kind, then the probe ends as --help says, having asked
// every kind. The whole test takes those 45 s.
TEST(KindProbeTest, ASilentDeviceIsAskedAsEveryKindThenReportedAsAnsweringNone) {
    asio::io_context io;
    asio::ip::tcp::acceptor silent(io,
                                   asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const std::string address = "127.0.0.1:" + std::to_string(silent.local_endpoint().port());
    std::vector<std::string> notes;
    KindProbeSettings settings = Bounded(&notes);
    // Three kinds of three time-outs, and room to spare.
    settings.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    KindProbeResult found = FindDeviceKind(address, settings);
    EXPECT_EQ(found.verdict, KindProbeResult::Verdict::kNoneAnswered) << found.reason;
    for (const char* request : {"partition list", "track list", "recorder query"}) {
        EXPECT_NE(
            found.reason.find(std::string("did not answer the ") + request + " request in 3 sends"),
            std::string::npos)
            << found.reason;
    }
    EXPECT_EQ(found.reason.find("dropped"), std::string::npos) << found.reason;
    size_t unanswered = 0;
    for (const std::string& note : notes) unanswered += note.find("  no: ") == 0;
    EXPECT_EQ(unanswered, 3u);
}

}  // namespace
}  // namespace mdbwatch
