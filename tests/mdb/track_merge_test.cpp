// Merging recordings and events into a track, and clearing its change marks. Throughout, the
// modification lists must keep referring to the same records while the arrays shift and move.
#include <velto/mdb/track.h>

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "mdb/allocation_failure.h"
#include "mdb/test_track.h"

namespace velto {
namespace mdb {
namespace {

using testing_support::FailingArrayAllocations;
using Ids = std::vector<DWORD>;

// GoogleTest builds a new fixture for each test, so every test starts with an empty track. The
// helpers build a record and pass it to the track, and TearDown then checks the pointers left in
// both lists. A test that lists records of its own must therefore clear the lists before it ends.
class TrackMergeTest : public ::testing::Test {
protected:
    void Merge(DWORD id, DWORD begin, DWORD end, bool modified = true) {
        Recording recording = MakeRecording(id, begin, end, modified);
        track.UpdateRecording(recording);
    }
    // MakeRecording takes whole seconds only, so the times are set afterwards to let a test choose
    // the milliseconds. The end is derived from the begin and never stays at zero.
    void MergeAt(DWORD id, DateTime begin) {
        Recording recording = MakeRecording(id, 0, 0);
        recording.begin = begin;
        recording.end = begin + ULONG{10};
        track.UpdateRecording(recording);
    }
    void Add(DWORD id, DWORD begin, bool modified = true) {
        Event event = MakeEvent(id, begin, modified);
        track.AddEvent(event);
    }
    // Checks that every listed record is a record of the track.
    void TearDown() override { EXPECT_TRUE(track.MarksPointIntoArrays()); }

    TestTrack track;
};

TEST_F(TrackMergeTest, NewRecordingGoesAfterEveryEqualBegin) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    Merge(3, 200, 260);
    Merge(4, 300, 350);
    Merge(5, 200, 270);
    // Recording 5 begins at 200, so it passes 1 (100) and both 2 and 3 (200), and stops before 4
    // (300). That puts it at index 3 and shifts 4 to index 4.
    EXPECT_EQ((Ids{1, 2, 3, 5, 4}), track.RecordingIds());
    EXPECT_EQ((Ids{1, 2, 3, 4, 5}), track.MarkedRecordingIds());
    // The list is in order of arrival, so the entry of recording 5 comes last although its record
    // sits at index 3. The entry of 4 had to be moved on by one place to make this hold.
    EXPECT_EQ(&track.recordings[3], track.MarkedRecordings()[4]);
    EXPECT_EQ(5, track.recordingCount);
    EXPECT_TRUE(track.modified);
}

TEST_F(TrackMergeTest, InsertionOrdersBySecondsThenMilliseconds) {
    MergeAt(1, DateTime(200, 0));
    MergeAt(2, DateTime(200, 500));
    MergeAt(3, DateTime(200, 1));
    MergeAt(4, DateTime(199, 999));
    MergeAt(5, DateTime(200, 500));
    MergeAt(6, DateTime(201, 0));
    // Recording 4 at 199.999 precedes 1 at 200.000, because seconds are compared before
    // milliseconds. Recording 5 ties with 2 at 200.500 and so goes behind it.
    EXPECT_EQ((Ids{4, 1, 3, 2, 5, 6}), track.RecordingIds());
    EXPECT_EQ((Ids{1, 2, 3, 4, 5, 6}), track.MarkedRecordingIds());
}

TEST_F(TrackMergeTest, NewRecordingIsCopiedWithAllItsFields) {
    Recording recording = MakeRecording(8, 100, 200);
    recording.begin.milliseconds = 5;
    recording.flags = 0x1F800000;
    // A negative offset shows that the sign survives the copy.
    recording.utcOffset = -56700;
    recording.encoding = 4;
    track.UpdateRecording(recording);
    ASSERT_EQ(1, track.recordingCount);
    const Recording& stored = track.recordings[0];
    EXPECT_EQ(8u, stored.id);
    EXPECT_EQ(100u, stored.begin.seconds);
    EXPECT_EQ(5u, stored.begin.milliseconds);
    EXPECT_EQ(200u, stored.end.seconds);
    EXPECT_EQ(0x1F800000u, stored.flags);
    EXPECT_EQ(-56700, stored.utcOffset);
    EXPECT_EQ(4u, stored.encoding);
    EXPECT_TRUE(stored.modified);
}

TEST_F(TrackMergeTest, MovedBeginIsUpdatedInPlace) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    Merge(3, 300, 350);
    Recording* const array = track.recordings;
    // A known id is overwritten where it stands, even when its new begin belongs elsewhere. The
    // begins now read 400, 200, 300, so code that searches the array must not assume that it is
    // sorted.
    Merge(1, 400, 450);
    EXPECT_EQ(array, track.recordings);
    EXPECT_EQ((Ids{1, 2, 3}), track.RecordingIds());
    EXPECT_EQ(400u, track.recordings[0].begin.seconds);
    EXPECT_EQ(450u, track.recordings[0].end.seconds);
    // Already listed: not listed twice.
    EXPECT_EQ((Ids{1, 2, 3}), track.MarkedRecordingIds());
}

TEST_F(TrackMergeTest, KnownRecordingIsListedWhenItBecomesModified) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    track.ResetModified();

    // An unmarked update still raises the track's own flag and stores the new end, but the
    // recording is not listed.
    Merge(2, 200, 300, false);
    EXPECT_FALSE(track.recordings[1].modified);
    EXPECT_TRUE(track.MarkedRecordings().empty());
    EXPECT_EQ(300u, track.recordings[1].end.seconds);
    EXPECT_TRUE(track.modified);

    // The flag goes from false to true here, and that change is what lists a known recording. The
    // next merge finds it already marked and adds no second entry.
    Merge(2, 200, 310);
    EXPECT_TRUE(track.recordings[1].modified);
    EXPECT_EQ((Ids{2}), track.MarkedRecordingIds());
    Merge(2, 200, 320);
    EXPECT_EQ((Ids{2}), track.MarkedRecordingIds());
}

TEST_F(TrackMergeTest, ZeroTimesMoveARecordingToTheFront) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    Merge(3, 300, 350);
    Merge(4, 400, 450);
    // Begin and end both zero for a known id move it to the front instead of updating it in place.
    // Recording 3 goes from index 2 to 0, 1 and 2 each shift up by one, and 4 stays at index 3.
    Merge(3, 0, 0);
    EXPECT_EQ((Ids{3, 1, 2, 4}), track.RecordingIds());
    EXPECT_EQ(0u, track.recordings[0].begin.seconds);
    EXPECT_EQ(0u, track.recordings[0].end.seconds);
    EXPECT_EQ(100u, track.recordings[1].begin.seconds);
    EXPECT_EQ(200u, track.recordings[2].begin.seconds);
    // Every entry follows its record; none is duplicated.
    EXPECT_EQ((Ids{1, 2, 3, 4}), track.MarkedRecordingIds());
    EXPECT_EQ(&track.recordings[0], track.MarkedRecordings()[2]);
    EXPECT_EQ(&track.recordings[3], track.MarkedRecordings()[3]);
}

TEST_F(TrackMergeTest, ZeroTimesListTheMovedRecordingAtItsNewPlace) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    Merge(3, 300, 350);
    track.ResetModified();
    // Listed while at index 1. The move of recording 3 then shifts it to index 2, so this older
    // entry has to be adjusted as well as the new one added.
    Merge(2, 200, 260);
    Merge(3, 0, 0);
    EXPECT_EQ((Ids{3, 1, 2}), track.RecordingIds());
    EXPECT_EQ((Ids{2, 3}), track.MarkedRecordingIds());
    EXPECT_EQ(&track.recordings[2], track.MarkedRecordings()[0]);
    EXPECT_EQ(&track.recordings[0], track.MarkedRecordings()[1]);
    // Index 1 now holds recording 1, untouched since the reset. The flags travel with their
    // records and do not stay at an index.
    EXPECT_FALSE(track.recordings[1].modified);
    EXPECT_TRUE(track.recordings[2].modified);
    EXPECT_TRUE(track.recordings[0].modified);
}

TEST_F(TrackMergeTest, ZeroTimeRecordingsCollectAtTheFront) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    Merge(2, 0, 0);
    // The order before this is 2, 1. Moving 1 puts it ahead of 2 although both begins are zero, so
    // a moved recording goes in front of its equals, while a new one goes behind them.
    Merge(1, 0, 0);
    EXPECT_EQ((Ids{1, 2}), track.RecordingIds());
    // A new one with zero times goes after the zero ones already there.
    Merge(3, 0, 0);
    Merge(4, 50, 60);
    EXPECT_EQ((Ids{1, 2, 3, 4}), track.RecordingIds());
    EXPECT_EQ((Ids{1, 2, 3, 4}), track.MarkedRecordingIds());
}

TEST_F(TrackMergeTest, ZeroTimesMayComeFromTheTracksOwnArray) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    track.recordings[1].begin = DateTime();
    track.recordings[1].end = DateTime();
    // The argument is itself an element that the move overwrites. Its values must be read before
    // the shift, or recording 1, moved from index 0 to 1, would be taken for the one being
    // updated.
    track.UpdateRecording(track.recordings[1]);
    EXPECT_EQ((Ids{2, 1}), track.RecordingIds());
    EXPECT_EQ(0u, track.recordings[0].begin.seconds);
    EXPECT_EQ(100u, track.recordings[1].begin.seconds);
}

TEST_F(TrackMergeTest, EventsGoInTimeOrderThoseOfOneMomentInArrival) {
    Add(1, 300);
    Add(2, 100);
    // Events are not matched by id: the same event added twice is stored twice and listed twice.
    Add(2, 100);
    // Added unmarked, yet it appears in the list below, because a new event is listed whatever its
    // flag says.
    Add(3, 200, false);
    Add(4, 300);
    ASSERT_EQ(5, track.eventCount);
    EXPECT_EQ(256, track.eventCapacity);
    EXPECT_EQ((Ids{2, 2, 3, 1, 4}), track.EventIds());
    EXPECT_FALSE(track.events[2].modified);
    EXPECT_TRUE(track.events[3].modified);
    // Listed in the order of their arrival, each still referring to its own event.
    EXPECT_EQ((Ids{1, 2, 2, 3, 4}), track.MarkedEventIds());
    EXPECT_TRUE(track.MarksPointIntoArrays());
    EXPECT_TRUE(track.modified);
}

TEST_F(TrackMergeTest, The257thEventGrowsTheCapacity) {
    // Fills the first block of 256 exactly. The begins rise with the ids, so each event goes to
    // the end and its id equals its index.
    for (DWORD i = 0; i < 256; ++i) Add(i, i * 10);
    ASSERT_EQ(256, track.eventCapacity);
    Event* const first = track.events;
    Add(256, 2560);
    EXPECT_EQ(512, track.eventCapacity);
    EXPECT_EQ(257, track.eventCount);
    // The addresses differ because the old array still exists while the new one is allocated,
    // which is also what allows a failed growth to change nothing.
    EXPECT_NE(first, track.events);
    const std::vector<Event*> marked = track.MarkedEvents();
    ASSERT_EQ(257u, marked.size());
    for (int i = 0; i < 257; ++i) {
        // Growth moves every event, so each of the 257 entries must be redirected to the same
        // index in the new array.
        ASSERT_EQ(&track.events[i], marked[i]) << i;
        ASSERT_EQ(static_cast<DWORD>(i), track.events[i].id);
    }
}

TEST_F(TrackMergeTest, AddEventAfterTheArrayWasFreedKeepsTheCapacity) {
    Add(1, 10);
    // Frees the array but keeps the capacity at 256. Adding an event must therefore check for the
    // array itself, since room in the capacity does not prove that one exists.
    track.AllocEvents(0);
    ASSERT_EQ(nullptr, track.events);
    ASSERT_EQ(256, track.eventCapacity);
    Add(2, 20);
    ASSERT_NE(nullptr, track.events);
    EXPECT_EQ(256, track.eventCapacity);
    EXPECT_EQ(1, track.eventCount);
    EXPECT_EQ(2u, track.events[0].id);
    EXPECT_EQ((Ids{2}), track.MarkedEventIds());
}

TEST_F(TrackMergeTest, ResetModifiedClearsExactlyTheListedRecords) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    Add(1, 10);
    Add(2, 20);
    // The flags and the list are cleared by hand, because a merge lists a known recording only
    // when its flag was down before.
    track.recordings[0].modified = false;
    track.recordings[1].modified = false;
    track.modifiedRecordings->Clear();
    Merge(2, 200, 260);
    ASSERT_EQ((Ids{2}), track.MarkedRecordingIds());
    // Marked without being listed: a reset leaves it.
    track.recordings[0].modified = true;

    track.ResetModified();
    EXPECT_TRUE(track.recordings[0].modified);
    EXPECT_FALSE(track.recordings[1].modified);
    EXPECT_FALSE(track.events[1].modified);
    EXPECT_TRUE(track.MarkedRecordings().empty());
    EXPECT_TRUE(track.MarkedEvents().empty());
    EXPECT_FALSE(track.modified);

    // The next change starts a new list.
    Merge(2, 200, 270);
    EXPECT_EQ((Ids{2}), track.MarkedRecordingIds());
    EXPECT_TRUE(track.modified);
}

TEST_F(TrackMergeTest, ResetModifiedReachesRecordsOutsideTheArrays) {
    // A device track lists its own records, which live outside the arrays.
    Recording elsewhere = MakeRecording(9, 1, 2);
    Event otherEvent = MakeEvent(10, 1);
    track.modifiedRecordings->Append(&elsewhere);
    track.modifiedEvents->Append(&otherEvent);
    track.ResetModified();
    // MakeRecording set this flag, so finding it down shows that the reset follows the list's
    // pointers and does not walk the arrays.
    EXPECT_FALSE(elsewhere.modified);
    EXPECT_FALSE(otherEvent.modified);
    // The lists must be empty before the two local records go out of scope, and TearDown would
    // reject entries that point outside the arrays.
    EXPECT_TRUE(track.MarkedRecordings().empty());
}

TEST_F(TrackMergeTest, FailedInsertionLeavesTheTrackUnchanged) {
    Merge(1, 100, 150);
    Merge(2, 200, 250);
    Recording* const array = track.recordings;
    {
        // The first array allocation inside this block throws. The new array must be obtained
        // before anything is shifted, since begin 150 would place the recording between the two
        // existing ones.
        FailingArrayAllocations failure(1);
        Recording recording = MakeRecording(3, 150, 160);
        EXPECT_THROW(track.UpdateRecording(recording), std::bad_alloc);
    }
    EXPECT_EQ(array, track.recordings);
    EXPECT_EQ((Ids{1, 2}), track.RecordingIds());
    EXPECT_EQ((Ids{1, 2}), track.MarkedRecordingIds());
}

TEST_F(TrackMergeTest, FailedGrowthLeavesTheEventsUnchanged) {
    // With the array full, the next event cannot be stored without an allocation, so the failure
    // below hits the growth.
    for (DWORD i = 0; i < 256; ++i) Add(i, i);
    Event* const array = track.events;
    {
        FailingArrayAllocations failure(1);
        Event event = MakeEvent(256, 256);
        EXPECT_THROW(track.AddEvent(event), std::bad_alloc);
    }
    EXPECT_EQ(array, track.events);
    EXPECT_EQ(256, track.eventCount);
    EXPECT_EQ(256, track.eventCapacity);
    EXPECT_EQ(256u, track.MarkedEvents().size());
}

}  // namespace
}  // namespace mdb
}  // namespace velto
