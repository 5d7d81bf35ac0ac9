/*
 * Formats snapshots as the text table and checks it line by line: exact columns, shortened names,
 * escaped control characters and the narrower forms used when a column limit is given. Tracks are
 * built with BuiltTrack, turned into snapshots and passed to FormatTrackTable; Lines then splits
 * the text and DisplayWidth measures it in terminal columns instead of bytes.
 */
#include "mdb-watch/track_table.h"

#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "mdb-watch/text_format.h"
#include "watch/built_track.h"

namespace mdbwatch {
namespace {

using watchtest::BuiltTrack;
using watchtest::kMarch4;
using watchtest::MakeEvent;
using watchtest::MakeRecording;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// Puts the four numbers into memory in the order they are written, so that the integer has network
// byte order on any machine. Address(10, 1, 0, 17) is 0x1100010A on a little-endian one.
uint32_t Address(unsigned a, unsigned b, unsigned c, unsigned d) {
    unsigned char bytes[4] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b),
                              static_cast<unsigned char>(c), static_cast<unsigned char>(d)};
    uint32_t address;
    memcpy(&address, bytes, sizeof address);
    return address;
}

TEST(TrackTableTest, OneLinePerTrackWithEveryColumn) {
    BuiltTrack lobby(17, u"Main/Lobby");
    lobby.SetEncoding(0x404);
    lobby.SetSource(Address(10, 1, 0, 17), 1);
    // The later recording comes first, so the two time columns must look at both: the first begin,
    // 00:00, belongs to recording 2 and the last end, 02:00, to recording 1.
    lobby.SetRecordings({MakeRecording(1, kMarch4 + 3600, kMarch4 + 7200),
                         MakeRecording(2, kMarch4, kMarch4 + 3600)});
    lobby.SetEvents({MakeEvent(1, velto::mdb::EventTypeCode448, kMarch4 + 60)});
    BuiltTrack spare(3, u"");
    spare.SetStatus(velto::mdb::StatusReady);

    std::vector<std::string> lines =
        Lines(FormatTrackTable({SnapshotOf(lobby), SnapshotOf(spare)}));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0],
              "Track  Name        Encoding      Source     Line  Status    Recordings  "
              "First begin               Last end                  Events");
    EXPECT_EQ(lines[1],
              "   17  Main/Lobby  MPEG-4+audio  10.1.0.17     1  complete           2  "
              "2024-03-04T00:00:00.000Z  2024-03-04T02:00:00.000Z       1");
    EXPECT_EQ(lines[2],
              "    3  -           -             -             0  ready              0  "
              "-                         -                              0");
}

TEST(TrackTableTest, LongNamesAreCutAndWideCharactersCountOnce) {
    BuiltTrack longName(1, std::u16string(40, u'x'));
    BuiltTrack wide(2, u"S\u00fc\u00fc");
    std::vector<std::string> lines =
        Lines(FormatTrackTable({SnapshotOf(longName), SnapshotOf(wide)}));
    ASSERT_EQ(lines.size(), 3u);
    // The cut name is exactly kTableNameWidth wide, with the tilde in the last place. A run of
    // kTableNameWidth x's must therefore not occur.
    std::string cut = std::string(kTableNameWidth - 1, 'x') + "~";
    EXPECT_NE(lines[1].find(cut), std::string::npos);
    EXPECT_EQ(lines[1].find(std::string(kTableNameWidth, 'x')), std::string::npos);
    // The columns after the name start at the same place in both rows.
    auto statusColumn = [](const std::string& line) {
        // Byte offsets would not agree here: each u-umlaut takes two bytes but one column, which
        // puts the status two bytes further along in the second row.
        return DisplayWidth(line.substr(0, line.find("complete")));
    };
    EXPECT_EQ(statusColumn(lines[1]), statusColumn(lines[2]));
}

TEST(TrackTableTest, ControlCharactersOfANameDoNotReachTheTerminal) {
    BuiltTrack hostile(1, u"A\x1b]0;x\x07\rB\nC");
    std::string table = FormatTrackTable({SnapshotOf(hostile)});
    std::vector<std::string> lines = Lines(table);
    // A newline copied raw from the name would add a third line.
    ASSERT_EQ(lines.size(), 2u) << table;
    for (char c : table) {
        if (c != '\n') {
            EXPECT_GE(static_cast<unsigned char>(c), 0x20) << table;
        }
    }
    // Each control character becomes four visible ones, a backslash, an x and two capital hex
    // digits. The two blanks after the C are the gap to the next column.
    EXPECT_NE(lines[1].find("A\\x1B]0;x\\x07\\x0DB\\x0AC  "), std::string::npos) << lines[1];
    // The name column is as wide as its escaped text.
    EXPECT_EQ(lines[0].find("Encoding"), lines[1].find("-  "));
}

size_t Widest(const std::string& table) {
    size_t widest = 0;
    for (const std::string& line : Lines(table)) widest = std::max(widest, DisplayWidth(line));
    return widest;
}

TEST(TrackTableTest, TheTableFitsATerminalOfItsWidth) {
    BuiltTrack lobby(17, u"Main/Lobby with a much longer name than fits");
    lobby.SetEncoding(0x404);
    lobby.SetSource(Address(10, 100, 200, 117), 12);
    lobby.SetRecordings({MakeRecording(1, kMarch4, kMarch4 + 7200)});
    lobby.SetEvents({MakeEvent(1, velto::mdb::EventTypeCode448, kMarch4 + 60)});
    BuiltTrack big(2147483647, u"Gate");
    // The number 2147483647 is the largest int32_t. Its ten digits widen the first column, and the
    // loop below expects them whole at each width.
    std::vector<TrackSnapshot> tracks = {SnapshotOf(lobby), SnapshotOf(big)};
    std::string full = FormatTrackTable(tracks);
    // The full table has to be wider than the narrow cases below, or they would pass without
    // anything being shortened.
    ASSERT_GT(Widest(full), 120u);
    struct Case {
        size_t columns;
        const char* kept;     // still in the table
        const char* dropped;  // no longer in it
    };
    // Detail goes step by step as the width shrinks: at 140 the times have lost their seconds, at
    // 110 the Recordings column is gone, and at 80 the source address is gone while the times
    // remain to the minute.
    const Case cases[] = {
        {500, "2024-03-04T00:00:00.000Z", nullptr},
        {140, "10.100.200.117", "00.000Z"},
        {110, "MPEG-4+audio", "Recordings"},
        {80, "2024-03-04T02:00Z", "10.100.200.117"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        std::string table = FormatTrackTable(tracks, TimeRange(), c.columns);
        EXPECT_LE(Widest(table), c.columns) << table;
        EXPECT_NE(table.find(c.kept), std::string::npos) << table;
        if (c.dropped != nullptr) {
            EXPECT_EQ(table.find(c.dropped), std::string::npos) << table;
        }
        EXPECT_EQ(Lines(table).size(), 3u);
        EXPECT_NE(table.find("2147483647"), std::string::npos) << table;
    }
    // Narrower than the narrowest form: that form, whole.
    std::string narrowest = FormatTrackTable(tracks, TimeRange(), 20);
    EXPECT_EQ(Lines(narrowest).size(), 3u);
    EXPECT_NE(narrowest.find("Main/~"), std::string::npos) << narrowest;
    // A width of 0 means no limit, as when the argument is left out.
    EXPECT_EQ(FormatTrackTable(tracks, TimeRange(), 0), full);
}

TEST(TrackTableTest, AnEmptyCacheIsJustTheHeader) {
    EXPECT_EQ(Lines(FormatTrackTable({})).size(), 1u);
}

}  // namespace
}  // namespace mdbwatch
