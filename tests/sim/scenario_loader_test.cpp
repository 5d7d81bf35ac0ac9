// Scenarios read from JSON: listed and generated content, scripts and faults, and the errors of
// a scenario file reported with the place they stand at.
#include <gtest/gtest.h>

#include <stdio.h>

#include <fstream>

#include "sim/opcodes.h"
#include "sim/scenario_loader.h"
#include "tests/sim/sim_scenarios.h"

namespace velto {
namespace sim {
namespace {

using testing::At;

// Mixes the accepted spellings: times as text or as seconds, a clip's end given directly or
// through a duration, flags as hexadecimal text, an encoding by name or by number. The second
// track leaves out nearly everything to show the defaults.
TEST(ScenarioLoader, ListedPartitionDevice) {
    const Scenario scenario = ParseScenarioJson(R"({
        "name": "depot", "kind": "partition",
        "credentials": [{"user": "admin", "secret": "1234"}],
        "tracks": [
          {"number": 1, "name": "North", "size": 10, "encoding": "mpeg2",
           "clips": [{"begin": "2024-03-05T11:00:00", "duration": 600, "utcOffset": -3600,
                      "flags": "0x3"},
                     {"begin": 100, "end": 200, "id": "none"}]},
          {"number": 2, "encoding": 7}
        ]})");
    EXPECT_EQ(scenario.name, "depot");
    EXPECT_EQ(scenario.kind, DeviceKind::kPartition);
    // No hwVersion is given, and a partition device then has 0. The default depends on the kind:
    // the trackList file at the end of these tests gets 0xF000FC00.
    EXPECT_EQ(scenario.hwVersion, 0u);
    ASSERT_EQ(scenario.credentials.size(), 1u);
    EXPECT_EQ(scenario.credentials[0].secret, "1234");
    ASSERT_EQ(scenario.tracks.size(), 2u);
    const SimTrack& north = scenario.tracks[0];
    EXPECT_EQ(north.size, 10u);
    // The name "mpeg2" is translated to code 1, whereas the plain 7 of the second track is taken
    // over as it is.
    EXPECT_EQ(north.encodingCode, 1);
    ASSERT_EQ(north.clips.size(), 2u);
    // Put in begin order; identifiers follow the order of the file.
    EXPECT_EQ(north.clips[0].begin, 100000);
    // The text "none" stands for the identifier with all bits set. This clip is second in the file
    // but first here, because a begin of 100 seconds, held as 100000 milliseconds, is the earlier
    // one.
    EXPECT_EQ(north.clips[0].id, 0xFFFFFFFFu);
    // The offset of -3600 is stored beside the clip and does not shift its begin: 11:00 in the
    // file is still 11:00 here.
    EXPECT_EQ(north.clips[1].begin, At(2024, 3, 5, 11));
    // The duration is in seconds, so 600 puts the end ten minutes after the begin.
    EXPECT_EQ(north.clips[1].end, At(2024, 3, 5, 11, 10));
    // Identifiers count from 1 in file order and are given before the sort, so this clip keeps 1
    // although it now stands second.
    EXPECT_EQ(north.clips[1].id, 1u);
    EXPECT_EQ(north.clips[1].flags, 3u);
    EXPECT_EQ(north.clips[1].utcOffset, -3600);
    EXPECT_EQ(scenario.tracks[1].encodingCode, 7);
    // A track without a size gets 1, not 0.
    EXPECT_EQ(scenario.tracks[1].size, 1u);
}

TEST(ScenarioLoader, ListedRecorderWithScriptAndFaults) {
    const Scenario scenario = ParseScenarioJson(R"({
        "kind": "recorder", "hwVersion": "0x10000002", "timeStyle": "untagged",
        "tracks": [{"number": 17, "codec": "Mpeg4", "audio": "AAC", "address": "10.1.0.17",
                    "line": 300, "site": "Main", "camera": "Lobby", "created": "2024-01-01T00:00:00",
                    "clips": [{"begin": "2024-03-05T10:00:00.250", "end": "2024-03-05T11:00:00",
                               "backup": true}],
                    "events": [{"time": "2024-03-05T10:30:00", "code": 2342, "text": "door"},
                               {"time": "2024-03-05T10:10:00", "code": 448}]}],
        "scriptStart": "manual",
        "script": [{"at": 2000, "change": "restart"},
                   {"at": 1000, "change": "recorderChanged", "track": 17,
                    "events": [{"time": "2024-03-05T12:00:00", "code": 450}]}],
        "faults": {"seed": 99,
                   "rules": [{"opcode": "timeline", "action": "retryLater", "times": 2},
                             {"opcode": "0xE0101030", "number": 0, "action": "delay",
                              "delayMs": 50, "probability": 0.25, "skip": 1},
                             {"action": "clientError", "code": "0x104"},
                             {"action": "deviceError", "code": 33},
                             {"opcode": "timeline", "action": "reorder", "delayMs": 500}],
                   "logins": [{"refuse": "wrongSecret", "user": "admin", "times": 1}]}
        })");
    EXPECT_EQ(scenario.hwVersion, 0x10000002u);
    EXPECT_EQ(scenario.timeStyle, TimeStyle::kUntagged);
    const SimTrack& track = scenario.tracks.at(0);
    EXPECT_EQ(track.codec, "Mpeg4");
    EXPECT_EQ(track.address, 0x0A010011u);
    EXPECT_EQ(track.line, 300u);
    EXPECT_TRUE(track.clips.at(0).backup);
    EXPECT_EQ(track.clips.at(0).begin, At(2024, 3, 5, 10, 0, 0, 250));
    ASSERT_EQ(track.events.size(), 2u);
    EXPECT_EQ(track.events[0].code, 448u);  // put in time order
    EXPECT_EQ(track.events[1].text, "door");
    EXPECT_EQ(scenario.scriptStart, ScriptStart::kManual);
    ASSERT_EQ(scenario.script.size(), 2u);
    EXPECT_EQ(scenario.script[0].kind, ChangeKind::kRecorderChanged);  // put in time order
    EXPECT_EQ(scenario.script[1].kind, ChangeKind::kRestart);
    EXPECT_EQ(scenario.faults.seed, 99u);
    ASSERT_EQ(scenario.faults.rules.size(), 5u);
    EXPECT_EQ(scenario.faults.rules[4].action, FaultAction::kReorder);
    EXPECT_EQ(scenario.faults.rules[4].delayMs, 500u);
    EXPECT_EQ(scenario.faults.rules[0].opcode, kOpRecorderTimeline);
    EXPECT_FALSE(scenario.faults.rules[0].anyOpcode);
    EXPECT_EQ(scenario.faults.rules[0].times, 2);
    EXPECT_TRUE(scenario.faults.rules[0].anyNumber);
    EXPECT_EQ(scenario.faults.rules[1].action, FaultAction::kDelay);
    EXPECT_FALSE(scenario.faults.rules[1].anyNumber);
    EXPECT_EQ(scenario.faults.rules[1].delayMs, 50u);
    EXPECT_DOUBLE_EQ(scenario.faults.rules[1].probability, 0.25);
    EXPECT_EQ(scenario.faults.rules[1].skip, 1u);
    EXPECT_TRUE(scenario.faults.rules[2].anyOpcode);
    EXPECT_EQ(scenario.faults.rules[2].clientError, 0x104u);
    EXPECT_EQ(scenario.faults.rules[3].errorCode, 33);
    ASSERT_EQ(scenario.faults.logins.size(), 1u);
    EXPECT_EQ(scenario.faults.logins[0].refusal, LoginRefusal::kWrongSecret);
}

// Generated tracks are added behind the listed ones, so index 0 is "Listed" and the generated run
// starts at index 1.
TEST(ScenarioLoader, GeneratedTracksFollowTheListedOnes) {
    const Scenario scenario = ParseScenarioJson(R"({
        "kind": "trackList",
        "tracks": [{"number": 1, "name": "Listed"}],
        "generate": {"count": 64, "firstNumber": 100, "namePrefix": "Cam ", "clips": 10000,
                     "clipSeconds": 60, "gapSeconds": 5, "start": "2024-01-01T00:00:00",
                     "utcOffset": 3600, "addressBase": "10.0.1.1"}})");
    // One listed track and 64 generated ones.
    ASSERT_EQ(scenario.tracks.size(), 65u);
    const SimTrack& first = scenario.tracks[1];
    EXPECT_EQ(first.number, 100u);
    // The name is the prefix followed directly by the track number; the blank comes from the
    // prefix itself.
    EXPECT_EQ(first.name, "Cam 100");
    EXPECT_EQ(first.address, 0x0A000101u);
    // The last of 64 tracks is 63 steps on from the first: 100 + 63 = 163. The address climbs in
    // step, from a last octet of 1 to 64, which is 0x40.
    EXPECT_EQ(scenario.tracks[64].number, 163u);
    EXPECT_EQ(scenario.tracks[64].address, 0x0A000140u);
    ASSERT_EQ(first.clips.size(), 10000u);
    // Begins lie one clip plus one gap apart: 60 + 5 seconds, or 65000 milliseconds.
    EXPECT_EQ(first.clips[1].begin - first.clips[0].begin, 65000);
    EXPECT_EQ(first.clips[0].end - first.clips[0].begin, 60000);
    // Generated clips are numbered from 1, so the one at index 9999 has identifier 10000.
    EXPECT_EQ(first.clips[9999].id, 10000u);
    EXPECT_EQ(first.clips[0].utcOffset, 3600);
}

// "generate" may be a list as well as a single object, and each entry makes its own tracks. The
// sizes fill the leap year 2024: 366 days are 8784 hours for the clips and 105408 steps of 300
// seconds for the events.
TEST(ScenarioLoader, RecorderWithAYearOfEvents) {
    const Scenario scenario = ParseScenarioJson(R"({
        "kind": "recorder",
        "generate": [{"count": 1, "firstNumber": 7, "clips": 8784, "clipSeconds": 3600,
                      "events": 105408, "eventSeconds": 300, "eventCodes": [448, 999]},
                     {"count": 1, "firstNumber": 8}]})");
    ASSERT_EQ(scenario.tracks.size(), 2u);
    const SimTrack& year = scenario.tracks[0];
    EXPECT_EQ(year.events.size(), 105408u);
    // No start or gap is given, so this also pins the defaults: the clips run on from 2024-01-01
    // without a break, and 8784 hours later the year is over.
    EXPECT_EQ(FormatIsoTime(year.clips.back().end), "2025-01-01T00:00:00.000");
    // The last event is 105407 steps of five minutes after the first, which makes 23:55. Its .250
    // shows that generated events sit a quarter second past the full step.
    EXPECT_EQ(FormatIsoTime(year.events.back().time), "2024-12-31T23:55:00.250");
    // The codes of the list are handed out by position, so the event at index 1 has the second
    // one.
    EXPECT_EQ(year.events[1].code, 999u);
    // The second entry asks for no clips and still yields a track, only an empty one.
    EXPECT_TRUE(scenario.tracks[1].clips.empty());
}

// One scenario the loader has to refuse, with a piece of the message it must give.
struct BadScenario {
    const char* json;
    const char* message;  // a part of the error reported
};

class ScenarioErrors : public ::testing::TestWithParam<BadScenario> {};

TEST(ScenarioLoader, DescriptionsCountInTheSingularAndPlural) {
    const struct {
        const char* json;
        const char* description;
    } cases[] = {
        {R"({"kind": "recorder", "tracks": [{"number": 3, "clips": [{"begin": 10, "end": 20}],
            "events": [{"time": 12, "code": 448}]}],
            "script": [{"at": 5, "change": "restart"}], "credentials": [{"user": "a"}],
            "faults": {"rules": [{"action": "noReply"}]}})",
         "1 track, 1 clip, 1 event, 1 scripted change, 1 fault rule, 1 user"},
        {R"({"kind": "partition", "tracks": [{"number": 1}, {"number": 2}]})",
         "2 tracks, 0 clips, 0 scripted changes, 0 fault rules, no login needed"},
    };
    for (const auto& c : cases) {
        const std::string text = DescribeScenario(ParseScenarioJson(c.json));
        EXPECT_NE(text.find(c.description), std::string::npos) << text;
    }
}

TEST(ScenarioLoader, ChurnAndRecorderRewrites) {
    const Scenario scenario = ParseScenarioJson(R"({
        "kind": "recorder", "tracks": [{"number": 3}],
        "churn": {"seed": 9, "everyMs": [100, 200], "untilMs": 60000, "restartShare": 0.1,
                  "dropShare": 0}
        })");
    ASSERT_TRUE(scenario.hasChurn);
    EXPECT_EQ(scenario.churn.seed, 9u);
    EXPECT_EQ(scenario.churn.everyMinMs, 100u);
    EXPECT_EQ(scenario.churn.everyMaxMs, 200u);
    EXPECT_EQ(scenario.churn.untilMs, 60000u);
    EXPECT_DOUBLE_EQ(scenario.churn.restartShare, 0.1);
    EXPECT_DOUBLE_EQ(scenario.churn.dropShare, 0.0);
    EXPECT_NE(DescribeScenario(scenario).find("churn every 100..200 ms"), std::string::npos);
    const Scenario rewrite = ParseScenarioJson(R"({
        "kind": "recorder", "tracks": [{"number": 3}],
        "script": [{"change": "recorderChanged", "track": 3, "replace": true, "announce": "restart",
                    "begin": "2024-03-05T10:00:00", "end": "2024-03-05T11:00:00"}]
        })");
    ASSERT_EQ(rewrite.script.size(), 1u);
    EXPECT_TRUE(rewrite.script[0].replaceClips);
    EXPECT_TRUE(rewrite.script[0].announceRestart);
    EXPECT_TRUE(rewrite.script[0].clips.empty());
}

// Uses try and catch instead of EXPECT_THROW because the text of the exception is under test as
// well as its type. An exception of another type is not caught here, and gtest reports it as a
// failure.
TEST_P(ScenarioErrors, AreReportedWithTheirPlace) {
    try {
        // The second argument is the name put in front of each message, so that a user with
        // several files can see which one is wrong.
        ParseScenarioJson(GetParam().json, "test.json");
        // Reached only when the parse succeeds. Without it, an accepted scenario would pass the
        // test with nothing checked.
        ADD_FAILURE() << "accepted: " << GetParam().json;
    } catch (const ScenarioError& e) {
        const std::string what = e.what();
        // Searching backwards from position 0 can match only at the very start, so this is a test
        // for the prefix and not for the name somewhere in the text.
        EXPECT_EQ(what.rfind("test.json: ", 0), 0u) << what;
        EXPECT_NE(what.find(GetParam().message), std::string::npos) << what;
    }
}

INSTANTIATE_TEST_SUITE_P(
    All, ScenarioErrors,
    ::testing::Values(
        BadScenario{"{\"kind\": \"partition\",", "not valid JSON"},
        BadScenario{"[]", "(top): expected an object"}, BadScenario{"{}", "kind: missing"},
        BadScenario{R"({"kind": "nvr"})", "kind: 'nvr' is not partition, trackList or recorder"},
        BadScenario{R"({"kind": "partition", "trakcs": []})", "trakcs: unknown key"},
        BadScenario{R"({"kind": "partition", "tracks": [{"name": "x"}]})",
                    "tracks[0].number: missing"},
        BadScenario{R"({"kind": "partition", "tracks": [{"number": -1}]})",
                    "tracks[0].number: expected a number of 0 or more"},
        BadScenario{R"({"kind": "partition", "tracks": [{"number": 1, "address": "1.2.3.4"}]})",
                    "tracks[0].address: unknown key"},
        BadScenario{R"({"kind": "partition", "tracks": [{"number": 1}, {"number": 1}]})",
                    "track 1: the number is used twice"},
        BadScenario{R"({"kind": "partition", "tracks": [{"number": 1, "name":
                    "0123456789012345678901234567890123456789012345678901234567890123456789"}]})",
                    "track 1: name is longer than 64 bytes"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 70000}]})",
                    "not a 16-bit number"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 1, "line": 256}]})",
                    "tracks[0].line: larger than 255"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 1, "address": "10.0.0"}]})",
                    "tracks[0].address: '10.0.0' is not a dotted address"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 1,
                    "clips": [{"begin": "2024-13-01T00:00:00", "duration": 5}]}]})",
                    "tracks[0].clips[0].begin: '2024-13-01T00:00:00' is not a time"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 1, "clips": [{"begin": 5}]}]})",
                    "tracks[0].clips[0]: needs end or duration"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 1,
                    "clips": [{"begin": 50, "end": 10}]}]})",
                    "track 1 clip 0: ends before it begins"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 1,
                    "clips": [{"begin": 5, "end": 10, "utcOffset": 1000}]}]})",
                    "utcOffset 1000 is not a multiple of 900"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 1,
                    "clips": [{"begin": 5, "end": 10, "flags": "0x00800000"}]}]})",
                    "flags use bits 23..29"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 1,
                    "clips": [{"begin": "1999-12-31T00:00:00", "end": 10}]}]})",
                    "lies outside 2000-01-01"},
        BadScenario{R"({"kind": "recorder", "tracks": [{"number": 1,
                    "clips": [{"begin": 5, "end": 10, "utcOffset": 0}]}]})",
                    "recorder clips have no flags or utcOffset"},
        BadScenario{R"({"kind": "recorder", "tracks": [{"number": 1,
                    "events": [{"time": 5}]}]})",
                    "tracks[0].events[0].code: missing"},
        BadScenario{R"({"kind": "recorder", "generate": {"count": 4096, "clips": 5000,
                    "events": 5000}})",
                    "is more than 20000000 in all"},
        BadScenario{R"({"kind": "recorder", "generate": {"count": 1, "clips": 50001}})",
                    "generate: 50001 clips a track, at most 50000"},
        BadScenario{R"({"kind": "trackList", "generate": {"count": 1, "events": 5}})",
                    "generate: only recorders have events"},
        BadScenario{R"({"kind": "trackList", "generate": {"clips": 5}})",
                    "generate.count: missing"},
        BadScenario{R"({"kind": "trackList", "script": [{"at": 5}]})", "script[0].change: missing"},
        BadScenario{R"({"kind": "trackList", "script": [{"change": "explode"}]})",
                    "script[0].change: 'explode' is not recordingChanged"},
        BadScenario{R"({"kind": "trackList", "script": [{"change": "trackReloaded", "track": 3}]})",
                    "script entry 0 (trackReloaded): no track 3"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 3}],
                    "script": [{"change": "recorderChanged", "track": 3, "begin": 1, "end": 2}]})",
                    "not a change a trackList device makes"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 3}],
                    "script": [{"change": "recordingChanged", "track": 3,
                                "clip": {"begin": 1, "end": 2}}]})",
                    "script[0].clip: a changed clip needs its id"},
        BadScenario{R"({"kind": "trackList", "tracks": [{"number": 3}],
                    "script": [{"change": "trackReloaded", "track": 3, "clips": [],
                                "addClips": []}]})",
                    "script[0]: give one of clip, clips and addClips"},
        BadScenario{R"({"kind": "recorder", "tracks": [{"number": 3}],
                    "script": [{"change": "recorderChanged", "track": 3}]})",
                    "needs clips, events or a span"},
        BadScenario{R"({"kind": "recorder", "script": [{"change": "restart", "begin": 1}]})",
                    "give both begin and end"},
        BadScenario{R"({"kind": "partition", "script": [{"change": "restart", "replace": true}]})",
                    "replace and announce belong to recorderChanged"},
        BadScenario{R"({"kind": "recorder", "tracks": [{"number": 3}], "script": [{"change":
                    "recorderChanged", "track": 3, "events": [{"time": 5, "code": 1}], "announce": "shout"}]})",
                    "script[0].announce: 'shout' is not notice or restart"},
        BadScenario{R"({"kind": "recorder", "tracks": [{"number": 3}], "script": [{"change":
                    "recorderChanged", "track": 3, "events": [{"time": 5, "code": 1}], "replace": true}]})",
                    "replacing needs the span"},
        BadScenario{R"({"kind": "recorder", "churn": {"everyMs": [5, 1], "untilMs": 9}})",
                    "churn: everyMs needs 1 <= min <= max"},
        BadScenario{R"({"kind": "recorder", "churn": {"seed": 1}})", "churn.untilMs: missing"},
        BadScenario{R"({"kind": "recorder", "churn": {"untilMs": 9, "restartShare": 0.7,
                    "dropShare": 0.7}})",
                    "at most 1 together"},
        BadScenario{R"({"kind": "recorder", "churn": {"untilMs": 9},
                    "script": [{"change": "restart"}]})",
                    "a script or a churn plan, not both"},
        BadScenario{R"({"kind": "recorder", "faults": {"rules": [{"action": "explode"}]}})",
                    "faults.rules[0].action: 'explode' is not delay"},
        BadScenario{R"({"kind": "recorder", "faults": {"rules": [{"action": "delay",
                    "opcode": "sometimes"}]}})",
                    "faults.rules[0].opcode: 'sometimes' is not an opcode"},
        BadScenario{R"({"kind": "recorder", "faults": {"rules": [{"action": "noReply",
                    "probability": 1.5}]}})",
                    "faults.rules[0].probability: expected a number from 0 to 1"},
        BadScenario{R"({"kind": "recorder", "faults": {"rules": [{"action": "deviceError",
                    "code": 256}]}})",
                    "a device error code is one octet"},
        BadScenario{R"({"kind": "recorder", "faults": {"logins": [{"refuse": "always"}]}})",
                    "faults.logins[0].refuse: 'always' is not unknownUser or wrongSecret"},
        BadScenario{R"({"kind": "recorder", "credentials": [{"user": "a"}, {"user": "a"}]})",
                    "user 'a' is given twice"},
        BadScenario{R"({"kind": "recorder", "scriptStart": "later"})",
                    "scriptStart: 'later' is not firstSession or manual"},
        BadScenario{R"({"kind": "recorder", "tracks": [{"number": 1, "site": 5}]})",
                    "tracks[0].site: expected a text"}));

// The message is compared in full, unlike in the cases above: the path, a colon and the cause. A
// file that cannot be opened throws the same ScenarioError as bad content, so callers need to
// catch only one type.
TEST(ScenarioLoader, FileErrorsNameTheFile) {
    try {
        LoadScenarioFile("/nonexistent/dir/none.json");
        ADD_FAILURE();
    } catch (const ScenarioError& e) {
        EXPECT_EQ(std::string(e.what()), "/nonexistent/dir/none.json: cannot be opened");
    }
}

TEST(ScenarioLoader, ReadsAFile) {
    // TempDir ends with a path separator, so the file name can be appended directly.
    const std::string path = ::testing::TempDir() + "velto_sim_scenario_test.json";
    {
        // The inner block closes the stream before the loader opens the file; without it the text
        // could still be in the buffer and the loader would see an empty file. Opening for output
        // also empties a file left by an earlier run.
        std::ofstream file(path, std::ios::binary);
        file << R"({"kind": "trackList", "name": "from a file", "tracks": [{"number": 4}]})";
    }
    const Scenario scenario = LoadScenarioFile(path);
    EXPECT_EQ(scenario.name, "from a file");
    // The JSON has no hwVersion, so this is the default of a trackList device.
    EXPECT_EQ(scenario.hwVersion, 0xF000FC00u);
    // Removed only after the checks; the scenario is already in memory and does not need the file.
    remove(path.c_str());
}

}  // namespace
}  // namespace sim
}  // namespace velto
