// A new search offers every track again to every attached cache: the caches keep one track per
// number, the first fill after the search replaces the old recordings, and the counts stay those
// that a database attached afresh would show.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "decode/device_harness.h"
#include "mdb/device/worker_clock.h"
#include "support/whole_step_backoff.h"

namespace velto {
namespace test {
namespace {

using mdb::kOpcodeFileInfo;
using mdb::kOpcodeTrackList;
using mdb::StatusDisconnected;
using mdb::StatusReady;
using mdb::StatusSearching;

// Makes a scripted device go through several searches, after a dropped connection, while ready or
// after failures, and compares the caches with what the last search delivered. The requests of a
// search are answered in the order they come: the list and then the wanted tracks, or for a
// recorder the query, the timeline and the events. Status calls, content calls and log lines pile
// up over the searches, so a later round waits for a higher number of them or for a status after a
// remembered count. The final checks wait until the worker has caught up.
class NewSearchTest : public DeviceHarness {
protected:
    // Tracks 3, 5 and 7 stand at the indexes 0, 1 and 2, by which the tests pick single records.
    // The name goes into the first record only, so it does not matter to a caller that picks 5 or
    // 7.
    static std::vector<Payload> Tracks(const std::u16string& nameOfThree) {
        return {TrackListRecord(3, Address(10, 0, 0, 3), 1, nameOfThree),
                TrackListRecord(5, Address(10, 0, 0, 5), 2, u"five"),
                TrackListRecord(7, Address(10, 0, 0, 7), 3, u"seven")};
    }

    // Walks the cache by index until GetTrack returns false, so a number held twice would appear
    // twice. Each step is a separate call, so the list should have settled before this is used.
    static std::vector<ULONG> CachedNumbers(mdb::MediaDatabase& database) {
        std::vector<ULONG> numbers;
        mdb::Track track;
        for (unsigned int i = 0; database.GetTrack(i, track); ++i) numbers.push_back(track.GetId());
        return numbers;
    }
};

TEST_F(NewSearchTest, RestartAfterADroppedConnectionReplacesInsteadOfDuplicating) {
    RecordingHost some(kTrackListWord, "some");
    RecordingHost none(kTrackListWord, "none");
    std::unique_ptr<mdb::MediaDatabase> someDb = Open(some);
    std::unique_ptr<mdb::MediaDatabase> noneDb = Open(none);
    AttachFilter(*someDb, {3, 7});
    AttachFilter(*noneDb, {});
    ASSERT_TRUE(some.WaitForStatus(StatusSearching));
    ASSERT_TRUE(none.WaitForStatus(StatusSearching));

    ServeTrackList(Tracks(u"three"));
    Answer(kOpcodeFileInfo, 3,
           Payload().Raw(FileInfoRecord(100, 200, 0, 1)).Raw(FileInfoRecord(300, 400, 0, 2)));
    // This request is held open on purpose. Its reply is sent only after the restart, to show that
    // an answer to the old search is not taken for one to the new.
    velto::testing::ScriptedRequest stale = Expect(kOpcodeFileInfo, 7);
    ASSERT_TRUE(stale);
    ASSERT_TRUE(some.WaitForContentCalls(1));
    ASSERT_TRUE(WorkerBarrier());
    // Track 7 is still awaited, so this database has two tracks and one ready. The other one, with
    // its empty filter, lists all three and counts them ready without waiting for clips.
    EXPECT_EQ(Counts(*someDb), std::make_pair(2u, 1u));
    EXPECT_EQ(Counts(*noneDb), std::make_pair(3u, 3u)) << "each track counted once";

    // The search restarts while track 7's request is still awaited.
    Inject(mdb::kMessageConnectionDropped);
    ASSERT_TRUE(some.WaitForStatus(StatusDisconnected));
    // StatusSearching was already reported for the first search. With the calls counted up to
    // here, the wait below accepts only a later one.
    const size_t before = some.StatusCallCount();
    Inject(mdb::kMessageRestart);
    ASSERT_TRUE(some.WaitForStatusAfter(before, StatusSearching));
    velto::testing::ScriptedRequest list = Expect(kOpcodeTrackList);
    ASSERT_TRUE(list);
    device->Reply(stale, FileInfoRecord(900, 950, 0, 99));  // withdrawn: never decoded
    // Track 3 comes back under a new name, so the check on the refilled track can tell the new
    // list's details from those cached before.
    device->Reply(list,
                  Payload().Raw(Tracks(u"three again")[0]).Raw(Tracks(u"")[1]).Raw(Tracks(u"")[2]));
    ASSERT_TRUE(some.WaitForStatusAfter(before, StatusReady));
    EXPECT_EQ(CachedNumbers(*someDb), (std::vector<ULONG>{3, 7}));
    EXPECT_EQ(CachedNumbers(*noneDb), (std::vector<ULONG>{3, 5, 7}));

    Answer(kOpcodeFileInfo, 3, FileInfoRecord(500, 600, 0, 5));
    Answer(kOpcodeFileInfo, 7, FileInfoRecord(700, 800, 0, 70));
    ASSERT_TRUE(some.WaitForContentCalls(3));
    ASSERT_TRUE(WorkerBarrier());

    std::vector<ULONG> reported;
    // Call 0 belongs to the first search. The refills follow from 1 on, one for each wanted track
    // and in the order of the list.
    for (size_t i = 1; i < some.ContentCallCount(); ++i) {
        reported.push_back(some.Content(i).copy->GetId());
    }
    EXPECT_EQ(reported, (std::vector<ULONG>{3, 7}));
    mdb::Track& refilled = *some.Content(1).copy;
    EXPECT_EQ(RecordingIds(refilled), (std::vector<ULONG>{5})) << "the old clips are gone";
    EXPECT_EQ(MarkedRecordingIds(refilled), (std::vector<ULONG>{5}));
    EXPECT_EQ(TrackName(refilled), "three again");
    std::shared_ptr<mdb::Track> cached = Cached(*someDb, 7);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{70}));
    // Two replies were sent for track 7, but only the one to the new request was handled.
    EXPECT_EQ(LogCount("ProcessReply", "Handling reply for [7][0x09010C30]"), 1u);

    // The counts are those of databases attached afresh.
    RecordingHost freshSome(kTrackListWord, "fresh some");
    RecordingHost freshNone(kTrackListWord, "fresh none");
    // These two join when the device's tracks are already complete, and no reply is scripted for
    // them: they become ready from what is there. That makes their counts the measure for the two
    // databases that went through the restart.
    std::unique_ptr<mdb::MediaDatabase> freshSomeDb = Open(freshSome);
    std::unique_ptr<mdb::MediaDatabase> freshNoneDb = Open(freshNone);
    AttachFilter(*freshSomeDb, {3, 7});
    AttachFilter(*freshNoneDb, {});
    ASSERT_TRUE(freshSome.WaitForStatus(StatusReady));
    ASSERT_TRUE(freshNone.WaitForStatus(StatusReady));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(Counts(*someDb), Counts(*freshSomeDb));
    EXPECT_EQ(Counts(*noneDb), Counts(*freshNoneDb));
    EXPECT_EQ(Counts(*someDb), std::make_pair(2u, 2u));
    EXPECT_EQ(Counts(*noneDb), std::make_pair(3u, 3u));
}

TEST_F(NewSearchTest, RepeatedSearchesKeepOneTrackPerNumber) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    ServeTrackList({Tracks(u"three")[0]});
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(100, 200, 0, 1));
    ASSERT_TRUE(host.WaitForContentCalls(1));

    for (uint32_t round = 1; round <= 3; ++round) {
        Inject(mdb::kMessageConnectionDropped);
        const size_t before = host.StatusCallCount();
        Inject(mdb::kMessageRestart);
        ASSERT_TRUE(host.WaitForStatusAfter(before, StatusSearching));
        ServeTrackList({Tracks(u"three")[0]});
        // Each round sends the same times under a new identifier, 0x80000001 to 0x80000003, so a
        // clip left over from an earlier round would show beside the last one.
        Answer(kOpcodeFileInfo, 3, FileInfoRecord(100, 200, 0, 0x80000000u + round));
        // One call came from the first fill and one comes from each round, so round 3 waits for
        // the fourth.
        ASSERT_TRUE(host.WaitForContentCalls(1 + round));
    }
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(Counts(*database), std::make_pair(1u, 1u));
    std::shared_ptr<mdb::Track> cached = Cached(*database, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{0x80000003u}));
}

// A device that announces its restart while the database is ready is searched anew: the state
// does not stay at StatusSearching with no search under way.
TEST_F(NewSearchTest, RestartMessageWhileReadyStartsANewSearch) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    ServeTrackList({Tracks(u"three")[0]});
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(100, 200, 0, 1));
    ASSERT_TRUE(host.WaitForContentCalls(1));

    Inject(mdb::kMessageRestart);
    ServeTrackList({Tracks(u"three")[0]});
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(300, 400, 0, 2));
    ASSERT_TRUE(host.WaitForContentCalls(2));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(database->GetStatus(), StatusReady);
    // With a null array there is nothing to copy to and only the number of tracks is returned; 1
    // means that the restart did not list track 3 twice.
    EXPECT_EQ(database->GetTracks(nullptr), 1);
    std::shared_ptr<mdb::Track> cached = Cached(*database, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{2}));
}

// A device error puts the database in StatusError; the requests behind the failed one still go
// out. The search that follows the failures after the back-off clears the track list while a
// failed track's request may still be held, which must outlive it.
TEST_F(NewSearchTest, FailureThatRestartsTheSearchWhileItsTrackIsJudged) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    const Payload one = TrackListRecord(1, Address(10, 0, 0, 1), 1, u"one");
    ServeTrackList({one, Tracks(u"three")[0], Tracks(u"")[1]});
    Answer(kOpcodeFileInfo, 1, FileInfoRecord(100, 200, 0, 1));
    velto::testing::ScriptedRequest three = Expect(kOpcodeFileInfo, 3);
    ASSERT_TRUE(three);
    device->ReplyDeviceError(three, 0x01);
    ASSERT_TRUE(host.WaitForStatus(mdb::StatusError));
    EXPECT_TRUE(
        log.Contains("DeviceSearch", "CheckReplyStatus", "Received error from device 0x01"));

    // The next track's request goes out; a reload of the complete track queues one behind it.
    Inject(mdb::kMessageReloadTrack, 1);
    velto::testing::ScriptedRequest five = Expect(kOpcodeFileInfo, 5);
    ASSERT_TRUE(five);
    device->ReplyDeviceError(five, 0x02);
    ASSERT_TRUE(
        log.WaitFor("DeviceSearch", "thread", "Retries exceeded for request [5][0x09010C30]"));
    // This is the request of the reload, which went out behind the failed one of track 5; it does
    // not belong to the new search.
    Answer(kOpcodeFileInfo, 1, FileInfoRecord(100, 200, 0, 1));
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "thread", "Searching again after a failure"));

    // The requests are answered as they come, not in a fixed order. Each track gets a clip with
    // its own number as identifier, so track 5 must end with clip 5, and a reply stored in the
    // wrong track would show.
    AnswerUntilIdle([&](const velto::testing::ScriptedRequest& request) {
        if (request.opcode == kOpcodeTrackList) {
            device->Reply(request, Payload().Raw(one).Raw(Tracks(u"three")[0]).Raw(Tracks(u"")[1]));
        } else {
            device->Reply(request, FileInfoRecord(100, 200, 0, request.number));
        }
    });
    EXPECT_EQ(CachedNumbers(*database), (std::vector<ULONG>{1, 3, 5}));
    EXPECT_EQ(database->GetStatus(), StatusReady);
    // The search restarted from StatusError lists each device track once.
    EXPECT_EQ(database->GetTracks(nullptr), 3);
    std::shared_ptr<mdb::Track> cached = Cached(*database, 5);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{5}));
    // The two tracks that failed end like track 1: three listed and three ready.
    EXPECT_EQ(Counts(*database), std::make_pair(3u, 3u));
}

const char kOneClipTimeline[] =
    "<value><struct><member><name>content</name><value><array><data><value><struct><member>"
    "<name>from</name><value><dateTime.iso8601>2024-03-05T10:00:00.000</dateTime.iso8601>"
    "</value></member><member><name>to</name><value>2024-03-05T11:30:00.000</value></member>"
    "</struct></value></data></array></value></member></struct></value>";

// A recorder's clips arrive without identifiers at every search: the refill must not add them
// to the old ones, and a clip still there keeps its identifier.
TEST_F(NewSearchTest, RecorderClipsDoNotAccumulateAcrossSearches) {
    RecordingHost host(kRecorderWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    RecorderRow row;
    row.number = "5";
    const Payload table = Payload().Raw(TableHeader(1, 12)).Raw(RecorderRowCells(row));

    std::vector<ULONG> firstIds;
    for (int search = 0; search < 2; ++search) {
        // Counted before the drop is injected, so the searching status of the second round cannot
        // slip in ahead of the count.
        const size_t before = host.StatusCallCount();
        if (search > 0) {
            Inject(mdb::kMessageConnectionDropped);
            Inject(mdb::kMessageRestart);
            ASSERT_TRUE(host.WaitForStatusAfter(before, StatusSearching));
        }
        // A recorder is loaded with three requests in this order: the table with the row of track
        // 5, the timeline with its clip, and the events, here a table without rows.
        Answer(mdb::kOpcodeRecorderQuery, -1, table);
        Answer(mdb::kOpcodeRecorderTimeline, -1, Payload().Text(kOneClipTimeline));
        Answer(mdb::kOpcodeRecorderEvents, -1, TableHeader(0, 13));
        // The line of the first search is still in the log, so the second round has to wait for
        // two of them. The barrier then lets the worker finish the reply that wrote it.
        ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessReplyGetEvents",
                                "Track[0005] Received 0 events.", search + 1));
        ASSERT_TRUE(WorkerBarrier());
        std::shared_ptr<mdb::Track> cached = Cached(*database, 5);
        ASSERT_NE(cached, nullptr);
        // The device sent no identifier, so the one found here was assigned on this side. The
        // second search brings the same begin and end, and these must lead back to the same
        // identifier and not to a second clip.
        std::vector<ULONG> ids = RecordingIds(*cached);
        ASSERT_EQ(ids.size(), 1u) << "search " << search;
        if (search == 0) {
            firstIds = ids;
        } else {
            EXPECT_EQ(ids, firstIds) << "the clip keeps its identifier";
        }
        EXPECT_EQ(Counts(*database), std::make_pair(1u, 1u));
    }
}

// The time the worker sees in the test below. It stands still until the test moves it, so a
// back-off ends exactly when the test says so. It is atomic because the test's thread writes it
// while the worker reads it.
std::atomic<DWORD> stoppedTicks(1000);
DWORD StoppedTicks() { return stoppedTicks.load(); }

// A search whose first request fails ends before its track list came; the search after it
// still knows the clips by their identifiers.
TEST_F(NewSearchTest, ASearchThatFailsBeforeItsListLosesNoIdentifier) {
    mdb::SetWorkerClock(&StoppedTicks);
    struct ClockBack {
        ~ClockBack() { mdb::SetWorkerClock(nullptr); }
    } clockBack;
    WholeStepBackOff wholeSteps;
    RecordingHost host(kRecorderWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    RecorderRow row;
    row.number = "5";
    const Payload table = Payload().Raw(TableHeader(1, 12)).Raw(RecorderRowCells(row));
    auto load = [&](int searches) {
        Answer(mdb::kOpcodeRecorderQuery, -1, table);
        Answer(mdb::kOpcodeRecorderTimeline, -1, Payload().Text(kOneClipTimeline));
        Answer(mdb::kOpcodeRecorderEvents, -1, TableHeader(0, 13));
        ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessReplyGetEvents",
                                "Track[0005] Received 0 events.", searches));
        ASSERT_TRUE(WorkerBarrier());
    };
    load(1);
    std::shared_ptr<mdb::Track> cached = Cached(*database, 5);
    ASSERT_NE(cached, nullptr);
    const std::vector<ULONG> firstIds = RecordingIds(*cached);
    ASSERT_EQ(firstIds.size(), 1u);

    // The next search's first request fails twice; the one after the second back-off lists
    // the track again.
    Inject(mdb::kMessageRestart);
    for (DWORD backOff : {1000u, 2000u}) {
        velto::testing::ScriptedRequest query = Expect(mdb::kOpcodeRecorderQuery);
        ASSERT_TRUE(query);
        device->ReplyDeviceError(query, 0x05);
        ASSERT_TRUE(log.WaitFor("DeviceSearch", "ScheduleRetry",
                                ("Searching again in " + std::to_string(backOff) + " ms").c_str()));
        stoppedTicks += backOff;
        ASSERT_TRUE(WorkerBarrier());
    }
    load(2);
    cached = Cached(*database, 5);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), firstIds) << "the clip keeps its identifier";
    EXPECT_TRUE(MarkedRecordingIds(*cached).empty());
}

}  // namespace
}  // namespace test
}  // namespace velto
