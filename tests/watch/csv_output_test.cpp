/*
 * Pins the CSV output byte for byte: the quoting of one field, then whole tables with recordings
 * and events in shared columns. The expected text is put together from a header, the quoted track
 * name and the rows, so the runs with and without events differ only in the event row.
 */
#include "mdb-watch/csv_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mdb-watch/time_range.h"

namespace mdbwatch {
namespace {

// Milliseconds counted from 2000-01-01: 762825600 seconds are 8829 days.
constexpr long long kMarch4 = 762825600LL * 1000;  // 2024-03-04T00:00:00Z

// Comma, quote and line break force quotes; semicolon and tab do not. A lone quote becomes four:
// one pair around the field and the quote itself doubled.
TEST(CsvOutputTest, FieldsAreQuotedWhenTheyMustBe) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"Lobby", "Lobby"},
        {"", ""},
        {"Main, east", "\"Main, east\""},
        {"say \"cheese\"", "\"say \"\"cheese\"\"\""},
        {"\"", "\"\"\"\""},
        {"two\r\nlines", "\"two\r\nlines\""},
        {"a;b\tc", "a;b\tc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(CsvField(c.in), c.out);
    }
}

TEST(CsvOutputTest, OneRowPerRecordingAndWithEventsPerEvent) {
    TrackSnapshot track;
    track.number = 17;
    // Control characters come out as visible text such as \x1B, so a name can neither break a row
    // nor steer a terminal.
    track.name = "Main, \"Lobby\"\x1b[2J\r\n";
    RecordingSnapshot a;
    a.id = 1;
    a.begin = DateTimeOf(kMarch4 - 1800 * 1000);  // straddles midnight
    // The length is 1800 + 1800 + 0.250 seconds, written as 3600.250.
    a.end = DateTimeOf(kMarch4 + 1800 * 1000 + 250);
    a.encoding = 0x404;
    a.flags = 0x10;
    a.utcOffset = -60;
    RecordingSnapshot b;
    b.id = 0x80000002u;
    b.begin = DateTimeOf(kMarch4 + 3600 * 1000);
    b.end = b.begin;
    b.encoding = 1;
    EventSnapshot e;
    e.id = 7;
    e.type = 3;
    e.begin = DateTimeOf(kMarch4 + 60 * 1000);
    e.end = e.begin;
    track.recordings = {a, b};
    track.events = {e};
    TrackSnapshot none;
    // A track without recordings or events adds no row.
    none.number = 18;

    const std::string header =
        "record,track,trackName,number,id,begin,end,durationSeconds,encoding,flags,utcOffset,"
        "eventType,eventTypeName\r\n";
    const std::string name = "\"Main, \"\"Lobby\"\"\\x1B[2J\\x0D\\x0A\"";
    const std::string recordings =
        "recording,17," + name +
        ",1,0x00000001,2024-03-03T23:30:00.000Z,2024-03-04T00:30:00.250Z,3600.250,"
        "MPEG-4+audio,0x00000010,-60,,\r\n"
        "recording,17," +
        name +
        ",2,0x80000002,2024-03-04T01:00:00.000Z,2024-03-04T01:00:00.000Z,0.000,MPEG-2,"
        "0x00000000,0,,\r\n";
    // The number starts again at 1 for events, and the three columns that only recordings fill
    // stay empty.
    const std::string events = "event,17," + name +
                               ",1,0x00000007,2024-03-04T00:01:00.000Z,2024-03-04T00:01:00.000Z,"
                               "0.000,,,,3,code2342\r\n";
    EXPECT_EQ(FormatCsv({track, none}, false), header + recordings);
    EXPECT_EQ(FormatCsv({track, none}, true), header + recordings + events);
    EXPECT_EQ(FormatCsv({}, true), header);
}

}  // namespace
}  // namespace mdbwatch
