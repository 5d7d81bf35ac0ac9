// The payload encoders against byte fixtures written by hand from the wire layouts.
#include <gtest/gtest.h>

#include "framework/velto_streams.h"
#include "sim/file_info_payloads.h"
#include "sim/message_payloads.h"
#include "sim/partition_payloads.h"
#include "sim/table_payloads.h"
#include "sim/timeline_payloads.h"
#include "sim/track_list_payloads.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace {

using testing::Cat;
using testing::Hex;
using testing::Str;
using testing::U32;
using testing::Zeros;

TEST(PartitionPayloads, ListHoldsOneLittleEndianShortPerPartition) {
    // 0x0304 has two different bytes, which makes the order visible: the low byte 04 comes first.
    EXPECT_EQ(EncodePartitionList({1, 2, 0x0304}), Hex("01 00 02 00 04 03"));
    EXPECT_TRUE(EncodePartitionList({}).empty());
}

TEST(PartitionPayloads, RecordIs128BytesWithZeroedReservedFields) {
    PartitionRecord record;
    record.id = 7;
    record.name = "North";
    record.size = 0x12345678;
    record.encodingCode = kPartitionEncodingMpeg4;
    const Bytes expected =
        Cat({Hex("07 00 00 00"), Hex("4E 6F 72 74 68"), Zeros(59), Hex("78 56 34 12"), Zeros(4),
             Hex("03"), Zeros(3), Zeros(4), Zeros(4), Zeros(40)});
    ASSERT_EQ(expected.size(), 128u);
    EXPECT_EQ(EncodePartitionDetails({record}), expected);
}

TEST(PartitionPayloads, NameOfSixtyFourBytesOrMoreHasNoTerminator) {
    PartitionRecord record;
    record.id = 1;
    // Of the 70 letters 64 fill the name field at offsets 4 to 67 and the other 6 are cut off. The
    // field after it must still be zero, so a long name does not run into the size. A reader must
    // stop at 64 bytes and not look for a zero byte.
    record.name = std::string(70, 'A');
    const Bytes bytes = EncodePartitionDetails({record});
    ASSERT_EQ(bytes.size(), 128u);
    EXPECT_EQ(Bytes(bytes.begin() + 4, bytes.begin() + 68), Bytes(64, 'A'));
    EXPECT_EQ(Bytes(bytes.begin() + 68, bytes.begin() + 72), Zeros(4));
}

TEST(PartitionPayloads, RecordsFollowEachOther) {
    PartitionRecord a;
    a.id = 1;
    PartitionRecord b;
    b.id = 2;
    b.encodingCode = kPartitionEncodingMpeg2;
    const Bytes bytes = EncodePartitionDetails({a, b});
    ASSERT_EQ(bytes.size(), 256u);
    EXPECT_EQ(Bytes(bytes.begin() + 128, bytes.begin() + 132), Hex("02 00 00 00"));
    // Offset 76 inside the second record holds its encoding code, which is 1 for MPEG-2.
    EXPECT_EQ(bytes[128 + 76], 1);
}

TEST(TrackListPayloads, RecordCarriesItsLengthAddressInDottedOrderAndUtf16Name) {
    TrackListRecord record;
    record.number = 0x0102;
    record.address = 0xC0A80114;  // 192.168.1.20
    record.line = 3;
    record.name = u"Cam";
    // The record starts with its own length, 0x12 or 18 bytes: 2 for the length, 2 for the number,
    // 4 for the address, 1 zero byte, 1 for the line, and 8 for three UTF-16 letters and their
    // terminator. The address alone is written high byte first, so that its bytes read 192, 168,
    // 1, 20.
    EXPECT_EQ(EncodeTrackList({record}),
              Hex("12 00  02 01  C0 A8 01 14  00  03  43 00 61 00 6D 00 00 00"));
}

TEST(TrackListPayloads, NamesBeyondAsciiAndEmptyNames) {
    TrackListRecord accented;
    accented.number = 1;
    accented.name = u"\u00E9\U0001F600";
    // The second character lies beyond 16 bits and becomes the surrogate pair D83D DE00, so the
    // name takes 2 + 4 + 2 bytes. The length counts bytes, not characters, and is 10 + 8 = 18.
    EXPECT_EQ(EncodeTrackList({accented}),
              Hex("12 00 01 00 00 00 00 00 00 00  E9 00 3D D8 00 DE 00 00"));
    TrackListRecord empty;
    empty.number = 2;
    // An empty name still has its two-byte terminator, so the shortest record is 12 bytes long.
    EXPECT_EQ(EncodeTrackList({empty}), Hex("0C 00 02 00 00 00 00 00 00 00 00 00"));
}

TEST(TrackListPayloads, RecordsAsTheClientStreamReadsThem) {
    TrackListRecord first;
    first.number = 5;
    first.address = 0x0A000007;
    first.line = 9;
    first.name = u"Front";
    TrackListRecord second;
    second.number = 6;
    second.name = u"Back";
    const Bytes bytes = EncodeTrackList({first, second});

    VeltoInputStream stream;
    stream.assign(bytes.data(), static_cast<int>(bytes.size()));
    // The length is 10 fixed bytes, 10 for the five letters and 2 for the terminator.
    EXPECT_EQ(stream.readUShort(), 22);
    EXPECT_EQ(stream.readUShort(), 5);
    const DWORD address = stream.readULong();
    // The address is checked byte by byte as it lies in memory, because its bytes are in dotted
    // order and the number read from them depends on the byte order of the machine.
    const unsigned char* octets = reinterpret_cast<const unsigned char*>(&address);
    EXPECT_EQ(octets[0], 10);
    EXPECT_EQ(octets[3], 7);
    EXPECT_EQ(stream.readOctet(), 0);
    EXPECT_EQ(stream.readOctet(), 9);
    unsigned short name[260];
    stream.readWString(name, 260);
    EXPECT_EQ(name[0], 'F');
    EXPECT_EQ(name[4], 't');
    EXPECT_EQ(name[5], 0);
    // Reading the name must stop right after its terminator. If it took too few or too many bytes,
    // this would not be the length of the second record, 10 + 8 + 2 = 20.
    EXPECT_EQ(stream.readUShort(), 20);
    EXPECT_EQ(stream.readUShort(), 6);
}

TEST(FileInfoPayloads, RecordIsBeginEndFlagsIdentifier) {
    FileInfoRecord record;
    record.begin = 0x01020304;
    record.end = 0x05060708;
    // The flag 0x1 and the offset of 900 seconds share one word: 0x20800000 with 0x1 gives
    // 0x20800001, written as 01 00 80 20.
    record.flags = FlagWordWithUtcOffset(0x1, 900);
    record.id = 0xAABBCCDD;
    EXPECT_EQ(EncodeFileInfo({record}), Hex("04 03 02 01  08 07 06 05  01 00 80 20  DD CC BB AA"));
}

struct OffsetCase {
    int32_t offset;
    uint32_t flags;  // other flags given
    uint32_t word;   // the flag word on the wire
};

// The fixture holds no state. It exists so that each OffsetCase runs as a test of its own.
class FlagWordOffsets : public ::testing::TestWithParam<OffsetCase> {};

// Bits 23 to 28 hold the size of the offset in quarter hours, and bit 29 is set for a positive
// one. The test goes both ways, so encoding and decoding cannot change apart from each other.
TEST_P(FlagWordOffsets, OffsetInBits23To29) {
    const OffsetCase& c = GetParam();
    EXPECT_EQ(FlagWordWithUtcOffset(c.flags, c.offset), c.word);
    EXPECT_EQ(UtcOffsetOfFlagWord(c.word), c.offset);
}

// For -18000 seconds the size is 20 quarter hours, and 20 shifted left by 23 is 0x0A000000 with
// bit 29 clear. The largest size is 63 quarter hours, 56700 seconds, which fills the six bits. A
// zero offset is written without the sign bit, and the flags outside bits 23 to 29 pass through
// unchanged, as 0xC0000001 shows.
INSTANTIATE_TEST_SUITE_P(
    All, FlagWordOffsets,
    ::testing::Values(OffsetCase{900, 0, 0x20800000}, OffsetCase{-900, 0, 0x00800000},
                      OffsetCase{-56700, 0, 0x1F800000}, OffsetCase{56700, 0, 0x3F800000},
                      OffsetCase{3600, 0, 0x22000000}, OffsetCase{-18000, 0, 0x0A000000},
                      OffsetCase{0, 0xC0000001, 0xC0000001},
                      // Offset bits given among the other flags are replaced.
                      OffsetCase{900, 0x3F800003, 0x20800003}));

TEST(FileInfoPayloads, OffsetValidity) {
    EXPECT_TRUE(IsValidUtcOffset(0));
    EXPECT_TRUE(IsValidUtcOffset(-56700));
    // 57600 seconds are 64 quarter hours, one more than six bits can hold, and 1000 is not a
    // multiple of 900.
    EXPECT_FALSE(IsValidUtcOffset(57600));
    EXPECT_FALSE(IsValidUtcOffset(1000));
    // A word with the positive sign but no size decodes to 0 too, although the encoder writes zero
    // with the sign bit clear.
    EXPECT_EQ(UtcOffsetOfFlagWord(0x20000000), 0);
}

TEST(TablePayloads, GenericTableHeaderAndRows) {
    // The order is error text, row count, column count, column names, then the cells row by row.
    // Nothing marks the end of a row, so a reader needs the column count to tell the rows apart.
    // Empty cells are kept as empty strings.
    EXPECT_EQ(EncodeTable({"a", "bc"}, {{"1", ""}, {"x", "yz"}}),
              Cat({Str(""), U32(2), U32(2), Str("a"), Str("bc"), Str("1"), Str(""), Str("x"),
                   Str("yz")}));
    // A failed query has the same leading fields, with the error text filled in and both counts at
    // zero. No names or cells follow.
    EXPECT_EQ(EncodeTableError("no such table"), Cat({Str("no such table"), U32(0), U32(0)}));
}

TEST(TablePayloads, RecordingTableRowOfTwelveCells) {
    RecordingTableRow row;
    row.number = 17;
    row.name = "Lobby";
    // The source id is set once but fills two cells, recording.source_id and source.id, as the row
    // looks like a join of both tables.
    row.sourceId = 3;
    row.codec = "MPEG4";
    row.audio = "G711";
    row.retentionDays = 30;
    row.created = TimeFromCivil(CivilTime{2024, 2, 1, 8, 0, 0, 0});
    // The address is one number whose highest byte comes first in the text: 0A, 01, 00, 11 become
    // 10.1.0.17.
    row.address = 0x0A010011;
    row.site = "Main";
    row.camera = "Cam 1";
    row.line = 2;
    const Bytes expected = Cat({
        Str(""),
        U32(1),
        U32(12),
        Str("recording.id"),
        Str("recording.name"),
        Str("recording.source_id"),
        Str("recording.codec"),
        Str("recording.audio"),
        Str("recording.retention"),
        Str("recording.created"),
        Str("source.id"),
        Str("source.address"),
        Str("source.site"),
        Str("source.name"),
        Str("source.input"),
        Str("17"),
        Str("Lobby"),
        Str("3"),
        Str("MPEG4"),
        Str("G711"),
        Str("30"),
        Str("2024-02-01T08:00:00.000"),
        Str("3"),
        Str("10.1.0.17"),
        Str("Main"),
        Str("Cam 1"),
        Str("2"),
    });
    EXPECT_EQ(EncodeRecordingTable({row}), expected);
}

TEST(TablePayloads, EventTableRowOfThirteenCells) {
    // Six fields are set here. The other seven cells, among them the duration, the priority and
    // the state "closed", come from the defaults that the encoder fills in.
    EventTableRow row;
    row.time = TimeFromCivil(CivilTime{2024, 3, 1, 8, 0, 0, 125});
    row.id = 9;
    row.code = 2342;
    row.recordingId = 17;
    row.sourceId = 3;
    row.text = "door";
    const Bytes expected = Cat({
        Str(""),
        U32(1),
        U32(13),
        Str("event.time"),
        Str("event.id"),
        Str("event.code"),
        Str("event.recording_id"),
        Str("event.source_id"),
        Str("event.duration"),
        Str("event.priority"),
        Str("event.state"),
        Str("event.user"),
        Str("event.text"),
        Str("event.data"),
        Str("event.acknowledged"),
        Str("event.flags"),
        Str("2024-03-01T08:00:00.125"),
        Str("9"),
        Str("2342"),
        Str("17"),
        Str("3"),
        Str("0"),
        Str("1"),
        Str("closed"),
        Str(""),
        Str("door"),
        Str(""),
        Str("0"),
        Str("0"),
    });
    EXPECT_EQ(EncodeEventTable({row}), expected);
    // A table without rows still lists its column names, so a reader can tell an empty result from
    // an error.
    const Bytes empty = EncodeEventTable({});
    const Bytes header = Cat({Str(""), U32(0), U32(13)});
    ASSERT_GT(empty.size(), header.size());
    EXPECT_EQ(Bytes(empty.begin(), empty.begin() + 9), header);
    // Past the nine-byte header, which differs in its row count, both tables must hold the same
    // column names. The empty table has nothing after them, so its size gives the length to
    // compare.
    EXPECT_EQ(Bytes(expected.begin() + 9, expected.begin() + 9 + (empty.size() - 9)),
              Bytes(empty.begin() + 9, empty.end()));
}

TEST(TablePayloads, EventTableIsTheTableOfItsRowsCells) {
    // EncodeEventTable must give the same bytes as the generic table built from the cells. The
    // first row keeps its defaults, and the others hold values likely to upset number, time or
    // text formatting.
    std::vector<EventTableRow> rows(4);
    // This is the last second that 32 bits can count from the start of 2000: 2 to the power 32
    // seconds end at 06:28:16 on that day.
    rows[1].time = TimeFromCivil(CivilTime{2136, 2, 7, 6, 28, 15, 999});
    rows[1].id = 0xFFFFFFFFu;
    rows[1].code = 448;
    rows[1].recordingId = 1000000000u;
    rows[1].sourceId = 10;
    rows[1].text = std::string(300, 'x');
    // A time of -1 is one millisecond before the start of 2000, so formatting has to borrow from
    // the date.
    rows[2].time = -1;
    rows[2].text = "gate";
    // The year has five digits, which makes the time text longer than usual.
    rows[3].time = TimeFromCivil(CivilTime{12000, 6, 1, 0, 0, 0, 0});
    std::vector<TableRow> cells;
    for (const EventTableRow& row : rows) cells.push_back(EventTableCells(row));
    EXPECT_EQ(EncodeEventTable(rows), EncodeTable(EventTableColumns(), cells));
}

TEST(TablePayloads, DottedAddresses) {
    uint32_t address = 0;
    EXPECT_TRUE(ParseDottedAddress("192.168.1.20", &address));
    EXPECT_EQ(address, 0xC0A80114u);
    EXPECT_EQ(DottedAddress(address), "192.168.1.20");
    // Each text breaks one rule: there must be exactly four parts, none empty, made of digits, no
    // greater than 255 and not overlong, as the five digits of 01234 are.
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1.2.3.x", "1..2.3", "01234.1.1.1"}) {
        EXPECT_FALSE(ParseDottedAddress(bad, &address)) << bad;
    }
}

TEST(TimelinePayloads, ReplyTextWithTaggedTimes) {
    TimelineReply reply;
    reply.recordingId = 17;
    // Times count from the start of 2000, so 0 is written as 2000-01-01T00:00:00.000 and not as a
    // missing value.
    reply.from = 0;
    reply.to = TimeFromCivil(CivilTime{2034, 3, 5, 14, 7, 9, 250});
    reply.clips.push_back(TimelineClip{TimeFromCivil(CivilTime{2024, 3, 5, 10, 0, 0, 0}),
                                       TimeFromCivil(CivilTime{2024, 3, 5, 11, 30, 0, 0}), true});
    const std::string expected =
        "<value><struct>"
        "<member><name>recordingId</name><value><int>17</int></value></member>"
        "<member><name>from</name><value><dateTime.iso8601>2000-01-01T00:00:00.000"
        "</dateTime.iso8601></value></member>"
        "<member><name>to</name><value><dateTime.iso8601>2034-03-05T14:07:09.250"
        "</dateTime.iso8601></value></member>"
        "<member><name>content</name><value><array><data>"
        "<value><struct>"
        "<member><name>from</name><value><dateTime.iso8601>2024-03-05T10:00:00.000"
        "</dateTime.iso8601></value></member>"
        "<member><name>to</name><value><dateTime.iso8601>2024-03-05T11:30:00.000"
        "</dateTime.iso8601></value></member>"
        "<member><name>backup</name><value><boolean>1</boolean></value></member>"
        "</struct></value>"
        "</data></array></value></member>"
        "</struct></value>";
    EXPECT_EQ(TimelineReplyText(reply), expected);
    // The payload is the text as a string on the wire, with its terminating zero byte.
    EXPECT_EQ(EncodeTimelineReply(reply), Str(expected));
}

TEST(TimelinePayloads, UntaggedTimesAndNoClips) {
    TimelineReply reply;
    // The int element is signed: 2147483649 minus 4294967296 gives -2147483647. A reader has to
    // convert it back to get the id.
    reply.recordingId = 0x80000001;  // written as its signed 32-bit form
    // Untagged style drops the dateTime.iso8601 element and leaves the bare time inside value. The
    // times were not set and so show the start of 2000. Without clips the content member stays,
    // with an empty data element, so the structure is the same for a reader.
    EXPECT_EQ(TimelineReplyText(reply, TimeStyle::kUntagged),
              "<value><struct>"
              "<member><name>recordingId</name><value><int>-2147483647</int></value></member>"
              "<member><name>from</name><value>2000-01-01T00:00:00.000</value></member>"
              "<member><name>to</name><value>2000-01-01T00:00:00.000</value></member>"
              "<member><name>content</name><value><array><data></data></array></value></member>"
              "</struct></value>");
}

TEST(MessagePayloads, RecordingChangedCarriesOneFileInfoRecord) {
    FileInfoRecord record;
    record.begin = 100;
    record.end = 200;
    record.flags = 0x00800000;
    record.id = 5;
    // The message has the 16-byte layout of a file info record and nothing around it: 100 is 64 00
    // 00 00 and 200 is C8 00 00 00. The track number is not in the payload. The flag word
    // 0x00800000 is an offset of -900 seconds.
    EXPECT_EQ(EncodeRecordingChangedMessage(record),
              Hex("64 00 00 00 C8 00 00 00 00 00 80 00 05 00 00 00"));
}

TEST(MessagePayloads, RecorderChangeNotice) {
    RecorderChangeNotice notice;
    notice.changes.push_back(RecorderChange{17, TimeFromCivil(CivilTime{2024, 3, 5, 10, 0, 0, 0}),
                                            TimeFromCivil(CivilTime{2024, 3, 5, 11, 30, 0, 500}),
                                            "changed"});
    // After the table name and one byte come the number of changes and the number of names, then
    // the names, then the values of each change in the same order. Here that is 1 change with 4
    // values, all written as text, the recording id too.
    EXPECT_EQ(EncodeRecorderChangeNotice(notice),
              Cat({Str("recording"), Hex("01"), U32(1), U32(4), Str("recording_id"), Str("start"),
                   Str("end"), Str("state"), Str("17"), Str("2024-03-05T10:00:00.000"),
                   Str("2024-03-05T11:30:00.500"), Str("changed")}));
}

TEST(MessagePayloads, NoticeWithoutEntriesStillListsItsNames) {
    RecorderChangeNotice notice;
    // Setting names replaces the four default ones. The counts are taken from the lists
    // themselves, so with no changes the first is 0 and the second is 2.
    notice.names = {"a", "b"};
    EXPECT_EQ(EncodeRecorderChangeNotice(notice),
              Cat({Str("recording"), Hex("01"), U32(0), U32(2), Str("a"), Str("b")}));
}

// The payload is the bare code in one byte, without length or text. The code 0xC0 is the one a
// client receives when a rule answers with kRetryLater.
TEST(MessagePayloads, DeviceErrorIsItsCode) { EXPECT_EQ(EncodeDeviceError(0xC0), Hex("C0")); }

}  // namespace
}  // namespace sim
}  // namespace velto
