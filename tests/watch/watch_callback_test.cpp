/*
 * Feeds a WatchCallback the calls the library would make and checks what a reader gets back.
 * StatusUpdate and ContentModified go in; Tally gives the running totals, TakeEvents empties the
 * queue of changes, and WaitForChange blocks until the sequence number moves past the one given.
 * That number grows with news only, so a repeated state counts as a call but wakes nobody. Two
 * tests make the calls from a second thread.
 */
#include "mdb-watch/watch_callback.h"

#include <gtest/gtest.h>

#include <thread>

#include "watch/built_track.h"

namespace mdbwatch {
namespace {

using watchtest::BuiltTrack;
using watchtest::kMarch4;
using watchtest::MakeEvent;
using watchtest::MakeRecording;

TEST(WatchCallbackTest, ReportsTheHardwareVersionItWasGiven) {
    WatchCallback callback(0xF000FC00u, false);
    EXPECT_EQ(callback.GetHwVersion(), 0xF000FC00u);
}

TEST(WatchCallbackTest, TalliesStatesAndTheLatestCountsOfEveryTrack) {
    // With false as second argument no events are queued, so TakeEvents returns nothing at the end
    // in spite of six calls.
    WatchCallback callback(0, false);
    callback.StatusUpdate(velto::mdb::StatusSearching);
    callback.StatusUpdate(velto::mdb::StatusReady);
    callback.StatusUpdate(velto::mdb::StatusReady);

    BuiltTrack first(1);
    first.SetRecordings({MakeRecording(1, kMarch4, kMarch4 + 10)});
    first.SetStatus(velto::mdb::StatusLoading);
    BuiltTrack second(2);
    second.SetRecordings(
        {MakeRecording(1, kMarch4, kMarch4 + 10), MakeRecording(2, kMarch4 + 10, kMarch4 + 20)});
    second.SetEvents({MakeEvent(1, velto::mdb::EventTypeCode448, kMarch4 + 5)});
    EXPECT_TRUE(callback.ContentModified(first));
    EXPECT_TRUE(callback.ContentModified(second));
    // Only the second track counts, as BuiltTrack starts out complete and the first was set to
    // loading.
    EXPECT_EQ(callback.Tally().completeTracks, 1u);
    // A later copy of a track replaces its counts.
    first.SetRecordings({});
    first.SetStatus(velto::mdb::StatusComplete);
    EXPECT_TRUE(callback.ContentModified(first));

    CallbackTally tally = callback.Tally();
    EXPECT_TRUE(tally.hasStatus);
    EXPECT_EQ(tally.status, velto::mdb::StatusReady);
    EXPECT_EQ(tally.statusUpdates, 3u);
    EXPECT_EQ(tally.contentCalls, 3u);
    EXPECT_EQ(tally.tracks, 2u);
    EXPECT_EQ(tally.completeTracks, 2u);
    // The first track's new copy has no recordings, so only the second track's two are left.
    // Adding up the copies would give three.
    EXPECT_EQ(tally.recordings, 2u);
    EXPECT_EQ(tally.events, 1u);
    // Two states and three copies are news; the repeated state is not.
    EXPECT_EQ(tally.sequence, 5u);

    // Starts at a value that cannot be right, so the test notices if TakeEvents leaves it
    // unwritten.
    size_t dropped = 99;
    EXPECT_TRUE(callback.TakeEvents(&dropped).empty());
    EXPECT_EQ(dropped, 0u);
}

TEST(WatchCallbackTest, FollowQueuesStateChangesAndTrackChanges) {
    WatchCallback callback(0, true);
    callback.StatusUpdate(velto::mdb::StatusSearching);
    callback.StatusUpdate(velto::mdb::StatusSearching);  // a repeat is no news
    callback.StatusUpdate(velto::mdb::StatusReady);
    BuiltTrack track(4, u"Garage");
    track.SetRecordings({MakeRecording(1, kMarch4, kMarch4 + 10)});
    callback.ContentModified(track);
    track.SetRecordings(
        {MakeRecording(1, kMarch4, kMarch4 + 10), MakeRecording(2, kMarch4 + 10, kMarch4 + 20)});
    callback.ContentModified(track);

    size_t dropped = 99;
    std::vector<WatchEvent> events = callback.TakeEvents(&dropped);
    EXPECT_EQ(dropped, 0u);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].kind, WatchEvent::Kind::kStatus);
    EXPECT_EQ(events[0].status, velto::mdb::StatusSearching);
    EXPECT_EQ(events[1].status, velto::mdb::StatusReady);
    ASSERT_EQ(events[2].kind, WatchEvent::Kind::kContent);
    EXPECT_EQ(events[2].change.track.name, "Garage");
    // With no earlier copy to compare with, the track's one recording counts as added. The next
    // event lists recording 2 alone, since recording 1 was in the copy before.
    EXPECT_EQ(events[2].change.recordingsAdded.size(), 1u);
    ASSERT_EQ(events[3].change.recordingsAdded.size(), 1u);
    EXPECT_EQ(events[3].change.recordingsAdded[0].id, 2u);
    // Two calls may fall on the same clock tick, hence not strictly less.
    EXPECT_LE(events[0].elapsed, events[3].elapsed);
    EXPECT_TRUE(callback.TakeEvents(&dropped).empty());
}

TEST(WatchCallbackTest, AFullQueueDropsAndCountsInsteadOfHoldingTheWorker) {
    WatchCallback callback(0, true);
    BuiltTrack track(1);
    // An unchanged track still queues an event per call, so five calls more than the limit lose
    // exactly five events.
    for (size_t i = 0; i < WatchCallback::kMaxQueued + 5; ++i) callback.ContentModified(track);
    size_t dropped = 0;
    EXPECT_EQ(callback.TakeEvents(&dropped).size(), WatchCallback::kMaxQueued);
    EXPECT_EQ(dropped, 5u);
    callback.ContentModified(track);
    EXPECT_EQ(callback.TakeEvents(&dropped).size(), 1u);
    // Taking the events also resets the count of dropped ones.
    EXPECT_EQ(dropped, 0u);

    // After Close the queue takes no more events, while the tally still follows the state.
    callback.Close();
    callback.StatusUpdate(velto::mdb::StatusError);
    EXPECT_TRUE(callback.TakeEvents(&dropped).empty());
    EXPECT_EQ(callback.Tally().status, velto::mdb::StatusError);
}

TEST(WatchCallbackTest, AWaitEndsWithTheNextCallOfAnotherThread) {
    WatchCallback callback(0, false);
    // Read before the thread starts, so that a call made before the wait begins still counts as a
    // change.
    uint64_t before = callback.Tally().sequence;
    std::thread worker([&] { callback.StatusUpdate(velto::mdb::StatusReady); });
    // The loop below runs only if a fresh tally has the same sequence as a callback that has not
    // been called yet.
    CallbackTally tally;
    // Generous bound: the wait returns as soon as the call is made.
    for (int i = 0; i < 600 && tally.sequence == before; ++i) {
        tally = callback.WaitForChange(before, std::chrono::milliseconds(100));
    }
    worker.join();
    EXPECT_NE(tally.sequence, before);
    EXPECT_EQ(tally.status, velto::mdb::StatusReady);
}

TEST(WatchCallbackTest, ARepeatedStateDoesNotWakeTheWatch) {
    WatchCallback callback(0, false);
    callback.StatusUpdate(velto::mdb::StatusReady);
    const uint64_t before = callback.Tally().sequence;
    std::thread worker([&] {
        for (int i = 0; i < 100; ++i) callback.StatusUpdate(velto::mdb::StatusReady);
    });
    // Joining first makes sure that all 100 repeats are in before the wait is tested.
    worker.join();
    // The wait runs its whole time-out: nothing new was reported.
    CallbackTally tally = callback.WaitForChange(before, std::chrono::milliseconds(20));
    EXPECT_EQ(tally.sequence, before);
    EXPECT_EQ(tally.statusUpdates, 101u);
    callback.StatusUpdate(velto::mdb::StatusSearching);
    // No waiting time is needed, because the sequence has already moved when the call is made.
    EXPECT_NE(callback.WaitForChange(before, std::chrono::milliseconds(0)).sequence, before);
}

}  // namespace
}  // namespace mdbwatch
