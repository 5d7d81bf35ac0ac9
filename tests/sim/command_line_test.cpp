// The command line of velto-sim.
#include <gtest/gtest.h>

#include "sim/command_line.h"

namespace velto {
namespace sim {
namespace {

// An empty return string means success, which is why each good command line here is compared with
// "". A bare argument becomes the scenario path and leaves the mode at serving. Without --listen
// the address is loopback on port 7701.
TEST(CommandLine, ScenarioFileWithDefaults) {
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({"depot.json"}, &line), "");
    EXPECT_EQ(line.mode, CommandLine::Mode::kServe);
    EXPECT_EQ(line.scenarioPath, "depot.json");
    EXPECT_EQ(line.host, "127.0.0.1");
    EXPECT_EQ(line.port, 7701);
    // Whether a seed was given is kept apart from its value, so a given seed of 0 can still be
    // told from no seed.
    EXPECT_FALSE(line.hasSeed);
}

TEST(CommandLine, EveryOption) {
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({"--builtin", "recorder", "--listen", "[::1]:0", "--seed", "0x10",
                                "--start-script", "--quiet", "--verbose", "--devices", "1000",
                                "--resume-at-ms", "90000", "--stats-ms", "5000", "--control"},
                               &line),
              "");
    EXPECT_EQ(line.builtin, "recorder");
    EXPECT_EQ(line.host, "::1");
    EXPECT_EQ(line.port, 0);
    EXPECT_TRUE(line.hasSeed);
    EXPECT_EQ(line.seed, 16u);
    EXPECT_TRUE(line.startScript);
    EXPECT_TRUE(line.quiet);
    EXPECT_TRUE(line.verbose);
    EXPECT_EQ(line.devices, 1000u);
    EXPECT_EQ(line.resumeAtMs, 90000);
    EXPECT_EQ(line.statsMs, 5000u);
    EXPECT_TRUE(line.control);
    ASSERT_EQ(ParseCommandLine({"x.json", "--check", "--listen", "127.0.0.1:9000"}, &line), "");
    EXPECT_EQ(line.mode, CommandLine::Mode::kCheck);
    EXPECT_EQ(line.port, 9000);
    EXPECT_EQ(line.devices, 1u);
    EXPECT_FALSE(line.control);
}

TEST(CommandLine, SessionLimits) {
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({"x.json"}, &line), "");
    // The default is compared with the server's own options, not with a number, so the two cannot
    // drift apart unnoticed.
    EXPECT_EQ(line.limits.maxSessions, server::TcpDeviceServer::Options().maxSessions);
    ASSERT_EQ(ParseCommandLine({"x.json", "--max-sessions", "8", "--max-pending-logins", "2",
                                "--login-timeout-ms", "1500", "--idle-session-ms", "9000",
                                "--max-buffered-bytes", "1048576"},
                               &line),
              "");
    EXPECT_EQ(line.limits.maxSessions, 8);
    EXPECT_EQ(line.limits.maxPendingLogins, 2);
    EXPECT_EQ(line.limits.handshakeTimeoutMs, 1500);
    EXPECT_EQ(line.limits.idleSessionMs, 9000);
    EXPECT_EQ(line.limits.maxBufferedBytes, 1048576u);
    // A limit must be from 1 up to what a signed 32-bit int holds. 2147483648 is one more than the
    // largest such value and has to be refused, not wrapped to a negative limit.
    for (const char* bad : {"0", "-1", "many", "2147483648"}) {
        EXPECT_NE(ParseCommandLine({"x.json", "--max-sessions", bad}, &line).find("whole number"),
                  std::string::npos)
            << bad;
    }
}

TEST(CommandLine, HelpAndList) {
    CommandLine line;
    ASSERT_EQ(ParseCommandLine({"--help"}, &line), "");
    EXPECT_EQ(line.mode, CommandLine::Mode::kHelp);
    ASSERT_EQ(ParseCommandLine({"x.json", "-h"}, &line), "");
    EXPECT_EQ(line.mode, CommandLine::Mode::kHelp);
    ASSERT_EQ(ParseCommandLine({"--list-builtin"}, &line), "");
    EXPECT_EQ(line.mode, CommandLine::Mode::kListBuiltins);
    EXPECT_NE(UsageText().find("--listen ADDRESS:PORT"), std::string::npos);
    ASSERT_EQ(ParseCommandLine({"--version"}, &line), "");
    EXPECT_EQ(line.mode, CommandLine::Mode::kVersion);
    EXPECT_EQ(VersionText().rfind("velto-sim ", 0), 0u);
}

// Every line of --help is an option with its text, the continuation of the text above it
// (indented to the text's column), a heading or empty: no description runs into the next option.
TEST(CommandLine, HelpTextsKeepToTheirOptions) {
    std::string text = UsageText();
    size_t start = 0;
    bool inOptions = false;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string row = text.substr(start, end - start);
        start = end + 1;
        if (row == "options:" || row == "session limits:") inOptions = true;
        if (!inOptions || row.empty() || row.back() == ':') continue;
        if (row.rfind("Once listening", 0) == 0) break;
        const bool option = row.rfind("  --", 0) == 0;
        const bool continued = row.rfind(std::string(25, ' '), 0) == 0;
        EXPECT_TRUE(option || continued) << row;
        if (option) {
            EXPECT_GE(row.size(), 25u) << row;
        }
    }
}

TEST(CommandLine, BuiltinNamesInAnyCase) {
    CommandLine line;
    for (const char* name : {"tracklist", "trackList", "TRACKLIST"}) {
        ASSERT_EQ(ParseCommandLine({"--builtin", name}, &line), "") << name;
        EXPECT_EQ(line.builtin, "trackList") << name;
    }
    ASSERT_EQ(ParseCommandLine({"--builtin", "recorderyear"}, &line), "");
    EXPECT_EQ(line.builtin, "recorderYear");
    ASSERT_EQ(ParseCommandLine({"--builtin", "nothing"}, &line), "");
    EXPECT_EQ(line.builtin, "nothing");  // refused when it is loaded, with the names there are
}

TEST(CommandLine, Mistakes) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{}, "no scenario given"},
        {{"a.json", "b.json"}, "more than one scenario"},
        {{"a.json", "--builtin", "recorder"}, "not both"},
        {{"a.json", "--listen"}, "--listen needs ADDRESS:PORT"},
        {{"a.json", "--listen", "7701"}, "expected ADDRESS:PORT"},
        {{"a.json", "--listen", "127.0.0.1:70000"}, "the port is not a number"},
        {{"a.json", "--listen", ":5"}, "no address"},
        {{"a.json", "--listen", "[::1]5"}, "expected [ADDRESS]:PORT"},
        {{"a.json", "--seed", "many"}, "--seed needs a whole number"},
        {{"a.json", "--loud"}, "unknown option '--loud'"},
        {{"--builtin"}, "--builtin needs a name"},
        {{"a.json", "--devices", "0"}, "--devices needs a number of 1 to 4096"},
        {{"a.json", "--devices", "4097"}, "--devices needs a number of 1 to 4096"},
        {{"a.json", "--devices", "many"}, "--devices needs a number"},
        {{"a.json", "--listen", "127.0.0.1:65000", "--devices", "600"}, "runs past port 65535"},
        {{"a.json", "--stats-ms"}, "--stats-ms needs a whole number of ms"},
        {{"a.json", "--stats-ms", "86400001"}, "--stats-ms needs a whole number of ms"},
        {{"a.json", "--resume-at-ms", "-5"}, "--resume-at-ms needs a whole number of ms"},
    };
    for (const Case& c : cases) {
        CommandLine line;
        const std::string error = ParseCommandLine(c.args, &line);
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace sim
}  // namespace velto
