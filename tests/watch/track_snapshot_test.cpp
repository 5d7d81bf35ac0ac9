/*
 * Turns track objects filled by hand into plain snapshots and compares the result with what was
 * put in. Each test sets up a BuiltTrack, hands it to SnapshotOf or HeaderOf and reads the
 * returned fields; the last one also passes snapshots to RecordingSpan. The values are picked so
 * that a swapped field, a dropped millisecond part or a read beyond the used data shows up as a
 * mismatch.
 */
#include "mdb-watch/track_snapshot.h"

#include <gtest/gtest.h>

#include "watch/built_track.h"

namespace mdbwatch {
namespace {

using watchtest::BuiltTrack;
using watchtest::kMarch4;
using watchtest::MakeEvent;
using watchtest::MakeRecording;

TEST(TrackSnapshotTest, CopiesEveryFieldThroughTheAccessors) {
    BuiltTrack track(17, u"Lobby S\u00fcd");
    track.SetEncoding(0x404);
    track.SetSource(0x1100010A, 3);
    track.SetStatus(velto::mdb::StatusLoading);
    track.SetModified(true);
    velto::mdb::Recording first = MakeRecording(7, kMarch4, kMarch4 + 60, 250, 500);
    first.modified = true;
    // The second recording keeps its modified flag unset, although the track's own flag is set.
    // This shows that the flag is taken per recording.
    track.SetRecordings({first, MakeRecording(8, kMarch4 + 60, kMarch4 + 120)});
    track.SetEvents({MakeEvent(0x80000001u, velto::mdb::EventTypeCode2342, kMarch4 + 5, 125)});

    TrackSnapshot snapshot = SnapshotOf(track);
    EXPECT_EQ(snapshot.number, 17u);
    // U+00FC becomes the UTF-8 bytes C3 BC. The literal is split because a hex escape swallows
    // each hex digit that follows, so the d would otherwise be read as part of the escape.
    EXPECT_EQ(snapshot.name,
              "Lobby S\xC3\xBC"
              "d");
    EXPECT_EQ(snapshot.encoding, 0x404u);
    EXPECT_EQ(snapshot.address, 0x1100010Au);
    EXPECT_EQ(snapshot.line, 3u);
    EXPECT_EQ(snapshot.status, velto::mdb::StatusLoading);
    EXPECT_TRUE(snapshot.modified);
    ASSERT_EQ(snapshot.recordings.size(), 2u);
    EXPECT_EQ(snapshot.recordings[0].id, 7u);
    EXPECT_EQ(snapshot.recordings[0].begin.seconds, kMarch4);
    EXPECT_EQ(snapshot.recordings[0].begin.milliseconds, 250);
    EXPECT_EQ(snapshot.recordings[0].end.milliseconds, 500);
    // This test sets neither encoding, flags nor utcOffset; the expected values are those of the
    // recording that MakeRecording returns.
    EXPECT_EQ(snapshot.recordings[0].encoding, 4u);
    EXPECT_EQ(snapshot.recordings[0].flags, 0x20800000u);
    EXPECT_EQ(snapshot.recordings[0].utcOffset, 900);
    EXPECT_TRUE(snapshot.recordings[0].modified);
    EXPECT_FALSE(snapshot.recordings[1].modified);
    ASSERT_EQ(snapshot.events.size(), 1u);
    EXPECT_EQ(snapshot.events[0].id, 0x80000001u);
    EXPECT_EQ(snapshot.events[0].type, 3u);
    EXPECT_EQ(snapshot.events[0].begin.milliseconds, 125);

    TrackSnapshot header = HeaderOf(track);
    EXPECT_EQ(header.name, snapshot.name);
    EXPECT_TRUE(header.recordings.empty());
    EXPECT_TRUE(header.events.empty());
}

TEST(TrackSnapshotTest, ReadsOnlyTheUsedEvents) {
    BuiltTrack track(1);
    track.SetEvents({MakeEvent(1, velto::mdb::EventTypeCode448, kMarch4),
                     MakeEvent(2, velto::mdb::EventTypeCode450, kMarch4 + 1)});
    // The array holds 256 events; two are in use.
    ASSERT_EQ(track.GetEventCount(), 2);
    EXPECT_EQ(SnapshotOf(track).events.size(), 2u);
}

TEST(TrackSnapshotTest, ANameWithoutTerminatorIsReadUpToItsField) {
    BuiltTrack track(1);
    track.FillNameWithoutTerminator('n');
    // Track::GetName ends the copy inside its 260 units; the conversion never reads past them.
    std::string name = HeaderOf(track).name;
    // Both lengths are accepted: 259 if the last unit is given up for a terminator, 260 if it
    // holds text.
    EXPECT_GE(name.size(), 259u);
    EXPECT_LE(name.size(), 260u);
    EXPECT_EQ(name, std::string(name.size(), 'n'));
}

TEST(TrackSnapshotTest, TheSpanCoversEveryRecordingWhateverTheirOrder) {
    TrackSnapshot track;
    velto::mdb::DateTime begin;
    velto::mdb::DateTime end;
    EXPECT_FALSE(RecordingSpan(track, &begin, &end));

    BuiltTrack built(2);
    // Out of begin order, as a recording whose begin moved stays at its index.
    built.SetRecordings({MakeRecording(1, kMarch4 + 400, kMarch4 + 500),
                         MakeRecording(2, kMarch4 + 100, kMarch4 + 900, 0, 5),
                         MakeRecording(3, kMarch4 + 100, kMarch4 + 200, 0, 0)});
    // Recording 2, in the middle, holds the latest end, 900 s and 5 ms. Taking the first begin and
    // the last end would give 400 and 200 instead of 100 and 900.
    ASSERT_TRUE(RecordingSpan(SnapshotOf(built), &begin, &end));
    EXPECT_EQ(begin.seconds, kMarch4 + 100);
    EXPECT_EQ(end.seconds, kMarch4 + 900);
    EXPECT_EQ(end.milliseconds, 5);
}

}  // namespace
}  // namespace mdbwatch
