#include "mdb-watch/json_output.h"

#include <gtest/gtest.h>

#include <string.h>

#include "watch/built_track.h"

namespace mdbwatch {
namespace {

using watchtest::BuiltTrack;
using watchtest::kMarch4;
using watchtest::MakeEvent;
using watchtest::MakeRecording;

// The lobby track has one recording and one event, the garage has neither. That gives both the
// filled and the null or empty form of the track fields in one report. Track 9 is wanted but
// absent, so it appears in the filter and again among the missing.
WatchReport SampleReport() {
    BuiltTrack lobby(17, u"Main/Lobby \u00fc");
    lobby.SetEncoding(0x404);
    unsigned char bytes[4] = {10, 1, 0, 17};
    uint32_t address;
    memcpy(&address, bytes, sizeof address);
    lobby.SetSource(address, 1);
    // The last two arguments are the milliseconds of begin and end, which is why the end is
    // expected at 01:00:00.250.
    lobby.SetRecordings({MakeRecording(0x80000001u, kMarch4, kMarch4 + 3600, 0, 250)});
    lobby.SetEvents({MakeEvent(0x80000002u, velto::mdb::EventTypeOther, kMarch4 + 60, 125)});
    BuiltTrack partition(4, u"Garage");

    WatchReport report;
    report.address = "admin@127.0.0.1:7701";
    report.hwVersion = 0x10000000;
    report.kind = DeviceKind::kRecorder;
    report.allTracks = false;
    report.filter = {17, 4, 9};
    report.updates = false;
    report.outcome = Outcome::kComplete;
    report.hasStatus = true;
    report.deviceStatus = velto::mdb::StatusReady;
    report.deviceTracks = 2;
    report.missingTracks = {9};
    report.elapsed = 1.23456;
    report.tracks = {SnapshotOf(lobby), SnapshotOf(partition)};
    return report;
}

TEST(JsonOutputTest, TheReportHoldsTheDeviceTheOutcomeAndEveryRecord) {
    Json json = Json::parse(JsonLine(ReportJson(SampleReport())));
    EXPECT_EQ(json["tool"], "mdb-watch");
    EXPECT_TRUE(json["library"].is_string());
    EXPECT_EQ(json["address"], "admin@127.0.0.1:7701");
    // The field is left out, not null, when the run was no demo. The device status differs: it is
    // written as null when unknown.
    EXPECT_FALSE(json.contains("demo"));
    EXPECT_EQ(json["kind"], "recorder");
    EXPECT_EQ(json["hwVersion"], "0x10000000");
    EXPECT_EQ(json["tracksWanted"], Json::parse("[17,4,9]"));
    EXPECT_EQ(json["updates"], false);
    EXPECT_EQ(json["outcome"], "complete");
    EXPECT_EQ(json["deviceStatus"], "ready");
    EXPECT_EQ(json["deviceTracks"], 2);
    EXPECT_EQ(json["missingTracks"], Json::parse("[9]"));
    // Seconds are rounded to three places: 1.23456 becomes 1.235.
    EXPECT_DOUBLE_EQ(json["elapsedSeconds"].get<double>(), 1.235);

    ASSERT_EQ(json["tracks"].size(), 2u);
    const Json& lobby = json["tracks"][0];
    EXPECT_EQ(lobby["number"], 17);
    // The name goes in as UTF-16 and comes out as UTF-8, where U+00FC takes the two bytes C3 BC.
    EXPECT_EQ(lobby["name"], "Main/Lobby \xC3\xBC");
    EXPECT_EQ(lobby["encoding"], 0x404);
    EXPECT_EQ(lobby["encodingName"], "MPEG-4+audio");
    EXPECT_EQ(lobby["address"], "10.1.0.17");
    EXPECT_EQ(lobby["line"], 1);
    EXPECT_EQ(lobby["status"], "complete");
    EXPECT_EQ(lobby["recordingCount"], 1);
    EXPECT_EQ(lobby["eventCount"], 1);
    EXPECT_EQ(lobby["firstBegin"], "2024-03-04T00:00:00.000Z");
    EXPECT_EQ(lobby["lastEnd"], "2024-03-04T01:00:00.250Z");
    // Compares the whole object, so an extra or a lost field fails as well. The ids are plain
    // decimal numbers here: 0x80000001 is 2147483649.
    EXPECT_EQ(lobby["recordings"][0],
              Json::parse(R"({"id":2147483649,"begin":"2024-03-04T00:00:00.000Z",)"
                          R"("end":"2024-03-04T01:00:00.250Z","encoding":4,)"
                          R"("flags":545259520,"utcOffset":900})"));
    EXPECT_EQ(lobby["events"][0], Json::parse(R"({"id":2147483650,"type":65535,"typeName":"other",)"
                                              R"("begin":"2024-03-04T00:01:00.125Z",)"
                                              R"("end":"2024-03-04T00:01:00.125Z"})"));

    const Json& garage = json["tracks"][1];
    // A missing value is null but a missing list is an empty array, so a reader can loop over
    // recordings without a check.
    EXPECT_TRUE(garage["address"].is_null());
    EXPECT_TRUE(garage["firstBegin"].is_null());
    EXPECT_TRUE(garage["recordings"].empty());
}

TEST(JsonOutputTest, AllTracksAndAnUnknownStateAreWrittenAsSuch) {
    WatchReport report = SampleReport();
    // The filter still holds 17, 4 and 9; this flag has to win over it and give "all".
    report.allTracks = true;
    report.demo = "recorder";
    report.hasStatus = false;
    report.deviceTracks = -1;
    report.outcome = Outcome::kTimeout;
    report.reason = "the wanted tracks did not complete within 5 seconds";
    Json json = ReportJson(report);
    EXPECT_EQ(json["tracksWanted"], "all");
    EXPECT_EQ(json["demo"], "recorder");
    EXPECT_TRUE(json["deviceStatus"].is_null());
    // Unlike the status, an unknown track count is written as the number -1.
    EXPECT_EQ(json["deviceTracks"], -1);
    EXPECT_EQ(json["outcome"], "timeout");
    EXPECT_EQ(json["reason"], report.reason);
}

TEST(JsonOutputTest, FollowLinesAreSingleLineObjectsOfTheirEvent) {
    TrackChange change;
    change.track = SampleReport().tracks[0];
    change.track.recordings.clear();
    change.track.events.clear();
    // The counts are set apart from the lists, which were just emptied. Finding 9 and 603 in the
    // output shows that they come from the change and not from the size of the track's lists.
    change.recordingCount = 9;
    change.eventCount = 603;
    RecordingSnapshot added;
    added.id = 25;
    change.recordingsAdded = {added};
    // Removed recordings are given by id alone, while added ones are whole objects.
    change.recordingsRemoved = {3, 4};
    EventSnapshot event;
    event.id = 7;
    event.type = 1;
    change.eventsAdded = {event};

    std::string line = JsonLine(ContentEventJson(5.0004, change));
    // One object per line is what lets a reader split the stream at line ends, so no line break
    // may appear inside.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    Json json = Json::parse(line);
    EXPECT_EQ(json["event"], "content");
    EXPECT_DOUBLE_EQ(json["elapsedSeconds"].get<double>(), 5.0);
    EXPECT_EQ(json["track"]["number"], 17);
    EXPECT_EQ(json["track"]["recordingCount"], 9);
    EXPECT_EQ(json["track"]["eventCount"], 603);
    EXPECT_FALSE(json["track"].contains("recordings"));
    EXPECT_EQ(json["recordingsAdded"][0]["id"], 25);
    // A list without entries is still present, as an empty array.
    EXPECT_TRUE(json["recordingsChanged"].empty());
    EXPECT_EQ(json["recordingsRemoved"], Json::parse("[3,4]"));
    EXPECT_EQ(json["eventsAdded"][0]["id"], 7);

    Json status = Json::parse(JsonLine(StatusEventJson(0.5, velto::mdb::StatusSearching)));
    EXPECT_EQ(status, Json::parse(R"({"event":"status","schemaVersion":1,"elapsedSeconds":0.5,)"
                                  R"("status":"searching"})"));
    // This event carries a count and no elapsed time, as the comparison of the whole object shows.
    EXPECT_EQ(Json::parse(JsonLine(DroppedEventJson(3))),
              Json::parse(R"({"event":"dropped","schemaVersion":1,"count":3})"));

    // The first and last events come from the same report, but only the snapshot carries the
    // tracks; the end event keeps to the outcome.
    WatchReport report = SampleReport();
    Json snapshot = SnapshotEventJson(report);
    EXPECT_EQ(snapshot["event"], "snapshot");
    EXPECT_EQ(snapshot["tracks"].size(), 2u);
    Json end = EndEventJson(report);
    EXPECT_EQ(end["event"], "end");
    EXPECT_EQ(end["outcome"], "complete");
    EXPECT_FALSE(end.contains("tracks"));
}

// Their exit codes are in exit_codes_test.cpp.
TEST(JsonOutputTest, OutcomesHaveNames) {
    EXPECT_STREQ(OutcomeName(Outcome::kComplete), "complete");
    EXPECT_STREQ(OutcomeName(Outcome::kError), "error");
    EXPECT_STREQ(OutcomeName(Outcome::kNoAccess), "noAccess");
    EXPECT_STREQ(OutcomeName(Outcome::kTimeout), "timeout");
    EXPECT_STREQ(OutcomeName(Outcome::kInterrupted), "interrupted");
}

}  // namespace
}  // namespace mdbwatch
