/*
 * Pins down how integer, boolean, time and string values are read from a value element and written
 * back as one. Each read test first puts the object in a known state, runs ReadOutcome on it and
 * then compares both the outcome and the value left behind, because a failed read may or may not
 * have changed the value. The write tests build their objects through small factories and check
 * that the element is appended to the buffer. Times are the exception to a round trip: they are
 * written as string elements, which the time reader rejects.
 */
#include <limits.h>

#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "mdb/nvr/xml_value_scalars.h"
#include "nvr/xml_read_outcome.h"

namespace {

using velto_test::InitialTime;
using velto_test::kAll;
using velto_test::kMalformed;
using velto_test::kNull;
using velto_test::OutcomeName;
using velto_test::ReadOutcome;
using velto_test::Time;
using velto_test::TimeText;

struct IntCase {
    const char* text;
    int outcome;
    // Differs from 99 in some failed reads too, where the content was taken before the fault was
    // found.
    int value;  // after reading from 99
};

class IntReadTest : public ::testing::TestWithParam<IntCase> {};

TEST_P(IntReadTest, Reads) {
    const IntCase& c = GetParam();
    CXmlVeltoValueInt value;
    // 99 is the value of no content in the table, so finding it afterwards means that nothing was
    // stored.
    value.Value() = 99;
    EXPECT_EQ(OutcomeName(ReadOutcome(value, c.text)), OutcomeName(c.outcome)) << c.text;
    EXPECT_EQ(value.Value(), c.value) << c.text;
}

// The value is stored before the closing value tag is looked for. So "<value>42" gives null but
// leaves 42, while a wrong element such as string fails earlier and leaves 99. Position 28 is 7 +
// 5 + 2 + 6 + 8 characters, up to the end of the first "</value>"; the second "<value>" stays
// unread. Digits are read as far as they go, so "12abc" gives 12 and "abc" gives 0.
INSTANTIATE_TEST_SUITE_P(
    Ints, IntReadTest,
    ::testing::Values(
        IntCase{"<value>42</value>", kAll, 42}, IntCase{"<value><i4>-7</i4></value>", kAll, -7},
        IntCase{"<value><int>12abc</int></value>", kAll, 12},
        IntCase{"<value><int>0</int></value>", kAll, 0},
        IntCase{"<value><int>  +15</int></value>", kAll, 15},
        IntCase{"<value><int>abc</int></value>", kAll, 0},
        IntCase{"<value><int></int></value>", kAll, 0},
        IntCase{"<value><int>2147483647</int></value>", kAll, INT_MAX},
        IntCase{"<value><int>-2147483648</int></value>", kAll, INT_MIN},
        // Beyond the range of int: clamped.
        IntCase{"<value><int>99999999999</int></value>", kAll, INT_MAX},
        IntCase{"<value><int>-99999999999</int></value>", kAll, INT_MIN},
        // White space, and whatever else, before "</value>" is skipped.
        IntCase{"<value><int>42</int> \r\n\t </value>", kAll, 42},
        IntCase{"<value>42 \n</value>", kAll, 42},
        // Reading stops after "</value>".
        IntCase{"<value><int>42</int></value><value>", 28, 42},
        // Not a value element, or no "<" after the content: null.
        IntCase{"", kNull, 99}, IntCase{"<int>5</int>", kNull, 99},
        IntCase{" <value>5</value>", kNull, 99}, IntCase{"<value>42", kNull, 42},
        IntCase{"<value><int>5</int>", kNull, 5},
        // Another element or a broken one: malformed, the value as it was.
        IntCase{"<value><string>5</string></value>", kMalformed, 99},
        IntCase{"<value><INT>5</INT></value>", kMalformed, 99},
        IntCase{"<value><i4>5</int></value>", kMalformed, 99},
        IntCase{"<value><int>5</int></values>", kMalformed, 5},
        // A blank before the element is untagged content; the element then stands where
        // "</value>" must.
        IntCase{"<value> <int>5</int></value>", kMalformed, 0}));

TEST(IntRead, NullTextGivesNull) {
    CXmlVeltoValueInt value;
    EXPECT_EQ(value.ReadXml(nullptr), nullptr);
}

struct BoolCase {
    // Where the read succeeds, this is the opposite of the expected value, so a reader that stores
    // nothing fails the case.
    bool initial;
    const char* text;
    int outcome;
    bool value;
};

class BoolReadTest : public ::testing::TestWithParam<BoolCase> {};

TEST_P(BoolReadTest, Reads) {
    const BoolCase& c = GetParam();
    CXmlVeltoValueBool value;
    value.Value() = c.initial;
    EXPECT_EQ(OutcomeName(ReadOutcome(value, c.text)), OutcomeName(c.outcome)) << c.text;
    EXPECT_EQ(value.Value(), c.value) << c.text;
}

// The content is judged by its first character: "10" is true and the word "true" is false. In the
// two malformed cases the content would have flipped the initial value, which shows that it was
// not stored.
INSTANTIATE_TEST_SUITE_P(
    Bools, BoolReadTest,
    ::testing::Values(BoolCase{false, "<value><boolean>1</boolean></value>", kAll, true},
                      // Only a content that begins with "1" is true.
                      BoolCase{true, "<value><boolean>true</boolean></value>", kAll, false},
                      BoolCase{true, "<value><boolean>0</boolean></value>", kAll, false},
                      BoolCase{true, "<value><boolean></boolean></value>", kAll, false},
                      BoolCase{false, "<value><boolean>10</boolean></value>", kAll, true},
                      BoolCase{false, "<value>1</value>", kAll, true},
                      BoolCase{false, "<value><boolean>1</boolean>\n  </value>", kAll, true},
                      BoolCase{true, "<value><int>0</int></value>", kMalformed, true},
                      BoolCase{false, "<value><bool>1</bool></value>", kMalformed, false}));

// Holds the whole expected time, so a case also shows that fields which were not read kept their
// initial values.
struct TimeCase {
    const char* text;
    int outcome;
    SYSTEMTIME value;  // after reading from the initial time
};

class TimeReadTest : public ::testing::TestWithParam<TimeCase> {};

TEST_P(TimeReadTest, Reads) {
    const TimeCase& c = GetParam();
    CXmlVeltoValueTime value;
    EXPECT_EQ(OutcomeName(ReadOutcome(value, c.text)), OutcomeName(c.outcome)) << c.text;
    EXPECT_EQ(TimeText(value.Value()), TimeText(c.value)) << c.text;
}

// 2010-05-06 is a Thursday, yet the day of the week here is 6, because the reader does not work it
// out and the initial Saturday remains.
const SYSTEMTIME k2010 = Time(2010, 5, 6, 7, 8, 9, 123, 6);

// The accepted short form has 22 characters, and its ".12" gives 12 milliseconds, not 120.
// "2010-05-06T07:08:09" has 19 and is too short; the form with a blank for the "T" has 23, so it
// fails on the letter alone. Neither is an error: the outcome is still kAll, and a caller can tell
// from the unchanged time only.
INSTANTIATE_TEST_SUITE_P(
    Times, TimeReadTest,
    ::testing::Values(
        TimeCase{"<value>2010-05-06T07:08:09.123</value>", kAll, k2010},
        TimeCase{"<value><dateTime.iso8601>2010-05-06T07:08:09.123</dateTime.iso8601></value>",
                 kAll, k2010},
        TimeCase{"<value><dateTime.iso8601>2010-05-06T07:08:09.123</dateTime.iso8601>\r\n</value>",
                 kAll, k2010},
        // 22 characters are enough; the milliseconds are the digits there are.
        TimeCase{"<value>2010-05-06T07:08:09.12</value>", kAll, Time(2010, 5, 6, 7, 8, 9, 12, 6)},
        // A zone after the milliseconds is not read.
        TimeCase{"<value>2010-05-06T07:08:09.123+01:00</value>", kAll, k2010},
        // Too short, or no "T": the time stays, the element is read all the same.
        TimeCase{"<value>2010-05-06T07:08:09</value>", kAll, InitialTime()},
        TimeCase{"<value><dateTime.iso8601>2010-05-06T07:08:09</dateTime.iso8601></value>", kAll,
                 InitialTime()},
        TimeCase{"<value>2010-05-06 07:08:09.123</value>", kAll, InitialTime()},
        // An empty value element has no untagged content: the "<" there opens a wrong element.
        TimeCase{"<value></value>", kMalformed, InitialTime()},
        // The string element that the time writer produces is not a time element.
        TimeCase{"<value><string>2010-05-06T07:08:09.123</string></value>", kMalformed,
                 InitialTime()}));

// The writer uses a string element, while the reader takes dateTime.iso8601 or untagged content.
// Changing either side alone alters what this test expects.
TEST(TimeRead, TimeWrittenIsNotReadBackAsTime) {
    CXmlVeltoValueTime written;
    written.Value() = k2010;
    char text[128] = "";
    ASSERT_TRUE(written.WriteXml(text));
    EXPECT_STREQ(text, "<value><string>2010-05-06T07:08:09.123</string></value>");

    // A fresh object, so that the last check can tell the initial time from the 2010 time in the
    // text.
    CXmlVeltoValueTime read;
    EXPECT_THROW(read.ReadXml(text), CXmlVeltoError);
    EXPECT_EQ(TimeText(read.Value()), TimeText(InitialTime()));
}

TEST(TimeRead, DayOfWeekIsKept) {
    CXmlVeltoValueTime value;
    // 2 differs from the initial 6, so the test notices both a reset to the initial day and a
    // computed one, which would be 4 for a Thursday.
    value.Value().wDayOfWeek = 2;
    ASSERT_NE(value.ReadXml("<value>2010-05-06T07:08:09.123</value>"), nullptr);
    EXPECT_EQ(value.Value().wDayOfWeek, 2);
    // Proves that the time was really stored, and not just skipped along with the day.
    EXPECT_EQ(value.Value().wYear, 2010);
}

struct StringCase {
    const char* text;
    int outcome;
    const char* value;  // after reading from "earlier"
};

class StringReadTest : public ::testing::TestWithParam<StringCase> {};

TEST_P(StringReadTest, Reads) {
    const StringCase& c = GetParam();
    CXmlVeltoValueString value;
    value.SetText("earlier");
    EXPECT_EQ(OutcomeName(ReadOutcome(value, c.text)), OutcomeName(c.outcome)) << c.text;
    // Guards the comparison below: after SetText and any of these reads there must be a text, even
    // if it is empty.
    ASSERT_NE(value.Text(), nullptr);
    EXPECT_STREQ(value.Text(), c.value) << c.text;
}

// An empty string element replaces the earlier text by "", which is not the same as having no
// text. An int element is malformed and leaves "earlier" in place.
INSTANTIATE_TEST_SUITE_P(
    Strings, StringReadTest,
    ::testing::Values(StringCase{"<value><string>cam 7</string></value>", kAll, "cam 7"},
                      StringCase{"<value>cam 7</value>", kAll, "cam 7"},
                      StringCase{"<value><string></string></value>", kAll, ""},
                      StringCase{"<value><int>1</int></value>", kMalformed, "earlier"}));

TEST(StringValue, HasNoTextAtFirstAndOwnsItsCopy) {
    CXmlVeltoValueString value;
    EXPECT_EQ(value.Text(), nullptr);
    char source[] = "abc";
    value.SetText(source);
    // Changes the caller's array after the call; a value that had kept the pointer would now show
    // "xbc".
    source[0] = 'x';
    EXPECT_STREQ(value.Text(), "abc");
    // Null takes the value back to its first state, without a text.
    value.SetText(nullptr);
    EXPECT_EQ(value.Text(), nullptr);
}

struct WriteCase {
    const char* name;
    // A factory in place of a finished object: test parameters are copied, and a std::function can
    // be copied where a unique_ptr cannot. The base type lets one table hold the four kinds.
    std::function<std::unique_ptr<CXmlVeltoValue>()> make;
    const char* text;
};

// Sets the value through the concrete type, then gives it away as the base pointer that
// WriteCase::make returns; the three factories below work the same way.
std::unique_ptr<CXmlVeltoValue> MakeInt(int v) {
    auto value = std::make_unique<CXmlVeltoValueInt>();
    value->Value() = v;
    return value;
}

std::unique_ptr<CXmlVeltoValue> MakeBool(bool v) {
    auto value = std::make_unique<CXmlVeltoValueBool>();
    value->Value() = v;
    return value;
}

std::unique_ptr<CXmlVeltoValue> MakeString(const char* v) {
    auto value = std::make_unique<CXmlVeltoValueString>();
    value->SetText(v);
    return value;
}

std::unique_ptr<CXmlVeltoValue> MakeTime(const SYSTEMTIME& v) {
    auto value = std::make_unique<CXmlVeltoValueTime>();
    value->Value() = v;
    return value;
}

class ScalarWriteTest : public ::testing::TestWithParam<WriteCase> {};

// Writing appends to the text already in the buffer.
TEST_P(ScalarWriteTest, AppendsElement) {
    const WriteCase& c = GetParam();
    // Text that is already there, to show that writing starts at its terminator and not at the
    // first byte.
    char text[256] = "head:";
    ASSERT_TRUE(c.make()->WriteXml(text));
    EXPECT_EQ(std::string(text), std::string("head:") + c.text);
}

// A string without a text is written as an empty string element, so after writing and reading it
// comes back as "", not as null. Time fields are padded with zeros to fixed widths: year 5 becomes
// "0005" and 6 milliseconds become "006". The day of the week is not written.
INSTANTIATE_TEST_SUITE_P(
    Scalars, ScalarWriteTest,
    ::testing::Values(
        WriteCase{"Zero", [] { return MakeInt(0); }, "<value><int>0</int></value>"},
        WriteCase{"Negative", [] { return MakeInt(-7); }, "<value><int>-7</int></value>"},
        WriteCase{"Smallest", [] { return MakeInt(INT_MIN); },
                  "<value><int>-2147483648</int></value>"},
        WriteCase{"True", [] { return MakeBool(true); }, "<value><boolean>1</boolean></value>"},
        WriteCase{"False", [] { return MakeBool(false); }, "<value><boolean>0</boolean></value>"},
        WriteCase{"NoText", [] { return std::make_unique<CXmlVeltoValueString>(); },
                  "<value><string></string></value>"},
        WriteCase{"Text", [] { return MakeString("cam 7"); },
                  "<value><string>cam 7</string></value>"},
        WriteCase{"InitialTime", [] { return std::make_unique<CXmlVeltoValueTime>(); },
                  "<value><string>2000-01-01T00:00:00.000</string></value>"},
        WriteCase{"Time", [] { return MakeTime(Time(2034, 3, 5, 14, 7, 9, 250, 0)); },
                  "<value><string>2034-03-05T14:07:09.250</string></value>"},
        WriteCase{"NarrowFieldsPadded", [] { return MakeTime(Time(5, 1, 2, 3, 4, 5, 6, 0)); },
                  "<value><string>0005-01-02T03:04:05.006</string></value>"}),
    [](const ::testing::TestParamInfo<WriteCase>& info) { return info.param.name; });

// These starting values matter to readers of partial documents, because a field that the text does
// not set keeps them.
TEST(ScalarInitialValues, AreZeroFalseNoneAndTheYear2000) {
    EXPECT_EQ(CXmlVeltoValueInt().Value(), 0);
    EXPECT_FALSE(CXmlVeltoValueBool().Value());
    EXPECT_EQ(CXmlVeltoValueString().Text(), nullptr);
    EXPECT_EQ(TimeText(CXmlVeltoValueTime().Value()), TimeText(InitialTime()));
}

}  // namespace
