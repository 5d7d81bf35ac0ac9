// Decoding a partition device's partition list and partition records from hand-made payloads,
// including records cut short and records for another partition.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/device_harness.h"

namespace velto {
namespace test {
namespace {

using mdb::kOpcodeFileInfo;
using mdb::kOpcodePartitionDetails;
using mdb::kOpcodePartitionList;
using mdb::StatusReady;
using mdb::StatusSearching;

// Plays the device's side of a partition search and checks the requests the database sends, the
// tracks it builds and when it reports ready. A test opens a database on a RecordingHost, attaches
// a filter, answers the partition list and then the details requests in order, with replies made
// by PartitionRecord. With the filter {-1}, file information is then fetched for the tracks found;
// the tests that pass {} end after the details. Results are read from the tracks, the host's
// statuses and the log.
class PartitionDecodingTest : public DeviceHarness {
protected:
    // Answers the partition list with one entry per payload, then each details request with
    // its payload, and waits for the device database to be ready.
    void ServePartitions(RecordingHost& host, const std::vector<Payload>& details) {
        Payload list;
        // The entries hold 0, 0x0101, 0x0202 and so on, not partition numbers: their count, not
        // their value, sets how many details requests follow.
        for (size_t i = 0; i < details.size(); ++i) list.U16(0x0101 * static_cast<uint32_t>(i));
        Answer(kOpcodePartitionList, -1, list);
        for (size_t i = 0; i < details.size(); ++i) {
            // Requests count from 1 and the vector from 0, so details[0] answers partition 1. A
            // record with another identifier is still sent as given.
            Answer(kOpcodePartitionDetails, static_cast<int>(i + 1), details[i]);
        }
        EXPECT_TRUE(host.WaitForStatus(StatusReady));
    }
};

TEST_F(PartitionDecodingTest, EntriesOfAnyValueAreRequestedAsOneToNAndReadyComesLast) {
    RecordingHost host(kPartitionWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    Answer(kOpcodePartitionList, -1, Payload().U16(7).U16(0).U16(0xFFFF));
    for (int n = 1; n <= 3; ++n) {
        velto::testing::ScriptedRequest request = Expect(kOpcodePartitionDetails, n);
        ASSERT_TRUE(request);
        EXPECT_TRUE(request.payload.empty());
        // The previous reply is fully handled once this request was sent.
        EXPECT_EQ(database->GetStatus(), StatusSearching) << "before partition " << n;
        for (mdb::Status status : host.Statuses()) EXPECT_NE(status, StatusReady);
        // Size 0 keeps the record from becoming a track, which is why the track count at the end
        // is 0 although three partitions were answered.
        device->Reply(request, PartitionRecord(static_cast<uint32_t>(n), "P", 0, 1));
    }
    ASSERT_TRUE(host.WaitForStatus(StatusReady));
    EXPECT_TRUE(
        log.Contains("DeviceSearch", "ProcessReplyPartition", "Partition = 3; ID = 3;  SIZE = 0;"));
    EXPECT_EQ(database->GetTracks(nullptr), 0);
}

// Partitions are numbered 1 to 65535 in their requests: a list of 65,536 entries asks for the
// first 65,535 rather than counting back to 0 and reporting ready at once.
TEST_F(PartitionDecodingTest, EntriesBeyond65535AreNotAskedFor) {
    RecordingHost host(kPartitionWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    Payload list;
    // The list takes 131,072 bytes. Its count is one more than 16 bits can hold and would wrap to
    // 0 in a 16-bit counter.
    for (int i = 0; i < 65536; ++i) list.U16(1);
    Answer(kOpcodePartitionList, -1, list);
    velto::testing::ScriptedRequest first = Expect(kOpcodePartitionDetails, 1);
    ASSERT_TRUE(first);
    EXPECT_EQ(database->GetStatus(), StatusSearching);
    for (mdb::Status status : host.Statuses()) EXPECT_NE(status, StatusReady);
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyPartitionList",
                             "Ignored 1 partition entries beyond 65535"));
}

TEST_F(PartitionDecodingTest, EmptyListIsReadyAtOnce) {
    RecordingHost host(kPartitionWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    ASSERT_TRUE(host.WaitForStatus(StatusSearching));
    Answer(kOpcodePartitionList, -1, Payload().U8(9));  // a lone byte is no entry
    ASSERT_TRUE(host.WaitForStatus(StatusReady));
    // The worker may still be busy with the reply when the host sees ready, so the barrier comes
    // before the log lines are counted.
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(database->GetTracks(nullptr), 0);
    EXPECT_EQ(log.Count("DeviceSearch", "SetState ", "newState = 1"), 1u);
    EXPECT_FALSE(log.ContainsText("DeviceSearch", "thread", "0x090B0C30"));
}

TEST_F(PartitionDecodingTest, RecordsMakeTracksOnlyForTheirOwnPartitionWithContent) {
    RecordingHost host(kPartitionWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {-1});
    const std::string sixtyFour(64, 'w');
    // Requests 1, 4 and 5 give tracks. Request 2 gets a record with identifier 5 and request 3 a
    // record of size 0, so neither does. The codes 1, 3 and 2 of the accepted records become
    // encodings 1, 4 and 0.
    ServePartitions(host, {PartitionRecord(1, "Cam\xE9", 100, 1),
                           PartitionRecord(5, "Other", 10, 1), PartitionRecord(3, "Empty", 0, 1),
                           PartitionRecord(4, sixtyFour, 1, 3), PartitionRecord(5, "Odd", 1, 2)});

    std::vector<std::shared_ptr<mdb::Track>> tracks = DeviceTracks(*database);
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_EQ(tracks[0]->GetId(), 1u);
    EXPECT_EQ(tracks[0]->GetEncoding(), 1);
    EXPECT_EQ(tracks[0]->GetLine(), 1);
    EXPECT_EQ(tracks[0]->GetAddress(), 0u);
    USHORT name[260];
    tracks[0]->GetName(name);
    EXPECT_EQ(name[2], 'm');
    // 0xE9 as a signed char is -23, which widened to 16 bits is 0xFFE9.
    EXPECT_EQ(name[3], 0xFFE9) << "bytes above 0x7F are sign-extended";
    EXPECT_EQ(name[4], 0);

    EXPECT_EQ(tracks[1]->GetId(), 4u);
    EXPECT_EQ(tracks[1]->GetEncoding(), 4);
    EXPECT_EQ(tracks[1]->GetLine(), 4);
    EXPECT_EQ(TrackName(*tracks[1]), sixtyFour) << "a 64-byte name without terminator";

    EXPECT_EQ(tracks[2]->GetId(), 5u);
    EXPECT_EQ(tracks[2]->GetEncoding(), 0) << "an unknown encoding code";

    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyPartition",
                             "Track[0001] name = 'Cam\xE9'; encoding = 1"));
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyPartition",
                             "Partition = 2; ID = 5;  SIZE = 10;"));
    EXPECT_TRUE(
        log.Contains("DeviceSearch", "ProcessReplyPartition", "Partition = 3; ID = 3;  SIZE = 0;"));

    // The wanted tracks are fetched in order; the cache holds the three.
    Answer(kOpcodeFileInfo, 1, {});
    Answer(kOpcodeFileInfo, 4, {});
    Answer(kOpcodeFileInfo, 5, {});
    // The content calls for tracks 1, 4 and 5 must have arrived before the cache is examined.
    ASSERT_TRUE(host.WaitForContentCalls(3));
    std::shared_ptr<mdb::Track> cached = Cached(*database, 4);
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(TrackName(*cached), sixtyFour);
    EXPECT_EQ(Counts(*database), std::make_pair(3u, 3u));
}

// One cut length and its outcome: `bytes` is what remains of the 128-byte record, `track` whether
// a track must come of it.
struct ShortRecordCase {
    const char* name;
    size_t bytes;
    bool track;
};

class ShortPartitionRecordTest : public PartitionDecodingTest,
                                 public ::testing::WithParamInterface<ShortRecordCase> {};

TEST_P(ShortPartitionRecordTest, RecordsOfAtLeast124BytesAreDecoded) {
    RecordingHost host(kPartitionWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {});
    // The encoding code lies at offset 76, after 4 bytes of identifier, 64 of name, 4 of size and
    // 4 more. A cut to 123 bytes therefore still holds the fields checked here and is refused for
    // its length alone. A cut to 0 sends an empty reply, and the search must still become ready.
    ServePartitions(host, {PartitionRecord(1, "Short", 77, 3).Truncate(GetParam().bytes)});
    std::vector<std::shared_ptr<mdb::Track>> tracks = DeviceTracks(*database);
    if (!GetParam().track) {
        EXPECT_TRUE(tracks.empty());
        return;
    }
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(TrackName(*tracks[0]), "Short");
    EXPECT_EQ(tracks[0]->GetEncoding(), 4);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ShortPartitionRecordTest,
                         ::testing::Values(ShortRecordCase{"Bytes124", 124, true},
                                           ShortRecordCase{"Bytes125", 125, true},
                                           ShortRecordCase{"Bytes127", 127, true},
                                           ShortRecordCase{"Bytes123", 123, false},
                                           ShortRecordCase{"Bytes0", 0, false}),
                         [](const ::testing::TestParamInfo<ShortRecordCase>& info) {
                             return info.param.name;
                         });

TEST_F(PartitionDecodingTest, ShortRecordAfterAFullOneIsReadToo) {
    RecordingHost host(kPartitionWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {});
    // One reply carries 128 + 126 bytes. The tail passes the 124-byte minimum and is logged, but
    // its identifier 99 does not match partition 1, so one track results.
    ServePartitions(host, {Payload()
                               .Raw(PartitionRecord(1, "Full", 5, 1))
                               .Raw(PartitionRecord(99, "Tail", 5, 1).Truncate(126))});
    EXPECT_EQ(DeviceTracks(*database).size(), 1u);
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyPartition",
                             "Partition = 1; ID = 99;  SIZE = 5;"));
}

}  // namespace
}  // namespace test
}  // namespace velto
