// The device's own messages: the subscription, to the change messages from a search's first
// request on and to every message (three or four opcodes by device kind) once a track has its
// recordings, and what each message does.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "decode/device_harness.h"

namespace velto {
namespace test {
namespace {

using mdb::kMessageConnectionDropped;
using mdb::kMessageRecordingChanged;
using mdb::kMessageReloadTrack;
using mdb::kMessageRestart;
using mdb::kOpcodeFileInfo;
using mdb::StatusComplete;
using mdb::StatusDisconnected;
using mdb::StatusReady;
using mdb::StatusSearching;

// Runs the device worker from the first track list to a loaded track, then feeds it messages and
// watches the content callbacks, the cached copies and the log. Messages go in by two roads: the
// device's SendMessage passes through the subscription and so needs one to exist, while Inject
// puts a message straight into the worker's queue. Content callbacks are numbered from 0, and
// loading a track takes the first, so a message's effect shows from index 1 or later. Where
// nothing should happen, a barrier or a later message that is logged proves that the worker got
// past the point before the counts are read.
const char* const kReloadReceived3 =
    "ReloadPartitionFileInfo [0x0003] message received from the device";

class DeviceMessageTest : public DeviceHarness {
protected:
    // Both tracks are in the list whatever a test wants, so the filter given to AttachFilter alone
    // decides which of them are requested.
    static std::vector<Payload> TwoTracks() {
        return {TrackListRecord(3, Address(10, 0, 0, 3), 1, u"three"),
                TrackListRecord(5, Address(10, 0, 0, 5), 2, u"five")};
    }

    // A database wanting track 3 only, which is filled with recordings 1 and 2; the worker has
    // subscribed once this returns.
    void Fill(RecordingHost& host, std::unique_ptr<mdb::MediaDatabase>& database) {
        // The database goes out through a reference because a function using ASSERT_ macros must
        // return void. A fatal failure here leaves only this helper, not the calling test.
        database = Open(host);
        AttachFilter(*database, {3});
        ServeTrackList(TwoTracks());
        Answer(kOpcodeFileInfo, 3,
               Payload().Raw(FileInfoRecord(100, 200, 0, 1)).Raw(FileInfoRecord(300, 400, 0, 2)));
        // This first content call belongs to the load, so the callers wait for call 2 and read
        // Content(1) to see their own message's effect.
        ASSERT_TRUE(host.WaitForContentCalls(1));
        // Without this wait a message sent by the device could arrive before the subscription and
        // be dropped.
        ASSERT_TRUE(WaitForSubscription(4));
    }

    // Counts the registrations by the start of the line, whatever number of opcodes each one
    // names.
    size_t Subscriptions() const {
        size_t count = 0;
        for (const std::string& message : log.Messages("DeviceSearch", "RegisterForMessages")) {
            if (message.find("Registering for") == 0) ++count;
        }
        return count;
    }
};

TEST_F(DeviceMessageTest, TheFullSubscriptionWaitsForACompleteTrack) {
    RecordingHost idle(kTrackListWord, "idle");
    std::unique_ptr<mdb::MediaDatabase> idleDb = Open(idle);
    AttachFilter(*idleDb, {9});
    ServeTrackList(TwoTracks());
    ASSERT_TRUE(idle.WaitForStatus(StatusReady));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(LogCount("SubscribeToChanges",
                       "Taking 2 change messages from the search's first request on"),
              1u);
    // The queue ran empty with no track complete: the change messages reach the worker, the
    // others not. Track 3 is wanted by no cache: the reload asks for nothing.
    device->SendMessage(kMessageRestart);
    device->SendMessage(kMessageReloadTrack, kNoBytes, 3);
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessMessage", kReloadReceived3));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(LogCount("thread", "Sending Request for [0][0xD0070C30]"), 1u)
        << "the restart message is not heard yet";

    RecordingHost wanting(kTrackListWord, "wanting");
    std::unique_ptr<mdb::MediaDatabase> wantingDb = Open(wanting);
    AttachFilter(*wantingDb, {3});
    velto::testing::ScriptedRequest request = Expect(kOpcodeFileInfo, 3);
    ASSERT_TRUE(request);
    EXPECT_EQ(Subscriptions(), 0u);
    device->Reply(request, FileInfoRecord(100, 200, 0, 1));
    ASSERT_TRUE(WaitForSubscription(4));

    device->SendMessage(kMessageReloadTrack, kNoBytes, 9);
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessMessage",
                            "ReloadPartitionFileInfo [0x0009] Track Not Found!!!"));
    EXPECT_EQ(LogCount("ProcessMessage", kReloadReceived3), 1u);
    EXPECT_EQ(LogCount("thread", "Sending Request for [3][0x09010C30]"), 1u);
}

TEST_F(DeviceMessageTest, EveryMessageOfTheSubscriptionReachesTheWorker) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    Fill(host, database);

    // Not subscribed: dropped by the protocol client.
    device->SendMessage(0x12345678);

    // One recording changed: recording 2 ends later.
    device->SendMessage(kMessageRecordingChanged, FileInfoRecord(300, 450, 0x20800000, 2), 3);
    // The log line further down shows the same numbers in hex: 300 is 0x12C and 450 is 0x1C2.
    ASSERT_TRUE(host.WaitForContentCalls(2));
    mdb::Track& changed = *host.Content(1).copy;
    EXPECT_EQ(RecordingIds(changed), (std::vector<ULONG>{1, 2}));
    // The copy holds both recordings, but only the one named by the message carries the mark.
    EXPECT_EQ(MarkedRecordingIds(changed), (std::vector<ULONG>{2}));
    EXPECT_EQ(changed.GetRecordings()[1].GetEnd().seconds, 450u);
    EXPECT_EQ(changed.GetRecordings()[1].GetUtcOffset(), 900);
    EXPECT_TRUE(log.Contains(
        "DeviceSearch", "OnContentModified",
        "Track[0003]::00000002 0x0000012C - 0x000001C2  flags = 0x20800000 [offset = 900]"));

    // Reload: a new file information request, whose reply replaces the recordings.
    device->SendMessage(kMessageReloadTrack, kNoBytes, 3);
    // The reply names recording 6 alone, and 1 and 2 are gone afterwards: a reload replaces the
    // recordings, where a change message merges into them.
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(600, 700, 0, 6));
    ASSERT_TRUE(host.WaitForContentCalls(3));
    EXPECT_EQ(RecordingIds(*host.Content(2).copy), (std::vector<ULONG>{6}));
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessMessage", kReloadReceived3));

    device->SendMessage(kMessageReloadTrack, kNoBytes, 9);
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessMessage",
                            "ReloadPartitionFileInfo [0x0009] Track Not Found!!!"));

    // Connection dropped, then restart: a new search.
    device->SendMessage(kMessageConnectionDropped);
    ASSERT_TRUE(host.WaitForStatus(StatusDisconnected));
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessMessage", "ConnectionDropped"));
    // Taken before the restart so that a searching status reported earlier cannot satisfy the wait
    // below.
    const size_t before = host.StatusCallCount();
    device->SendMessage(kMessageRestart);
    ASSERT_TRUE(host.WaitForStatusAfter(before, StatusSearching));
    // The new search begins again with the track list; the request is left unanswered.
    Expect(mdb::kOpcodeTrackList);
    // Had the message got through, the worker would have logged its opcode as unexpected, as the
    // next test shows.
    EXPECT_FALSE(log.ContainsText("DeviceSearch", "ProcessMessage", "0x12345678"));
}

TEST_F(DeviceMessageTest, UnexpectedOpcodeIsLoggedAndDropped) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    Fill(host, database);
    // The track exists and the record is whole, so the opcode is the only ground for dropping the
    // message.
    Inject(0x12345678, 3, FileInfoRecord(1, 2, 3, 4));
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessMessage",
                            "Received message for unexpected opcode [0x12345678]"));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(host.ContentCallCount(), 1u);
}

// A change announced while a reply that brings the track's recordings is on its way, the
// track's own first one or a reload's: the device may have built the reply before the change,
// so the track is asked again after that reply, once however many announcements came. A
// request still queued is sent after them and covers them.
struct PendingReplyCase {
    const char* name;
    bool complete;  // the reply on its way is a reload's, else the track's first
    bool reload;    // the announcements are reloads, else changes of one recording
};

void PrintTo(const PendingReplyCase& c, std::ostream* out) { *out << c.name; }

class PendingReplyTest : public DeviceMessageTest,
                         public ::testing::WithParamInterface<PendingReplyCase> {};

TEST_P(PendingReplyTest, AChangeAnnouncedMeanwhileIsAskedForAfterTheReply) {
    const PendingReplyCase& c = GetParam();
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    ServeTrackList(TwoTracks());
    velto::testing::ScriptedRequest pending = Expect(kOpcodeFileInfo, 3);
    ASSERT_TRUE(pending);
    if (c.complete) {
        device->Reply(pending, FileInfoRecord(100, 200, 0, 1));
        Answer(kOpcodeFileInfo, 5, FileInfoRecord(1, 2, 0, 9));
        ASSERT_TRUE(host.WaitForContentCalls(2));
        Inject(kMessageReloadTrack, 3);
        pending = Expect(kOpcodeFileInfo, 3);
        ASSERT_TRUE(pending);
    } else {
        Inject(kMessageReloadTrack, 5);  // its request waits in the queue
    }
    for (int i = 0; i < 3; ++i) {
        if (c.reload) {
            Inject(kMessageReloadTrack, 3);
        } else {
            Inject(kMessageRecordingChanged, 3, FileInfoRecord(300, 400, 0, 2));
        }
    }
    ASSERT_TRUE(WorkerBarrier());

    // The reply the device built before the change, then the one asked for after it.
    device->Reply(pending, FileInfoRecord(100, 200, 0, 1));
    if (!c.complete) Answer(kOpcodeFileInfo, 5, FileInfoRecord(1, 2, 0, 9));
    Answer(kOpcodeFileInfo, 3,
           Payload().Raw(FileInfoRecord(100, 200, 0, 1)).Raw(FileInfoRecord(300, 400, 0, 2)));
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessReplyFileInfo",
                            "Track[0003] Received 2 recording clips"));
    ASSERT_TRUE(WorkerBarrier());
    std::shared_ptr<mdb::Track> cached = Cached(*database, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{1, 2}));
    EXPECT_EQ(LogCount("thread", "Sending Request for [3][0x09010C30]"), c.complete ? 3u : 2u)
        << "one request more, whatever the number of announcements";
    EXPECT_EQ(LogCount("thread", "Sending Request for [5][0x09010C30]"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PendingReplyTest,
                         ::testing::Values(PendingReplyCase{"ReloadsDuringTheFirst", false, true},
                                           PendingReplyCase{"ChangesDuringTheFirst", false, false},
                                           PendingReplyCase{"ReloadsDuringAReload", true, true},
                                           PendingReplyCase{"ChangesDuringAReload", true, false}),
                         [](const ::testing::TestParamInfo<PendingReplyCase>& info) {
                             return info.param.name;
                         });

// Change messages are taken from the search's first request on: one the device sends during the
// first search, before the worker subscribes to everything, reaches the caches.
struct FirstSearchCase {
    const char* name;
    bool afterItsReply;  // announced once track 3 has its recordings, else while it waits
    bool reload;         // a reload message, else a change of one recording
    bool asksAgain;      // a further request for track 3 follows
};

void PrintTo(const FirstSearchCase& c, std::ostream* out) { *out << c.name; }

class FirstSearchChangeTest : public DeviceMessageTest,
                              public ::testing::WithParamInterface<FirstSearchCase> {};

TEST_P(FirstSearchChangeTest, AChangeDuringTheFirstSearchReachesTheCache) {
    const FirstSearchCase& c = GetParam();
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    ServeTrackList(TwoTracks());
    velto::testing::ScriptedRequest pending = Expect(kOpcodeFileInfo, 3);
    ASSERT_TRUE(pending);
    if (c.afterItsReply) {
        device->Reply(pending, FileInfoRecord(100, 200, 0, 1));
        pending = Expect(kOpcodeFileInfo, 5);
        ASSERT_TRUE(pending);
    }
    if (c.reload) {
        device->SendMessage(kMessageReloadTrack, kNoBytes, 3);
        ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessMessage", kReloadReceived3));
    } else {
        device->SendMessage(kMessageRecordingChanged, FileInfoRecord(300, 400, 0, 2), 3);
        ASSERT_TRUE(log.WaitFor(
            "DeviceSearch", "OnContentModified",
            "Track[0003]::00000002 0x0000012C - 0x00000190  flags = 0x00000000 [offset = 0]"));
    }
    EXPECT_EQ(Subscriptions(), 0u) << "announced before the search ended";

    if (c.afterItsReply) {
        device->Reply(pending, FileInfoRecord(1, 2, 0, 9));
    } else {
        device->Reply(pending, FileInfoRecord(100, 200, 0, 1));
        Answer(kOpcodeFileInfo, 5, FileInfoRecord(1, 2, 0, 9));
    }
    if (c.asksAgain) {
        Answer(kOpcodeFileInfo, 3,
               Payload().Raw(FileInfoRecord(100, 200, 0, 1)).Raw(FileInfoRecord(300, 400, 0, 2)));
    }
    ASSERT_TRUE(WaitForSubscription(4));
    ASSERT_TRUE(WorkerBarrier());
    std::shared_ptr<mdb::Track> cached = Cached(*database, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{1, 2}));
    EXPECT_EQ(LogCount("thread", "Sending Request for [3][0x09010C30]"), c.asksAgain ? 2u : 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FirstSearchChangeTest,
    ::testing::Values(FirstSearchCase{"ReloadAfterItsReply", true, true, true},
                      FirstSearchCase{"ChangeAfterItsReply", true, false, false},
                      FirstSearchCase{"ReloadWhileItWaits", false, true, true},
                      FirstSearchCase{"ChangeWhileItWaits", false, false, true}),
    [](const ::testing::TestParamInfo<FirstSearchCase>& info) { return info.param.name; });

// A complete track without recordings takes a changed recording as its first.
TEST_F(DeviceMessageTest, ChangeForACompleteTrackWithoutRecordingsIsItsFirst) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {3});
    ServeTrackList(TwoTracks());
    Answer(kOpcodeFileInfo, 3, {});
    ASSERT_TRUE(host.WaitForContentCalls(1));

    Inject(kMessageRecordingChanged, 9, FileInfoRecord(100, 200, 0, 1));
    Inject(kMessageRecordingChanged, 3, FileInfoRecord(100, 200, 0, 1).Truncate(6));
    Inject(kMessageRecordingChanged, 3, FileInfoRecord(100, 200, 0, 1));
    ASSERT_TRUE(host.WaitForContentCalls(2));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(host.ContentCallCount(), 2u);
    std::shared_ptr<mdb::Track> cached = Cached(*database, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{1}));
    EXPECT_EQ(cached->GetRecordings()[0].GetEnd().seconds, 200u);
    // Logged for the known track only; the short message is no change at all.
    EXPECT_EQ(log.Messages("DeviceSearch", "OnContentModified").size(), 1u);
}

// A change message shorter than one record would read as zeros where its bytes are missing: a
// recording of identifier 0 (or -1 merged by time), an end before its begin. It is ignored.
TEST_F(DeviceMessageTest, ChangeShorterThanOneRecordIsIgnoredAndLogged) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    Fill(host, database);
    // The sizes differ from each other so that each message can be found by its own byte count in
    // the log.
    const size_t sizes[] = {0, 4, 12, 15};
    for (size_t size : sizes) {
        Inject(kMessageRecordingChanged, 3, FileInfoRecord(250, 500, 0, 7).Truncate(size));
    }
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(host.ContentCallCount(), 1u);
    std::shared_ptr<mdb::Track> cached = Cached(*database, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(RecordingIds(*cached), (std::vector<ULONG>{1, 2}));
    // Recording 1 still ends at 200, and the identifiers above show that nothing was added either.
    EXPECT_EQ(cached->GetRecordings()[0].GetEnd().seconds, 200u);
    EXPECT_TRUE(log.Messages("DeviceSearch", "OnContentModified").empty());
    for (size_t size : sizes) {
        EXPECT_EQ(log.Count("DeviceSearch", "ProcessMessage",
                            ("Track[0003] Ignored a recording change of " + std::to_string(size) +
                             " bytes")
                                .c_str()),
                  1u)
            << size;
    }
    // A whole record still counts.
    Inject(kMessageRecordingChanged, 3, FileInfoRecord(250, 500, 0, 7));
    ASSERT_TRUE(host.WaitForContentCalls(2));
    // Identifier 7 is new, so the recording is inserted by its begin, 250, between 100 and 300,
    // although its end at 500 runs past recording 2.
    EXPECT_EQ(RecordingIds(*Cached(*database, 3)), (std::vector<ULONG>{1, 7, 2}));
}

TEST_F(DeviceMessageTest, ChangeWithoutIdentifierExtendsTheRecordingItBeginsIn) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    Fill(host, database);
    // The identifier 0xFFFFFFFF stands for none, so the time decides: 350 lies within recording 2,
    // 300 to 400, whose end moves to 900.
    device->SendMessage(kMessageRecordingChanged, FileInfoRecord(350, 900, 0, 0xFFFFFFFF), 3);
    ASSERT_TRUE(host.WaitForContentCalls(2));
    mdb::Track& copy = *host.Content(1).copy;
    EXPECT_EQ(RecordingIds(copy), (std::vector<ULONG>{1, 2}));
    EXPECT_EQ(copy.GetRecordings()[1].GetEnd().seconds, 900u);
    // 1000 lies past the end just moved to 900, so no recording holds this begin and a new one is
    // made.
    device->SendMessage(kMessageRecordingChanged, FileInfoRecord(1000, 1100, 0, 0xFFFFFFFF), 3);
    ASSERT_TRUE(host.WaitForContentCalls(3));
    std::vector<ULONG> ids = RecordingIds(*host.Content(2).copy);
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_NE(ids[2] & 0x80000000u, 0u) << "a new recording numbered by the library";
}

TEST_F(DeviceMessageTest, RecorderSubscribesToThreeOpcodes) {
    RecordingHost host(kRecorderWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    RecorderRow row;
    row.number = "5";
    Answer(mdb::kOpcodeRecorderQuery, -1,
           Payload().Raw(TableHeader(1, 12)).Raw(RecorderRowCells(row)));
    // A timeline without clips completes the track at once.
    Answer(mdb::kOpcodeRecorderTimeline, -1,
           Payload().Text("<value><struct><member><name>content</name><value><array><data>"
                          "</data></array></value></member></struct></value>"));
    ASSERT_TRUE(WaitForSubscription(3));
    // Equal counts mean that each registration named three opcodes and none named four.
    EXPECT_EQ(Subscriptions(), LogCount("RegisterForMessages", "Registering for 3 messages"));

    // The recorder's change notice arrives through the subscription.
    device->SendMessage(mdb::kMessageRecorderChanged, Payload()
                                                          .Text("")
                                                          .U8(0)
                                                          .U32(1)
                                                          .U32(0)
                                                          .Text("5")
                                                          .Text("2010-01-01T00:00:00.000")
                                                          .Text("2010-01-01T01:00:00.000")
                                                          .Text(""));
    // The arrival of any line from this function is enough; its text is not checked.
    ASSERT_TRUE(log.WaitUntil([](const std::vector<CapturedLine>& lines) {
        for (const CapturedLine& line : lines) {
            if (line.functionName == "OnContentModified") return true;
        }
        return false;
    }));
}

}  // namespace
}  // namespace test
}  // namespace velto
