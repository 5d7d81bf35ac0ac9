// What the recorder requests carry on the wire: the query, the timeline request and the event
// request, byte for byte.
#include <string.h>

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdb/nvr/timeline.h"
#include "platform/platform.h"
#include "recorder/recorder_fixture.h"

namespace velto {
namespace recorder_test {
namespace {

// Checks the three requests a recorder search sends, both their text and their length. The
// timeline text is first written directly at a fixed time, and the rule for the end of its window
// is tested on its own; the fixture tests then take requests as the scripted device receives them.
// Those follow the order of the exchange: the query must be answered before a timeline request
// comes, and a timeline with a clip before an event request does. The expected texts are arrays,
// so their sizeof includes the zero sent on the wire.
const char kQueryText[] =
    "select * from recording left join source on recording.source_id = source.id;";

// The window starts at a fixed time in 2000 and ends ten years after the send time, here
// 2024-03-05T14:07:09.250. The text has 277 characters; a longer recording number adds just its
// extra digits.
const char kTimelineText17[] =
    "<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
    "<member><name>from</name><value><string>2000-01-01T00:00:00.000</string></value></member>"
    "<member><name>to</name><value><string>2034-03-05T14:07:09.250</string></value></member>"
    "</struct></value>";

// This request names a begin and no end. The time is the begin of the clip in the timeline reply:
// 08:00 for a clip from 08:00 to 09:00.
const char kEventText17[] =
    "<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
    "<member><name>time</name><value><string>2024-03-01T08:00:00.000</string></value></member>"
    "</struct></value>";

// The weekday stays zero: the conversion to a file time ignores it and no test compares it.
SYSTEMTIME Calendar(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second,
                    WORD milliseconds) {
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = milliseconds;
    return time;
}

// Keeps the terminating zero as a character of the string. The expected side must therefore be
// built with its sizeof; built from the pointer alone it would be one character shorter and never
// equal.
std::string TextOf(const std::vector<uint8_t>& payload) {
    return std::string(payload.begin(), payload.end());
}

TEST(TimelineRequestText, IsTheTextForRecording17AtAFixedTime) {
    mdb::nvr::Timeline track(17, NULL);
    char text[1020];
    ASSERT_TRUE(track.WriteRequestText(Calendar(2024, 3, 5, 14, 7, 9, 250), text, sizeof(text)));
    EXPECT_EQ(strlen(text), 277u);
    EXPECT_STREQ(text, kTimelineText17);
}

TEST(TimelineRequestText, RefusesABufferTooSmall) {
    mdb::nvr::Timeline track(17, NULL);
    // One byte short: 277 holds every character of the text but not its zero.
    char text[277];
    EXPECT_FALSE(track.WriteRequestText(Calendar(2024, 3, 5, 14, 7, 9, 250), text, sizeof(text)));
    // C++ has no empty arrays, so one element stands behind the size of 0 that is passed.
    char none[1];
    EXPECT_FALSE(track.WriteRequestText(Calendar(2024, 3, 5, 14, 7, 9, 250), none, 0));
}

// The label also ends the name of the generated test, so it must be unique and hold only letters,
// digits and underscores.
struct WindowCase {
    const char* label;
    SYSTEMTIME now;
    SYSTEMTIME end;
};

// Failures name the case, not its bytes.
void PrintTo(const WindowCase& c, std::ostream* out) { *out << c.label; }

class TimelineWindowEndTest : public ::testing::TestWithParam<WindowCase> {};

TEST_P(TimelineWindowEndTest, IsTenYearsOnAndAlwaysADate) {
    const WindowCase& c = GetParam();
    const SYSTEMTIME end = mdb::nvr::TimelineWindowEnd(c.now);
    EXPECT_EQ(end.wYear, c.end.wYear);
    EXPECT_EQ(end.wMonth, c.end.wMonth);
    EXPECT_EQ(end.wDay, c.end.wDay);
    EXPECT_EQ(end.wHour, c.end.wHour);
    EXPECT_EQ(end.wMinute, c.end.wMinute);
    EXPECT_EQ(end.wSecond, c.end.wSecond);
    EXPECT_EQ(end.wMilliseconds, c.end.wMilliseconds);
    // The conversion refuses a day that does not exist, such as 2034-02-29, which adding ten to
    // the year of 2024-02-29 would give.
    SYSTEMTIME copy = end;
    FILETIME file;
    EXPECT_TRUE(SystemTimeToFileTime(&copy, &file)) << "no calendar date";
}

// Ten years after a leap year is never a leap year, since 10 is not a multiple of 4. A 29 February
// therefore ends on the 28th, while 28 February and 1 March keep their day.
INSTANTIATE_TEST_SUITE_P(
    Dates, TimelineWindowEndTest,
    ::testing::Values(WindowCase{"plain", Calendar(2024, 3, 5, 14, 7, 9, 250),
                                 Calendar(2034, 3, 5, 14, 7, 9, 250)},
                      WindowCase{"leap_day", Calendar(2024, 2, 29, 23, 59, 59, 999),
                                 Calendar(2034, 2, 28, 23, 59, 59, 999)},
                      WindowCase{"leap_day_2000", Calendar(2000, 2, 29, 0, 0, 0, 0),
                                 Calendar(2010, 2, 28, 0, 0, 0, 0)},
                      WindowCase{"day_after_leap_day", Calendar(2024, 3, 1, 0, 0, 0, 0),
                                 Calendar(2034, 3, 1, 0, 0, 0, 0)},
                      WindowCase{"february_28", Calendar(2023, 2, 28, 12, 0, 0, 0),
                                 Calendar(2033, 2, 28, 12, 0, 0, 0)},
                      WindowCase{"new_years_eve", Calendar(2023, 12, 31, 23, 59, 59, 999),
                                 Calendar(2033, 12, 31, 23, 59, 59, 999)}),
    [](const ::testing::TestParamInfo<WindowCase>& info) { return std::string(info.param.label); });

class RecorderRequestTest : public RecorderFixture {};

TEST_F(RecorderRequestTest, QueryIsThe77BytesOfItsTextForEverySearch) {
    testing::ScriptedRequest first = Expect(kOpcodeQuery);
    ASSERT_TRUE(first);
    ASSERT_EQ(first.payload.size(), 77u);
    EXPECT_EQ(first.payload.back(), 0);
    EXPECT_EQ(TextOf(first.payload), std::string(kQueryText, sizeof(kQueryText)));

    // A track that completes lets the worker subscribe; a dropped and restored connection then
    // starts a new search, which asks the same query again.
    device.Reply(first, RecordingTable({RecordingRow()}));
    // A reply without clips completes the track at once, so no event request has to be answered
    // before the subscription.
    ASSERT_TRUE(AnswerTimeline("<value><struct></struct></value>"));
    std::unique_ptr<mdb::MediaDatabase> probe = AttachAfterSubscription(true);
    device.DropConnection();
    testing::ScriptedRequest second = Expect(kOpcodeQuery);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.payload, first.payload);
}

TEST_F(RecorderRequestTest, TimelineRequestAsksFrom2000ToTenYearsAhead) {
    RecordingRow row;
    row.number = "70000";  // more than 16 bits: the request number keeps the low 16
    SYSTEMTIME before;
    // Read before the table is answered, because that answer sets off the timeline request. Read
    // afterwards, the clock could already be past the send time and the lower bound would fail.
    GetSystemTime(&before);
    ASSERT_TRUE(AnswerQuery({row}));
    testing::ScriptedRequest request = Expect(kOpcodeTimeline);
    SYSTEMTIME after;
    GetSystemTime(&after);
    ASSERT_TRUE(request);
    // The request number is 70000 - 65536 = 4464, while the text and the track lookup use the full
    // 70000.
    EXPECT_EQ(request.number, 70000 & 0xFFFF);
    EXPECT_EQ(DeviceTrackOf(70000).GetStatus(), mdb::StatusLoading);

    ASSERT_EQ(request.payload.size(), 281u);  // recording 17's 277, three digits more, a zero
    EXPECT_EQ(request.payload.back(), 0);
    const std::string text(request.payload.begin(), request.payload.end() - 1);
    // Head and tail frame the only part that depends on the clock, the 23 characters of the end
    // time. The size asserted above keeps the subtraction for the tail from wrapping around.
    const std::string head =
        "<value><struct><member><name>recordingId</name><value><int>70000</int></value>"
        "</member><member><name>from</name><value><string>2000-01-01T00:00:00.000</string>"
        "</value></member><member><name>to</name><value><string>";
    const std::string tail = "</string></value></member></struct></value>";
    ASSERT_EQ(text.compare(0, head.size(), head), 0) << text;
    ASSERT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0) << text;

    // The window's end is the send time ten years on, between the clock read before and after.
    const std::string to = text.substr(head.size(), 23);
    // Both clock readings go through the same ten-year rule as the request, so the bounds also
    // hold on a 29 February.
    SYSTEMTIME low = mdb::nvr::TimelineWindowEnd(before);
    SYSTEMTIME high = mdb::nvr::TimelineWindowEnd(after);
    const std::string lowText = TimeText(mdb::DateTime(&low));
    const std::string highText = TimeText(mdb::DateTime(&high));
    // Comparing the texts compares the times, as each field has a fixed width and the largest unit
    // comes first.
    EXPECT_LE(lowText, to);
    EXPECT_LE(to, highText);
}

TEST_F(RecorderRequestTest, EventRequestIsThe190CharactersOfItsTextAndAZero) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    // One clip is needed here: after a timeline without clips the track completes and no event
    // request is sent.
    ASSERT_TRUE(
        AnswerTimeline(TimelineText({{"2024-03-01T08:00:00.000", "2024-03-01T09:00:00.000"}})));
    testing::ScriptedRequest request = Expect(kOpcodeEvents);
    ASSERT_TRUE(request);
    ASSERT_EQ(request.payload.size(), 191u);
    EXPECT_EQ(request.payload.back(), 0);
    EXPECT_EQ(TextOf(request.payload), std::string(kEventText17, sizeof(kEventText17)));
}

}  // namespace
}  // namespace recorder_test
}  // namespace velto
