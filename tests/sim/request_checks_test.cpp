// What a recorder checks in the requests of a client: the query text and the XML-RPC
// parameters of the timeline and event requests.
#include <gtest/gtest.h>

#include "sim/request_checks.h"
#include "sim/xml_rpc_reader.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace {

using testing::Str;

// Sample timeline request with both ends of the window. TimelineQuery.TheClientsTextReads also
// asserts its length of 277 characters, so changing a tag or a digit count here means changing
// that number too.
const char kTimelineText[] =
    "<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
    "<member><name>from</name><value><string>2000-01-01T00:00:00.000</string></value></member>"
    "<member><name>to</name><value><string>2034-03-05T14:07:09.250</string></value></member>"
    "</struct></value>";

// Same shape as the timeline text, but with a single time member in place of the from and to pair.
// Its length of 190 characters is asserted in EventQuery.TheClientsTextReads.
const char kEventText[] =
    "<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
    "<member><name>time</name><value><string>2024-03-01T08:00:00.000</string></value></member>"
    "</struct></value>";

// Starts from the one accepted payload and changes one thing at a time, so each refusal can be put
// down to that change alone.
TEST(RecorderQuery, ExactlyTheTextAndItsZeroByte) {
    const Bytes payload =
        Str("select * from recording left join source on recording.source_id = source.id;");
    // The query has 76 characters and Str adds the closing zero byte, which makes 77. The check
    // stops the test early if the literal is mistyped, since the altered copies below would then
    // prove nothing.
    ASSERT_EQ(payload.size(), 77u);
    EXPECT_TRUE(IsRecorderQueryPayload(payload));

    // Cuts off only the closing zero: 76 bytes of correct text are still refused.
    Bytes noZero(payload.begin(), payload.end() - 1);
    EXPECT_FALSE(IsRecorderQueryPayload(noZero));
    // A second zero makes 78 bytes. The text up to the first zero is still right, so this shows
    // that the whole length counts and not just the string a C reader would see.
    Bytes extra = payload;
    extra.push_back(0);
    EXPECT_FALSE(IsRecorderQueryPayload(extra));
    Bytes changed = payload;
    // Only the case of the first letter differs. SQL keywords ignore case, but this comparison is
    // byte for byte.
    changed[0] = 'S';
    EXPECT_FALSE(IsRecorderQueryPayload(changed));
    EXPECT_FALSE(IsRecorderQueryPayload({}));
}

// PayloadText turns a zero-terminated payload into a string without its terminator. The zero must
// be the last byte and the only one.
TEST(PayloadText, NeedsOneClosingZeroAndNoOther) {
    std::string text;
    std::string error;
    EXPECT_TRUE(PayloadText(Str("abc"), &text, &error));
    EXPECT_EQ(text, "abc");
    // Str("") is one zero byte and gives an empty text, whereas the payload of no bytes at the end
    // of this test is refused because its terminator is absent.
    EXPECT_TRUE(PayloadText(Str(""), &text, &error));
    EXPECT_EQ(text, "");
    EXPECT_FALSE(PayloadText(Bytes{'a', 'b'}, &text, &error));
    // The last byte is a proper zero here; the one between the letters causes the refusal, so a
    // text is not silently cut at "a".
    EXPECT_FALSE(PayloadText(Bytes{'a', 0, 'b', 0}, &text, &error));
    EXPECT_FALSE(PayloadText({}, &text, &error));
}

TEST(TimelineQuery, TheClientsTextReads) {
    ASSERT_EQ(std::string(kTimelineText).size(), 277u);
    TimelineQuery query;
    std::string error;
    ASSERT_TRUE(ParseTimelineQuery(Str(kTimelineText), &query, &error)) << error;
    EXPECT_EQ(query.recordingId, 17u);
    // Times are counted from 2000-01-01T00:00:00, so the start of that day reads as exactly 0.
    EXPECT_EQ(query.from, 0);
    // The time is formatted back to text for the comparison, which also shows that the .250
    // fraction survives the parse.
    EXPECT_EQ(FormatIsoTime(query.to), "2034-03-05T14:07:09.250");
}

TEST(EventQuery, TheClientsTextReads) {
    ASSERT_EQ(std::string(kEventText).size(), 190u);
    EventQuery query;
    std::string error;
    ASSERT_TRUE(ParseEventQuery(Str(kEventText), &query, &error)) << error;
    EXPECT_EQ(query.recordingId, 17u);
    EXPECT_EQ(FormatIsoTime(query.time), "2024-03-01T08:00:00.000");
}

// Both texts mean the same as kEventText, so they must give the same number and time. They guard
// against a reader that only matches the client's exact bytes.
TEST(EventQuery, OtherSpellingsOfTheSameValues) {
    const char* texts[] = {
        // Members in another order, i4, an untagged time, white space between the tags.
        "<value> <struct>\n <member><name>time</name><value>2024-03-01T08:00:00.000</value>"
        "</member>\n <member> <name>recordingId</name> <value><i4> 17 </i4></value> </member>"
        "</struct> </value>",
        "<value><struct><member><name>recordingId</name><value><int>17</int></value></member>"
        "<member><name>time</name><value><dateTime.iso8601>2024-03-01T08:00:00.000"
        "</dateTime.iso8601></value></member></struct></value>",
    };
    // The text is streamed into the failure message because the loop runs several inputs in one
    // test and the line number alone would not tell them apart.
    for (const char* text : texts) {
        EventQuery query;
        std::string error;
        ASSERT_TRUE(ParseEventQuery(Str(text), &query, &error)) << error << "\n" << text;
        EXPECT_EQ(query.recordingId, 17u);
        EXPECT_EQ(FormatIsoTime(query.time), "2024-03-01T08:00:00.000");
    }
}

// XML-RPC ints are signed 32-bit, so a number with the top bit set is written as negative. The
// parser has to keep the bit pattern: -2147483647 + 4294967296 = 2147483649, which is 0x80000001.
TEST(EventQuery, RecordingNumbersAboveTwoToTheThirtyOneArriveNegative) {
    EventQuery query;
    std::string error;
    ASSERT_TRUE(ParseEventQuery(
        Str("<value><struct><member><name>recordingId</name><value><int>-2147483647</int>"
            "</value></member><member><name>time</name><value><string>2000-01-01T00:00:00.000"
            "</string></value></member></struct></value>"),
        &query, &error))
        << error;
    EXPECT_EQ(query.recordingId, 0x80000001u);
}

// One refused text and the reason expected for it. Both pointers refer to string literals, so the
// copies gtest keeps stay valid.
struct BadParams {
    const char* text;
    const char* error;  // a part of the reason given
};

class BadEventParams : public ::testing::TestWithParam<BadParams> {};

// Only a part of the reason is compared, so its wording around that part may change. The reason
// still matters: a text refused for the wrong cause fails here.
TEST_P(BadEventParams, AreRefusedWithAReason) {
    EventQuery query;
    std::string error;
    EXPECT_FALSE(ParseEventQuery(Str(GetParam().text), &query, &error));
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

// Macros and not constants, because adjacent string literals are joined at compile time and the
// cases below splice these members into the middle of a literal. They are undefined again after
// the list.
#define RID "<member><name>recordingId</name><value><int>17</int></value></member>"
#define TIME \
    "<member><name>time</name><value><string>2024-03-01T08:00:00.000</string></value></member>"

// Each case spoils one point of an otherwise good request. "12abc" must not pass as 12; 4294967296
// is 2 to the 32nd, one more than 32 bits can hold; "2024-03-01T08:00" lacks its seconds. A
// repeated member is refused even though both copies agree, and an extra member is refused even
// though the required ones are there.
INSTANTIATE_TEST_SUITE_P(
    All, BadEventParams,
    ::testing::Values(
        BadParams{"<value><struct>" TIME "</struct></value>", "'recordingId' missing"},
        BadParams{"<value><struct>" RID RID TIME "</struct></value>", "'recordingId' repeated"},
        BadParams{"<value><struct>" RID TIME
                  "<member><name>extra</name><value><int>1</int></value></member>"
                  "</struct></value>",
                  "unknown member 'extra'"},
        BadParams{"<value><struct><member><name>recordingId</name><value><string>17</string>"
                  "</value></member>" TIME "</struct></value>",
                  "not an int"},
        BadParams{"<value><struct><member><name>recordingId</name><value><int>12abc</int>"
                  "</value></member>" TIME "</struct></value>",
                  "not a 32-bit number"},
        BadParams{"<value><struct><member><name>recordingId</name><value><int>4294967296</int>"
                  "</value></member>" TIME "</struct></value>",
                  "not a 32-bit number"},
        BadParams{"<value><struct>" RID "<member><name>time</name><value><string>"
                  "2024-03-01T08:00</string></value></member></struct></value>",
                  "not a time"},
        BadParams{"<value><struct>" RID "<member><name>time</name><value><int>5</int></value>"
                  "</member></struct></value>",
                  "not a time"},
        BadParams{"<value><array><data></data></array></value>", "not a struct"},
        BadParams{"<value><struct>" RID TIME "</struct>", "expected </value>"},
        BadParams{"<value><struct>" RID TIME "</struct></value>junk", "text after the value"},
        BadParams{"<value><struct><member><name>recordingId</name><value><long>1</long>"
                  "</value></member>" TIME "</struct></value>",
                  "unknown value type"},
        BadParams{"", "expected <value>"}));

#undef RID
#undef TIME

// The window has no default end: with only from given, the parse fails and the reason names the
// absent member.
TEST(TimelineQuery, RefusesMissingWindowEnds) {
    TimelineQuery query;
    std::string error;
    EXPECT_FALSE(ParseTimelineQuery(
        Str("<value><struct><member><name>recordingId</name><value><int>17</int></value>"
            "</member><member><name>from</name><value><string>2000-01-01T00:00:00.000</string>"
            "</value></member></struct></value>"),
        &query, &error));
    EXPECT_NE(error.find("'to' missing"), std::string::npos) << error;
}

// Covers a struct holding an array holding scalars, with an untagged value among them.
TEST(XmlRpcReader, ReadsNestedValuesAndEntities) {
    XmlRpcValue value;
    std::string error;
    ASSERT_TRUE(ReadXmlRpcValue(
        "<value><struct><member><name>list</name><value><array><data>"
        "<value><boolean>1</boolean></value><value>a &lt;b&gt; &amp; &quot;c&quot; &x</value>"
        "</data></array></value></member><member><name>d</name><value><double>1.5</double>"
        "</value></member></struct></value>",
        &value, &error))
        << error;
    ASSERT_EQ(value.kind, XmlRpcValue::Kind::kStruct);
    const XmlRpcValue* list = value.Member("list");
    ASSERT_NE(list, nullptr);
    // Asserted and not just expected, because the next lines index both elements.
    ASSERT_EQ(list->elements.size(), 2u);
    EXPECT_EQ(list->elements[0].kind, XmlRpcValue::Kind::kBoolean);
    // The four known entities are decoded, while "&x" has no closing semicolon and is kept as it
    // stands instead of failing the read.
    EXPECT_EQ(list->elements[1].text, "a <b> & \"c\" &x");
    EXPECT_EQ(value.Member("d")->kind, XmlRpcValue::Kind::kDouble);
    EXPECT_EQ(value.Member("none"), nullptr);
}

// A value without a type tag is a string, and its white space is content: two blanks stay two
// blanks. Around a tagged number blanks are ignored, as the " 17 " case of the event query shows.
TEST(XmlRpcReader, EmptyValuesAreEmptyStrings) {
    XmlRpcValue value;
    std::string error;
    ASSERT_TRUE(ReadXmlRpcValue("<value></value>", &value, &error));
    EXPECT_EQ(value.kind, XmlRpcValue::Kind::kString);
    EXPECT_EQ(value.text, "");
    ASSERT_TRUE(ReadXmlRpcValue("<value>  </value>", &value, &error));
    EXPECT_EQ(value.text, "  ");
}

TEST(XmlRpcReader, BoundsDeepNestingAndUnterminatedInput) {
    std::string deep;
    // Fifty levels are opened and none closed. The depth limit has to be hit before the input runs
    // out, otherwise the reason would be about the missing end and not the nesting.
    for (int i = 0; i < 50; ++i) deep += "<value><array><data>";
    XmlRpcValue value;
    std::string error;
    EXPECT_FALSE(ReadXmlRpcValue(deep, &value, &error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
    // Input that stops inside a value, a number, a member or a tag, then two texts with closing
    // tags that do not match. Each must end in a refusal, not in a read past the end.
    for (const char* bad : {"<value>", "<value><int>1", "<value><struct><member>", "<value><",
                            "<value><int>1</i4></value>", "<value><struct></value>"}) {
        EXPECT_FALSE(ReadXmlRpcValue(bad, &value, &error)) << bad;
    }
}

}  // namespace
}  // namespace sim
}  // namespace velto
