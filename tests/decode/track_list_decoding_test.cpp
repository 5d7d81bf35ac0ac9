// Decoding a track-list device's list of tracks from hand-made payloads, including records whose
// length field is too small, too large or cut short.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/device_harness.h"

namespace velto {
namespace test {
namespace {

using mdb::kOpcodeFileInfo;
using mdb::StatusReady;

// Runs a device against a recording host, answers its track list request with bytes built here,
// and compares the resulting tracks and log lines with the records. Most tests go through Decode,
// which builds a new host and database and hands back the tracks; Numbers reduces these to their
// identifiers in list order. The parameterised cases use the same path to probe the length field.
// The last test attaches a filter instead and follows the requests made after the list.
class TrackListDecodingTest : public DeviceHarness {
protected:
    // Attaches a database without a filter (so no recordings are fetched), answers the track
    // list with `payload` and returns the device's tracks once it is ready.
    std::vector<std::shared_ptr<mdb::Track>> Decode(const Payload& payload) {
        RecordingHost host(kTrackListWord);
        std::unique_ptr<mdb::MediaDatabase> database = Open(host);
        AttachFilter(*database, {});
        // The list request belongs to no single track, hence -1; file information is answered
        // under a track number.
        Answer(mdb::kOpcodeTrackList, -1, payload);
        // A fatal ASSERT cannot be used in a function that returns a value, so after a timeout the
        // tracks found so far are still returned and the caller's checks run.
        EXPECT_TRUE(host.WaitForStatus(StatusReady));
        // The host and database are destroyed on return; the shared pointers keep the tracks alive
        // for the caller.
        return DeviceTracks(*database);
    }

    static std::vector<ULONG> Numbers(const std::vector<std::shared_ptr<mdb::Track>>& tracks) {
        std::vector<ULONG> numbers;
        for (const std::shared_ptr<mdb::Track>& track : tracks) numbers.push_back(track->GetId());
        return numbers;
    }
};

TEST_F(TrackListDecodingTest, RecordsBecomeTracksWithTheirSourceAndName) {
    Payload list;
    list.Raw(TrackListRecord(3, Address(10, 0, 0, 1), 2, u"Cam A"));
    // The largest 16-bit track number and the largest one-byte line, with a name that has letters
    // outside ASCII.
    list.Raw(TrackListRecord(0xFFFF, Address(192, 168, 1, 200), 255, u"\u00e9t\u00e9"));
    std::vector<std::shared_ptr<mdb::Track>> tracks = Decode(list);
    ASSERT_EQ(tracks.size(), 2u);

    mdb::Track& first = *tracks[0];
    EXPECT_EQ(first.GetId(), 3u);
    EXPECT_EQ(first.GetLine(), 2);
    EXPECT_EQ(first.GetEncoding(), 4);
    EXPECT_EQ(first.GetStatus(), mdb::StatusReady);
    EXPECT_EQ(TrackName(first), "Cam A");
    const ULONG address = first.GetAddress();
    // Comparing the bytes in memory keeps the check independent of the machine's byte order.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), Address(10, 0, 0, 1))
        << "stored as read: the first byte in memory is the first number";

    mdb::Track& second = *tracks[1];
    EXPECT_EQ(second.GetId(), 0xFFFFu);
    EXPECT_EQ(second.GetLine(), 255);
    // Room for 259 code units and the terminator, the longest name a track keeps.
    USHORT name[260];
    second.GetName(name);
    EXPECT_EQ(name[0], 0x00E9);
    EXPECT_EQ(name[1], 't');
    EXPECT_EQ(name[3], 0);

    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyTrackList",
                             "Track[0003] name = 'Cam A'; source 10.0.0.1:2"));
    // The log writes the number as four hex digits and puts a question mark for each letter
    // outside ASCII; the track itself keeps the letters, as checked above.
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyTrackList",
                             "Track[FFFF] name = '?t?'; source 192.168.1.200:255"));
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReply", "Handling reply for [0][0xD0070C30]"));
}

TEST_F(TrackListDecodingTest, ANumberListedAgainKeepsItsFirstRecord) {
    Payload list;
    list.Raw(TrackListRecord(3, Address(10, 0, 0, 1), 2, u"Cam A"));
    list.Raw(TrackListRecord(4, Address(10, 0, 0, 2), 1, u"Cam B"));
    list.Raw(TrackListRecord(3, Address(10, 0, 0, 9), 9, u"again"));
    list.Raw(TrackListRecord(5, Address(10, 0, 0, 3), 1, u"Cam C"));
    std::vector<std::shared_ptr<mdb::Track>> tracks = Decode(list);
    EXPECT_EQ(Numbers(tracks), (std::vector<ULONG>{3, 4, 5})) << "decoding goes on after it";
    ASSERT_FALSE(tracks.empty());
    EXPECT_EQ(TrackName(*tracks[0]), "Cam A");
    EXPECT_EQ(tracks[0]->GetLine(), 2);
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyTrackList",
                             "Ignored 1 track records: listed before or beyond 65536 tracks"));
}

TEST_F(TrackListDecodingTest, LongNameIsCutTo259CodeUnits) {
    const std::u16string longName(400, u'n');
    std::vector<std::shared_ptr<mdb::Track>> tracks =
        Decode(Payload()
                   .Raw(TrackListRecord(1, Address(1, 2, 3, 4), 1, longName))
                   .Raw(TrackListRecord(2, Address(1, 2, 3, 4), 1, u"next")));
    // Finding track 2 shows that all 400 code units of the first name were consumed, not just the
    // 259 that were kept.
    ASSERT_EQ(Numbers(tracks), (std::vector<ULONG>{1, 2}));
    EXPECT_EQ(TrackName(*tracks[0]), std::string(259, 'n'));
    EXPECT_EQ(TrackName(*tracks[1]), "next");
}

struct ListCase {
    const char* name;
    Payload payload;
    std::vector<ULONG> numbers;
};

// The fixture already derives from the gtest Test class, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class TrackListCaseTest : public TrackListDecodingTest,
                          public ::testing::WithParamInterface<ListCase> {};

TEST_P(TrackListCaseTest, TheLengthFieldGuardsTheDecoding) {
    EXPECT_EQ(Numbers(Decode(GetParam().payload)), GetParam().numbers);
}

Payload Record(uint16_t number, const std::u16string& name = u"t") {
    return TrackListRecord(number, Address(10, 0, 0, 9), 1, name);
}

// A record with the length field 13 and `following` bytes after it: the fixed fields, then a
// name of one code unit and its terminator, cut to `following`.
Payload ThirteenByteRecord(uint16_t number, size_t following) {
    Payload body;
    // 2 + 4 + 1 + 1 bytes of fixed fields, then 2 for the name and 2 for its terminator: 12 in
    // all.
    body.U16(number).Raw(Address(10, 0, 0, 13)).U8(0).U8(1).U16('X').U16(0);
    // 12 cuts nothing, 11 leaves half of the terminator and 10 removes it entirely.
    body.Truncate(following);
    return Payload().U16(13).Raw(body);
}

// The length counts its own two bytes, must be at least 13 and must fit the payload: 13 needs 13 -
// 2 = 11 more bytes, so 11 following pass and 10 do not. A record that fails ends the list, and
// valid ones behind it are not reached. The length does not say where the next record starts; the
// name's terminator does, which is why track 7 is found after a record that claims only 14 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrackListCaseTest,
    ::testing::Values(
        ListCase{"Empty", Payload(), {}}, ListCase{"OneLoneByte", Payload().U8(7), {}},
        ListCase{"LengthTwelveEndsTheList",
                 Payload()
                     .Raw(Record(1))
                     .Raw(TrackListRecord(2, Address(1, 1, 1, 1), 1, u"", 12))
                     .Raw(Record(3)),
                 {1}},
        ListCase{"LengthThirteenWithTwelveBytesFollowing",
                 Payload().Raw(ThirteenByteRecord(4, 12)).Raw(Record(5)),
                 {4, 5}},
        ListCase{"LengthThirteenWithElevenBytesFollowing", ThirteenByteRecord(4, 11), {4}},
        ListCase{"LengthThirteenWithTenBytesFollowing", ThirteenByteRecord(4, 10), {}},
        ListCase{"LengthBeyondThePayloadKeepsEarlierTracks",
                 Payload().Raw(Record(1)).Raw(Record(2)).Raw(Record(3, u"abcdef").Truncate(14)),
                 {1, 2}},
        ListCase{"LengthZero", Payload().U16(0).Raw(Record(1)), {}},
        ListCase{"LengthOne", Payload().U16(1).Raw(Record(1)), {}},
        ListCase{"LengthAllOnes", Payload().U16(0xFFFF).Fill(100, 1), {}},
        ListCase{"ShortLengthOnlyGuards",
                 Payload()
                     .Raw(TrackListRecord(6, Address(1, 1, 1, 1), 1, u"a long name", 14))
                     .Raw(Record(7)),
                 {6, 7}}),
    [](const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; });

TEST_F(TrackListDecodingTest, WantedTracksAreFetchedInListOrder) {
    // Set up by hand because Decode attaches no filter and so causes no fetches.
    RecordingHost host(kTrackListWord);
    std::unique_ptr<mdb::MediaDatabase> database = Open(host);
    AttachFilter(*database, {9, 4});
    ServeTrackList({Record(2), Record(4), Record(9), Record(11)});
    // Track 4 comes before 9 here as in the list, although the filter names 9 first. Tracks 2 and
    // 11 are not wanted and get no answer.
    Answer(kOpcodeFileInfo, 4, {});
    Answer(kOpcodeFileInfo, 9, {});
    ASSERT_TRUE(host.WaitForContentCalls(2));
    ASSERT_TRUE(WorkerBarrier());
    // Checked after the barrier, so that a surplus request for an unwanted track would show up in
    // the count.
    EXPECT_EQ(device->QueuedRequestCount(), 0);
    EXPECT_EQ(Counts(*database), std::make_pair(2u, 2u));
}

}  // namespace
}  // namespace test
}  // namespace velto
