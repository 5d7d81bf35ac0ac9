// No password given to the library, mdb-watch or velto-sim reaches a log line, an output or an
// error message, and none crosses the wire: everything they write and every byte between them
// is kept and searched, for the password and for every piece of it long enough to tell. The
// passwords hold '@' and ':', the characters that end the parts of an address.
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "reliability/fault_scenarios.h"
#include "reliability/processes.h"
#include "reliability/reliability_fixture.h"
#include "reliability/sim_rig.h"
#include "sim/scenario_loader.h"

namespace velto {
namespace reliability {
namespace {

// A suffix that keeps this run's files apart from those of another run of the suite at the
// same time, in the same folder.
std::string RunTag() {
    static const std::string tag =
        "_" + std::to_string(static_cast<unsigned long long>(
                  std::chrono::steady_clock::now().time_since_epoch().count()));
    return tag;
}

const char kUser[] = "operator";
const char kWrong[] = "Wr0ng@pass:77";
// A piece this long of a password in a text counts as the password.
const size_t kPieceLength = 5;

// The first piece of `secret` (kPieceLength characters, or all of a shorter one) that `text`
// holds, as 8-bit text or as UTF-16; "" when there is none.
std::string Leak(const std::string& text, const std::string& secret) {
    const size_t length = std::min(kPieceLength, secret.size());
    for (size_t at = 0; at + length <= secret.size(); ++at) {
        const std::string piece = secret.substr(at, length);
        std::string wide;
        for (char c : piece) {
            wide.push_back(c);
            wide.push_back('\0');
        }
        if (text.find(piece) != std::string::npos || text.find(wide) != std::string::npos) {
            return piece;
        }
    }
    return "";
}

std::string Leak(const std::vector<uint8_t>& bytes, const std::string& secret) {
    return Leak(std::string(bytes.begin(), bytes.end()), secret);
}

class SecretsTest : public ReliabilityTest {
protected:
    // Every captured log line, the whole line as the sinks write it.
    std::string AllLogLines() const {
        std::string all;
        for (const test::CapturedLine& line : log.Lines()) all += line.line + "\n";
        return all;
    }
};

TEST_F(SecretsTest, TheLibraryNeitherLogsNorSendsThePassword) {
    const std::string secret = "Qx7-vault@pass:91";
    sim::Scenario scenario = TrackListDevice(3, 10);
    scenario.credentials = {sim::Credential{kUser, secret}};
    SimRig rig(scenario);
    ASSERT_TRUE(rig.listening());
    {
        HostView view(rig.Address(std::string(kUser) + ":" + secret), rig.hwVersion());
        view.Attach();
        EXPECT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
        HostView refused(rig.Address(std::string(kUser) + ":" + kWrong), rig.hwVersion());
        refused.Attach();
        EXPECT_TRUE(refused.WaitForStatus(mdb::StatusNoAccess));
    }
    const std::string lines = AllLogLines();
    // The log names the device by what follows the login.
    EXPECT_NE(lines.find("Constructing velto::mdb::MediaDatabase for @" + rig.Address()),
              std::string::npos);
    EXPECT_EQ(Leak(lines, secret), "") << lines;
    EXPECT_EQ(Leak(lines, kWrong), "") << lines;

    // On the wire: the user's name is there (the capture works), neither password is.
    const std::vector<uint8_t> sent = rig.relay().ClientBytes();
    const std::vector<uint8_t> received = rig.relay().DeviceBytes();
    EXPECT_NE(Leak(sent, kUser), "");
    EXPECT_EQ(Leak(sent, secret), "");
    EXPECT_EQ(Leak(sent, kWrong), "");
    EXPECT_EQ(Leak(received, secret), "");
    // And in what the device made of the requests.
    for (const sim::RequestRecord& request : rig.device().RecentRequests()) {
        EXPECT_EQ(Leak(request.payload, secret), "");
    }
}

TEST_F(SecretsTest, MdbWatchAndVeltoSimKeepThePasswordToThemselves) {
    const std::string file = ScenarioFile("secured_tracks.json");
    const sim::Scenario scenario = sim::LoadScenarioFile(file);
    ASSERT_EQ(scenario.credentials.size(), 1u);
    const std::string secret = scenario.credentials[0].secret;
    SimProcess simulator;
    ASSERT_TRUE(simulator.Start({file, "--verbose"}));
    LoopbackRelay relay(simulator.port());
    const std::string target =
        scenario.credentials[0].user + "@127.0.0.1:" + std::to_string(relay.port());

    const std::string logFile = "reliability_secrets" + RunTag() + ".log";
    const std::string passwordFile = "reliability_secrets" + RunTag() + ".pw";
    {
        FILE* out = fopen(passwordFile.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fprintf(out, "%s\n", secret.c_str());
        fclose(out);
    }
    struct Run {
        const char* what;
        std::vector<std::string> args;
        watchtest::Environment environment;
        int exitCode;
        const char* password;
    };
    const Run runs[] = {
        {"from the environment",
         {"-v", "--log", logFile, "--json", "--timeout", "60", "--kind", "tracklist", target},
         {{"MDB_WATCH_PASSWORD", secret}},
         0,
         secret.c_str()},
        {"from a file",
         {"-v", "--log", logFile, "--timeout", "60", "--kind", "tracklist", "--password-file",
          passwordFile, target},
         {},
         0,
         secret.c_str()},
        {"wrong",
         {"-v", "--log", logFile, "--json", "--timeout", "60", "--kind", "tracklist", target},
         {{"MDB_WATCH_PASSWORD", kWrong}},
         4,
         kWrong},
    };
    for (const Run& run : runs) {
        SCOPED_TRACE(run.what);
        remove(logFile.c_str());
        const ProcessRun watch = RunProgram(MDB_WATCH_PROGRAM, run.args, run.environment);
        EXPECT_EQ(watch.exitCode, run.exitCode) << watch.out << watch.err;
        const std::string written = ReadWholeFile(logFile);
        EXPECT_NE(written.find("Constructing velto::mdb::MediaDatabase for @127.0.0.1:"),
                  std::string::npos)
            << written;
        for (const std::string& text : {watch.out, watch.err, written}) {
            EXPECT_EQ(Leak(text, run.password), "") << text;
            EXPECT_EQ(Leak(text, secret), "") << text;
        }
        const bool json = std::find(run.args.begin(), run.args.end(), "--json") != run.args.end();
        if (run.exitCode == 0 && json) {
            const nlohmann::json document = nlohmann::json::parse(watch.out, nullptr, false);
            EXPECT_EQ(document.value("outcome", ""), "complete") << watch.out;
        }
    }
    remove(logFile.c_str());
    remove(passwordFile.c_str());

    simulator.Stop();
    const std::string simulated = simulator.Output();
    EXPECT_NE(simulated.find("velto-sim: trackList #0"), std::string::npos) << simulated;
    EXPECT_EQ(Leak(simulated, secret), "") << simulated;
    EXPECT_EQ(Leak(simulated, kWrong), "") << simulated;
    EXPECT_NE(Leak(relay.ClientBytes(), scenario.credentials[0].user), "");
    EXPECT_EQ(Leak(relay.ClientBytes(), secret), "");
    EXPECT_EQ(Leak(relay.ClientBytes(), kWrong), "");
    EXPECT_EQ(Leak(relay.DeviceBytes(), secret), "");
}

// A scenario file that is not valid JSON just where its secret stands: velto-sim says where,
// not what.
TEST_F(SecretsTest, VeltoSimDoesNotQuoteASecretOfABrokenScenario) {
    const std::string secret = "Tops3cret-77";
    const std::string texts[] = {
        "{ \"name\": \"x\", \"kind\": \"trackList\", \"credentials\": [ { \"user\": \"admin\", "
        "\"secret\": \"" +
            secret + "\\q\" } ], \"tracks\": [] }",
        "{ \"name\": \"x\", \"kind\": \"trackList\", \"credentials\": [ { \"user\": \"admin\", "
        "\"secret\": \"" +
            secret,
        "{ \"name\": \"x\", \"kind\": \"trackList\", \"credentials\": [ { \"user\": \"admin\", "
        "\"secret\": \"" +
            secret + "\x01\" } ] }",
        "{ \"name\": \"x\", \"kind\": \"trackList\", \"credentials\": [ { \"user\": \"admin\", "
        "\"secret\": \"" +
            secret + "\", \"extra\": 1 } ], \"tracks\": [] }",
    };
    const std::string path = "reliability_broken_scenario" + RunTag() + ".json";
    for (const std::string& text : texts) {
        FILE* out = fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        fwrite(text.data(), 1, text.size(), out);
        fclose(out);
        const ProcessRun check = RunProgram(VELTO_SIM_PROGRAM, {path, "--check"});
        EXPECT_EQ(check.exitCode, 1);
        EXPECT_NE(check.err.find(path), std::string::npos) << check.err;
        EXPECT_EQ(Leak(check.out + check.err, secret), "") << check.err;
    }
    remove(path.c_str());
}

}  // namespace
}  // namespace reliability
}  // namespace velto
