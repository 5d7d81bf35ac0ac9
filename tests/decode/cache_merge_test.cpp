// How device data reaches the caches of attached databases: the track filters, the counts of
// ready tracks, changes refused to a database attached without updates, and the change marks
// that a host which does not take a change in keeps seeing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/device_harness.h"

namespace velto {
namespace test {
namespace {

using mdb::kOpcodeFileInfo;
using mdb::StatusComplete;
using mdb::StatusReady;
using mdb::StatusSearching;

// Drives attached databases through a harness device and checks what reaches each cache and each
// host callback. A test attaches databases, serves the track list, answers file information
// requests and may then send changes, which the worker merges into the caches before it calls the
// hosts. A filter of -1 wants each listed track, a list of numbers wants just those, and an empty
// list caches the tracks without their recordings. Before a check that a call did not come,
// WorkerBarrier lets the worker catch up.
class CacheMergeTest : public DeviceHarness {
protected:
    static std::vector<Payload> ThreeTracks() {
        return {TrackListRecord(3, Address(10, 0, 0, 3), 1, u"three"),
                TrackListRecord(5, Address(10, 0, 0, 5), 2, u"five"),
                TrackListRecord(7, Address(10, 0, 0, 7), 3, u"seven")};
    }

    // Reads the cache by index until GetTrack refuses the first one past the end, so the numbers
    // come out in cache order.
    static std::vector<ULONG> CachedNumbers(mdb::MediaDatabase& database) {
        std::vector<ULONG> numbers;
        mdb::Track track;
        for (unsigned int i = 0; database.GetTrack(i, track); ++i) numbers.push_back(track.GetId());
        return numbers;
    }

    // A recording-changed message for `number` carrying one file information record.
    void SendChange(WORD number, uint32_t begin, uint32_t end, uint32_t id) {
        device->SendMessage(mdb::kMessageRecordingChanged, FileInfoRecord(begin, end, 0, id),
                            number);
    }
};

TEST_F(CacheMergeTest, FiltersChooseTheCachedTracksAndTheirRecordings) {
    RecordingHost all(kTrackListWord, "all");
    RecordingHost some(kTrackListWord, "some");
    RecordingHost none(kTrackListWord, "none");
    std::unique_ptr<mdb::MediaDatabase> allDb = Open(all);
    std::unique_ptr<mdb::MediaDatabase> someDb = Open(some);
    std::unique_ptr<mdb::MediaDatabase> noneDb = Open(none);
    AttachFilter(*allDb, {-1});
    AttachFilter(*someDb, {3, 7});
    AttachFilter(*noneDb, {});
    ASSERT_TRUE(all.WaitForStatus(StatusSearching));
    ASSERT_TRUE(some.WaitForStatus(StatusSearching));
    // Each database is seen searching before the list is served, so the list reaches three
    // attached databases instead of filling one of them late.
    ASSERT_TRUE(none.WaitForStatus(StatusSearching));

    ServeTrackList(ThreeTracks());
    ASSERT_TRUE(none.WaitForStatus(StatusReady));
    EXPECT_EQ(CachedNumbers(*allDb), (std::vector<ULONG>{3, 5, 7}));
    EXPECT_EQ(CachedNumbers(*someDb), (std::vector<ULONG>{3, 7}));
    EXPECT_EQ(CachedNumbers(*noneDb), (std::vector<ULONG>{3, 5, 7}));
    // Without numbers every track counts as ready at once, and none is fetched for it.
    EXPECT_EQ(none.LastStatusCounts(), std::make_pair(3u, 3u));
    // The pair is tracks cached, then tracks counted ready. Both wanted tracks still have to be
    // fetched here, so neither is counted yet.
    EXPECT_EQ(some.LastStatusCounts(), std::make_pair(2u, 0u));
    EXPECT_EQ(all.LastStatusCounts(), std::make_pair(3u, 0u));
    std::shared_ptr<mdb::Track> unwanted = Cached(*noneDb, 5);
    ASSERT_NE(unwanted, nullptr);
    EXPECT_EQ(unwanted->GetStatus(), StatusReady);
    EXPECT_EQ(TrackName(*unwanted), "five");
    EXPECT_EQ(unwanted->GetLine(), 2);
    std::shared_ptr<mdb::Track> wanted = Cached(*someDb, 7);
    ASSERT_NE(wanted, nullptr);
    EXPECT_EQ(wanted->GetStatus(), StatusReady) << "the device track's status after creation";

    // The recording id equals the track number: track 3 gets recording 3 from 300 to 350. An id
    // found in a cache thus tells which answer it came from.
    for (WORD number : {3, 5, 7}) {
        Answer(kOpcodeFileInfo, number,
               Payload().Raw(FileInfoRecord(100u * number, 100u * number + 50, 0, number)));
    }
    ASSERT_TRUE(all.WaitForContentCalls(3));
    ASSERT_TRUE(some.WaitForContentCalls(2));
    ASSERT_TRUE(WorkerBarrier());

    EXPECT_EQ(none.ContentCallCount(), 0u);
    std::vector<ULONG> someReported;
    // Goes through the calls actually received, so an unwanted report of track 5 would show up in
    // the list.
    for (size_t i = 0; i < some.ContentCallCount(); ++i) {
        someReported.push_back(some.Content(i).copy->GetId());
    }
    EXPECT_EQ(someReported, (std::vector<ULONG>{3, 7}));

    EXPECT_EQ(Counts(*allDb), std::make_pair(3u, 3u));
    EXPECT_EQ(Counts(*someDb), std::make_pair(2u, 2u));
    // Counted once, when created, although another database's wish completed the track.
    EXPECT_EQ(Counts(*noneDb), std::make_pair(3u, 3u));

    // The status follows the device track to complete, because the first database wanted track 5,
    // but the recordings stay out of this cache.
    unwanted = Cached(*noneDb, 5);
    ASSERT_NE(unwanted, nullptr);
    EXPECT_EQ(unwanted->GetStatus(), StatusComplete);
    EXPECT_EQ(unwanted->GetRecordingCount(), 0)
        << "a track the database does not want is not merged";
    wanted = Cached(*someDb, 7);
    ASSERT_NE(wanted, nullptr);
    EXPECT_EQ(RecordingIds(*wanted), (std::vector<ULONG>{7}));
}

TEST_F(CacheMergeTest, ChangesAreRefusedToADatabaseAttachedWithoutUpdates) {
    RecordingHost fixed(kTrackListWord, "fixed");
    RecordingHost live(kTrackListWord, "live");
    std::unique_ptr<mdb::MediaDatabase> fixedDb = Open(fixed);
    std::unique_ptr<mdb::MediaDatabase> liveDb = Open(live);
    AttachFilter(*fixedDb, {3}, false);
    AttachFilter(*liveDb, {3}, true);
    ASSERT_TRUE(fixed.WaitForStatus(StatusSearching));
    ASSERT_TRUE(live.WaitForStatus(StatusSearching));
    ServeTrackList({ThreeTracks()[0]});
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(100, 200, 0, 1));
    ASSERT_TRUE(fixed.WaitForContentCalls(1)) << "the first fill reaches every database";
    ASSERT_TRUE(live.WaitForContentCalls(1));
    ASSERT_TRUE(WaitForSubscription(4));

    // Mode 1: one changed recording.
    SendChange(3, 300, 400, 2);
    ASSERT_TRUE(live.WaitForContentCalls(2));
    EXPECT_EQ(RecordingIds(*live.Content(1).copy), (std::vector<ULONG>{1, 2}));

    // Mode 2: the track's recordings again, in full.
    device->SendMessage(mdb::kMessageReloadTrack, kNoBytes, 3);
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(500, 600, 0, 9));
    ASSERT_TRUE(live.WaitForContentCalls(3));
    // A reload replaces the recordings instead of adding to them, so 1 and 2 are gone and 9 alone
    // is left.
    EXPECT_EQ(RecordingIds(*live.Content(2).copy), (std::vector<ULONG>{9}));
    ASSERT_TRUE(WorkerBarrier());

    EXPECT_EQ(fixed.ContentCallCount(), 1u);
    std::shared_ptr<mdb::Track> kept = Cached(*fixedDb, 3);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(RecordingIds(*kept), (std::vector<ULONG>{1}));
    EXPECT_EQ(Counts(*fixedDb), std::make_pair(1u, 1u));
}

struct MarkCase {
    // Becomes part of the test name, so it must be unique and made of letters, digits and
    // underscores.
    const char* name;
    bool acknowledge;
    // The recordings expected to be marked in the second callback, after recording 2 has joined 1
    // and 3.
    std::vector<ULONG> markedAfterChange;
};

class ChangeMarkTest : public CacheMergeTest, public ::testing::WithParamInterface<MarkCase> {};

TEST_P(ChangeMarkTest, MarksStayUntilTheHostTakesTheChangeIn) {
    RecordingHost host(kTrackListWord);
    host.SetAcknowledge(GetParam().acknowledge);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {3});
    ServeTrackList({ThreeTracks()[0]});
    Answer(kOpcodeFileInfo, 3,
           Payload().Raw(FileInfoRecord(100, 200, 0, 1)).Raw(FileInfoRecord(300, 400, 0, 3)));
    ASSERT_TRUE(host.WaitForContentCalls(1));
    EXPECT_EQ(MarkedRecordingIds(*host.Content(0).copy), (std::vector<ULONG>{1, 3}));
    ASSERT_TRUE(WaitForSubscription(4));

    // Recording 2 begins at 200, between 100 and 300, so it lands in the middle. A host that
    // acknowledged the first callback sees the mark on 2 alone; otherwise 1 and 3 are still marked
    // as well.
    SendChange(3, 200, 250, 2);
    ASSERT_TRUE(host.WaitForContentCalls(2));
    mdb::Track& copy = *host.Content(1).copy;
    EXPECT_EQ(RecordingIds(copy), (std::vector<ULONG>{1, 2, 3}));
    EXPECT_EQ(MarkedRecordingIds(copy), GetParam().markedAfterChange);
    EXPECT_TRUE(copy.IsModified());

    // The host may clear the marks itself.
    database->ResetModified(3);
    // Without the reset before it, a host that does not acknowledge would see 1, 2, 3 and 4
    // marked. After it both kinds of host see just 4.
    SendChange(3, 500, 600, 4);
    ASSERT_TRUE(host.WaitForContentCalls(3));
    EXPECT_EQ(MarkedRecordingIds(*host.Content(2).copy), (std::vector<ULONG>{4}));
}

INSTANTIATE_TEST_SUITE_P(Hosts, ChangeMarkTest,
                         ::testing::Values(MarkCase{"TakesChangesIn", true, {2}},
                                           MarkCase{"KeepsTheMarks", false, {1, 2, 3}}),
                         [](const ::testing::TestParamInfo<MarkCase>& info) {
                             return info.param.name;
                         });

// Each new recording reallocates the cache's array and each zero-time change shifts it; the
// change list must keep naming the same records, or the reset below would miss them.
TEST_F(CacheMergeTest, MarksFollowTheirRecordsAcrossReallocationsUntilTheReset) {
    RecordingHost host(kTrackListWord);
    host.SetAcknowledge(false);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {3});
    ServeTrackList({ThreeTracks()[0]});
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(100, 200, 0, 1));
    ASSERT_TRUE(host.WaitForContentCalls(1));
    ASSERT_TRUE(WaitForSubscription(4));

    size_t calls = 1;
    // Eleven new recordings, each later than the one before, go to the end of the list. Waiting
    // after each send gives each change a callback of its own and leaves calls at 12.
    for (uint32_t id = 2; id <= 12; ++id) {
        SendChange(3, 1000 * id, 1000 * id + 10, id);
        ASSERT_TRUE(host.WaitForContentCalls(++calls));
    }
    // Recording 7 is already cached. The zero times move it ahead of 1 without adding a thirteenth
    // record, so records 1 to 6 shift by one place.
    SendChange(3, 0, 0, 7);  // to the front
    ASSERT_TRUE(host.WaitForContentCalls(++calls));
    mdb::Track& accumulated = *host.Content(calls - 1).copy;
    EXPECT_EQ(RecordingIds(accumulated),
              (std::vector<ULONG>{7, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12}));
    EXPECT_EQ(MarkedRecordingIds(accumulated), RecordingIds(accumulated));

    host.SetAcknowledge(true);
    // Two changes are needed: acknowledging the callback for 20 clears the marks gathered so far,
    // and the callback for 30 then shows whether one was missed.
    SendChange(3, 20000, 20010, 20);
    ASSERT_TRUE(host.WaitForContentCalls(++calls));
    SendChange(3, 30000, 30010, 30);
    ASSERT_TRUE(host.WaitForContentCalls(++calls));
    EXPECT_EQ(MarkedRecordingIds(*host.Content(calls - 1).copy), (std::vector<ULONG>{30}))
        << "the reset reached every record marked before";
}

TEST_F(CacheMergeTest, HostIsNotCalledWhileTheDeviceIsNotReady) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {3});
    ServeTrackList({ThreeTracks()[0]});
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(100, 200, 0, 1));
    ASSERT_TRUE(host.WaitForContentCalls(1));

    // The drop has to come before the change, so that the change meets a device that is not ready.
    Inject(mdb::kMessageConnectionDropped);
    Inject(mdb::kMessageRecordingChanged, 3, FileInfoRecord(300, 400, 0, 2));
    // No callback is expected, so there is none to wait for. The barrier makes sure the change has
    // been handled before the count is read.
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(host.ContentCallCount(), 1u);
    std::shared_ptr<mdb::Track> cached = Cached(*database, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{1, 2})) << "merged, not reported";
    // Recording 1 lost its mark with the first callback. Recording 2 keeps its mark, as the host
    // has not been told of it.
    EXPECT_EQ(MarkedRecordingIds(*cached), (std::vector<ULONG>{2}));
}

TEST_F(CacheMergeTest, TrackListedTwiceIsCachedOnce) {
    RecordingHost all(kTrackListWord, "all");
    RecordingHost none(kTrackListWord, "none");
    std::unique_ptr<mdb::MediaDatabase> allDb = Open(all);
    std::unique_ptr<mdb::MediaDatabase> noneDb = Open(none);
    AttachFilter(*allDb, {-1});
    AttachFilter(*noneDb, {});
    ASSERT_TRUE(none.WaitForStatus(StatusSearching));
    // Both records carry number 3 but differ in address, line and name, so the name shows which of
    // them was kept.
    ServeTrackList({ThreeTracks()[0], TrackListRecord(3, Address(10, 0, 0, 33), 4, u"again")});
    ASSERT_TRUE(none.WaitForStatus(StatusReady));
    EXPECT_EQ(CachedNumbers(*allDb), (std::vector<ULONG>{3}));
    EXPECT_EQ(CachedNumbers(*noneDb), (std::vector<ULONG>{3}));
    // A duplicate that was counted again would give 2 here.
    EXPECT_EQ(none.LastStatusCounts(), std::make_pair(1u, 1u));
    EXPECT_EQ(allDb->GetTracks(nullptr), 1) << "one device track per number";
    std::shared_ptr<mdb::Track> cached = Cached(*noneDb, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(TrackName(*cached), "three") << "the first record of a number stands";
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyTrackList",
                             "Ignored 1 track records: listed before or beyond 65536 tracks"));
}

}  // namespace
}  // namespace test
}  // namespace velto
