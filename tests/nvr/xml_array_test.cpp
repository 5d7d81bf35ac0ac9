/*
 * Feeds array documents to a list of timeline clips, compares the reader's outcome and the number
 * of clips held, then writes lists back to text. Documents are put together from Clip() and go
 * through ReadOutcome, which turns a returned position, null or a raised codec error into one
 * number that the case table can hold. Where a test uses one list for several steps, their order
 * matters: reading adds to the list and Clear() empties it.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mdb/nvr/timeline_structs.h"
#include "nvr/xml_read_outcome.h"

namespace {

using velto::mdb::nvr::TimelineClip;
using velto_test::kAll;
using velto_test::kMalformed;
using velto_test::OutcomeName;
using velto_test::ReadOutcome;
using velto_test::Time;
using velto_test::TimeText;

using ClipArray = CXmlVeltoValueArray<TimelineClip>;

// Builds one clip element that runs from the full hour to half past it: Clip(10) gives 10:00 to
// 10:30. The times stand untagged in their value elements; a string element there would be
// malformed for the time reader. With a two-digit hour the text has 174 characters, which fits the
// 256-byte buffer.
std::string Clip(int hour) {
    char text[256];
    snprintf(text, sizeof text,
             "<value><struct><member><name>from</name><value>2024-03-05T%02d:00:00.000</value>"
             "</member><member><name>to</name><value>2024-03-05T%02d:30:00.000</value></member>"
             "</struct></value>",
             hour, hour);
    return text;
}

struct ArrayCase {
    const char* name;
    std::string text;
    int outcome;
    // Clips held after reading; a malformed text can still leave some.
    size_t count;
};

class ArrayReadTest : public ::testing::TestWithParam<ArrayCase> {};

TEST_P(ArrayReadTest, Reads) {
    const ArrayCase& c = GetParam();
    ClipArray clips;
    EXPECT_EQ(OutcomeName(ReadOutcome(clips, c.text.c_str())), OutcomeName(c.outcome)) << c.text;
    EXPECT_EQ(clips.Count(), c.count) << c.text;
}

// An empty value element reads as an empty array, but a single blank in it makes the document
// malformed. White space is accepted before the closing value tag, as in TwoClips, yet not between
// two elements: BlankBetweenElements keeps the 10:00 clip and fails at the blank, hence count 1.
INSTANTIATE_TEST_SUITE_P(
    Arrays, ArrayReadTest,
    ::testing::Values(
        ArrayCase{"EmptyData", "<value><array><data></data></array></value>", kAll, 0},
        ArrayCase{"NoData", "<value><array></array></value>", kAll, 0},
        ArrayCase{"EmptyValue", "<value></value>", kAll, 0},
        ArrayCase{"TwoClips",
                  "<value><array><data>" + Clip(10) + Clip(12) + "</data></array>\n</value>", kAll,
                  2},
        ArrayCase{"BlankValue", "<value> </value>", kMalformed, 0},
        ArrayCase{"OtherElement", "<value><array><list></list></array></value>", kMalformed, 0},
        ArrayCase{"DataNotClosed", "<value><array><data></array></value>", kMalformed, 0},
        ArrayCase{"ArrayNotClosed", "<value><array><data></data></value>", kMalformed, 0},
        ArrayCase{"BlankBetweenElements",
                  "<value><array><data>" + Clip(10) + " " + Clip(12) + "</data></array></value>",
                  kMalformed, 1},
        ArrayCase{"ElementNotAStruct",
                  "<value><array><data><value><int>1</int></value></data></array></value>",
                  kMalformed, 0},
        // The elements read before the fault stay.
        ArrayCase{"BadSecondElement",
                  "<value><array><data>" + Clip(10) +
                      "<value><struct><member><name>length</name><value>1</value></member>"
                      "</struct></value></data></array></value>",
                  kMalformed, 1}),
    [](const ::testing::TestParamInfo<ArrayCase>& info) { return info.param.name; });

// Hour 12 stands before hour 10 in the text, so a list sorted by time would fail here.
TEST(ArrayRead, KeepsReplyOrder) {
    ClipArray clips;
    const std::string text =
        "<value><array><data>" + Clip(12) + Clip(10) + "</data></array></value>";
    ASSERT_EQ(ReadOutcome(clips, text.c_str()), kAll);
    ASSERT_EQ(clips.Count(), 2u);
    // 2024-03-05 is a Tuesday, but day 6 is expected: reading leaves the day of the week at its
    // initial Saturday.
    EXPECT_EQ(TimeText(clips[0].from.Value()), TimeText(Time(2024, 3, 5, 12, 0, 0, 0, 6)));
    EXPECT_EQ(TimeText(clips[0].to.Value()), TimeText(Time(2024, 3, 5, 12, 30, 0, 0, 6)));
    EXPECT_EQ(TimeText(clips[1].from.Value()), TimeText(Time(2024, 3, 5, 10, 0, 0, 0, 6)));
}

// Reading appends to the clips already held; Clear empties the list for the next reply.
TEST(ArrayRead, AppendsUntilCleared) {
    ClipArray clips;
    const std::string text =
        "<value><array><data>" + Clip(10) + Clip(12) + "</data></array></value>";
    ASSERT_EQ(ReadOutcome(clips, text.c_str()), kAll);
    ASSERT_EQ(ReadOutcome(clips, text.c_str()), kAll);
    EXPECT_EQ(clips.Count(), 4u);
    clips.Clear();
    EXPECT_EQ(clips.Count(), 0u);
    ASSERT_EQ(ReadOutcome(clips, text.c_str()), kAll);
    EXPECT_EQ(clips.Count(), 2u);
}

TEST(ArrayWrite, WritesEveryElementInListOrder) {
    ClipArray clips;
    // Writing appends to the text in the buffer, so the buffer must start out as a terminated
    // string.
    char text[1024] = "";
    ASSERT_TRUE(clips.WriteXml(text));
    EXPECT_STREQ(text, "<value><array><data></data></array></value>");

    // The first clip gets backup false and `to` hour 1, the second backup true and hour 2, so
    // swapped elements would show in the text.
    for (int i = 0; i < 2; ++i) {
        auto clip = std::make_unique<TimelineClip>();
        clip->backup.Value() = i == 1;
        clip->to.Value().wHour = static_cast<WORD>(i + 1);
        // Ownership goes to the list, so `clip` must not be used after the move.
        clips.Append(std::move(clip));
    }
    // Drops the empty array written above; otherwise the second write would be added behind it.
    text[0] = '\0';
    ASSERT_TRUE(clips.WriteXml(text));
    EXPECT_STREQ(text,
                 "<value><array><data>"
                 "<value><struct>"
                 "<member><name>from</name><value><string>2000-01-01T00:00:00.000</string></value>"
                 "</member>"
                 "<member><name>to</name><value><string>2000-01-01T01:00:00.000</string></value>"
                 "</member>"
                 "<member><name>backup</name><value><boolean>0</boolean></value></member>"
                 "</struct></value>"
                 "<value><struct>"
                 "<member><name>from</name><value><string>2000-01-01T00:00:00.000</string></value>"
                 "</member>"
                 "<member><name>to</name><value><string>2000-01-01T02:00:00.000</string></value>"
                 "</member>"
                 "<member><name>backup</name><value><boolean>1</boolean></value></member>"
                 "</struct></value>"
                 "</data></array></value>");
}

}  // namespace
