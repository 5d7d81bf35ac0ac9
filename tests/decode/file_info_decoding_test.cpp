// Decoding a track's file information into recordings, from hand-made payloads: the begin
// order, the offsets from UTC, payloads cut short, empty payloads, a second reply for a complete
// track, and a reply that names no track.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "decode/device_harness.h"

namespace velto {
namespace test {
namespace {

using mdb::kOpcodeFileInfo;
using mdb::StatusComplete;
using mdb::StatusReady;

// Feeds hand-made file information replies to a database opened on a scripted device and checks
// what reaches the host, the cache and the log. Start leaves the request for track 3 open, so each
// test chooses the reply; a whole record takes 16 bytes and is built from begin, end, flags and
// identifier. Replies are handled on a worker, so a test first waits for a content call, or for a
// log line and then WorkerBarrier where no call is due, and only then looks at the results. Each
// test declares its host before its database, so the database is destroyed first.
class FileInfoDecodingTest : public DeviceHarness {
protected:
    // A track-list device with track 3 (wanted) and 8 (not wanted); the file information
    // request of track 3 is returned unanswered.
    velto::testing::ScriptedRequest Start(RecordingHost& host,
                                          std::unique_ptr<mdb::MediaDatabase>& database) {
        // The database is handed out through the reference because it has to outlive this call:
        // the reply comes later.
        database = Open(host);
        // The filter is attached before the list is served, so track 8 is already unwanted when
        // the device lists it.
        AttachFilter(*database, {3});
        ServeTrackList({TrackListRecord(3, Address(10, 0, 0, 3), 1, u"three"),
                        TrackListRecord(8, Address(10, 0, 0, 8), 1, u"eight")});
        // EXPECT and not ASSERT, because an ASSERT needs a function that returns void. After a
        // failure here the call still returns a request, so the tests check it before they reply.
        EXPECT_TRUE(host.WaitForStatus(StatusReady));
        return Expect(kOpcodeFileInfo, 3);
    }
};

// The records arrive with the begins 300000, 100000, 200000 and 200000 and must be read back
// sorted. Clips 20 and 21 begin together and stay in the order they arrived.
TEST_F(FileInfoDecodingTest, RecordsAreInsertedInBeginOrderWithTheirOffsets) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    velto::testing::ScriptedRequest request = Start(host, database);
    ASSERT_TRUE(request);
    device->Reply(request, Payload()
                               .Raw(FileInfoRecord(300000, 400000, 0x20800000, 30))
                               .Raw(FileInfoRecord(100000, 150000, 0x00800000, 10))
                               .Raw(FileInfoRecord(200000, 250000, 0x1F800000, 20))
                               .Raw(FileInfoRecord(200000, 260000, 0x00000007, 21)));
    ASSERT_TRUE(host.WaitForContentCalls(1));

    ContentCall call = host.Content(0);
    mdb::Track& copy = *call.copy;
    EXPECT_EQ(copy.GetId(), 3u);
    EXPECT_EQ(copy.GetStatus(), StatusComplete);
    EXPECT_EQ(RecordingIds(copy), (std::vector<ULONG>{10, 20, 21, 30}));
    EXPECT_EQ(MarkedRecordingIds(copy), (std::vector<ULONG>{10, 20, 21, 30}));
    mdb::Recording* recordings = copy.GetRecordings();
    // The offset is taken from the flags in steps of 0x00800000, each a quarter hour or 900
    // seconds. With the bit 0x20000000 it is ahead of UTC, without it behind: 0x1F800000 is 63
    // steps, so -63 * 900 = -56700, and 0x20800000 is one step ahead, 900. The low bits in
    // 0x00000007 do not count and give 0.
    EXPECT_EQ(recordings[0].GetUtcOffset(), -900);
    EXPECT_EQ(recordings[1].GetUtcOffset(), -56700);
    EXPECT_EQ(recordings[2].GetUtcOffset(), 0);
    EXPECT_EQ(recordings[3].GetUtcOffset(), 900);
    EXPECT_EQ(recordings[3].GetFlags(), 0x20800000u);
    EXPECT_EQ(recordings[3].GetEncoding(), 4) << "the track's encoding";
    // The times stay as they were sent although this clip has an offset of 900: the offset is kept
    // beside them, not added.
    EXPECT_EQ(recordings[3].GetBegin().seconds, 300000u);
    EXPECT_EQ(recordings[3].GetBegin().milliseconds, 0);
    EXPECT_EQ(recordings[3].GetEnd().seconds, 400000u);
    EXPECT_EQ(call.trackCount, 1u) << "track 8 is not in the filter";
    EXPECT_EQ(call.readyCount, 1u);

    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyFileInfo",
                             "Track[0003] Received 4 recording clips"));
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReply", "Handling reply for [3][0x09010C30]"));
}

// A payload whose length is not a multiple of 16: the whole records are the recordings; the
// partial one at the end, which would read as zeros where its bytes are missing, makes none.
struct PartialCase {
    const char* name;
    // Records of the full 16 bytes ahead of the cut one; with 0 the payload is the fragment alone.
    int wholeRecords;
    // Bytes kept of the cut record, from 1 to 15: 0 or 16 would leave no partial record to report.
    size_t partialBytes;
};

// GoogleTest finds this by argument lookup and names the case in its messages instead of dumping
// its bytes.
void PrintTo(const PartialCase& c, std::ostream* out) { *out << c.name; }

class PartialRecordTest : public FileInfoDecodingTest,
                          public ::testing::WithParamInterface<PartialCase> {};

// With two whole records and 1 byte more the payload has 33 bytes: it must give clips 1 and 2 and
// a single log line about the byte left over.
TEST_P(PartialRecordTest, TrailingPartialRecordIsIgnoredAndLoggedOnce) {
    const PartialCase& c = GetParam();
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    velto::testing::ScriptedRequest request = Start(host, database);
    ASSERT_TRUE(request);
    Payload payload;
    for (int i = 0; i < c.wholeRecords; ++i) {
        // The clips run from 100 to 200 and from 300 to 400, so they never overlap, and their
        // identifiers count from 1 in begin order.
        const ULONG begin = 100 + 200 * static_cast<ULONG>(i);
        payload.Raw(FileInfoRecord(begin, begin + 100, 0x20800000, 1 + static_cast<ULONG>(i)));
    }
    // A copy of the first record cut short: read to its end it would repeat a real clip.
    payload.Raw(FileInfoRecord(100, 200, 0x20800000, 1).Truncate(c.partialBytes));
    device->Reply(request, payload);
    ASSERT_TRUE(host.WaitForContentCalls(1));

    mdb::Track& copy = *host.Content(0).copy;
    // This holds for the case without a whole record too: on a first fill, 9 stray bytes still
    // complete the track, with 0 recordings and a call to the host.
    EXPECT_EQ(copy.GetStatus(), StatusComplete);
    ASSERT_EQ(copy.GetRecordingCount(), c.wholeRecords);
    for (int i = 0; i < c.wholeRecords; ++i) {
        mdb::Recording& recording = copy.GetRecordings()[i];
        EXPECT_EQ(recording.GetId(), 1u + static_cast<ULONG>(i));
        EXPECT_LT(recording.GetBegin().seconds, recording.GetEnd().seconds);
    }
    EXPECT_EQ(
        log.Count("DeviceSearch", "ProcessReplyFileInfo",
                  ("Track[0003] Received " + std::to_string(c.wholeRecords) + " recording clips")
                      .c_str()),
        1u);
    EXPECT_EQ(log.Count("DeviceSearch", "ProcessReplyFileInfo",
                        ("Track[0003] Ignored a partial record of " +
                         std::to_string(c.partialBytes) + " bytes")
                            .c_str()),
              1u);
}

// The names become part of the test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Remainders, PartialRecordTest,
    ::testing::Values(PartialCase{"OneByte", 2, 1}, PartialCase{"BeginOnly", 2, 5},
                      PartialCase{"AllButOneByte", 2, 15}, PartialCase{"NothingWhole", 0, 9}),
    [](const ::testing::TestParamInfo<PartialCase>& info) { return std::string(info.param.name); });

// A reply without a byte is an answer and not a failure: the host still gets its call for the
// track.
TEST_F(FileInfoDecodingTest, EmptyPayloadStillCompletesTheTrack) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    velto::testing::ScriptedRequest request = Start(host, database);
    ASSERT_TRUE(request);
    device->Reply(request);
    ASSERT_TRUE(host.WaitForContentCalls(1));
    EXPECT_EQ(host.Content(0).copy->GetRecordingCount(), 0);
    EXPECT_EQ(host.Content(0).copy->GetStatus(), StatusComplete);
    EXPECT_TRUE(
        log.Contains("DeviceSearch", "ProcessReplyFileInfo", "Track[0003] NO PAYLOAD?!?!?!"));
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyFileInfo",
                             "Track[0003] Received 0 recording clips"));
}

// The second reply lacks clip 1, moves the end of clip 2 from 400 to 450 and brings clip 5. The
// track must then hold that reply alone, not a merge of both.
TEST_F(FileInfoDecodingTest, SecondReplyForACompleteTrackReplacesItsRecordings) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    velto::testing::ScriptedRequest request = Start(host, database);
    ASSERT_TRUE(request);
    device->Reply(
        request, Payload().Raw(FileInfoRecord(100, 200, 0, 1)).Raw(FileInfoRecord(300, 400, 0, 2)));
    ASSERT_TRUE(host.WaitForContentCalls(1));
    ASSERT_TRUE(WaitForSubscription(4));

    device->SendMessage(mdb::kMessageReloadTrack, kNoBytes, 3);
    Answer(kOpcodeFileInfo, 3,
           Payload().Raw(FileInfoRecord(300, 450, 0, 2)).Raw(FileInfoRecord(500, 600, 0, 5)));
    ASSERT_TRUE(host.WaitForContentCalls(2));

    mdb::Track& copy = *host.Content(1).copy;
    EXPECT_EQ(RecordingIds(copy), (std::vector<ULONG>{2, 5})) << "clip 1 is gone";
    EXPECT_EQ(MarkedRecordingIds(copy), (std::vector<ULONG>{2, 5}));
    EXPECT_EQ(copy.GetRecordings()[0].GetEnd().seconds, 450u);
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyFileInfo",
                             "[0x0003] Clearing obsolete track recordings"));
    EXPECT_EQ(Counts(*database), std::make_pair(1u, 1u)) << "a complete track counts once";
}

// A reload's reply without a whole record is a reply without payload: the complete track
// keeps its recordings, as it does for an empty reply.
TEST_F(FileInfoDecodingTest, ReloadReplyOfOnlyAPartialRecordKeepsTheRecordings) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    velto::testing::ScriptedRequest request = Start(host, database);
    ASSERT_TRUE(request);
    device->Reply(
        request, Payload().Raw(FileInfoRecord(100, 200, 0, 1)).Raw(FileInfoRecord(300, 400, 0, 2)));
    ASSERT_TRUE(host.WaitForContentCalls(1));
    ASSERT_TRUE(WaitForSubscription(4));

    device->SendMessage(mdb::kMessageReloadTrack, kNoBytes, 3);
    // Only 12 of the 16 bytes arrive, so there is nothing to put in the place of clips 1 and 2.
    Answer(kOpcodeFileInfo, 3, FileInfoRecord(500, 600, 0, 5).Truncate(12));
    // No content call is due, so the log line shows that the reply arrived and the barrier that
    // the worker is done with it. Without the barrier the checks that nothing changed could pass
    // too early.
    ASSERT_TRUE(
        log.WaitFor("DeviceSearch", "ProcessReplyFileInfo", "Track[0003] NO PAYLOAD?!?!?!"));
    ASSERT_TRUE(WorkerBarrier());
    // The same recordings as before: nothing to tell the host.
    EXPECT_EQ(host.ContentCallCount(), 1u);
    mdb::Track track;
    ASSERT_TRUE(database->FindTrack(3, track));
    EXPECT_EQ(RecordingIds(track), (std::vector<ULONG>{1, 2}));
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyFileInfo",
                             "Track[0003] Ignored a partial record of 12 bytes"));
    EXPECT_FALSE(log.Contains("DeviceSearch", "ProcessReplyFileInfo",
                              "[0x0003] Clearing obsolete track recordings"));
}

TEST_F(FileInfoDecodingTest, ReplyForAnUnknownTrackIsDropped) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    velto::testing::ScriptedRequest request = Start(host, database);
    ASSERT_TRUE(request);
    // The reply is built by hand because its number has to differ from that of the request it
    // answers: it goes out on track 3's request but names 99, which the device never listed.
    server::DeviceReply reply;
    reply.opcode = kOpcodeFileInfo;
    reply.number = 99;
    reply.payload = FileInfoRecord(1, 2, 0, 1).Bytes();
    device->SendReply(request, reply);
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessReply", "Handling reply for [99][0x09010C30]"));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_TRUE(log.Messages("DeviceSearch", "ProcessReplyFileInfo").empty());
    EXPECT_EQ(host.ContentCallCount(), 0u);
    std::shared_ptr<mdb::Track> cached = Cached(*database, 3);
    ASSERT_NE(cached, nullptr);
    EXPECT_NE(cached->GetStatus(), StatusComplete);
    // Track 3 is still listed but got no answer of its own: one track, none ready.
    EXPECT_EQ(Counts(*database), std::make_pair(1u, 0u));
}

// At 3600 seconds behind UTC, local time 0 falls at 3600 in the device's seconds. Clip 2 ends at
// 3000, before that, and is dropped. Clip 1 runs from 100 to 5000 across it and is kept with its
// begin moved up to 3600. Clip 3 begins later, at 7200, and is kept.
TEST_F(FileInfoDecodingTest, RecordingsWhollyBefore2000InLocalTimeAreDropped) {
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database;
    velto::testing::ScriptedRequest request = Start(host, database);
    ASSERT_TRUE(request);
    // 0x00800000 * 4: four quarter hours behind UTC.
    device->Reply(request, Payload()
                               .Raw(FileInfoRecord(100, 5000, 0x02000000, 1))
                               .Raw(FileInfoRecord(100, 3000, 0x02000000, 2))
                               .Raw(FileInfoRecord(7200, 9000, 0x02000000, 3)));
    ASSERT_TRUE(host.WaitForContentCalls(1));
    mdb::Track& copy = *host.Content(0).copy;
    EXPECT_EQ(RecordingIds(copy), (std::vector<ULONG>{1, 3}));
    EXPECT_EQ(copy.GetRecordings()[0].GetBegin().seconds, 3600u);
    EXPECT_EQ(
        log.Count("DeviceSearch", "ProcessReplyFileInfo", "Track[0003] Received 3 recording clips"),
        1u)
        << "the count is of the records read";
}

}  // namespace
}  // namespace test
}  // namespace velto
