/*
 * Checks the lowest reading step, which takes the content of one element into a caller's buffer
 * and gives the position behind it. Three results are kept apart: a position for a tagged or
 * untagged content, null for an element that does not match or is broken, and a raised codec error
 * for a content too long for the buffer. The tests also look at the buffer afterwards, since a
 * failed read must leave it alone.
 */
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "mdb/nvr/xml_element.h"
#include "mdb/nvr/xml_value_error.h"

namespace {

// Cannot clash with an expected position, which is an offset of 0 or more.
constexpr int kNull = -1;

struct ElementCase {
    const char* text;
    const char* tag;
    int end;              // position given, or kNull
    const char* content;  // what `out` holds when a position is given
};

class ReadElementTest : public ::testing::TestWithParam<ElementCase> {};

TEST_P(ReadElementTest, GivesPositionAndContent) {
    const ElementCase& c = GetParam();
    char out[16];
    // A known text, so that a null result can be seen to leave the buffer untouched.
    strcpy(out, "unchanged");
    const char* end = ReadElement(c.text, c.tag, out);
    if (c.end == kNull) {
        EXPECT_EQ(end, nullptr);
        EXPECT_STREQ(out, "unchanged");
        return;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(end - c.text, c.end);
    EXPECT_STREQ(out, c.content);
}

// Positions count from the start of the text to just behind the closing tag: "<int>42</int>" is 5
// + 2 + 6 = 13 characters, and what follows is left unread. Tag names must match in full and in
// case.
INSTANTIATE_TEST_SUITE_P(
    Elements, ReadElementTest,
    ::testing::Values(ElementCase{"<int>42</int></value>", "int", 13, "42"},
                      ElementCase{"<int></int>", "int", 11, ""},
                      // Untagged: up to the next "<", which stays unread, or to the end.
                      ElementCase{"42</value>", "int", 2, "42"}, ElementCase{"42", "int", 2, "42"},
                      ElementCase{"", "int", 0, ""},
                      ElementCase{"<i4>1</i4>", "int", kNull, nullptr},
                      ElementCase{"<integer>1</integer>", "int", kNull, nullptr},
                      ElementCase{"<INT>1</INT>", "int", kNull, nullptr},
                      ElementCase{"<int>1", "int", kNull, nullptr},
                      ElementCase{"<int>1</i4>", "int", kNull, nullptr},
                      ElementCase{"<int>1</int", "int", kNull, nullptr},
                      // A content holds no "<": an inner tag ends it.
                      ElementCase{"<int>1<b>2</b></int>", "int", kNull, nullptr}));

TEST(ReadElement, NullArgumentsGiveNull) {
    char out[16];
    EXPECT_EQ(ReadElement(nullptr, "int", out), nullptr);
    EXPECT_EQ(ReadElement("<int>1</int>", nullptr, out), nullptr);
    EXPECT_EQ(ReadElement("<int>1</int>", "int", nullptr, 16), nullptr);
    EXPECT_EQ(ReadElement("<int>1</int>", "int", out, 0), nullptr);
}

// A content that does not fit its buffer is a malformed document; the buffer is never written
// past its size, tagged or untagged.
TEST(ReadElement, OverlongContentIsMalformedAndStaysInItsBuffer) {
    // With the terminator, 31 characters fill exactly the 32 bytes offered below; 32 characters
    // need one byte too many.
    const std::string fits(31, 'n');
    const std::string overlong(32, 'n');
    // The empty prefix gives the untagged form, whose content then runs to the end of the text.
    for (const std::string& prefix : {std::string("<name>"), std::string()}) {
        const std::string suffix = prefix.empty() ? "" : "</name>";
        char area[64];
        memset(area, '#', sizeof area);
        const std::string good = prefix + fits + suffix;
        ASSERT_NE(ReadElement(good.c_str(), "name", area, 32), nullptr) << good;
        EXPECT_EQ(std::string(area), fits);
        for (size_t i = 32; i < sizeof area; ++i) ASSERT_EQ(area[i], '#') << i;

        memset(area, '#', sizeof area);
        const std::string bad = prefix + overlong + suffix;
        EXPECT_THROW(ReadElement(bad.c_str(), "name", area, 32), CXmlVeltoError) << bad;
        // Starts at byte 0, not 32: an overlong content must not leave even its beginning in the
        // buffer.
        for (size_t i = 0; i < sizeof area; ++i) ASSERT_EQ(area[i], '#') << i;
    }
}

}  // namespace
