// mdb-watch as an operator runs it: a separate process watching a velto-sim process over
// loopback TCP, its JSON output checked against the scenario the simulator serves.
#include <gtest/gtest.h>

#include <stdio.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/scenario_loader.h"
#include "watch/child_process.h"
#include "watch/expected_cache.h"
#include "watch/json_schema_check.h"
#include "watch/terminal_run.h"

namespace watchtest {
namespace {

using nlohmann::json;

// Generous bounds: the scenarios load in well under a second, Wine starts in a few.
constexpr std::chrono::seconds kStartBound(60);
// Longer than the 60 seconds given to mdb-watch itself, so that a stuck watch normally ends by its
// own time-out, with its own message, before the test kills it.
constexpr std::chrono::seconds kRunBound(120);
// Text instead of a number, because it is passed on as a command line argument.
const char kWatchTimeout[] = "60";

std::string Scenario(const std::string& name) { return std::string(WATCH_SCENARIOS) + "/" + name; }

// Gives empty text for a file that cannot be opened. Callers count on this when they look for a
// picture that is not drawn yet or a file that should be gone. Binary mode keeps line ends as they
// were written.
std::string ReadFile(const std::string& path) {
    std::string text;
    FILE* file = fopen(path.c_str(), "rb");
    if (file == nullptr) return text;
    char buffer[4096];
    for (size_t got; (got = fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, got);
    fclose(file);
    return text;
}

// velto-sim serving a scenario on 127.0.0.1, on a port of its choice.
class Simulator {
public:
    // `source`: a scenario file, or "--builtin NAME"; `listen`: where, port 0 for any.
    bool Start(const std::vector<std::string>& source, const std::string& listen = "127.0.0.1:0") {
        std::vector<std::string> args = source;
        // Port 0 lets the system pick a free one, so tests can run side by side; the number chosen
        // is then read from the simulator's output.
        args.insert(args.end(), {"--listen", listen, "--quiet"});
        std::string error;
        if (!process_.Start(VELTO_SIM_PROGRAM, args, {}, &error)) {
            ADD_FAILURE() << error;
            return false;
        }
        const std::string marker = "listening on 127.0.0.1:";
        // Output arrives in pieces. Waiting for the line end as well keeps a port such as 45123
        // from being read while only its first digits are there.
        bool listening = process_.WaitForOutput(
            [&](const std::string& out) {
                size_t at = out.find(marker);
                return at != std::string::npos && out.find('\n', at) != std::string::npos;
            },
            kStartBound);
        if (!listening) {
            ADD_FAILURE() << "velto-sim did not listen: " << process_.Output() << process_.Errors();
            return false;
        }
        std::string out = process_.Output();
        size_t at = out.find(marker) + marker.size();
        // Cuts at a carriage return or a newline, whichever comes first, so Windows line ends do
        // not become part of the port.
        port_ = out.substr(at, out.find_first_of("\r\n", at) - at);
        return true;
    }

    // Has a port only after Start has returned true.
    std::string Address() const { return "127.0.0.1:" + port_; }
    // The port number is kept, so Address still names the place where the simulator was listening.
    void Stop() { process_.Kill(); }

private:
    ChildProcess process_;
    std::string port_;
};

struct WatchRun {
    // Stays at -1 if the program could not be started, which matches none of the exit codes the
    // tests expect.
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs mdb-watch to its end and collects its exit code and both outputs. A program that does not
// start or does not end is recorded as a failure without leaving the test, since the fatal checks
// of GoogleTest work only in functions that return void.
WatchRun Watch(const std::vector<std::string>& args, const Environment& environment = {}) {
    WatchRun run;
    ChildProcess watch;
    std::string error;
    if (!watch.Start(MDB_WATCH_PROGRAM, args, environment, &error)) {
        ADD_FAILURE() << error;
        return run;
    }
    // A watch that outlives the bound is killed first, and what it printed until then goes into
    // the failure message.
    if (!watch.Wait(kRunBound, &run.exitCode)) {
        watch.Kill();
        ADD_FAILURE() << "mdb-watch did not end: " << watch.Output() << watch.Errors();
    }
    run.out = watch.Output();
    run.err = watch.Errors();
    return run;
}

// Returns an empty object if the output is not JSON. The caller's comparisons then fail one by
// one, and the exception does not end the test before the output has been reported.
json ParseDocument(const WatchRun& run) {
    try {
        return json::parse(run.out);
    } catch (const std::exception& e) {
        ADD_FAILURE() << "not JSON (" << e.what() << "): " << run.out << "\n" << run.err;
        return json::object();
    }
}

std::vector<json> ParseLines(const std::string& out) {
    std::vector<json> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);) {
        // Where the program writes Windows line ends, getline leaves the carriage return behind.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        try {
            lines.push_back(json::parse(line));
        } catch (const std::exception& e) {
            // A bad line is reported and left out, so the lines after it are still checked.
            ADD_FAILURE() << "not a JSON line (" << e.what() << "): " << line;
        }
    }
    return lines;
}

// The expected cache holds the library's text form of a time; mdb-watch adds the zone.
std::string Utc(const std::string& libraryTime) { return libraryTime + "Z"; }

// Compares tracks, recordings and events by position, so a right set in a wrong order fails too.
// The ASSERT checks leave only this function; the calling test goes on.
void ExpectCache(const json& tracks, const std::vector<ExpectedTrack>& expected) {
    ASSERT_TRUE(tracks.is_array());
    // The loop uses one index for both lists, so their sizes must agree before it starts.
    ASSERT_EQ(tracks.size(), expected.size()) << tracks.dump(1);
    for (size_t t = 0; t < expected.size(); ++t) {
        const json& track = tracks[t];
        const ExpectedTrack& want = expected[t];
        SCOPED_TRACE("track " + std::to_string(want.number));
        EXPECT_EQ(track["number"], want.number);
        EXPECT_EQ(track["name"], want.name);
        EXPECT_EQ(track["encoding"], want.encoding);
        // A track without a source has null as its address in the JSON, not an empty text.
        if (want.address.empty()) {
            EXPECT_TRUE(track["address"].is_null()) << track["address"];
        } else {
            EXPECT_EQ(track["address"], want.address);
        }
        EXPECT_EQ(track["line"], want.line);
        EXPECT_EQ(track["status"], "complete");

        const json& recordings = track["recordings"];
        ASSERT_EQ(recordings.size(), want.recordings.size());
        for (size_t r = 0; r < want.recordings.size(); ++r) {
            const json& recording = recordings[r];
            const ExpectedRecording& clip = want.recordings[r];
            SCOPED_TRACE("recording " + std::to_string(r));
            // An id given by the library cannot be foretold by the scenario. Only its top bit is
            // checked: 0x80000001 passes, 7 does not.
            if (clip.libraryId) {
                EXPECT_NE(recording["id"].get<uint32_t>() & 0x80000000u, 0u) << recording;
            } else {
                EXPECT_EQ(recording["id"], clip.id);
            }
            EXPECT_EQ(recording["begin"], Utc(clip.begin));
            EXPECT_EQ(recording["end"], Utc(clip.end));
            EXPECT_EQ(recording["encoding"], clip.encoding);
            EXPECT_EQ(recording["flags"], clip.flags);
            EXPECT_EQ(recording["utcOffset"], clip.utcOffset);
        }

        const json& events = track["events"];
        ASSERT_EQ(events.size(), want.events.size());
        for (size_t e = 0; e < want.events.size(); ++e) {
            SCOPED_TRACE("event " + std::to_string(e));
            EXPECT_EQ(events[e]["begin"], Utc(want.events[e].begin));
            // An event is a moment, so its end is expected to equal its begin.
            EXPECT_EQ(events[e]["end"], Utc(want.events[e].begin));
            EXPECT_EQ(events[e]["type"], want.events[e].type);
        }
    }
}

struct KindCase {
    const char* scenario;
    const char* kind;
};

class ScenarioWatchTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(ScenarioWatchTest, TheJsonHoldsEveryTrackRecordingAndEventOfTheScenarioInOrder) {
    const KindCase& c = GetParam();
    // The same file is read twice, here for the expected values and by the simulator for what it
    // serves, so no expected data has to be written down in the test.
    velto::sim::Scenario scenario = velto::sim::LoadScenarioFile(Scenario(c.scenario));
    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario(c.scenario)}));

    WatchRun run = Watch({"--json", "--timeout", kWatchTimeout, "--kind", c.kind, sim.Address()});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    json document = ParseDocument(run);
    EXPECT_EQ(document["outcome"], "complete");
    EXPECT_EQ(document["address"], sim.Address());
    EXPECT_EQ(document["kind"], c.kind);
    // The device's own state and the outcome of the watch are separate fields, and both have to
    // report success.
    EXPECT_EQ(document["deviceStatus"], "ready");
    std::vector<ExpectedTrack> expected = ExpectedCache(scenario);
    // deviceTracks is compared with the whole scenario; no filter is given here, so it equals the
    // number of tracks shown.
    EXPECT_EQ(document["deviceTracks"], expected.size());
    ExpectCache(document["tracks"], expected);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, ScenarioWatchTest,
                         ::testing::Values(KindCase{"partition.json", "partition"},
                                           KindCase{"tracklist.json", "tracklist"},
                                           KindCase{"recorder.json", "recorder"}));

// A schema that does not parse is a failure, and the empty object returned lets the test run on to
// its own checks.
json LoadSchema() {
    try {
        return json::parse(ReadFile(WATCH_JSON_SCHEMA));
    } catch (const std::exception& e) {
        ADD_FAILURE() << "the schema " << WATCH_JSON_SCHEMA << " does not read: " << e.what();
        return json::object();
    }
}

// Tests the checker itself. If ConformsTo accepted everything, the test after this one would pass
// whatever mdb-watch printed.
TEST(WatchJsonSchemaTest, TheCheckRefusesWhatTheSchemaForbids) {
    json schema = LoadSchema();
    WatchRun run = Watch({"--json", "--demo", "partition", "--timeout", kWatchTimeout});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    json document = ParseDocument(run);
    std::string problem;
    // The untouched document must conform, or the refusals below could come from something other
    // than the damage done on purpose.
    ASSERT_TRUE(ConformsTo(schema, "", document, &problem)) << problem;
    struct Case {
        const char* what;
        // Damages the document in one place; the message must then contain the text in the field
        // after it.
        std::function<void(json*)> spoil;
        const char* where;
    };
    const Case cases[] = {
        {"a missing field", [](json* d) { d->erase("outcome"); }, "the field outcome"},
        {"an unknown field", [](json* d) { (*d)["extra"] = 1; }, "no field extra"},
        {"a time without its zone",
         [](json* d) { (*d)["tracks"][0]["recordings"][0]["begin"] = "2024-03-04T00:00:00.000"; },
         ".tracks[0].recordings[0].begin"},
        {"a number as text", [](json* d) { (*d)["tracks"][0]["number"] = "1"; },
         ".tracks[0].number"},
        {"another version", [](json* d) { (*d)["schemaVersion"] = 2; }, ".schemaVersion"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Works on a copy, so the damage of one case does not carry over to the next.
        json spoilt = document;
        c.spoil(&spoilt);
        EXPECT_FALSE(ConformsTo(schema, "", spoilt, &problem));
        EXPECT_NE(problem.find(c.where), std::string::npos) << problem;
    }
}

TEST(WatchJsonSchemaTest, EveryDemoAndEveryFollowLineConform) {
    json schema = LoadSchema();
    const std::vector<std::vector<std::string>> runs = {
        {"--demo", "partition"},
        {"--demo", "tracklist"},
        {"--demo", "recorder", "--gaps", "--from", "2024-03-04T06:00Z"},
        {"--demo", "large", "--tracks", "1,2"},
        // One track and a fortnight of the year, so that the check stays quick.
        {"--demo", "recorderYear", "--tracks", "101", "--gaps", "--min-gap", "1h", "--from",
         "2024-02-20", "--to", "2024-03-05"},
    };
    for (std::vector<std::string> args : runs) {
        SCOPED_TRACE(args[1]);
        args.insert(args.end(), {"--json", "--timeout", kWatchTimeout});
        WatchRun run = Watch(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::string problem;
        EXPECT_TRUE(ConformsTo(schema, "", ParseDocument(run), &problem)) << problem;
    }

    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario("follow.json")}));
    WatchRun follow = Watch(
        {"--follow", "--json", "--timeout", "5", "--gaps", "--kind", "tracklist", sim.Address()});
    EXPECT_EQ(follow.exitCode, 0) << follow.err;
    std::set<std::string> kinds;
    for (const json& line : ParseLines(follow.out)) {
        std::string problem;
        EXPECT_TRUE(ConformsTo(schema, "followLine", line, &problem)) << problem << "\n" << line;
        // The root takes each line as it is, as it takes the document.
        EXPECT_TRUE(ConformsTo(schema, "", line, &problem)) << problem << "\n" << line;
        kinds.insert(line.value("event", ""));
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"status", "content", "snapshot", "end"}));
    // And it refuses what is neither.
    std::string problem;
    json spoilt = json::parse(
        R"({"event":"status","schemaVersion":1,"elapsedSeconds":1,"status":"sleeping"})");
    EXPECT_FALSE(ConformsTo(schema, "", spoilt, &problem));
}

TEST(WatchProcessTest, ThePasswordAppearsInNoOutputAndNoLogLine) {
    velto::sim::Scenario scenario = velto::sim::LoadScenarioFile(Scenario("secured.json"));
    ASSERT_EQ(scenario.credentials.size(), 1u);
    const std::string user = scenario.credentials[0].user;
    const std::string secret = scenario.credentials[0].secret;
    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario("secured.json")}));
    const std::string address = user + "@" + sim.Address();

    const std::string passwordFile = "watch_process_password.txt";
    {
        FILE* file = fopen(passwordFile.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fprintf(file, "%s\n", secret.c_str());
        fclose(file);
    }
    struct Variant {
        const char* what;
        std::vector<std::string> args;
        Environment environment;
    };
    const std::string logFile = "watch_process_password.log";
    const Variant variants[] = {
        {"environment",
         {"-v", "--log", logFile, "--json", "--timeout", kWatchTimeout, "--kind", "tracklist",
          address},
         {{"MDB_WATCH_PASSWORD", secret}}},
        {"file",
         {"-v", "--log", logFile, "--timeout", kWatchTimeout, "--kind", "tracklist",
          "--password-file", passwordFile, "--timeline", "watch_process_password.svg", address},
         {}},
    };
    for (const Variant& variant : variants) {
        SCOPED_TRACE(variant.what);
        remove(logFile.c_str());
        WatchRun run = Watch(variant.args, variant.environment);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        std::string log = ReadFile(logFile);
        // The log has the library's lines, the address from its '@' on.
        EXPECT_NE(log.find("Constructing velto::mdb::MediaDatabase for @" + sim.Address()),
                  std::string::npos)
            << log;
        EXPECT_NE(run.out.find("Vault"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        EXPECT_EQ(log.find(secret), std::string::npos);
        EXPECT_EQ(ReadFile("watch_process_password.svg").find(secret), std::string::npos);
    }

    // A wrong password: refused, with the reason, and itself not repeated.
    const std::string wrong = "Wrong-5521-pw";
    remove(logFile.c_str());
    WatchRun refused =
        Watch({"-v", "--log", logFile, "--timeout", kWatchTimeout, "--kind", "tracklist", address},
              {{"MDB_WATCH_PASSWORD", wrong}});
    EXPECT_EQ(refused.exitCode, 4) << refused.out << refused.err;
    EXPECT_NE(refused.err.find("noAccess"), std::string::npos) << refused.err;
    for (const std::string& text : {refused.out, refused.err, ReadFile(logFile)}) {
        EXPECT_EQ(text.find(wrong), std::string::npos) << text;
        EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }

    remove(passwordFile.c_str());
    remove(logFile.c_str());
    remove("watch_process_password.svg");
}

TEST(WatchProcessTest, ThePasswordVariableLeavesTheEnvironmentOnceRead) {
    velto::sim::Scenario scenario = velto::sim::LoadScenarioFile(Scenario("secured.json"));
    ASSERT_EQ(scenario.credentials.size(), 1u);
    const std::string secret = scenario.credentials[0].secret;
    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario("secured.json")}));
    ChildProcess watch;
    std::string error;
    // --follow keeps the process alive after the load, so its environment can still be read from
    // outside.
    ASSERT_TRUE(watch.Start(MDB_WATCH_PROGRAM,
                            {"--follow", "--json", "--timeout", kWatchTimeout, "--kind",
                             "tracklist", scenario.credentials[0].user + "@" + sim.Address()},
                            {{"MDB_WATCH_PASSWORD", secret}}, &error))
        << error;
    // Logged in with it: the cache loaded.
    ASSERT_TRUE(watch.WaitForOutput(
        [](const std::string& out) {
            return out.find("\"event\":\"snapshot\"") != std::string::npos;
        },
        kRunBound))
        << watch.Output() << watch.Errors();
    std::string environment;
    // Has to come before Kill, since a process that has ended has no environment to read.
    bool readable = watch.ReadEnvironment(&environment);
    watch.Kill();
    // Skipped only after the kill, so that no watch is left running on systems where the read is
    // not possible.
    if (!readable) GTEST_SKIP() << "the environment of another process cannot be read here";
    EXPECT_EQ(environment.find(secret), std::string::npos);
    // A second search with just the first character of the password behind the variable's name. It
    // catches a value that was only partly removed, while a variable that is gone or empty passes.
    EXPECT_EQ(environment.find(std::string("MDB_WATCH_PASSWORD=") + secret.substr(0, 1)),
              std::string::npos);
}

TEST(WatchProcessTest, APasswordOnTheCommandLineIsAUsageErrorAndNotRepeated) {
    // No simulator runs in this test: the refusal comes from reading the arguments, before a
    // device is needed.
    const std::string secret = "Cmdline-8812-pw";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"admin:" + secret + "@127.0.0.1:7701"},
          std::vector<std::string>{"--password", secret, "admin@127.0.0.1:7701"}}) {
        WatchRun run = Watch(args);
        // Exit code 2 marks a usage error, so a script can tell it from a device that failed.
        EXPECT_EQ(run.exitCode, 2);
        EXPECT_NE(run.err.find("password"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(secret), std::string::npos) << run.err;
        EXPECT_EQ(run.out.find(secret), std::string::npos) << run.out;
    }
}

TEST(WatchProcessTest, CtrlCBeforeTheLoadCompletesExitsWith130) {
    if (!ChildProcess::CanInterrupt()) {
        GTEST_SKIP() << "Ctrl-C cannot be sent to a child process without a console here";
    }
    // The device lists its track and never sends its recordings.
    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario("stalled.json")}));
    ChildProcess watch;
    std::string error;
    ASSERT_TRUE(watch.Start(MDB_WATCH_PROGRAM,
                            {"--follow", "--json", "--kind", "tracklist", sim.Address()}, {},
                            &error))
        << error;
    // Waits until the device is ready, so that the interrupt falls between the connection and the
    // end of the load, which this scenario does not reach.
    ASSERT_TRUE(watch.WaitForOutput(
        [](const std::string& out) {
            return out.find("\"status\":\"ready\"") != std::string::npos;
        },
        kRunBound))
        << watch.Output() << watch.Errors();
    ASSERT_TRUE(watch.Interrupt());
    int exitCode = -1;
    ASSERT_TRUE(watch.Wait(kRunBound, &exitCode)) << watch.Output() << watch.Errors();
    // 130 is the usual shell code for a program ended by Ctrl-C: 128 plus 2, the number of SIGINT.
    EXPECT_EQ(exitCode, 130) << watch.Output() << watch.Errors();
    std::vector<json> lines = ParseLines(watch.Output());
    ASSERT_FALSE(lines.empty());
    // Even an interrupted run closes its output with an end line, so a reader can tell it from one
    // that was cut off.
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["outcome"], "interrupted");
}

// Without --kind mdb-watch asks the device its kind; a device that answers no kind, and a
// kind the device is not, end the watch with a reason that says what to do.
TEST(WatchProcessTest, TheKindIsFoundByAskingTheDevice) {
    struct Case {
        std::vector<std::string> source;
        std::vector<std::string> options;
        int exitCode;
        const char* kind;  // in the JSON document; nullptr: no document
        const char* said;  // on standard error, in the text form
    };
    const Case cases[] = {
        {{"--builtin", "partition"}, {}, 0, "partition", "the device is a partition device"},
        {{"--builtin", "trackList"}, {}, 0, "tracklist", "the device is a track-list device"},
        {{"--builtin", "recorder"}, {"--kind", "auto"}, 0, "recorder", "the device is a recorder"},
        {{Scenario("refusing.json")}, {}, 1, nullptr, "answered none of the first requests"},
        {{"--builtin", "trackList"}, {"--kind", "recorder"}, 5, "recorder", "--kind auto"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.back());
        Simulator sim;
        ASSERT_TRUE(sim.Start(c.source));
        std::vector<std::string> args = {"--timeout", kWatchTimeout};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.push_back(sim.Address());
        WatchRun text = Watch(args);
        EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
        EXPECT_NE(text.err.find(c.said), std::string::npos) << text.err;
        args.insert(args.begin(), "--json");
        WatchRun run = Watch(args);
        EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
        // With --json, what is asked is progress, shown on a terminal only.
        EXPECT_EQ(run.err.find("finding the device's kind"), std::string::npos) << run.err;
        if (c.kind == nullptr) {
            EXPECT_EQ(run.out, "");
            continue;
        }
        json document = ParseDocument(run);
        EXPECT_EQ(document["kind"], c.kind);
        EXPECT_EQ(document["outcome"], c.exitCode == 0 ? "complete" : "error");
    }
}

// A kind that cannot be found is said to be unknown, and the failure that stopped the asking
// is reported as what it is: nothing listens, the login was refused. With --follow the
// asking goes on through the library's retries: a device that refuses a login once is then
// found and watched as what it is.
TEST(WatchProcessTest, AKindThatCannotBeFoundIsUnknownAndTheFailureIsWhatItIs) {
    const Environment password = {{"MDB_WATCH_PASSWORD", "1234"}};
    json schema = json::parse(ReadFile(WATCH_JSON_SCHEMA));
    struct Case {
        std::vector<std::string> source;  // of velto-sim; stopped before the watch when "down"
        bool down;
        int exitCode;
        const char* said;
    };
    const Case cases[] = {
        {{"--builtin", "trackList"}, true, 3, "refused the connection"},
        {{Scenario("first_login_refused.json")}, false, 4, "refused the login"},
    };
    // Each run with a device of its own: the login is refused once per device.
    auto run = [](const Case& c, std::vector<std::string> args, const Environment& environment) {
        Simulator sim;
        EXPECT_TRUE(sim.Start(c.source));
        const std::string address = "admin@" + sim.Address();
        if (c.down) sim.Stop();
        args.push_back(address);
        return Watch(args, environment);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source.back());
        WatchRun text = run(c, {"--timeout", kWatchTimeout}, password);
        EXPECT_EQ(text.exitCode, c.exitCode) << text.err;
        EXPECT_NE(text.err.find("device of unknown kind at "), std::string::npos) << text.err;
        EXPECT_NE(text.err.find(c.said), std::string::npos) << text.err;
        for (const char* guess : {"partition at", "hardware version", "not a partition device"}) {
            EXPECT_EQ(text.err.find(guess), std::string::npos) << text.err;
        }
        WatchRun asJson = run(c, {"--json", "--timeout", kWatchTimeout}, password);
        EXPECT_EQ(asJson.exitCode, c.exitCode) << asJson.err;
        json document = ParseDocument(asJson);
        EXPECT_EQ(document["kind"], "unknown");
        EXPECT_TRUE(document["hwVersion"].is_null());
        EXPECT_NE(document["reason"].get<std::string>().find(c.said), std::string::npos);
        std::string problem;
        EXPECT_TRUE(ConformsTo(schema, "", document, &problem)) << problem;
        // What was asked is progress: not written with --json off a terminal.
        EXPECT_EQ(asJson.err.find("finding the device's kind"), std::string::npos) << asJson.err;
    }

    Simulator again;
    ASSERT_TRUE(again.Start({Scenario("first_login_refused.json")}));
    ChildProcess watch;
    std::string error;
    ASSERT_TRUE(
        watch.Start(MDB_WATCH_PROGRAM,
                    {"--follow", "--json", "--timeout", kWatchTimeout, "admin@" + again.Address()},
                    password, &error))
        << error;
    EXPECT_TRUE(watch.WaitForOutput(
        [](const std::string& out) {
            return out.find("\"event\":\"snapshot\"") != std::string::npos;
        },
        kRunBound))
        << watch.Output() << watch.Errors();
    watch.Kill();
    for (const json& line : ParseLines(watch.Output())) {
        if (line["event"] == "snapshot") {
            EXPECT_EQ(line["kind"], "recorder");
        }
    }
}

// --follow started before the device is up waits for it, says so, and follows it once it
// answers: here velto-sim starts on the port after mdb-watch has said that it waits.
TEST(WatchProcessTest, FollowWaitsForADeviceThatIsNotUpYet) {
    // Waiting must work both when the kind has to be asked of the device and when it is given.
    const char* const kinds[] = {"auto", "tracklist"};
    for (const char* kind : kinds) {
        SCOPED_TRACE(kind);
        std::string address;
        {
            // The first simulator only serves to find a free port. Its address is copied out
            // before the end of the block stops it.
            Simulator first;
            ASSERT_TRUE(first.Start({"--builtin", "trackList"}));
            address = first.Address();
        }  // stopped: nothing listens on the port now
        ChildProcess watch;
        std::string error;
        // No --timeout is given, so the watch would go on until it is killed below.
        ASSERT_TRUE(
            watch.Start(MDB_WATCH_PROGRAM, {"--follow", "--kind", kind, address}, {}, &error))
            << error;
        // It says that it waits, once the library has found nothing listening.
        ASSERT_TRUE(watch.WaitForErrors(
            [](const std::string& err) {
                return err.find("waiting for the device (the device refused the connection)") !=
                       std::string::npos;
            },
            kRunBound))
            << watch.Output() << watch.Errors();

        Simulator sim;
        // Listens on the very port of the stopped simulator. It must not start before the waiting
        // message has been seen, or the watch might connect at once and have nothing to retry.
        ASSERT_TRUE(sim.Start({"--builtin", "trackList"}, address));
        // The table of the device's tracks, and then the watch goes on.
        ASSERT_TRUE(watch.WaitForOutput(
            [](const std::string& out) {
                return out.find("Front door") != std::string::npos &&
                       out.find("Track  Name") != std::string::npos;
            },
            kRunBound))
            << watch.Output() << watch.Errors();
        // The watch would not end by itself. Waiting after the kill lets the process finish before
        // its error output is read; the exit code of a killed process says nothing here and is not
        // checked.
        watch.Kill();
        int exitCode = -1;
        watch.Wait(kRunBound, &exitCode);
        std::string err = watch.Errors();
        EXPECT_NE(err.find("retrying"), std::string::npos) << err;
        EXPECT_NE(err.find("the device is up"), std::string::npos) << err;
        // The line names the kind next to the address, so in the auto round this also shows that
        // the kind was found after the wait.
        EXPECT_NE(err.find("tracklist at " + address), std::string::npos) << err;
    }
}

TEST(WatchProcessTest, VersionNamesTheToolAndTheLibrary) {
    WatchRun run = Watch({"--version"});
    EXPECT_EQ(run.exitCode, 0);
    // Compares the first ten characters, the tool's name and the blank behind it.
    EXPECT_EQ(run.out.compare(0, 10, "mdb-watch "), 0) << run.out;
    EXPECT_NE(run.out.find("veltomdb library "), std::string::npos) << run.out;
}

TEST(WatchProcessTest, OnATerminalOf80ColumnsNothingWraps) {
    std::string output;
    int exitCode = -1;
    // Many tracks loading for a while: the status line is redrawn many times.
    if (!RunInTerminal(MDB_WATCH_PROGRAM, {"--demo", "large", "--timeout", kWatchTimeout}, 80,
                       &output, &exitCode)) {
        // Without a pseudo-terminal the program would see a pipe and not an 80-column screen, so
        // there would be nothing to test.
        GTEST_SKIP() << "no pseudo-terminal to run in here";
    }
    ASSERT_EQ(exitCode, 0) << output;
    // Every stretch between line ends and returns: the table's lines and each drawing of the
    // status line. The heading and the summary are plain lines, which may wrap.
    std::vector<std::string> pieces;
    std::string piece;
    // The status line is redrawn in place with a carriage return, so splitting at newlines alone
    // would join many drawings into one overlong piece.
    for (char c : output) {
        if (c == '\r' || c == '\n') {
            if (!piece.empty()) pieces.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    size_t drawings = 0;
    size_t rows = 0;
    for (const std::string& text : pieces) {
        // Both texts must be present for a piece to count as a drawing of the status line, and a
        // row is known by a camera name or by the header's first word. Other pieces, such as the
        // summary, are not measured.
        bool status = text.find("tracks: ") != std::string::npos &&
                      text.find(" ready, ") != std::string::npos;
        bool row = text.find("Camera") != std::string::npos || text.compare(0, 5, "Track") == 0;
        // Adding a bool counts 1 for true and 0 for false.
        drawings += status;
        rows += row;
        if (status) {
            // The status line must leave the last column free, at most 79 characters, while a
            // table row may fill all 80.
            EXPECT_LT(text.size(), 80u) << text;
        }
        if (row) {
            EXPECT_LE(text.size(), 80u) << text;
        }
    }
    // With no drawing found, the width check in the loop would have passed without being used.
    EXPECT_GT(drawings, 0u) << output;
    // One header row and 64 camera rows. A wrapped or repeated row would change the number.
    EXPECT_EQ(rows, 65u) << output;
}

TEST(WatchProcessTest, UsageErrorsExitWithTwoAndHelpWithZero) {
    WatchRun unknown = Watch({"--frobnicate"});
    EXPECT_EQ(unknown.exitCode, 2);
    // The error message points to --help, so a mistyped option leads on to the list of valid ones.
    EXPECT_NE(unknown.err.find("--help"), std::string::npos) << unknown.err;

    WatchRun help = Watch({"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Usage:"), std::string::npos);
    EXPECT_NE(help.out.find("Exit codes:"), std::string::npos);
}

TEST(WatchProcessTest, TheDemoNeedsNothingElseAndDrawsItsTimeline) {
    const std::string picture = "watch_process_demo.svg";
    // A picture left by an earlier run would otherwise pass for the new one.
    remove(picture.c_str());
    WatchRun run = Watch({"--json", "--timeout", kWatchTimeout, "--timeline", picture});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    json document = ParseDocument(run);
    // No --demo was given, so this is also the check that the recorder is the default.
    EXPECT_EQ(document["demo"], "recorder");
    EXPECT_EQ(document["kind"], "recorder");
    EXPECT_EQ(document["outcome"], "complete");
    EXPECT_EQ(document["tracks"].size(), 3u);
    std::string svg = ReadFile(picture);
    EXPECT_EQ(svg.compare(0, 5, "<?xml"), 0);
    EXPECT_NE(svg.find("17  Main/Lobby"), std::string::npos);
    // The closing tag shows that the picture was written to its end.
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    remove(picture.c_str());

    // The text output: the table alone on standard output, the status lines on standard error.
    WatchRun text = Watch({"--demo", "partition", "--timeout", kWatchTimeout});
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_EQ(text.out.compare(0, 11, "Track  Name"), 0) << text.out;
    EXPECT_NE(text.out.find("Entrance"), std::string::npos) << text.out;
    // These texts belong on standard error. On standard output they would get into a table that is
    // piped to another program.
    EXPECT_EQ(text.out.find("complete after"), std::string::npos) << text.out;
    EXPECT_EQ(text.out.find("(simulated: partition)"), std::string::npos) << text.out;
    EXPECT_NE(text.err.find("(simulated: partition)"), std::string::npos) << text.err;
    EXPECT_NE(text.err.find(": complete after"), std::string::npos) << text.err;
}

TEST(WatchProcessTest, TheRangeRestrictsWhatIsShown) {
    WatchRun all = Watch({"--json", "--timeout", kWatchTimeout});
    ASSERT_EQ(all.exitCode, 0) << all.out << all.err;
    json whole = ParseDocument(all);
    // The two times spell the same offset differently, Z and +00:00; the document shows both in
    // the form with Z and milliseconds.
    WatchRun ranged = Watch({"--json", "--timeout", kWatchTimeout, "--from", "2024-03-04T06:30Z",
                             "--to", "2024-03-04T08:30+00:00"});
    ASSERT_EQ(ranged.exitCode, 0) << ranged.out << ranged.err;
    json part = ParseDocument(ranged);
    EXPECT_EQ(part["range"]["from"], "2024-03-04T06:30:00.000Z");
    EXPECT_EQ(part["range"]["to"], "2024-03-04T08:30:00.000Z");
    // Without --from the range is still in the document, with null as its start.
    EXPECT_TRUE(whole["range"]["from"].is_null());
    // The filter takes records away but no tracks, so the tracks of both runs can be paired by
    // index.
    ASSERT_EQ(part["tracks"].size(), whole["tracks"].size());
    size_t kept = 0;
    for (size_t t = 0; t < whole["tracks"].size(); ++t) {
        // Exactly the records that overlap the range, in order, are kept.
        std::vector<json> expected;
        for (const json& recording : whole["tracks"][t]["recordings"]) {
            // Text comparison works as a comparison of times because all of them have the same
            // fixed-width UTC form. A clip from 06:00 to 07:00 overlaps the range and is kept; one
            // that ends at exactly 06:30 or begins at exactly 08:30 is not.
            if (recording["begin"] < "2024-03-04T08:30:00.000Z" &&
                recording["end"] > "2024-03-04T06:30:00.000Z") {
                expected.push_back(recording);
            }
        }
        EXPECT_EQ(part["tracks"][t]["recordings"], json(expected));
        EXPECT_EQ(part["tracks"][t]["recordingCount"], expected.size());
        // For events the begin alone decides: 06:30 itself is inside the range, 08:30 is outside.
        for (const json& event : part["tracks"][t]["events"]) {
            EXPECT_GE(event["begin"], "2024-03-04T06:30:00.000Z");
            EXPECT_LT(event["begin"], "2024-03-04T08:30:00.000Z");
        }
        kept += expected.size();
    }
    // If the demo had no clip in these two hours, the comparisons above would only match empty
    // lists.
    EXPECT_GT(kept, 0u);

    // A range with no clips: every track is there, with nothing in it.
    WatchRun empty =
        Watch({"--timeout", kWatchTimeout, "--from", "2030-01-01", "--to", "2030-01-01"});
    // The same date for --from and --to is accepted, because --to runs to the end of its day. The
    // range is that one whole day.
    ASSERT_EQ(empty.exitCode, 0) << empty.out << empty.err;
    EXPECT_NE(empty.out.find("Main/Lobby"), std::string::npos) << empty.out;
    EXPECT_NE(empty.err.find("3 tracks, 0 recordings, 0 events"), std::string::npos) << empty.err;
}

TEST(WatchProcessTest, TheCsvHoldsARowPerRecordAndNothingElse) {
    WatchRun document = Watch({"--json", "--timeout", kWatchTimeout});
    ASSERT_EQ(document.exitCode, 0) << document.err;
    // The JSON run supplies the numbers of records that the CSV rows are measured against.
    json whole = ParseDocument(document);
    size_t recordings = 0;
    size_t events = 0;
    for (const json& track : whole["tracks"]) {
        recordings += track["recordings"].size();
        events += track["events"].size();
    }
    for (bool withEvents : {false, true}) {
        SCOPED_TRACE(withEvents ? "with events" : "recordings");
        std::vector<std::string> args = {"--csv", "--timeout", kWatchTimeout};
        if (withEvents) args.push_back("--events");
        WatchRun run = Watch(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        std::istringstream stream(run.out);
        std::vector<std::string> rows;
        for (std::string row; std::getline(stream, row);) rows.push_back(row);
        ASSERT_FALSE(rows.empty());
        // The 19 characters compared cover the first two column names and the start of the third.
        EXPECT_EQ(rows[0].compare(0, 19, "record,track,trackN"), 0) << rows[0];
        // One heading row, one row per recording and, only with --events, one row per event.
        EXPECT_EQ(rows.size(), 1 + recordings + (withEvents ? events : 0));
        // Rows end in a carriage return and a newline; getline removes the newline and leaves the
        // other.
        for (const std::string& row : rows) EXPECT_EQ(row.back(), '\r');
        EXPECT_NE(run.out.find("recording,17,Main/Lobby,1,"), std::string::npos) << run.out;
    }
    // The two output formats exclude each other, and --events needs --csv. Both are usage errors.
    EXPECT_EQ(Watch({"--csv", "--json"}).exitCode, 2);
    EXPECT_EQ(Watch({"--events"}).exitCode, 2);
}

TEST(WatchProcessTest, TheFilterAndTheUpdateModeReachTheLibrary) {
    const std::string logFile = "watch_process_attach.log";
    // The log is searched below, so it has to hold this run alone.
    remove(logFile.c_str());
    WatchRun run = Watch({"--json", "--demo", "tracklist", "--tracks", "2,9", "--no-updates",
                          "--log", logFile, "--timeout", kWatchTimeout});
    ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
    std::string log = ReadFile(logFile);
    // This line is written by the library, so it shows that the number of tracks and the update
    // mode really got there; the document alone could also come from filtering afterwards.
    EXPECT_NE(log.find("Attach to velto::mdb::DeviceDatabase for 2 Tracks, updates: 0"),
              std::string::npos)
        << log;
    json document = ParseDocument(run);
    // Track 9 does not exist on this device. It stays in the list of wanted tracks, is listed as
    // missing and gives a message, yet the run still succeeds with track 2.
    EXPECT_EQ(document["tracksWanted"], json::parse("[2,9]"));
    EXPECT_EQ(document["missingTracks"], json::parse("[9]"));
    ASSERT_EQ(document["tracks"].size(), 1u);
    EXPECT_EQ(document["tracks"][0]["number"], 2);
    EXPECT_NE(run.err.find("the device has no track 9"), std::string::npos) << run.err;
    remove(logFile.c_str());
}

// A filter that names no track of the device is not a success, and what mdb-watch says about
// it goes to standard error: standard output holds the result alone, here nothing.
TEST(WatchProcessTest, AFilterThatNamesNoTrackOfTheDeviceFails) {
    WatchRun run = Watch({"--demo", "tracklist", "--tracks", "8,9", "--timeout", kWatchTimeout});
    EXPECT_EQ(run.exitCode, 7) << run.out << run.err;
    EXPECT_EQ(run.out, "");
    for (const char* said :
         {"The cache holds no tracks.", "the device has no track 8", "the device has no track 9"}) {
        EXPECT_NE(run.err.find(said), std::string::npos) << run.err;
    }
}

// The time-out before the load completed has its own exit code, as --help says.
TEST(WatchProcessTest, ATimeOutBeforeTheLoadCompletesExitsWithSix) {
    // The device lists its track and never sends its recordings.
    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario("stalled.json")}));
    WatchRun run = Watch({"--timeout", "1", "--kind", "tracklist", sim.Address()});
    EXPECT_EQ(run.exitCode, 6) << run.err;
    EXPECT_NE(run.err.find("timeout: the wanted tracks did not complete within 1 second"),
              std::string::npos)
        << run.err;
}

TEST(WatchProcessTest, ADeviceThatIsGoneEndsInAnErrorWithItsReason) {
    Simulator sim;
    ASSERT_TRUE(sim.Start({"--builtin", "trackList"}));
    const std::string address = sim.Address();
    sim.Stop();
    WatchRun run = Watch({"--json", "--timeout", kWatchTimeout, "--kind", "tracklist", address});
    EXPECT_EQ(run.exitCode, 3) << run.out << run.err;
    json document = ParseDocument(run);
    EXPECT_EQ(document["outcome"], "error") << run.out;
    EXPECT_NE(run.err.find("error: "), std::string::npos) << run.err;
}

TEST(WatchProcessTest, FollowPrintsTheChangesUntilTheTimeoutAndDetachesCleanly) {
    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario("follow.json")}));
    const std::string logFile = "watch_process_follow_timeout.log";
    remove(logFile.c_str());
    // The device adds its clip 0.3 s after the library connects; the watch lasts 10 s.
    WatchRun run = Watch({"--follow", "--json", "--timeout", "10", "--log", logFile, "--kind",
                          "tracklist", sim.Address()});
    // The time-out is how this watch is meant to end, so it counts as success and the outcome is
    // complete.
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    std::vector<json> lines = ParseLines(run.out);
    ASSERT_FALSE(lines.empty()) << run.err;
    size_t snapshots = 0;
    bool added = false;
    for (const json& line : lines) {
        // Counts the snapshot lines; there must be exactly one, with the later changes reported as
        // content lines.
        snapshots += line["event"] == "snapshot";
        if (line["event"] != "content") continue;
        // The clip that the device adds has id 2; any one content line that lists it will do.
        for (const json& recording : line["recordingsAdded"]) added = added || recording["id"] == 2;
    }
    EXPECT_EQ(snapshots, 1u);
    EXPECT_TRUE(added) << run.out;
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["outcome"], "complete");
    std::string log = ReadFile(logFile);
    // The two messages show that the library was detached and its database destroyed before the
    // process ended.
    EXPECT_NE(log.find("Detach from velto::mdb::DeviceDatabase and clean-up!"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Destroying velto::mdb::MediaDatabase"), std::string::npos);
    remove(logFile.c_str());
}

// Waits at most `bound` for `condition`, looking again every few milliseconds.
bool Eventually(const std::function<bool()>& condition, std::chrono::milliseconds bound) {
    // The steady clock does not jump when the system time is set, so the bound holds.
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        // The condition is tried before the deadline is looked at, so it runs at least once even
        // with a bound of zero.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

TEST(WatchProcessTest, FollowRedrawsThePictureAfterEachChange) {
    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario("follow.json")}));
    const std::string picture = "watch_process_follow.svg";
    // An old picture with two recordings in it would end the wait below at once.
    remove(picture.c_str());
    ChildProcess watch;
    std::string error;
    ASSERT_TRUE(watch.Start(MDB_WATCH_PROGRAM,
                            {"--follow", "--json", "--timeout", kWatchTimeout, "--timeline",
                             picture, "--kind", "tracklist", sim.Address()},
                            {}, &error))
        << error;
    // The load: one recording. The device then adds a second one.
    ASSERT_TRUE(watch.WaitForOutput(
        [](const std::string& out) { return out.find("{\"id\":2,\"begin\"") != std::string::npos; },
        kRunBound))
        << watch.Output() << watch.Errors();
    // Drawn anew while the watch goes on, whole each time it is looked at.
    bool redrawn = Eventually(
        [&] {
            std::string svg = ReadFile(picture);
            if (!svg.empty()) {
                // An empty text means that no picture is there yet. Once there is one it must have
                // its closing tag, so a half-written file fails even if it is only seen for a
                // moment.
                EXPECT_NE(svg.find("</svg>"), std::string::npos) << svg;
            }
            // The label counts the clip added later, so it appears only after the picture has been
            // drawn again with both recordings.
            return svg.find("2 rec, 0 ev") != std::string::npos;
        },
        kRunBound);
    EXPECT_TRUE(redrawn) << ReadFile(picture);
    // Passes if no .part file is left next to the picture; ReadFile gives empty text for a missing
    // file.
    EXPECT_TRUE(ReadFile(picture + ".part").empty());
    // The watch has up to a minute left to run, and the test has seen what it needs.
    watch.Kill();
    remove(picture.c_str());
}

TEST(WatchProcessTest, FollowPrintsEachChangeAndCtrlCDetachesCleanly) {
    if (!ChildProcess::CanInterrupt()) {
        GTEST_SKIP() << "Ctrl-C cannot be sent to a child process without a console here";
    }
    // The device adds a clip 0.3 s after the library connects.
    Simulator sim;
    ASSERT_TRUE(sim.Start({Scenario("follow.json")}));
    const std::string logFile = "watch_process_follow.log";
    remove(logFile.c_str());
    ChildProcess watch;
    std::string error;
    // Without a --timeout, only the interrupt below ends this watch.
    ASSERT_TRUE(watch.Start(
        MDB_WATCH_PROGRAM,
        {"--follow", "--json", "--log", logFile, "--kind", "tracklist", sim.Address()}, {}, &error))
        << error;
    // Waits for the loaded cache and the added clip, so the interrupt comes after both. The search
    // relies on compact JSON in which begin follows directly after id.
    bool changed = watch.WaitForOutput(
        [](const std::string& out) {
            return out.find("\"event\":\"snapshot\"") != std::string::npos &&
                   out.find("{\"id\":2,\"begin\"") != std::string::npos;
        },
        kRunBound);
    ASSERT_TRUE(changed) << watch.Output() << watch.Errors();
    ASSERT_TRUE(watch.Interrupt());
    int exitCode = -1;
    ASSERT_TRUE(watch.Wait(kRunBound, &exitCode)) << watch.Output() << watch.Errors();
    // An interrupt after the load is the normal way to leave --follow, so the code is 0 here and
    // not the 130 of a load that was broken off.
    EXPECT_EQ(exitCode, 0) << watch.Errors();

    std::vector<json> lines = ParseLines(watch.Output());
    // At least a status line, the snapshot and the end line must be there.
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front()["event"], "status");
    size_t snapshots = 0;
    for (const json& line : lines) snapshots += line["event"] == "snapshot";
    // The change that arrives while following must not bring a second snapshot line.
    EXPECT_EQ(snapshots, 1u);
    EXPECT_EQ(lines.back()["event"], "end");
    EXPECT_EQ(lines.back()["outcome"], "complete");

    std::string log = ReadFile(logFile);
    EXPECT_NE(log.find("Detach from velto::mdb::DeviceDatabase and clean-up!"), std::string::npos)
        << log;
    // Ctrl-C has to take the same orderly way out as the time-out, down to the library's last
    // message.
    EXPECT_NE(log.find("Destroying velto::mdb::MediaDatabase"), std::string::npos);
    remove(logFile.c_str());
}

}  // namespace
}  // namespace watchtest
