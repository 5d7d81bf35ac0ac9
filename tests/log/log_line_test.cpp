/*
 * Checks the text side of the log: turning a millisecond count into calendar fields, laying out a
 * line, and expanding a printf-style message. The inputs are fixed, so no clock or sink takes
 * part. Messages go through Format, which packs its variable arguments into the va_list that the
 * function under test expects.
 */
#include "platform/quarl/log_line.h"

#include <stdarg.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using quarl::UtcTime;

std::string Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string message = quarl::FormatLogMessage(format, args);
    va_end(args);
    return message;
}

struct TimeCase {
    long long milliseconds;
    UtcTime expected;
};

TEST(UtcTimeTest, ConvertsMillisecondsSinceTheUnixEpoch) {
    // The count must be rounded down, not towards zero: -1 belongs to second 59, millisecond 999
    // of the day before the epoch. 2147483648000 is one second past the range of a signed 32-bit
    // count, and 2100 is no leap year, so its March 1 directly follows February 28.
    const TimeCase cases[] = {
        {0, {1970, 1, 1, 0, 0, 0, 0}},
        {-1, {1969, 12, 31, 23, 59, 59, 999}},
        {946684799999LL, {1999, 12, 31, 23, 59, 59, 999}},
        {946684800000LL, {2000, 1, 1, 0, 0, 0, 0}},
        {951782400123LL, {2000, 2, 29, 0, 0, 0, 123}},
        {1709251199000LL, {2024, 2, 29, 23, 59, 59, 0}},
        {2147483648000LL, {2038, 1, 19, 3, 14, 8, 0}},
        {4107542400000LL, {2100, 3, 1, 0, 0, 0, 0}},
    };
    for (const TimeCase& c : cases) {
        SCOPED_TRACE(c.milliseconds);
        const UtcTime t = quarl::UtcTimeFromUnixMilliseconds(c.milliseconds);
        EXPECT_EQ(c.expected.year, t.year);
        EXPECT_EQ(c.expected.month, t.month);
        EXPECT_EQ(c.expected.day, t.day);
        EXPECT_EQ(c.expected.hour, t.hour);
        EXPECT_EQ(c.expected.minute, t.minute);
        EXPECT_EQ(c.expected.second, t.second);
        EXPECT_EQ(c.expected.millisecond, t.millisecond);
    }
}

TEST(FormatLineTest, WritesTimestampThreadAndFieldsInOrder) {
    const UtcTime t = {2024, 5, 6, 7, 8, 9, 12};
    EXPECT_EQ("2024-05-06 07:08:09.012 [1234] DeviceSearch::thread (0804A2C0) L3: BEGIN",
              quarl::FormatLine(t, 1234, "DeviceSearch", "thread", "0804A2C0", 3, "BEGIN"));
    // A function name with a trailing blank keeps it.
    EXPECT_EQ("2024-05-06 07:08:09.012 [7] DeviceSearch::SetState  (00000010) L3: x",
              quarl::FormatLine(t, 7, "DeviceSearch", "SetState ", "00000010", 3, "x"));
    // Null texts leave their places blank, but the separators stay.
    EXPECT_EQ("2024-05-06 07:08:09.012 [0] :: () L0: ",
              quarl::FormatLine(t, 0, nullptr, nullptr, nullptr, 0, nullptr));
}

TEST(FormatLogMessageTest, FormatsPrintfStyle) {
    EXPECT_EQ("Current 0: Total 40: Maximum 5.",
              Format("Current %d: Total %d: Maximum %d.", 0, 40, 5));
    EXPECT_EQ("[00AB] x -7 50%", Format("[%04X] %s %d 50%%", 0xAB, "x", -7));
    EXPECT_EQ("", Format(nullptr));
}

TEST(FormatLogMessageTest, KeepsPercentSignsOfLiteralArguments) {
    // The expanded text must not be formatted a second time, or the %d and %n in it would look for
    // arguments that were never passed.
    EXPECT_EQ("100% %d %s %n", Format("%s", "100% %d %s %n"));
}

TEST(FormatLogMessageTest, CutsOverlongMessagesAtTheLimit) {
    const std::string exact(quarl::kMaxMessageLength, 'a');
    EXPECT_EQ(exact, Format("%s", exact.c_str()));
    // The limit counts characters without the terminator: the three extra letters are dropped and
    // no 'a' is lost.
    const std::string longer = exact + "bcd";
    EXPECT_EQ(exact, Format("%s", longer.c_str()));
    // Between the small buffer and the limit the message is kept whole.
    const std::string medium(2000, 'm');
    EXPECT_EQ(medium + "!", Format("%s!", medium.c_str()));
}

}  // namespace
