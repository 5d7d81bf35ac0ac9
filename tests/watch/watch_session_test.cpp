// The whole watch in one process: the library (the shared library, as mdb-watch links it)
// against simulated devices served on the loopback address.
#include "mdb-watch/watch_session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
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

// Generous: a watch of the small scenarios completes in well under a second.
constexpr double kWatchLimitSeconds = 60;

// Remembers every call of the session, for the test's thread.
class RecordedOutput : public WatchOutput {
public:
    void Begin(const WatchReport&) override { ++begins; }
    void Progress(const LoadProgress& progress) override {
        std::lock_guard<std::mutex> lock(mutex);
        lastProgress = progress;
    }
    void Status(double, velto::mdb::Status status) override {
        std::lock_guard<std::mutex> lock(mutex);
        statuses.push_back(status);
    }
    void Content(double, const TrackChange& change) override {
        // Runs under the mutex because the polling function in the follow test walks the same list
        // while the watch is still going. A change counts towards changesAfterLoad only if Loaded
        // has been called before it arrives, so the first fills of a load are left out.
        std::lock_guard<std::mutex> lock(mutex);
        changes.push_back(change);
        if (loads > 0) ++changesAfterLoad;
    }
    void Dropped(size_t count) override { dropped += count; }
    void Loaded(const WatchReport& report, const LoadProgress&) override {
        ++loads;
        loaded = report;
    }
    void Finish(const WatchReport& report, const LoadProgress&) override {
        ++finishes;
        finished = report;
    }

    // Guards lastProgress, statuses and changes. The callbacks that write them take it, and so
    // must code that reads them during a run; the tests read them without it once Watch has
    // returned, when the session is already destroyed.
    std::mutex mutex;
    int begins = 0;
    int loads = 0;
    int finishes = 0;
    size_t dropped = 0;
    std::atomic<int> changesAfterLoad{0};
    LoadProgress lastProgress;
    std::vector<velto::mdb::Status> statuses;
    std::vector<TrackChange> changes;
    WatchReport loaded;
    WatchReport finished;
};

// Derives the kind from the hardware version, so the two cannot disagree in the report. Without
// follow, the watch ends by itself when the load is complete; a test that needs other limits or a
// filter changes the returned copy.
SessionSettings Settings(uint32_t hwVersion, bool follow = false) {
    SessionSettings settings;
    settings.report.hwVersion = hwVersion;
    settings.report.kind = KindOfHwVersion(hwVersion);
    settings.follow = follow;
    settings.timeoutSeconds = kWatchLimitSeconds;
    return settings;
}

// Runs one session to its end and destroys it before returning, so the output has to outlive only
// this call. The address is taken by value because Run gets a pointer to it: the caller's string
// stays as it was whatever Run does.
WatchReport Watch(const SessionSettings& settings, std::string address, RecordedOutput* output) {
    WatchSession session(settings, output);
    return session.Run(&address);
}

// The tracks of a built-in scenario that the device lists (partitions of size 0 it does not).
std::vector<const velto::sim::SimTrack*> ListedTracks(const velto::sim::Scenario& scenario) {
    // The result points into the scenario passed in, so the caller must keep that scenario alive
    // and leave its track list unchanged while using the pointers. A temporary scenario would
    // leave them dangling.
    std::vector<const velto::sim::SimTrack*> tracks;
    for (const velto::sim::SimTrack& track : scenario.tracks) {
        // Only for partition devices does a size of 0 hide a track; with the other kinds the size
        // plays no part and the track is still expected.
        if (scenario.kind == velto::sim::DeviceKind::kPartition && track.size == 0) continue;
        tracks.push_back(&track);
    }
    return tracks;
}

// The parameter is the name of a built-in scenario. It both starts the device and builds the
// expected tracks, so the two sides of the comparison come from the same name.
class DemoSessionTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DemoSessionTest, CompletesAndReportsEveryTrackOfTheScenario) {
    EmbeddedDevice demo;
    std::string error;
    ASSERT_TRUE(demo.Start(GetParam(), &error)) << error;
    RecordedOutput output;
    WatchReport report = Watch(Settings(demo.HwVersion()), demo.Address(), &output);

    EXPECT_EQ(report.outcome, Outcome::kComplete) << report.reason;
    EXPECT_EQ(output.begins, 1);
    EXPECT_EQ(output.finishes, 1);
    // Loaded belongs to follow mode: there it marks the point where the load is done and the watch
    // goes on. A watch that ends on completion reports through Finish alone.
    EXPECT_EQ(output.loads, 0);
    EXPECT_EQ(report.deviceStatus, velto::mdb::StatusReady);

    // Kept in a local variable because the expected tracks point into it until the end of the
    // test.
    velto::sim::Scenario scenario = velto::sim::BuiltinScenario(GetParam());
    std::vector<const velto::sim::SimTrack*> expected = ListedTracks(scenario);
    EXPECT_EQ(report.deviceTracks, static_cast<int>(expected.size()));
    // Fatal on a mismatch, since the loop below indexes both lists with the same i. It also
    // requires the report to keep the scenario's track order.
    ASSERT_EQ(report.tracks.size(), expected.size());
    size_t recordings = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const TrackSnapshot& track = report.tracks[i];
        EXPECT_EQ(track.number, expected[i]->number);
        EXPECT_EQ(track.status, velto::mdb::StatusComplete);
        EXPECT_EQ(track.recordings.size(), expected[i]->clips.size()) << track.number;
        EXPECT_EQ(track.events.size(), expected[i]->events.size()) << track.number;
        recordings += track.recordings.size();
    }
    EXPECT_EQ(output.lastProgress.known, expected.size());
    // An upper bound only: the last progress call may come before the final recordings are
    // counted, but it must not claim more than the report holds.
    EXPECT_LE(output.lastProgress.recordings, recordings);
}

INSTANTIATE_TEST_SUITE_P(EveryKind, DemoSessionTest,
                         ::testing::Values("partition", "trackList", "recorder"));

TEST(WatchSessionTest, TheFilterTakesOnlyItsTracksAndNamesTheMissingOnes) {
    EmbeddedDevice demo;
    std::string error;
    ASSERT_TRUE(demo.Start("trackList", &error)) << error;
    SessionSettings settings = Settings(demo.HwVersion());
    settings.report.allTracks = false;
    // Track 2 is on the device and 9 is not. The watch still completes: 2 is loaded, 9 goes to
    // missingTracks, and deviceTracks stays at the 4 the device has, not the 1 taken.
    settings.report.filter = {2, 9};
    RecordedOutput output;
    WatchReport report = Watch(settings, demo.Address(), &output);

    EXPECT_EQ(report.outcome, Outcome::kComplete) << report.reason;
    ASSERT_EQ(report.tracks.size(), 1u);
    EXPECT_EQ(report.tracks[0].number, 2u);
    EXPECT_EQ(report.tracks[0].recordings.size(), 96u);
    EXPECT_EQ(report.missingTracks, (std::vector<uint32_t>{9}));
    EXPECT_EQ(report.deviceTracks, 4);
}

TEST(WatchSessionTest, FollowReportsTheScriptedChangesAfterTheLoad) {
    velto::sim::Scenario scenario = velto::sim::BuiltinScenario("partition");
    scenario.scriptStart = velto::sim::ScriptStart::kManual;
    ServedScenario served(scenario);
    ASSERT_TRUE(served.listening());

    // Once loaded, the test makes the device change one clip and add another, then stops
    // the watch when both have been reported.
    RecordedOutput output;
    SessionSettings settings = Settings(scenario.hwVersion, true);
    // Lives outside the function below because that function is called again and again during the
    // run, while the two clip changes must be sent only once.
    bool changed = false;
    // Returning true ends the watch. It stays false until the load is done, then sends the changes
    // on the first call after it and keeps answering false until both have been seen in the
    // output.
    settings.interrupted = [&] {
        if (output.loads == 0) return false;
        if (!changed) {
            velto::sim::SimClip longer = scenario.tracks[0].clips.back();
            // Half an hour in milliseconds. If the clip ended at T, it now ends at T + 1,800,000,
            // and the added clip follows without a gap and runs one hour, to T + 5,400,000.
            longer.end += 30 * 60 * 1000;
            velto::sim::SimClip added = longer;
            // The id decides what ChangeClip amounts to: the longer clip keeps its id, 24, and is
            // expected as a changed recording, while the new id 99 is expected as an added one.
            added.id = 99;
            added.begin = longer.end;
            added.end = added.begin + 60 * 60 * 1000;
            EXPECT_TRUE(served.device().ChangeClip(1, longer));
            EXPECT_TRUE(served.device().ChangeClip(1, added));
            changed = true;
        }
        // Taken only after the device calls, and held just for the scan, as Content needs the same
        // mutex to deliver the changes waited for here.
        std::lock_guard<std::mutex> lock(output.mutex);
        bool sawChange = false;
        bool sawAdd = false;
        for (const TrackChange& change : output.changes) {
            // The size test comes first so that index 0 exists, and it also passes over the first
            // fills, which add many recordings at once. The flags accumulate over the list, so the
            // two changes may arrive in one report or in two.
            sawChange = sawChange || (change.recordingsChanged.size() == 1 &&
                                      change.recordingsChanged[0].id == 24);
            sawAdd = sawAdd ||
                     (change.recordingsAdded.size() == 1 && change.recordingsAdded[0].id == 99);
        }
        return sawChange && sawAdd;
    };
    WatchReport report = Watch(settings, served.HostPort(), &output);

    // Stopping a watch after its load counts as complete; the same stop before the load gives
    // kInterrupted, as the last test shows.
    EXPECT_EQ(report.outcome, Outcome::kComplete) << report.reason;
    EXPECT_EQ(output.loads, 1);
    EXPECT_EQ(output.loaded.tracks.size(), 3u);
    // The two changes come in one report when they reach the worker together.
    EXPECT_GE(output.changesAfterLoad.load(), 1);
    ASSERT_FALSE(output.statuses.empty());
    EXPECT_EQ(output.statuses.front(), velto::mdb::StatusSearching);
    // The final report holds the changed cache.
    ASSERT_EQ(report.tracks.size(), 3u);
    // The 24 clips of the scenario plus the added one; the lengthened clip replaces its old entry
    // and does not raise the count.
    EXPECT_EQ(report.tracks[0].recordings.size(), 25u);
    // Every track's first fill came as a change with all its recordings added.
    size_t firstFill = 0;
    for (const TrackChange& change : output.changes) firstFill += change.recordingsAdded.size();
    // The first fills add 84 recordings. The sum also takes in the clip added later, so it is
    // compared as a minimum.
    EXPECT_GE(firstFill, 24u + 12u + 48u);
    EXPECT_EQ(output.dropped, 0u);
}

TEST(WatchSessionTest, ADeviceErrorEndsTheWatchWithItsReason) {
    velto::sim::Scenario scenario = velto::sim::BuiltinScenario("trackList");
    velto::sim::FaultRule rule;
    // The rule is not narrowed to one opcode, unlike those in the timeout and interrupt tests. The
    // error code must come back in hexadecimal in the reason, which is what the search for "error
    // 0x21" relies on.
    rule.action = velto::sim::FaultAction::kDeviceError;
    rule.errorCode = 0x21;
    scenario.faults.rules.push_back(rule);
    ServedScenario served(scenario);
    ASSERT_TRUE(served.listening());

    RecordedOutput output;
    WatchReport report = Watch(Settings(scenario.hwVersion), served.HostPort(), &output);
    EXPECT_EQ(report.outcome, Outcome::kError);
    EXPECT_EQ(report.deviceStatus, velto::mdb::StatusError);
    EXPECT_NE(report.reason.find("error 0x21"), std::string::npos) << report.reason;
    EXPECT_EQ(output.finishes, 1);
}

// A kind the device is not: it refuses the first request, and the reason points at --kind auto.
TEST(WatchSessionTest, AWrongKindIsRefusedWithAHintToFindTheKind) {
    // What the device really is, the kind the session is told it is, and the words by which the
    // reason must name the refused request.
    struct Case {
        const char* scenario;
        DeviceKind given;
        const char* refused;
    };
    const Case cases[] = {
        {"partition", DeviceKind::kRecorder, "recorder query"},
        {"trackList", DeviceKind::kPartition, "partition list"},
        {"recorder", DeviceKind::kTrackList, "track list"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scenario);
        EmbeddedDevice demo;
        std::string error;
        ASSERT_TRUE(demo.Start(c.scenario, &error)) << error;
        RecordedOutput output;
        // The version is made from the wrong kind, not asked of the device, and Settings turns it
        // back into that kind, so the session has nothing that hints at the real one.
        WatchReport report = Watch(Settings(HwVersionOf(c.given)), demo.Address(), &output);
        EXPECT_EQ(report.outcome, Outcome::kError);
        EXPECT_NE(report.reason.find(c.refused), std::string::npos) << report.reason;
        EXPECT_NE(report.reason.find("--kind auto"), std::string::npos) << report.reason;
    }
}

TEST(WatchSessionTest, AWrongPasswordEndsWithNoAccess) {
    velto::sim::Scenario scenario = velto::sim::BuiltinScenario("recorder");
    // Added before the server is built from the scenario. The login then travels in the address,
    // as user:password@ in front of host and port.
    scenario.credentials.push_back({"admin", "1234"});
    ServedScenario served(scenario);
    ASSERT_TRUE(served.listening());

    RecordedOutput output;
    WatchReport refused =
        Watch(Settings(scenario.hwVersion), "admin:4321@" + served.HostPort(), &output);
    EXPECT_EQ(refused.outcome, Outcome::kNoAccess) << refused.reason;
    EXPECT_NE(refused.reason.find("refused"), std::string::npos) << refused.reason;
    EXPECT_TRUE(refused.tracks.empty());

    RecordedOutput again;
    // The same server is asked again, so this also shows that a refused login does not keep the
    // right one out.
    WatchReport admitted =
        Watch(Settings(scenario.hwVersion), "admin:1234@" + served.HostPort(), &again);
    EXPECT_EQ(admitted.outcome, Outcome::kComplete) << admitted.reason;
    EXPECT_EQ(admitted.tracks.size(), 3u);
}

// Why a watch failed comes from the library's failure reason, with what to try: here a port
// where nothing listens, and a name that does not resolve (.invalid is never looked up).
TEST(WatchSessionTest, AFailureSaysWhatHappenedAndWhatToTry) {
    const velto::sim::Scenario scenario = velto::sim::BuiltinScenario("trackList");
    std::string closedPort;
    {
        // Serving once and letting the server go at the end of the block yields a port number that
        // was valid a moment ago and now has no listener.
        ServedScenario served(scenario);
        ASSERT_TRUE(served.listening());
        closedPort = served.HostPort();
    }
    struct Case {
        std::string address;
        const char* said;
        const char* hint;
    };
    const Case cases[] = {
        {closedPort, "refused the connection", "listening on that port"},
        {"no-such-device.invalid:7701", "does not resolve", "host name"},
    };
    for (const Case& c : cases) {
        RecordedOutput output;
        WatchReport report = Watch(Settings(scenario.hwVersion), c.address, &output);
        EXPECT_EQ(report.outcome, Outcome::kError) << c.address << ": " << report.reason;
        EXPECT_NE(report.reason.find(c.said), std::string::npos) << report.reason;
        EXPECT_NE(report.reason.find(c.hint), std::string::npos) << report.reason;
    }
}

TEST(WatchSessionTest, TheTimeoutEndsAWatchThatCannotComplete) {
    velto::sim::Scenario scenario = velto::sim::BuiltinScenario("trackList");
    velto::sim::FaultRule rule;
    rule.anyOpcode = false;
    rule.opcode = velto::sim::kOpFileInfo;
    // Requests for recordings get no answer while other requests are still served, so tracks can
    // be listed but the load can never finish.
    rule.action = velto::sim::FaultAction::kNoReply;
    scenario.faults.rules.push_back(rule);
    ServedScenario served(scenario);
    ASSERT_TRUE(served.listening());

    SessionSettings settings = Settings(scenario.hwVersion);
    // Replaces the generous limit so the test ends quickly. The reason quotes the value, so the
    // text searched for below must change with it.
    settings.timeoutSeconds = 0.5;
    RecordedOutput output;
    WatchReport report = Watch(settings, served.HostPort(), &output);
    EXPECT_EQ(report.outcome, Outcome::kTimeout);
    EXPECT_NE(report.reason.find("0.5 seconds"), std::string::npos) << report.reason;
    // Whatever was listed by then, no track has its recordings.
    EXPECT_EQ(output.lastProgress.complete, 0u);
    for (const TrackSnapshot& track : report.tracks) EXPECT_TRUE(track.recordings.empty());
    EXPECT_EQ(output.finishes, 1);
}

TEST(WatchSessionTest, AnInterruptBeforeTheLoadCompletesIsReported) {
    velto::sim::Scenario scenario = velto::sim::BuiltinScenario("trackList");
    velto::sim::FaultRule rule;
    rule.anyOpcode = false;
    rule.opcode = velto::sim::kOpFileInfo;
    rule.action = velto::sim::FaultAction::kNoReply;
    scenario.faults.rules.push_back(rule);
    ServedScenario served(scenario);
    ASSERT_TRUE(served.listening());

    SessionSettings settings = Settings(scenario.hwVersion);
    RecordedOutput output;
    // Interrupted once the device has been asked for recordings.
    settings.interrupted = [&] {
        return served.device().Counters().Received(velto::sim::kOpFileInfo) > 0;
    };
    WatchReport report = Watch(settings, served.HostPort(), &output);
    EXPECT_EQ(report.outcome, Outcome::kInterrupted);
    EXPECT_EQ(output.finishes, 1);
    // Shown after the outcome's name ("interrupted: ..."), the reason does not say it again.
    EXPECT_EQ(report.reason, "Ctrl-C came before the wanted tracks completed");
}

}  // namespace
}  // namespace mdbwatch
