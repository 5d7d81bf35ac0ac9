// Calendar maths of the simulator's ISO texts.
#include <gtest/gtest.h>

#include "sim/sim_time.h"

namespace velto {
namespace sim {
namespace {

// Checks the conversion between millisecond times, calendar fields and ISO text in both
// directions, with time 0 at the start of the year 2000. Fixed pairs pin down known instants, a
// sweep over many days proves that the conversions undo each other, and the parser is tried on
// texts it must accept, carry over or refuse. The tests share no state and can run in any order.
struct TimeCase {
    SimTime time;
    const char* text;
};

class IsoTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(IsoTimes, FormatAndParseAgree) {
    const TimeCase& c = GetParam();
    EXPECT_EQ(FormatIsoTime(c.time), c.text);
    // A value none of the cases uses, so a parser that returned true without storing a time would
    // be noticed.
    SimTime parsed = -12345;
    ASSERT_TRUE(ParseIsoTime(c.text, &parsed));
    EXPECT_EQ(parsed, c.time);
}

// The cases sit on edges: one millisecond before time 0, the leap day 31 + 28 = 59 days in, and
// the day after it at 60. The last one is a millisecond short of four full years, of which only
// the first has 366 days.
INSTANTIATE_TEST_SUITE_P(
    All, IsoTimes,
    ::testing::Values(TimeCase{0, "2000-01-01T00:00:00.000"},
                      TimeCase{326444889123LL, "2010-05-06T07:08:09.123"},
                      TimeCase{4294967295000LL, "2136-02-07T06:28:15.000"},
                      TimeCase{-1, "1999-12-31T23:59:59.999"},
                      TimeCase{-946684800000LL, "1970-01-01T00:00:00.000"},
                      TimeCase{(31LL + 28) * 86400000, "2000-02-29T00:00:00.000"},
                      TimeCase{60LL * 86400000, "2000-03-01T00:00:00.000"},
                      TimeCase{(366LL + 365 * 3) * 86400000 - 1, "2003-12-31T23:59:59.999"}));

TEST(SimTime, YearsBeyondFourDigitsKeepEveryDigit) {
    // The year is padded to four characters with the sign included, so -1 becomes -001, while
    // 10000 keeps its five digits.
    const struct {
        CivilTime civil;
        const char* text;
    } cases[] = {
        {{9999, 12, 31, 23, 59, 59, 999}, "9999-12-31T23:59:59.999"},
        {{10000, 1, 1, 0, 0, 0, 0}, "10000-01-01T00:00:00.000"},
        {{0, 3, 1, 0, 0, 0, 7}, "0000-03-01T00:00:00.007"},
        {{-1, 12, 31, 1, 2, 3, 4}, "-001-12-31T01:02:03.004"},
    };
    for (const auto& c : cases) {
        char buffer[kIsoTimeBufferSize];
        // The returned length leaves out the closing zero, which is checked at buffer[length].
        const size_t length = WriteIsoTime(TimeFromCivil(c.civil), buffer);
        EXPECT_EQ(std::string(buffer, length), c.text);
        EXPECT_EQ(buffer[length], '\0');
        EXPECT_EQ(FormatIsoTime(TimeFromCivil(c.civil)), c.text);
    }
}

TEST(SimTime, LeapYearsOfCenturies) {
    // 2100 is no leap year, 2400 is one.
    EXPECT_EQ(DaysFromCivil(2100, 3, 1) - DaysFromCivil(2100, 2, 28), 1);
    EXPECT_EQ(DaysFromCivil(2400, 3, 1) - DaysFromCivil(2400, 2, 28), 2);
    // The year 2000 is a leap year, so 2001 begins 366 days after day 0, 2000-01-01.
    EXPECT_EQ(DaysFromCivil(2001, 1, 1), 366);
}

TEST(SimTime, DayPastTheEndOfAMonthCountsOn) {
    // A client asking "ten years from 2024-02-29" names 2034-02-29.
    SimTime time = 0;
    // February 2034 has 28 days, so day 29 runs over into March 1. The parser limits the day to 31
    // whatever the month; day 32 is refused in the malformed texts below.
    ASSERT_TRUE(ParseIsoTime("2034-02-29T12:00:00.000", &time));
    EXPECT_EQ(FormatIsoTime(time), "2034-03-01T12:00:00.000");
}

TEST(SimTime, RoundTripOverManyDays) {
    // Covers roughly 2190 years on either side of 2000. For the earlier half the time is negative,
    // and hour 12 and millisecond 789 come out only if the split into days rounds down and not
    // toward zero.
    for (int64_t day = -800000; day < 800000; day += 997) {
        const SimTime time = day * kMillisPerDay + 45296789;  // 12:34:56.789
        const CivilTime civil = CivilFromTime(time);
        EXPECT_EQ(TimeFromCivil(civil), time);
        EXPECT_EQ(civil.hour, 12);
        EXPECT_EQ(civil.millisecond, 789);
        EXPECT_GE(civil.day, 1);
        EXPECT_LE(civil.day, 31);
    }
}

TEST(SimTime, ParseAcceptsOptionalFractionAndZone) {
    SimTime time = 0;
    ASSERT_TRUE(ParseIsoTime("2024-03-05T10:00:00", &time));
    EXPECT_EQ(FormatIsoTime(time), "2024-03-05T10:00:00.000");
    // Fraction digits count by their place, so .5 is 500 ms and .05 is 50 ms. A trailing Z is
    // accepted and does not shift the time.
    ASSERT_TRUE(ParseIsoTime("2024-03-05T10:00:00.5Z", &time));
    EXPECT_EQ(FormatIsoTime(time), "2024-03-05T10:00:00.500");
    ASSERT_TRUE(ParseIsoTime("2024-03-05T10:00:00.05", &time));
    EXPECT_EQ(FormatIsoTime(time), "2024-03-05T10:00:00.050");
}

TEST(SimTime, ParseRejectsMalformedTexts) {
    // Among the refused texts are values just past their range, such as hour 24 and second 60, a
    // point without digits, a fourth fraction digit, a numeric zone and a trailing blank.
    for (const char* bad :
         {"", "2024-03-05", "2024-03-05 10:00:00", "2024/03/05T10:00:00", "2024-13-05T10:00:00",
          "2024-00-05T10:00:00", "2024-03-32T10:00:00", "2024-03-00T10:00:00",
          "2024-03-05T24:00:00", "2024-03-05T10:60:00", "2024-03-05T10:00:60",
          "2024-03-05T10:00:00.", "2024-03-05T10:00:00.1234", "2024-03-05T10:00:00.000+01",
          "x024-03-05T10:00:00", "2024-03-05T10:00:00.000 "}) {
        // A failed parse must leave the output as it was, which the check for 77 confirms.
        SimTime time = 77;
        EXPECT_FALSE(ParseIsoTime(bad, &time)) << bad;
        EXPECT_EQ(time, 77) << bad;
    }
}

}  // namespace
}  // namespace sim
}  // namespace velto
