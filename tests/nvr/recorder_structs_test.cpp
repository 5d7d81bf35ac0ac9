/*
 * Checks the XML-RPC text that the timeline and event requests write, and what the timeline
 * structs take from a reply. Requests are filled through Value(), written with WriteXml into a
 * local buffer and compared with the whole expected text. Replies go through ReadXml, directly or
 * by way of ReadOutcome, and the members are then compared one by one. Reading works on top of
 * what a struct already holds: a member missing from the text keeps its value, and the clip list
 * grows with every reply until it is cleared.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "mdb/nvr/event_param.h"
#include "mdb/nvr/timeline_structs.h"
#include "nvr/xml_read_outcome.h"

namespace {

using velto::mdb::nvr::EventParam;
using velto::mdb::nvr::TimelineClip;
using velto::mdb::nvr::TimelineParam;
using velto::mdb::nvr::TimelineResult;
using velto_test::InitialTime;
using velto_test::kAll;
using velto_test::ReadOutcome;
using velto_test::Time;
using velto_test::TimeText;

// The comparison is character by character, so member order and the lack of white space between
// elements count. The from time is the one an untouched TimelineParam starts with; the test sets
// only the other two members.
const char kTimelinePayload[] =
    "<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
    "<member><name>from</name><value><string>2000-01-01T00:00:00.000</string></value></member>"
    "<member><name>to</name><value><string>2034-03-05T14:07:09.250</string></value></member>"
    "</struct></value>";

const char kEventPayload[] =
    "<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
    "<member><name>time</name><value><string>2024-03-01T08:00:00.000</string></value></member>"
    "</struct></value>";

TEST(TimelineParamPayload, IsTheRequestTextForRecording17) {
    TimelineParam param;
    param.recordingId.Value() = 17;
    param.to.Value() = Time(2034, 3, 5, 14, 7, 9, 250, 0);
    // Initialising with an empty string zeroes the whole array, so strlen and the comparison below
    // start from a buffer without stray characters.
    char text[1020] = "";
    ASSERT_TRUE(param.WriteXml(text));
    EXPECT_EQ(strlen(text), 277u);
    EXPECT_STREQ(text, kTimelinePayload);
}

TEST(EventParamPayload, IsTheRequestTextForRecording17) {
    EventParam param;
    param.recordingId.Value() = 17;
    // The last argument, 5, has no counterpart in the expected text, which ends at the
    // milliseconds.
    param.time.Value() = Time(2024, 3, 1, 8, 0, 0, 0, 5);
    char text[1024] = "";
    ASSERT_TRUE(param.WriteXml(text));
    EXPECT_EQ(strlen(text), 190u);
    EXPECT_STREQ(text, kEventPayload);
}

// Members that were never set are still written: the id appears as 0 and the time as the initial
// one, so the request keeps both members.
TEST(EventParamPayload, TimeNotSetAsksFromTheYear2000) {
    EventParam param;
    char text[1024] = "";
    ASSERT_TRUE(param.WriteXml(text));
    EXPECT_STREQ(text,
                 "<value><struct><member><name>recordingId</name><value><int>0</int></value>"
                 "</member><member><name>time</name><value><string>2000-01-01T00:00:00.000"
                 "</string></value></member></struct></value>");
}

TEST(RecorderStructs, StartAtTheirInitialValues) {
    TimelineParam param;
    EXPECT_EQ(param.recordingId.Value(), 0);
    EXPECT_EQ(TimeText(param.from.Value()), TimeText(InitialTime()));
    EXPECT_EQ(TimeText(param.to.Value()), TimeText(InitialTime()));
    TimelineResult result;
    EXPECT_EQ(result.content.Count(), 0u);
    TimelineClip clip;
    EXPECT_FALSE(clip.backup.Value());
    EventParam event;
    EXPECT_EQ(TimeText(event.time.Value()), TimeText(InitialTime()));
}

TEST(TimelineClipRead, BackupAloneLeavesTheTimes) {
    TimelineClip clip;
    // A time other than the initial one, so that a read that reset the member would show up as a
    // difference from one that left it alone.
    clip.from.Value() = Time(2024, 3, 5, 10, 0, 0, 0, 2);
    const char text[] =
        "<value><struct><member><name>backup</name><value><boolean>1</boolean></value></member>"
        "</struct></value>";
    // ReadXml returns the position just behind what it read; equality with the end of the text
    // means that all of it was consumed.
    ASSERT_EQ(clip.ReadXml(text), text + strlen(text));
    EXPECT_TRUE(clip.backup.Value());
    EXPECT_EQ(TimeText(clip.from.Value()), TimeText(Time(2024, 3, 5, 10, 0, 0, 0, 2)));
    EXPECT_EQ(TimeText(clip.to.Value()), TimeText(InitialTime()));
}

// The two times come in different forms: from is wrapped in a dateTime.iso8601 element, while to
// is bare text, which XML-RPC treats as a string. Both have to be read. The reply has no
// recordingId, and its clip has no backup member.
const char kOneClipReply[] =
    "<value><struct><member><name>content</name><value><array><data><value><struct><member>"
    "<name>from</name><value><dateTime.iso8601>2024-03-05T10:00:00.000</dateTime.iso8601>"
    "</value></member><member><name>to</name><value>2024-03-05T11:30:00.000</value></member>"
    "</struct></value></data></array></value></member></struct></value>";

TEST(TimelineResultRead, ReadsTheClipsOfAReply) {
    TimelineResult result;
    ASSERT_EQ(ReadOutcome(result, kOneClipReply), kAll);
    ASSERT_EQ(result.content.Count(), 1u);
    // The expected last argument is 6 for each time read from a reply in these tests, whatever its
    // date, while the same day is built with 2 in the backup test. The text carries no such
    // number, so it can't come from there.
    EXPECT_EQ(TimeText(result.content[0].from.Value()), TimeText(Time(2024, 3, 5, 10, 0, 0, 0, 6)));
    EXPECT_EQ(TimeText(result.content[0].to.Value()), TimeText(Time(2024, 3, 5, 11, 30, 0, 0, 6)));
    EXPECT_FALSE(result.content[0].backup.Value());
    EXPECT_EQ(result.recordingId.Value(), 0);
}

TEST(TimelineResultRead, ReadsEveryMember) {
    TimelineResult result;
    // The id comes as i4, the XML-RPC synonym of the int element that the requests write, and the
    // content array is present but empty, which has to give a count of 0 and still read to the
    // end.
    const std::string text =
        "<value><struct>"
        "<member><name>recordingId</name><value><i4>17</i4></value></member>"
        "<member><name>from</name><value>2000-01-01T00:00:00.000</value></member>"
        "<member><name>to</name><value>2034-03-05T14:07:09.250</value></member>"
        "<member><name>content</name><value><array><data></data></array></value></member>"
        "</struct></value>";
    ASSERT_EQ(ReadOutcome(result, text.c_str()), kAll);
    EXPECT_EQ(result.recordingId.Value(), 17);
    EXPECT_EQ(TimeText(result.to.Value()), TimeText(Time(2034, 3, 5, 14, 7, 9, 250, 6)));
    EXPECT_EQ(result.content.Count(), 0u);
}

// A second reply appends its clips unless the clip list is emptied first.
TEST(TimelineResultRead, SecondReplyAfterClearHoldsOnlyItsOwnClips) {
    TimelineResult result;
    ASSERT_EQ(ReadOutcome(result, kOneClipReply), kAll);
    ASSERT_EQ(ReadOutcome(result, kOneClipReply), kAll);
    EXPECT_EQ(result.content.Count(), 2u);
    // Without this the third read would bring the count to 3, since each reply adds its one clip
    // to those already held.
    result.content.Clear();
    ASSERT_EQ(ReadOutcome(result, kOneClipReply), kAll);
    EXPECT_EQ(result.content.Count(), 1u);
}

// A text that does not begin with a value element gives null and reads nothing, so that the
// timeline handling takes it as a timeline without clips.
TEST(TimelineResultRead, TextThatIsNoValueReadsNothing) {
    TimelineResult result;
    // The text is well-formed XML, but its outermost element is not a value. The result is null,
    // not the start of the text, so a caller can tell this from a read that succeeded; a null text
    // gives the same answer.
    EXPECT_EQ(result.ReadXml("<methodResponse></methodResponse>"), nullptr);
    EXPECT_EQ(result.ReadXml(nullptr), nullptr);
    EXPECT_EQ(result.content.Count(), 0u);
}

}  // namespace
