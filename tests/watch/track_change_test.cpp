/*
 * Checks how ChangeTracker finds what is new, changed or gone when it is given a fresh copy of a
 * track. Each Update compares the copy with the one before it for the same track number and then
 * keeps it as the base for the next call, so the order of the calls is part of every test. Small
 * builders make the records, with times in seconds after kMarch4, and Ids and EventIds reduce the
 * results to ids for comparison.
 */
#include "mdb-watch/track_change.h"

#include <gtest/gtest.h>

#include <vector>

#include "watch/built_track.h"

namespace mdbwatch {
namespace {

using watchtest::kMarch4;

RecordingSnapshot Rec(uint32_t id, uint32_t begin, uint32_t end) {
    RecordingSnapshot recording;
    recording.id = id;
    recording.begin = velto::mdb::DateTime(kMarch4 + begin);
    recording.end = velto::mdb::DateTime(kMarch4 + end);
    return recording;
}

// The end equals the beginning, and the type is 1 unless a test gives another.
EventSnapshot Ev(uint32_t id, uint32_t at, unsigned int type = 1) {
    EventSnapshot event;
    event.id = id;
    event.type = type;
    event.begin = velto::mdb::DateTime(kMarch4 + at);
    event.end = event.begin;
    return event;
}

// Takes the lists by value and moves them in, so temporaries are not copied again.
TrackSnapshot Track(uint32_t number, std::vector<RecordingSnapshot> recordings,
                    std::vector<EventSnapshot> events = {}) {
    TrackSnapshot track;
    track.number = number;
    track.name = "T";
    track.recordings = std::move(recordings);
    track.events = std::move(events);
    return track;
}

std::vector<uint32_t> Ids(const std::vector<RecordingSnapshot>& recordings) {
    std::vector<uint32_t> ids;
    for (const RecordingSnapshot& recording : recordings) ids.push_back(recording.id);
    return ids;
}

std::vector<uint32_t> EventIds(const std::vector<EventSnapshot>& events) {
    std::vector<uint32_t> ids;
    for (const EventSnapshot& event : events) ids.push_back(event.id);
    return ids;
}

TEST(ChangeTrackerTest, TheFirstCopyAddsEverythingAndCarriesNoRecords) {
    ChangeTracker tracker;
    // With no earlier copy to compare with, all records count as added.
    TrackChange change = tracker.Update(Track(5, {Rec(1, 0, 10), Rec(2, 10, 20)}, {Ev(9, 3)}));
    EXPECT_EQ(Ids(change.recordingsAdded), (std::vector<uint32_t>{1, 2}));
    EXPECT_TRUE(change.recordingsChanged.empty());
    EXPECT_TRUE(change.recordingsRemoved.empty());
    EXPECT_EQ(EventIds(change.eventsAdded), (std::vector<uint32_t>{9}));
    EXPECT_EQ(change.recordingCount, 2u);
    EXPECT_EQ(change.eventCount, 1u);
    EXPECT_EQ(change.track.number, 5u);
    // The track inside the change has its lists emptied; the records are in the change's own lists
    // and the totals in its counts.
    EXPECT_TRUE(change.track.recordings.empty());
    EXPECT_TRUE(change.track.events.empty());
}

TEST(ChangeTrackerTest, AnIdenticalCopyChangesNothing) {
    ChangeTracker tracker;
    TrackSnapshot track = Track(5, {Rec(1, 0, 10)}, {Ev(9, 3)});
    // The result is not used: this call just gives the tracker its base.
    tracker.Update(track);
    TrackChange change = tracker.Update(track);
    EXPECT_TRUE(change.recordingsAdded.empty());
    EXPECT_TRUE(change.recordingsChanged.empty());
    EXPECT_TRUE(change.recordingsRemoved.empty());
    EXPECT_TRUE(change.eventsAdded.empty());
}

TEST(ChangeTrackerTest, TellsAddedChangedAndRemovedRecordingsApart) {
    ChangeTracker tracker;
    tracker.Update(Track(5, {Rec(1, 0, 10), Rec(2, 10, 20), Rec(3, 20, 30)}));
    // 2 ends later, 3 is gone, 4 is new; 1 is as it was.
    TrackChange change = tracker.Update(Track(5, {Rec(1, 0, 10), Rec(2, 10, 25), Rec(4, 40, 50)}));
    EXPECT_EQ(Ids(change.recordingsAdded), (std::vector<uint32_t>{4}));
    // An assertion, because the next line reads the first element.
    ASSERT_EQ(Ids(change.recordingsChanged), (std::vector<uint32_t>{2}));
    // The changed list holds the recording as it is now, with the later end, not as it was.
    EXPECT_EQ(change.recordingsChanged[0].end.seconds, kMarch4 + 25);
    EXPECT_EQ(change.recordingsRemoved, (std::vector<uint32_t>{3}));
}

TEST(ChangeTrackerTest, AFlagOrOffsetChangeIsAChange) {
    ChangeTracker tracker;
    tracker.Update(Track(5, {Rec(1, 0, 10)}));
    RecordingSnapshot flagged = Rec(1, 0, 10);
    flagged.flags = 0x1000;
    // The flag stays set in the copies that follow, so each update differs from the one before in
    // a single field: first the flags, then the offset, then one millisecond of the end.
    EXPECT_EQ(tracker.Update(Track(5, {flagged})).recordingsChanged.size(), 1u);
    flagged.utcOffset = -900;
    EXPECT_EQ(tracker.Update(Track(5, {flagged})).recordingsChanged.size(), 1u);
    RecordingSnapshot moreMs = flagged;
    moreMs.end = velto::mdb::DateTime(kMarch4 + 10, 1);
    EXPECT_EQ(tracker.Update(Track(5, {moreMs})).recordingsChanged.size(), 1u);
}

TEST(ChangeTrackerTest, RepeatedIdsAreMatchedInOrder) {
    ChangeTracker tracker;
    tracker.Update(Track(2, {Rec(1, 0, 10), Rec(2, 10, 20)}));
    // A reload brings a second recording with id 1.
    TrackChange added = tracker.Update(Track(2, {Rec(1, 0, 10), Rec(2, 10, 20), Rec(1, 30, 40)}));
    // The first recording with id 1 is paired with the stored one, so the second is left over and
    // counts as added. Matching by id alone would have reported a change or nothing.
    ASSERT_EQ(Ids(added.recordingsAdded), (std::vector<uint32_t>{1}));
    EXPECT_EQ(added.recordingsAdded[0].begin.seconds, kMarch4 + 30);
    EXPECT_TRUE(added.recordingsChanged.empty());

    TrackChange removed = tracker.Update(Track(2, {Rec(1, 0, 10), Rec(2, 10, 20)}));
    EXPECT_TRUE(removed.recordingsAdded.empty());
    // Id 1 is reported as removed although a recording with that id remains, since one of the two
    // is gone.
    EXPECT_EQ(removed.recordingsRemoved, (std::vector<uint32_t>{1}));
}

TEST(ChangeTrackerTest, AppendedEventsAreAddedAndAReplacementOnlyAddsTheNewOnes) {
    ChangeTracker tracker;
    tracker.Update(Track(3, {}, {Ev(1, 1), Ev(2, 2)}));
    TrackChange appended = tracker.Update(Track(3, {}, {Ev(1, 1), Ev(2, 2), Ev(3, 3), Ev(4, 4)}));
    EXPECT_EQ(EventIds(appended.eventsAdded), (std::vector<uint32_t>{3, 4}));

    // A full reload gives the events anew, in another order and with one more.
    TrackChange replaced =
        tracker.Update(Track(3, {}, {Ev(2, 2), Ev(1, 1), Ev(4, 4), Ev(5, 5), Ev(3, 3)}));
    // Events 1 to 4 are found again in spite of their new order, which leaves 5 as the one
    // addition.
    EXPECT_EQ(EventIds(replaced.eventsAdded), (std::vector<uint32_t>{5}));

    // Equal events count one for one.
    TrackChange twice =
        tracker.Update(Track(3, {}, {Ev(2, 2), Ev(1, 1), Ev(4, 4), Ev(5, 5), Ev(3, 3), Ev(3, 3)}));
    // One of the two equal events pairs with the stored event 3 and the other has no partner left,
    // so it is new.
    EXPECT_EQ(EventIds(twice.eventsAdded), (std::vector<uint32_t>{3}));
}

TEST(ChangeTrackerTest, TracksAreKeptApart) {
    ChangeTracker tracker;
    tracker.Update(Track(1, {Rec(1, 0, 10)}));
    // The same id and times under another track number are new, because nothing was stored for
    // track 2.
    TrackChange other = tracker.Update(Track(2, {Rec(1, 0, 10)}));
    EXPECT_EQ(other.recordingsAdded.size(), 1u);
}

}  // namespace
}  // namespace mdbwatch
