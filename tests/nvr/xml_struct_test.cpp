/*
 * Reads and writes a small struct whose fields are found by name through a static member table.
 * The helpers Member() and Struct() put together documents without any white space, as the reader
 * demands between members, and the cases then add single faults. Since fields are stored while the
 * text is being read, the checks cover the struct's state after a failure as well as the outcome.
 * The last tests cover writing, reading back and the raised error.
 */
#include <string>

#include <gtest/gtest.h>

#include "mdb/nvr/xml_value_scalars.h"
#include "mdb/nvr/xml_value_struct.h"
#include "nvr/xml_read_outcome.h"

namespace {

using velto_test::kAll;
using velto_test::kMalformed;
using velto_test::kNull;
using velto_test::OutcomeName;
using velto_test::ReadOutcome;

// A struct of the scalar kinds that read back what they write.
class Sample : public CXmlVeltoValueStruct<Sample> {
public:
    ~Sample() override {}

    CXmlVeltoValueInt count;
    CXmlVeltoValueBool enabled;
    CXmlVeltoValueString label;

    // Found by the base template through the class it is given, so the table belongs to the class
    // and not to an object.
    static const CXmlVeltoMember<Sample> memberTable[];
};

// Pairs the name used in the document with the accessor for that field. Row order is the order of
// writing, while reading accepts members in any order. A new field needs a row above the null
// pair, which ends the table; a name without a row makes a document malformed.
const CXmlVeltoMember<Sample> Sample::memberTable[] = {
    {"count", &XmlVeltoMember<&Sample::count>},
    {"enabled", &XmlVeltoMember<&Sample::enabled>},
    {"label", &XmlVeltoMember<&Sample::label>},
    {nullptr, nullptr},
};

// Puts `value` in as it stands, so a caller chooses the form: "<int>3</int>" is tagged, "3" would
// be untagged. Nothing is escaped.
std::string Member(const std::string& name, const std::string& value) {
    return "<member><name>" + name + "</name><value>" + value + "</value></member>";
}

std::string Struct(const std::string& members) {
    return "<value><struct>" + members + "</struct></value>";
}

const std::string kCount3 = Member("count", "<int>3</int>");
const std::string kEnabled = Member("enabled", "<boolean>1</boolean>");

struct StructCase {
    const char* name;
    std::string text;
    int outcome;
    // Stays 99 if the count member was missing or its own value could not be read.
    int count;  // after reading from 99, enabled false
    bool enabled;
};

class StructReadTest : public ::testing::TestWithParam<StructCase> {};

TEST_P(StructReadTest, Reads) {
    const StructCase& c = GetParam();
    Sample sample;
    sample.count.Value() = 99;
    EXPECT_EQ(OutcomeName(ReadOutcome(sample, c.text.c_str())), OutcomeName(c.outcome)) << c.text;
    EXPECT_EQ(sample.count.Value(), c.count) << c.text;
    EXPECT_EQ(sample.enabled.Value(), c.enabled) << c.text;
}

// A fault does not undo earlier members: in UnknownName count is already 3 when "colour" fails.
// MemberNotClosed shows the same inside one member, as the value is stored before the closing
// member tag is checked. A missing member is no fault, and of two with the same name the later one
// wins, so 3 and then 4 leaves 4. A missing closing value tag gives null, but a missing closing
// struct tag is malformed.
INSTANTIATE_TEST_SUITE_P(
    Structs, StructReadTest,
    ::testing::Values(
        StructCase{"Empty", Struct(""), kAll, 99, false},
        StructCase{"TableOrder", Struct(kCount3 + kEnabled), kAll, 3, true},
        StructCase{"AnyOrder", Struct(kEnabled + kCount3), kAll, 3, true},
        StructCase{"OneMemberOnly", Struct(kEnabled), kAll, 99, true},
        StructCase{"LaterValueKept", Struct(kCount3 + Member("count", "<i4>4</i4>")), kAll, 4,
                   false},
        StructCase{"UntaggedName", Struct("<member>count<value>5</value></member>"), kAll, 5,
                   false},
        StructCase{"SpaceBeforeValueEnd", "<value><struct>" + kCount3 + "</struct>\r\n  </value>",
                   kAll, 3, false},
        StructCase{"NoValueEnd", "<value><struct>" + kCount3 + "</struct>", kNull, 3, false},
        StructCase{"NotAValue", "<struct>" + kCount3 + "</struct>", kNull, 99, false},
        // Members read before the fault keep their values.
        StructCase{"UnknownName", Struct(kCount3 + Member("colour", "<int>1</int>")), kMalformed, 3,
                   false},
        StructCase{"NameComparedWithCase", Struct(Member("Count", "<int>1</int>")), kMalformed, 99,
                   false},
        StructCase{"NamePrefix", Struct(Member("coun", "<int>1</int>")), kMalformed, 99, false},
        StructCase{"BlankBeforeStruct", "<value> <struct></struct></value>", kMalformed, 99, false},
        StructCase{"BlankBetweenMembers", Struct(kCount3 + " " + kEnabled), kMalformed, 3, false},
        StructCase{"BlankBeforeMemberValue",
                   Struct("<member><name>count</name> <value>3</value></member>"), kMalformed, 99,
                   false},
        StructCase{"MemberWithoutName", Struct("<member><value>3</value></member>"), kMalformed, 99,
                   false},
        StructCase{"MemberWithoutValue", Struct("<member><name>count</name></member>"), kMalformed,
                   99, false},
        StructCase{"MemberNotClosed",
                   "<value><struct><member><name>count</name><value>3</value></struct></value>",
                   kMalformed, 3, false},
        StructCase{"StructNotClosed", "<value><struct>" + kCount3 + "</value>", kMalformed, 3,
                   false},
        StructCase{"MalformedMemberValue", Struct(Member("count", "<boolean>1</boolean>")),
                   kMalformed, 99, false},
        StructCase{"ArrayForStruct", "<value><array></array></value>", kMalformed, 99, false}),
    [](const ::testing::TestParamInfo<StructCase>& info) { return info.param.name; });

// ReadContent starts inside the value element and answers a wrong element with null. Through
// ReadXml the same kind of mismatch is malformed, as in ArrayForStruct.
TEST(StructContent, NotAStructGivesNull) {
    Sample sample;
    EXPECT_EQ(sample.ReadContent("<int>1</int>"), nullptr);
    EXPECT_EQ(sample.ReadContent(nullptr), nullptr);
}

// Works for these three kinds because their readers accept the tags their writers use; a time
// field would break the second half. The label must also stay within 15 characters, the longest
// text the string reader takes.
TEST(StructWrite, WritesMembersInTableOrderAndReadsBack) {
    Sample written;
    written.count.Value() = -12;
    written.enabled.Value() = true;
    written.label.SetText("cam 7");
    char text[512] = "";
    ASSERT_TRUE(written.WriteXml(text));
    EXPECT_EQ(std::string(text),
              Struct(Member("count", "<int>-12</int>") + Member("enabled", "<boolean>1</boolean>") +
                     Member("label", "<string>cam 7</string>")));

    // Starts from 0, false and no text, so the values found below can have come from the document
    // only.
    Sample read;
    EXPECT_EQ(ReadOutcome(read, text), kAll);
    EXPECT_EQ(read.count.Value(), -12);
    EXPECT_TRUE(read.enabled.Value());
    ASSERT_NE(read.label.Text(), nullptr);
    EXPECT_STREQ(read.label.Text(), "cam 7");
}

// A malformed document raises the codec error as a std::exception, which is what the reply
// handlers catch.
TEST(StructRead, ErrorIsAStandardExceptionNamingTheFault) {
    Sample sample;
    const std::string text = Struct(Member("colour", "<int>1</int>"));
    try {
        sample.ReadXml(text.c_str());
        // Reached if ReadXml returns normally; without it the test would pass when no error is
        // raised.
        FAIL() << "no error raised";
    } catch (const std::exception& e) {
        // The message must contain the unknown member name, so that a log of it points to the
        // faulty part of the reply.
        EXPECT_NE(std::string(e.what()).find("colour"), std::string::npos) << e.what();
    }
}

}  // namespace
