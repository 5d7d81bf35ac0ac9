// Tracks: construction, copies, assignment and the sizing of the record arrays.
#include <velto/mdb/track.h>

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <vector>

#include "mdb/allocation_failure.h"
#include "mdb/test_track.h"

namespace velto {
namespace mdb {
namespace {

using testing_support::FailingArrayAllocations;

// Gives a non-null pointer that is only good for comparing and must never be dereferenced. The
// static variable keeps the address the same on every call, so tests can compare against a second
// call.
MediaDatabase* FakeDatabase() {
    static int cache;
    return reinterpret_cast<MediaDatabase*>(&cache);
}

// Widens each char to one unit and closes with a zero, leaving the units after it as they were.
// The text must be short enough to leave room for that zero.
void SetName(TestTrack& track, const char* text) {
    std::size_t i = 0;
    for (; text[i] != '\0'; ++i) track.name[i] = static_cast<WORD>(text[i]);
    track.name[i] = 0;
}

// A cache-like track: three recordings and two events, all marked, some fields set.
void Fill(TestTrack& track) {
    track.id = 7;
    track.size = 3;
    track.encoding = 0x404;
    SetName(track, "Gate");
    track.line = 2;
    track.address = 0x0100007F;
    track.status = StatusComplete;
    track.SetMediaDatabase(FakeDatabase());
    Recording first = MakeRecording(1, 100, 150);
    // Left unmarked between two marked recordings, so that a copy which sets or clears all flags
    // alike would be noticed.
    Recording second = MakeRecording(2, 200, 250, false);
    Recording third = MakeRecording(3, 300, 350);
    track.UpdateRecording(first);
    track.UpdateRecording(second);
    track.UpdateRecording(third);
    Event alarm = MakeEvent(11, 120);
    Event motion = MakeEvent(12, 220, false);
    track.AddEvent(alarm);
    track.AddEvent(motion);
}

// Compares what a copy shares with its source. The database pointer and the modification lists are
// left out, because copying and assignment treat them differently and the tests check them
// separately.
void ExpectSameContent(TestTrack& expected, TestTrack& actual) {
    EXPECT_EQ(expected.id, actual.id);
    EXPECT_EQ(expected.size, actual.size);
    EXPECT_EQ(expected.encoding, actual.encoding);
    // Compares the whole name array, including the units behind the terminating zero.
    EXPECT_EQ(0, std::memcmp(expected.name, actual.name, sizeof expected.name));
    EXPECT_EQ(expected.line, actual.line);
    EXPECT_EQ(expected.address, actual.address);
    EXPECT_EQ(expected.status, actual.status);
    EXPECT_EQ(expected.modified, actual.modified);
    // ASSERT leaves this function when the counts differ, so the loop never indexes past the
    // shorter array. It does not stop the calling test.
    ASSERT_EQ(expected.recordingCount, actual.recordingCount);
    for (int i = 0; i < expected.recordingCount; ++i) {
        SCOPED_TRACE(i);
        const Recording& want = expected.recordings[i];
        const Recording& got = actual.recordings[i];
        EXPECT_EQ(want.id, got.id);
        EXPECT_EQ(want.begin.seconds, got.begin.seconds);
        EXPECT_EQ(want.end.seconds, got.end.seconds);
        EXPECT_EQ(want.modified, got.modified);
        EXPECT_EQ(want.encoding, got.encoding);
        EXPECT_EQ(want.flags, got.flags);
        EXPECT_EQ(want.utcOffset, got.utcOffset);
    }
    ASSERT_EQ(expected.eventCount, actual.eventCount);
    EXPECT_EQ(expected.eventCapacity, actual.eventCapacity);
    for (int i = 0; i < expected.eventCount; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(expected.events[i].id, actual.events[i].id);
        EXPECT_EQ(expected.events[i].type, actual.events[i].type);
        EXPECT_EQ(expected.events[i].begin.seconds, actual.events[i].begin.seconds);
        EXPECT_EQ(expected.events[i].modified, actual.events[i].modified);
    }
}

TEST(TrackTest, DefaultTrackIsEmptyAndSearching) {
    TestTrack track;
    EXPECT_EQ(0u, track.GetId());
    EXPECT_EQ(0u, track.GetSize());
    EXPECT_EQ(0u, track.GetEncoding());
    EXPECT_EQ(0u, track.GetLine());
    EXPECT_EQ(0u, track.GetAddress());
    EXPECT_EQ(StatusSearching, track.GetStatus());
    EXPECT_FALSE(track.IsModified());
    EXPECT_EQ(0, track.GetRecordingCount());
    EXPECT_EQ(nullptr, track.GetRecordings());
    EXPECT_EQ(0, track.GetEventCount());
    EXPECT_EQ(nullptr, track.GetEvents());
    EXPECT_EQ(0, track.eventCapacity);
    EXPECT_EQ(nullptr, track.mediaDatabase);
    // The lists exist from construction on, even with nothing in them, so they can be used without
    // a null check.
    ASSERT_NE(nullptr, track.modifiedRecordings);
    ASSERT_NE(nullptr, track.modifiedEvents);
    EXPECT_TRUE(track.modifiedRecordings->Empty());
    EXPECT_TRUE(track.modifiedEvents->Empty());

    USHORT buffer[260];
    // The filler shows which units GetName writes. For an empty name that is the zero at index 0
    // alone, and index 1 keeps 0xFFFF.
    std::fill(std::begin(buffer), std::end(buffer), 0xFFFF);
    EXPECT_EQ(0u, track.GetName(buffer));
    EXPECT_EQ(0u, buffer[0]);
    EXPECT_EQ(0xFFFFu, buffer[1]);
}

TEST(TrackTest, GetNameCopiesUpToTheTerminatingZero) {
    TestTrack track;
    SetName(track, "Gate 3");
    USHORT buffer[260];
    std::fill(std::begin(buffer), std::end(buffer), 0xFFFF);
    EXPECT_EQ(0u, track.GetName(buffer));
    // Six characters, the zero and one unit of filler: the last value shows that copying stops
    // right after the zero.
    const USHORT expected[] = {'G', 'a', 't', 'e', ' ', '3', 0, 0xFFFF};
    EXPECT_EQ(0, std::memcmp(expected, buffer, sizeof expected));
}

TEST(TrackTest, GetNameOfAnUnterminatedNameStaysIn260Units) {
    TestTrack track;
    // Leaves no zero anywhere in the name, so only the limit can end the copy. The buffer has one
    // unit more than that limit, as a guard at index 260.
    std::fill(std::begin(track.name), std::end(track.name), static_cast<WORD>('x'));
    USHORT buffer[261];
    std::fill(std::begin(buffer), std::end(buffer), 0xFFFF);
    track.GetName(buffer);
    // 259 characters are copied, indexes 0 to 258, and the last of the 260 units is given up for
    // the zero.
    EXPECT_EQ('x', buffer[258]);
    EXPECT_EQ(0u, buffer[259]);
    EXPECT_EQ(0xFFFFu, buffer[260]);
    // A null buffer is accepted, with the same result of 0.
    EXPECT_EQ(0u, track.GetName(nullptr));
}

TEST(TrackTest, CopyHasTheRecordsAndFlagsButNoCacheAndNoLists) {
    TestTrack source;
    Fill(source);
    // All three are listed, the unmarked second one too, because a new recording is listed
    // regardless of its flag.
    ASSERT_EQ(3u, source.modifiedRecordings->Size());

    TestTrack copy(source);
    ExpectSameContent(source, copy);
    EXPECT_TRUE(copy.recordings[0].modified);
    EXPECT_FALSE(copy.recordings[1].modified);
    EXPECT_FALSE(copy.events[1].modified);
    EXPECT_EQ(nullptr, copy.mediaDatabase);
    // The source's entries point into the source's arrays. Carried over, they would let the copy
    // reach records that it does not own.
    EXPECT_TRUE(copy.modifiedRecordings->Empty());
    EXPECT_TRUE(copy.modifiedEvents->Empty());
    EXPECT_NE(source.recordings, copy.recordings);
    EXPECT_NE(source.events, copy.events);

    // The copy is independent of its source.
    copy.recordings[0].id = 99;
    copy.events[0].id = 98;
    copy.name[0] = 'L';
    // Inserting into the copy replaces its array and adds to its list, and neither may show in the
    // source.
    Recording extra = MakeRecording(4, 400, 450);
    copy.UpdateRecording(extra);
    EXPECT_EQ(1u, source.recordings[0].id);
    EXPECT_EQ(11u, source.events[0].id);
    EXPECT_EQ('G', source.name[0]);
    EXPECT_EQ(3, source.recordingCount);
    EXPECT_EQ(3u, source.modifiedRecordings->Size());
    EXPECT_EQ(FakeDatabase(), source.mediaDatabase);
}

TEST(TrackTest, AssignmentKeepsTheTargetsCacheAndEmptiesItsLists) {
    TestTrack source;
    Fill(source);
    // Lowers the track's flag, after which one recording is marked by hand. With the two levels in
    // disagreement, the test can tell whether assignment copies the track's flag or derives it
    // from the records.
    source.ResetModified();
    source.recordings[2].modified = true;

    TestTrack target;
    // A second address, different from the source's, so that keeping the target's database can be
    // told from copying it.
    static int otherCache;
    target.SetMediaDatabase(reinterpret_cast<MediaDatabase*>(&otherCache));
    // Gives the target arrays and list entries of its own, which the assignment has to drop.
    Recording own = MakeRecording(50, 10, 20);
    Event ownEvent = MakeEvent(51, 10);
    target.UpdateRecording(own);
    target.AddEvent(ownEvent);
    ASSERT_TRUE(target.modified);

    target = source;
    ExpectSameContent(source, target);
    // The track's own flag is copied, not OR-ed.
    EXPECT_FALSE(target.modified);
    EXPECT_TRUE(target.recordings[2].modified);
    EXPECT_EQ(reinterpret_cast<MediaDatabase*>(&otherCache), target.mediaDatabase);
    EXPECT_TRUE(target.modifiedRecordings->Empty());
    EXPECT_TRUE(target.modifiedEvents->Empty());
}

TEST(TrackTest, AssignmentCopiesTheEventCapacity) {
    TestTrack source;
    // Asking for 300 gives a capacity of 512, and freeing the array keeps that number. The source
    // then has a capacity without an array.
    source.AllocEvents(300);
    source.AllocEvents(0);
    ASSERT_EQ(512, source.eventCapacity);
    ASSERT_EQ(nullptr, source.events);

    TestTrack target;
    target = source;
    EXPECT_EQ(512, target.eventCapacity);
    EXPECT_EQ(0, target.eventCount);
    // The target allocates by the copied capacity, so it gets an array although the source has
    // none and the count is zero.
    EXPECT_NE(nullptr, target.events);

    TestTrack empty;
    // A capacity of zero is copied as well: the target gives up its array and does not keep the
    // larger one.
    target = empty;
    EXPECT_EQ(0, target.eventCapacity);
    EXPECT_EQ(nullptr, target.events);
    EXPECT_EQ(0, target.recordingCount);
    EXPECT_EQ(nullptr, target.recordings);
}

TEST(TrackTest, SelfAssignmentKeepsTheTrackIntact) {
    TestTrack track;
    Fill(track);
    Recording* const recordings = track.recordings;
    Event* const events = track.events;
    const std::vector<Recording*> marked = track.MarkedRecordings();
    const std::vector<Event*> markedEvents = track.MarkedEvents();

    // The Track reference selects Track's assignment. Assigning a track to itself has to be
    // recognised, since an ordinary assignment would empty the lists and replace the arrays that
    // the pointers below refer to.
    Track& alias = track;
    track = alias;

    EXPECT_EQ(recordings, track.recordings);
    EXPECT_EQ(events, track.events);
    EXPECT_EQ(3, track.recordingCount);
    EXPECT_EQ(2, track.eventCount);
    EXPECT_EQ(marked, track.MarkedRecordings());
    EXPECT_EQ(markedEvents, track.MarkedEvents());
    EXPECT_EQ(FakeDatabase(), track.mediaDatabase);
    EXPECT_TRUE(track.modified);
    EXPECT_EQ(3u, track.recordings[2].id);
}

TEST(TrackTest, FailedAssignmentLeavesTheTargetUnchanged) {
    TestTrack source;
    Fill(source);
    TestTrack target;
    Recording own = MakeRecording(50, 10, 20);
    target.UpdateRecording(own);
    // Copied before any failure is set up, because the copy needs array allocations of its own.
    TestTrack before(target);

    // First the recordings fail, then the events.
    for (int which = 1; which <= 2; ++which) {
        SCOPED_TRACE(which);
        {
            FailingArrayAllocations failure(which);
            // Both new arrays must exist before the target gives up anything. When the second
            // allocation fails, the copied recordings are already there and have to be released
            // again.
            EXPECT_THROW(target = source, std::bad_alloc);
        }
        ExpectSameContent(before, target);
        EXPECT_EQ(std::vector<DWORD>{50}, target.MarkedRecordingIds());
        EXPECT_TRUE(target.MarksPointIntoArrays());
    }
}

TEST(TrackTest, FailedCopyConstructionThrowsWithoutLeaking) {
    TestTrack source;
    Fill(source);
    for (int which = 1; which <= 2; ++which) {
        // With 2, the recordings are copied before the events fail. The finished object never
        // exists, so the array already made has to be released as part of the failed construction.
        FailingArrayAllocations failure(which);
        EXPECT_THROW(TestTrack copy(source), std::bad_alloc);
    }
}

TEST(TrackTest, AllocEventsGrowsToTheCountRoundedUpTo256OrTwiceTheCapacity) {
    TestTrack track;
    // 300 rounded up to a multiple of 256 is 512. Twice the current capacity is 0, so the rounded
    // count decides.
    track.AllocEvents(300);
    EXPECT_EQ(512, track.eventCapacity);
    EXPECT_EQ(300, track.eventCount);
    ASSERT_NE(nullptr, track.events);
    Event* const events = track.events;

    // Big enough already: nothing changes, the count included.
    track.AllocEvents(200);
    EXPECT_EQ(events, track.events);
    EXPECT_EQ(300, track.eventCount);
    EXPECT_EQ(512, track.eventCapacity);

    track.AllocEvents(0);
    EXPECT_EQ(nullptr, track.events);
    EXPECT_EQ(0, track.eventCount);
    EXPECT_EQ(512, track.eventCapacity);

    // The capacity stayed but the array is gone: a new one of that capacity.
    track.AllocEvents(200);
    EXPECT_NE(nullptr, track.events);
    EXPECT_EQ(200, track.eventCount);
    EXPECT_EQ(512, track.eventCapacity);

    // Growing at least doubles: 513 rounded up is 768, twice 512 is more.
    track.AllocEvents(513);
    EXPECT_EQ(1024, track.eventCapacity);
    EXPECT_EQ(513, track.eventCount);

    // Exact multiples are not rounded further: 256 stays 256, while 257 needs 512. Zero and
    // negative counts allocate nothing, and the count ends at 0.
    struct Case {
        int n;
        int capacity;
    } const fresh[] = {{1, 256}, {256, 256}, {257, 512}, {0, 0}, {-1, 0}};
    for (const Case& c : fresh) {
        TestTrack other;
        other.AllocEvents(c.n);
        EXPECT_EQ(c.capacity, other.eventCapacity) << c.n;
        EXPECT_EQ(c.n > 0 ? c.n : 0, other.eventCount) << c.n;
        EXPECT_EQ(c.n > 0, other.events != nullptr) << c.n;
    }
}

TEST(TrackTest, AllocEventsEmptiesTheListOnlyWhenItFreesTheArray) {
    TestTrack track;
    Event alarm = MakeEvent(1, 10);
    track.AddEvent(alarm);
    // 100 fits into the 256 already there, so the call returns with the event, its entry and the
    // count of 1 in place.
    track.AllocEvents(100);
    EXPECT_EQ(1u, track.modifiedEvents->Size());
    EXPECT_EQ(1, track.eventCount);

    // 1000 exceeds 256 and rounds up to 1024, more than twice the capacity. The old array is freed
    // without carrying its events over, unlike the growth in AddEvent, so its list entries have to
    // go too.
    track.AllocEvents(1000);
    EXPECT_TRUE(track.modifiedEvents->Empty());
    EXPECT_EQ(1000, track.eventCount);
    EXPECT_EQ(1024, track.eventCapacity);
    EXPECT_FALSE(track.events[0].modified);
}

TEST(TrackTest, FailedAllocEventsLeavesAnEmptyTrack) {
    TestTrack track;
    track.AllocEvents(10);
    {
        FailingArrayAllocations failure(1);
        // The old array is given up before the new one is requested, so a failure leaves no
        // events. The pointer and the count are reset together, which is why the track can still
        // take an event afterwards.
        EXPECT_THROW(track.AllocEvents(300), std::bad_alloc);
    }
    EXPECT_EQ(nullptr, track.events);
    EXPECT_EQ(0, track.eventCount);
    Event alarm = MakeEvent(1, 10);
    track.AddEvent(alarm);
    EXPECT_EQ(1, track.eventCount);
}

TEST(TrackTest, AllocRecordingsReplacesTheArray) {
    TestTrack track;
    // Entries of a track without recordings point elsewhere (as in a device track) and stay.
    Recording elsewhere = MakeRecording(9, 1, 2);
    track.modifiedRecordings->Append(&elsewhere);
    track.AllocRecordings(0);
    EXPECT_EQ(1u, track.modifiedRecordings->Size());
    EXPECT_EQ(0, track.recordingCount);
    EXPECT_EQ(nullptr, track.recordings);

    // There is no old array to free, so the entry that points elsewhere survives. The new
    // recordings start with id 0 and unmarked.
    track.AllocRecordings(3);
    EXPECT_EQ(3, track.recordingCount);
    ASSERT_NE(nullptr, track.recordings);
    EXPECT_EQ(0u, track.recordings[2].id);
    EXPECT_FALSE(track.recordings[2].modified);
    EXPECT_EQ(1u, track.modifiedRecordings->Size());

    // Freeing an existing array empties its list.
    track.AllocRecordings(2);
    // A smaller count still replaces the array, whereas AllocEvents keeps one that is big enough.
    // The list is emptied as a whole, including the entry for the recording outside the array.
    EXPECT_EQ(2, track.recordingCount);
    EXPECT_TRUE(track.modifiedRecordings->Empty());

    track.AllocRecordings(0);
    EXPECT_EQ(0, track.recordingCount);
    EXPECT_EQ(nullptr, track.recordings);
}

TEST(TrackTest, FailedAllocRecordingsLeavesAnEmptyTrack) {
    TestTrack track;
    track.AllocRecordings(5);
    {
        FailingArrayAllocations failure(1);
        EXPECT_THROW(track.AllocRecordings(7), std::bad_alloc);
    }
    // The count must drop to zero along with the pointer, or a loop over five recordings would run
    // on a null array.
    EXPECT_EQ(0, track.recordingCount);
    EXPECT_EQ(nullptr, track.recordings);
}

}  // namespace
}  // namespace mdb
}  // namespace velto
