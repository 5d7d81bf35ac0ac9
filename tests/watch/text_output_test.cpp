#include "mdb-watch/text_output.h"

#include <gtest/gtest.h>

#include <string>

#include "mdb-watch/track_table.h"
#include "watch/built_track.h"

namespace mdbwatch {
namespace {

using watchtest::BuiltTrack;
using watchtest::kMarch4;
using watchtest::MakeRecording;

// Lasts one minute and starts `begin` seconds after kMarch4, so 86400 is the following midnight.
RecordingSnapshot Rec(uint32_t id, uint32_t begin) {
    RecordingSnapshot recording;
    recording.id = id;
    recording.begin = velto::mdb::DateTime(kMarch4 + begin);
    recording.end = velto::mdb::DateTime(kMarch4 + begin + 60);
    return recording;
}

// The counts are set by hand and are independent of the lists a test fills in. With 25 recordings
// and one of them added, the text must show both numbers, the total in the parentheses.
TrackChange Change() {
    TrackChange change;
    change.track.number = 1;
    change.track.name = "Entrance";
    change.track.status = velto::mdb::StatusComplete;
    change.recordingCount = 25;
    change.eventCount = 0;
    return change;
}

TEST(TextOutputTest, AChangeNamesWhatChangedAndListsTheRecords) {
    TrackChange change = Change();
    change.recordingsAdded = {Rec(25, 86400)};
    change.recordingsChanged = {Rec(24, 82800)};
    change.recordingsRemoved = {3};
    EventSnapshot event;
    event.id = 0x80000001u;
    event.type = 2;
    event.begin = velto::mdb::DateTime(kMarch4 + 60, 125);
    change.eventsAdded = {event};
    // The elapsed time is rounded to one decimal, 5.04 to 5.0. Ids appear as eight hex digits, so
    // recording 25 is 0x00000019. A removed recording has its id alone, as nothing else about it
    // is in the change.
    EXPECT_EQ(FormatChangeText(5.04, change),
              "+5.0s  track 1 Entrance: 1 recording added, 1 recording changed, 1 recording "
              "removed, 1 event added (25 recordings, 0 events, complete)\n"
              "    + recording 0x00000019  2024-03-05T00:00:00.000Z .. 2024-03-05T00:01:00.000Z\n"
              "    ~ recording 0x00000018  2024-03-04T23:00:00.000Z .. 2024-03-04T23:01:00.000Z\n"
              "    - recording 0x00000003\n"
              "    + event 0x80000001 type 2 at 2024-03-04T00:01:00.125Z\n");
}

TEST(TextOutputTest, AChangedTracksNameIsEscaped) {
    TrackChange change = Change();
    change.track.name = "Gate\x1b[31m\r\n";
    std::string text = FormatChangeText(0, change);
    // A raw escape or return from a device name would act on the terminal, so neither may appear
    // in the text.
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\r'), std::string::npos) << text;
    EXPECT_NE(text.find("track 1 Gate\\x1B[31m\\x0D\\x0A: no record changed"), std::string::npos)
        << text;
}

TEST(TextOutputTest, LongListsAreCut) {
    TrackChange change = Change();
    // Of the 24 recordings, 14 end up in the closing line, which leaves 10 listed. The lines
    // counted below are the headline, the listed records and that closing line.
    for (uint32_t i = 0; i < 24; ++i) change.recordingsAdded.push_back(Rec(i + 1, i * 60));
    std::string text = FormatChangeText(0, change);
    EXPECT_NE(text.find("24 recordings added"), std::string::npos);
    size_t lines = 0;
    for (char c : text) lines += c == '\n';
    EXPECT_EQ(lines, 1 + kListedRecords + 1);
    EXPECT_NE(text.find("    ... and 14 more\n"), std::string::npos);

    // A change with empty lists still gets a headline.
    EXPECT_NE(FormatChangeText(0, Change()).find("no record changed"), std::string::npos);
}

TEST(TextOutputTest, HeadingAndSummaryDescribeTheWatch) {
    WatchReport report;
    report.address = "127.0.0.1:7701";
    report.demo = "partition";
    report.kind = DeviceKind::kPartition;
    report.hwVersion = 0;
    EXPECT_EQ(FormatHeading(report),
              "partition at 127.0.0.1:7701 (simulated: partition), hardware version 0x00000000, "
              "tracks: all, updates: on");
    report.demo.clear();
    report.allTracks = false;
    report.filter = {1, 3};
    report.updates = false;
    EXPECT_EQ(FormatHeading(report),
              "partition at 127.0.0.1:7701, hardware version 0x00000000, tracks: 1,3, "
              "updates: off");

    BuiltTrack track(1);
    track.SetRecordings({MakeRecording(1, kMarch4, kMarch4 + 10)});
    report.tracks = {SnapshotOf(track)};
    report.elapsed = 0.42;
    report.outcome = Outcome::kComplete;
    report.missingTracks = {3};
    EXPECT_EQ(FormatSummary(report),
              "1 track, 1 recording, 0 events: complete after 0.4s; the device has no track 3");
    // After --follow: how long the load took, and how long the watch went on.
    report.missingTracks.clear();
    report.loadedAfter = 0.42;
    report.elapsed = 17.93;
    EXPECT_EQ(FormatSummary(report),
              "1 track, 1 recording, 0 events: complete after 0.4s, watched for 17.9s");
    report.outcome = Outcome::kInterrupted;
    report.loadedAfter = -1;
    EXPECT_EQ(FormatSummary(report), "1 track, 1 recording, 0 events: interrupted after 17.9s");
}

// Without its kind, the heading says so and shows no word.
TEST(TextOutputTest, AHeadingOfAnUnknownKindShowsNoWord) {
    WatchReport report;
    report.address = "admin@127.0.0.1:27702";
    report.kindKnown = false;
    EXPECT_EQ(FormatHeading(report),
              "device of unknown kind at admin@127.0.0.1:27702, tracks: all, updates: on");
}

// Takes the write position as the size, so the file must have been written from its start without
// seeking. The file is closed here and cannot be used afterwards.
std::string ReadBack(FILE* file) {
    fflush(file);
    long size = ftell(file);
    std::string text(static_cast<size_t>(size), '\0');
    rewind(file);
    // Cut to what was really read, so a short read leaves no zero bytes at the end.
    text.resize(fread(&text[0], 1, text.size(), file));
    fclose(file);
    return text;
}

// `mdb-watch > out.txt` holds the table alone; the rest goes to the progress stream.
TEST(TextOutputTest, TheResultGoesToItsStreamAndTheProgressToTheOther) {
    WatchReport report;
    report.address = "127.0.0.1:7701";
    BuiltTrack track(7, u"Seven");
    report.tracks = {SnapshotOf(track)};
    LoadProgress progress;
    struct Case {
        const char* what;
        bool follow;
    };
    // The same calls are made for both modes; follow mode adds the device coming up, the finished
    // load and one change in between.
    for (const Case& c : {Case{"one load", false}, Case{"follow", true}}) {
        SCOPED_TRACE(c.what);
        FILE* out = tmpfile();
        FILE* err = tmpfile();
        ASSERT_NE(out, nullptr);
        ASSERT_NE(err, nullptr);
        {
            // The inner block ends the life of the output before ReadBack closes the two files it
            // was given.
            TextOutput output(out, err, false, c.follow);
            output.Begin(report);
            output.Progress(progress);
            if (c.follow) {
                output.DeviceUp(0.5);
                output.Loaded(report, progress);
                output.Content(1.0, Change());
            }
            output.Finish(report, progress);
        }
        std::string result = ReadBack(out);
        std::string rest = ReadBack(err);
        // The table is expected once and ahead of the change text, so in follow mode Finish must
        // not print it a second time.
        std::string expected = FormatTrackTable(report.tracks);
        if (c.follow) expected += FormatChangeText(1.0, Change());
        EXPECT_EQ(result, expected);

        size_t heading = rest.find("partition at 127.0.0.1:7701");
        size_t status = rest.find("connecting");
        size_t summary = rest.find("1 track, 0 recordings");
        // These stop the test if a part is absent, because npos would make the comparisons of
        // positions below meaningless.
        ASSERT_NE(heading, std::string::npos) << rest;
        ASSERT_NE(status, std::string::npos) << rest;
        ASSERT_NE(summary, std::string::npos) << rest;
        EXPECT_LT(heading, status);
        EXPECT_LT(status, summary);
        EXPECT_EQ(rest.find("Track  Name"), std::string::npos) << rest;
        // Comparing with c.follow checks both ways: the line must be there when following and must
        // be absent for one load.
        EXPECT_EQ(rest.find("Watching for changes") != std::string::npos, c.follow) << rest;
        EXPECT_EQ(rest.find("+0.5s  the device is up\n") != std::string::npos, c.follow) << rest;
    }
}

}  // namespace
}  // namespace mdbwatch
