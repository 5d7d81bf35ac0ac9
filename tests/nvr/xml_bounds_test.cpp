#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "mdb/nvr/event_param.h"
#include "mdb/nvr/timeline_structs.h"
#include "mdb/nvr/xml_text_writer.h"
#include "nvr/xml_read_outcome.h"

namespace {

using velto::mdb::nvr::TimelineParam;
using velto::mdb::nvr::TimelineResult;
using velto_test::InitialTime;
using velto_test::kAll;
using velto_test::kMalformed;
using velto_test::OutcomeName;
using velto_test::ReadOutcome;
using velto_test::Time;
using velto_test::TimeText;

constexpr size_t kPayloadLength = 277;
constexpr char kFill = '#';

TimelineParam& Recording17(TimelineParam& param) {
    param.recordingId.Value() = 17;
    param.to.Value() = Time(2034, 3, 5, 14, 7, 9, 250, 0);
    return param;
}

// For every buffer size up to one past what the text needs: the text is written whole or the
// buffer keeps the empty text it held, and no byte from the buffer's end on is touched.
TEST(WriteBounds, NeverWritesPastTheBuffer) {
    TimelineParam param;
    Recording17(param);
    for (size_t size = 0; size <= kPayloadLength + 1; ++size) {
        char area[kPayloadLength + 64];
        memset(area, kFill, sizeof area);
        if (size > 0) area[0] = '\0';
        const bool written = param.WriteXml(area, size);
        EXPECT_EQ(written, size > kPayloadLength) << size;
        if (written) {
            EXPECT_EQ(strlen(area), kPayloadLength);
        } else if (size > 0) {
            EXPECT_EQ(area[0], '\0') << size;
        }
        for (size_t i = size; i < sizeof area; ++i) {
            ASSERT_EQ(area[i], kFill) << "size " << size << ", byte " << i;
        }
    }
}

TEST(WriteBounds, TextAlreadyInTheBufferIsKept) {
    TimelineParam param;
    Recording17(param);
    char area[300];
    memset(area, kFill, sizeof area);
    strcpy(area, "head:");
    EXPECT_FALSE(param.WriteXml(area, 5 + kPayloadLength));
    EXPECT_STREQ(area, "head:");
    EXPECT_TRUE(param.WriteXml(area, 6 + kPayloadLength));
    EXPECT_EQ(strlen(area), 5 + kPayloadLength);
    for (size_t i = 6 + kPayloadLength; i < sizeof area; ++i) ASSERT_EQ(area[i], kFill) << i;
}

// A buffer whose text has no terminator within its size has no room: nothing is written.
TEST(WriteBounds, UnterminatedBufferIsLeftAlone) {
    CXmlVeltoValueInt value;
    char area[16];
    memset(area, 'a', sizeof area);
    EXPECT_FALSE(value.WriteXml(area, 8));
    for (char c : area) ASSERT_EQ(c, 'a');
}

// The size of an array buffer is taken from its type.
TEST(WriteBounds, ArrayBufferSizeIsDeduced) {
    CXmlVeltoValueInt value;
    value.Value() = -2147483647 - 1;
    char small[37] = "";
    EXPECT_FALSE(value.WriteXml(small));
    EXPECT_STREQ(small, "");
    char enough[38] = "";
    EXPECT_TRUE(value.WriteXml(enough));
    EXPECT_STREQ(enough, "<value><int>-2147483648</int></value>");
}

// Once a part has not fitted, later parts are not written either, so that no text is made of
// the beginning and the end of a document without its middle.
TEST(TextWriter, StopsAtTheFirstPartThatDoesNotFit) {
    char area[8] = "";
    CXmlTextWriter out(area, sizeof area);
    out.Append("abc");
    EXPECT_TRUE(out.Complete());
    out.Append("defgh");
    EXPECT_FALSE(out.Complete());
    out.Append("x");
    EXPECT_STREQ(area, "abc");
    out.Undo();
    EXPECT_STREQ(area, "");
}

// Contents longer than their element buffers (15 characters for integers, booleans and texts,
// 31 for times and member names) make the document malformed; the value stays as it was.
struct OverlongCase {
    const char* name;
    std::string text;
    int outcome;
};

class OverlongIntTest : public ::testing::TestWithParam<OverlongCase> {};

TEST_P(OverlongIntTest, Reads) {
    const OverlongCase& c = GetParam();
    CXmlVeltoValueInt value;
    value.Value() = 99;
    EXPECT_EQ(OutcomeName(ReadOutcome(value, c.text.c_str())), OutcomeName(c.outcome));
    EXPECT_EQ(value.Value(), c.outcome == kMalformed ? 99 : 2147483647);
}

INSTANTIATE_TEST_SUITE_P(
    Ints, OverlongIntTest,
    ::testing::Values(
        OverlongCase{"Tagged15", "<value><int>" + std::string(15, '9') + "</int></value>", kAll},
        OverlongCase{"Tagged16", "<value><int>" + std::string(16, '9') + "</int></value>",
                     kMalformed},
        OverlongCase{"Untagged15", "<value>" + std::string(15, '9') + "</value>", kAll},
        OverlongCase{"Untagged16", "<value>" + std::string(16, '9') + "</value>", kMalformed},
        OverlongCase{"I4_16", "<value><i4>" + std::string(16, '9') + "</i4></value>", kMalformed},
        OverlongCase{"UntaggedToTheEnd", "<value>" + std::string(4096, '9'), kMalformed}),
    [](const ::testing::TestParamInfo<OverlongCase>& info) { return info.param.name; });

TEST(OverlongContent, BooleanOf16IsMalformed) {
    CXmlVeltoValueBool value;
    EXPECT_EQ(
        ReadOutcome(value,
                    ("<value><boolean>" + std::string(15, '1') + "</boolean></value>").c_str()),
        kAll);
    EXPECT_TRUE(value.Value());
    value.Value() = false;
    EXPECT_EQ(
        ReadOutcome(value,
                    ("<value><boolean>" + std::string(16, '1') + "</boolean></value>").c_str()),
        kMalformed);
    EXPECT_FALSE(value.Value());
}

TEST(OverlongContent, TextOf16IsMalformedAndKeepsTheText) {
    CXmlVeltoValueString value;
    const std::string fits(15, 's');
    ASSERT_EQ(ReadOutcome(value, ("<value><string>" + fits + "</string></value>").c_str()), kAll);
    EXPECT_EQ(std::string(value.Text()), fits);
    EXPECT_EQ(ReadOutcome(value, ("<value><string>" + fits + "t</string></value>").c_str()),
              kMalformed);
    EXPECT_EQ(std::string(value.Text()), fits);
}

TEST(OverlongContent, TimeOf32IsMalformed) {
    CXmlVeltoValueTime value;
    const std::string fits = "2010-05-06T07:08:09.123+0100000";  // 31 characters
    ASSERT_EQ(fits.size(), 31u);
    ASSERT_EQ(ReadOutcome(value, ("<value>" + fits + "</value>").c_str()), kAll);
    EXPECT_EQ(value.Value().wYear, 2010);

    CXmlVeltoValueTime other;
    const std::string tagged = "<value><dateTime.iso8601>" + fits + "0</dateTime.iso8601></value>";
    EXPECT_EQ(ReadOutcome(other, tagged.c_str()), kMalformed);
    EXPECT_EQ(TimeText(other.Value()), TimeText(InitialTime()));
}

TEST(OverlongContent, MemberNameOf32IsMalformed) {
    TimelineResult result;
    const std::string text = "<value><struct><member><name>" + std::string(32, 'c') +
                             "</name><value>1</value></member></struct></value>";
    try {
        result.ReadXml(text.c_str());
        FAIL() << "no error raised";
    } catch (const CXmlVeltoError& e) {
        EXPECT_NE(std::string(e.what()).find("longer than 31"), std::string::npos) << e.what();
    }
}

}  // namespace
