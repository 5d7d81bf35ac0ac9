// A recorder's recording table becoming its timeline tracks.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder_fixture.h"

namespace velto {
namespace recorder_test {
namespace {

// Sends recording tables to the recorder worker and checks the tracks made from them: number,
// encoding, address, name and line. Each case pairs the cells of one row with the values its track
// must hold, and the first test sends all the cases in a single reply. The tests wait for the
// timeline request, or for the logged error when the header carries one, before they look at the
// tracks, since these exist only once the reply has been decoded.
struct TableCase {
    const char* label;
    RecordingRow row;
    ULONG number;
    USHORT encoding;
    ULONG address;  // as the track holds it: network byte order in memory
    const char* name;
    USHORT line;
};

// Sets only the cells the cases vary. The description and the skipped cells keep their defaults,
// so a decoder off by one cell would put a wrong text into a checked field.
RecordingRow Row(const char* number, const char* codec, const char* extra, const char* address,
                 const std::string& first, const std::string& second, const char* line) {
    RecordingRow row;
    row.number = number;
    row.codec = codec;
    row.extra = extra;
    row.address = address;
    row.first = first;
    row.second = second;
    row.line = line;
    return row;
}

// The first 63 of a joined name of 70 characters.
const std::string kLongFirst(40, 'F');
const std::string kLongSecond(29, 'S');
// 40 letters, the slash and 22 of the 29 S make 63. The strings must stay above the case table:
// objects of one source file are constructed in order, and the table copies two of them and keeps
// a pointer into the third.
const std::string kLongName63 = kLongFirst + "/" + std::string(22, 'S');

const ULONG k10_1_2_3 = 0x0302010Au;  // 10.1.2.3 read as a little-endian word

// Positions matter: row 0 must be number 17, which the first timeline request is expected to
// carry, and the log test picks rows 0 and 7. A filled extra cell adds 0x400 to the encoding, so
// "mPeG2 main" with "backup" gives 0x400 + 1 = 0x401. A line of 65543 keeps 65543 - 65536 = 7.
const TableCase kTableCases[] = {
    {"mpeg4_upper", Row("17", "MPEG4", "", "10.1.2.3", "Cam", "1", "2"), 17, 4, k10_1_2_3, "Cam/1",
     2},
    {"mpeg2_any_case_with_flag", Row("18", "mPeG2 main", "backup", "192.168.0.77", "Door", "", "3"),
     18, 0x401, 0x4D00A8C0u, "Door/", 3},
    {"mpeg_dash_4_is_unspecified_flag_kept", Row("19", "Mpeg-4", "x", "10.1.2.3", "", "Yard", "0"),
     19, 0x400, k10_1_2_3, "/Yard", 0},
    {"other_codec", Row("20", "H264", "", "10.1.2.3", "Cam", "2", "1"), 20, 0, k10_1_2_3, "Cam/2",
     1},
    {"four_letters_only", Row("21", "MPEG", "", "10.1.2.3", "Cam", "3", "1"), 21, 0, k10_1_2_3,
     "Cam/3", 1},
    {"numbers_with_blanks_and_text",
     Row("  42 old", "mpeg4", "", "127.0.0.1", "Cam", "4", " 7 (in)"), 42, 4, 0x0100007Fu, "Cam/4",
     7},
    {"line_to_16_bits", Row("43", "MPEG4", "", "10.1.2.3", "Cam", "5", "65543"), 43, 4, k10_1_2_3,
     "Cam/5", 7},
    {"name_cut_at_63", Row("44", "MPEG2", "", "10.1.2.3", kLongFirst, kLongSecond, "1"), 44, 1,
     k10_1_2_3, kLongName63.c_str(), 1},
};

class RecordingTableTest : public RecorderFixture {};

TEST_F(RecordingTableTest, EveryRowBecomesATrackWithItsCells) {
    std::vector<RecordingRow> rows;
    for (const TableCase& c : kTableCases) rows.push_back(c.row);
    ASSERT_TRUE(AnswerQuery(rows));

    // Every track is wanted: the first timeline request follows the decoded table.
    testing::ScriptedRequest timeline = Expect(kOpcodeTimeline);
    ASSERT_TRUE(timeline);
    EXPECT_EQ(timeline.number, 17);
    EXPECT_EQ(database->GetStatus(), mdb::StatusReady);

    mdb::Track tracks[16];
    const int count = database->GetTracks(tracks, 16);
    // The array has room for more than the eight cases, so surplus tracks show in the count. The
    // loop may index the case table only once both counts agree.
    ASSERT_EQ(count, static_cast<int>(sizeof(kTableCases) / sizeof(kTableCases[0])));
    for (int i = 0; i < count; ++i) {
        const TableCase& c = kTableCases[i];
        SCOPED_TRACE(c.label);
        mdb::Track& track = tracks[i];
        EXPECT_EQ(track.GetId(), c.number);
        EXPECT_EQ(track.GetEncoding(), c.encoding);
        EXPECT_EQ(track.GetAddress(), c.address);
        EXPECT_EQ(NarrowName(track), c.name);
        EXPECT_EQ(track.GetLine(), c.line);
        EXPECT_EQ(Cached(c.number).GetEncoding(), c.encoding);
    }
    EXPECT_EQ(database->GetTrackCount(), static_cast<unsigned>(count));
}

TEST_F(RecordingTableTest, EachTrackIsLoggedWithItsJoinedName) {
    // The log writes numbers in hexadecimal: tracks 17 and 44 appear as 0011 and 002C.
    ASSERT_TRUE(AnswerQuery({kTableCases[0].row, kTableCases[7].row}));
    ASSERT_TRUE(Expect(kOpcodeTimeline));
    EXPECT_EQ(Logged("ProcessReplyQuery",
                     "Track[0011] encoding = 00000004; address = 0302010A::2; name = 'Cam/1'"),
              1u);
    // The log keeps the whole joined text; only the track's name is cut.
    EXPECT_EQ(Logged("ProcessReplyQuery",
                     "Track[002C] encoding = 00000001; address = "
                     "0302010A::1; name = '" +
                         kLongFirst + "/" + kLongSecond + "'"),
              1u);
}

TEST_F(RecordingTableTest, RowsBeyondThePayloadMakeNoTracks) {
    // The header claims a million rows; the payload holds one.
    std::vector<uint8_t> table = RecordingTable({kTableCases[0].row});
    PayloadWriter header;
    WriteTableHeader(header, 1000000, 12);
    std::vector<uint8_t> lying = header.Bytes();
    // Both headers are equally long, as a count takes four bytes whatever its value: 1 + 8 + 10 *
    // 8 + 2 * 9 = 107. Skipping that many bytes of the valid table leaves just the cells of its
    // one row.
    lying.insert(lying.end(), table.begin() + static_cast<long>(header.Bytes().size()),
                 table.end());
    testing::ScriptedRequest query = Expect(kOpcodeQuery);
    ASSERT_TRUE(query);
    device.Reply(query, lying);
    ASSERT_TRUE(Expect(kOpcodeTimeline));
    EXPECT_EQ(database->GetTracks(nullptr), 1);
}

TEST_F(RecordingTableTest, AnErrorTextInTheHeaderMakesNoTrack) {
    PayloadWriter table;
    // The non-empty first text marks the error. With zero columns no names follow the counts.
    table.Text("no such table").U32(3).U32(0);
    testing::ScriptedRequest query = Expect(kOpcodeQuery);
    ASSERT_TRUE(query);
    device.Reply(query, table.Bytes());
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "ProcessReplyQuery",
                            "There was an error reading the table header."));
    // The error ends the table, not the search: the database still becomes ready.
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusReady));
    EXPECT_EQ(database->GetTracks(nullptr), 0);
}

}  // namespace
}  // namespace recorder_test
}  // namespace velto
