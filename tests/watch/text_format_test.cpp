/*
 * Checks the functions that turn device values into text: UTF-16 names, addresses, states,
 * encodings, times and column widths. Most tests compare a fixed input with the exact string
 * expected, and tables of cases name the failing row through SCOPED_TRACE. Non-ASCII text is
 * written as UTF-8 bytes, so the results do not depend on the source encoding. FormatTime follows
 * a zone style that is shared between calls, and the test that changes it sets it back to UTC.
 */
#include "mdb-watch/text_format.h"

#include "mdb-watch/console.h"

#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

namespace mdbwatch {
namespace {

// The count includes the trailing zero where a case has one, so those cases also show that the
// zero ends the text and is not converted.
std::string Convert(const std::vector<unsigned short>& units) {
    return Utf16ToUtf8(units.data(), units.size());
}

TEST(TextFormatTest, Utf16BecomesValidUtf8) {
    EXPECT_EQ(Convert({'L', 'o', 'b', 'b', 'y', 0}), "Lobby");
    // The literal is split because a hex escape takes in every hex digit that follows, and the d
    // would become part of it.
    EXPECT_EQ(Convert({'S', 0xFC, 'd', 0}),
              "S\xC3\xBC"
              "d");
    EXPECT_EQ(Convert({0x20AC, 0}), "\xE2\x82\xAC");
    // A surrogate pair is one code point; lone halves become U+FFFD.
    EXPECT_EQ(Convert({0xD83D, 0xDCF9, 0}), "\xF0\x9F\x93\xB9");
    // The unit after the unpaired half is kept: x is not swallowed as its partner.
    EXPECT_EQ(Convert({0xD83D, 'x', 0}), "\xEF\xBF\xBDx");
    EXPECT_EQ(Convert({0xDCF9, 0}), "\xEF\xBF\xBD");
    // A high half as the last unit of the buffer has no partner to read.
    EXPECT_EQ(Convert({'a', 0xD83D}), "a\xEF\xBF\xBD");
    // Bytes of 8-bit names arrive sign-extended (0xFF80..0xFFFF).
    EXPECT_EQ(Convert({0xFFE4, 0}), "\xEF\xBF\xA4");
}

TEST(TextFormatTest, ConversionStopsAtTheCountWithoutATerminator) {
    std::vector<unsigned short> units(8, 'z');
    // Eight units are there and none is zero, so the count of 5 is what ends the text.
    EXPECT_EQ(Utf16ToUtf8(units.data(), 5), "zzzzz");
    EXPECT_EQ(Utf16ToUtf8(units.data(), 0), "");
}

TEST(TextFormatTest, AddressesAreDottedInNetworkOrder) {
    // Copying the bytes keeps their order in memory, so the test holds on hosts of either byte
    // order.
    unsigned char bytes[4] = {10, 1, 0, 17};
    uint32_t address;
    memcpy(&address, bytes, sizeof address);
    EXPECT_EQ(FormatIpv4(address), "10.1.0.17");
    EXPECT_EQ(FormatIpv4(0xFFFFFFFFu), "255.255.255.255");
}

TEST(TextFormatTest, NamesOfStatesAndEncodings) {
    EXPECT_EQ(StatusName(velto::mdb::StatusDisconnected), "disconnected");
    EXPECT_EQ(StatusName(velto::mdb::StatusSearching), "searching");
    EXPECT_EQ(StatusName(velto::mdb::StatusReady), "ready");
    EXPECT_EQ(StatusName(velto::mdb::StatusLoading), "loading");
    EXPECT_EQ(StatusName(velto::mdb::StatusNoAccess), "noAccess");
    EXPECT_EQ(StatusName(velto::mdb::StatusComplete), "complete");
    EXPECT_EQ(StatusName(velto::mdb::StatusError), "error");
    // A value without a name is printed as its number.
    EXPECT_EQ(StatusName(static_cast<velto::mdb::Status>(42)), "42");

    EXPECT_EQ(EncodingName(0), "-");
    EXPECT_EQ(EncodingName(1), "MPEG-2");
    EXPECT_EQ(EncodingName(4), "MPEG-4");
    // The 0x400 bit adds "+audio" and the rest gives the name: 0x404 leaves 4, MPEG-4, and 0x400
    // leaves 0, the dash. 7 has no name and stays a number.
    EXPECT_EQ(EncodingName(0x404), "MPEG-4+audio");
    EXPECT_EQ(EncodingName(0x400), "-+audio");
    EXPECT_EQ(EncodingName(7), "7");
}

TEST(TextFormatTest, TimesCarryTheirZone) {
    EXPECT_EQ(FormatTime(velto::mdb::DateTime(0, 0)), "2000-01-01T00:00:00.000Z");
    // 326444889 seconds are 3778 days, 7 hours, 8 minutes and 9 seconds after 2000-01-01.
    EXPECT_EQ(FormatTime(velto::mdb::DateTime(326444889, 123)), "2010-05-06T07:08:09.123Z");
    EXPECT_EQ(FormatUtcTime(velto::mdb::DateTime(326444889, 123)), "2010-05-06T07:08:09.123Z");
    EXPECT_DOUBLE_EQ(TimeSeconds(velto::mdb::DateTime(10, 500)), 10.5);
}

TEST(TextFormatTest, TimesAtAnOffsetCrossDaysMonthsAndYears) {
    // 2024-02-29T23:30:00Z and 2024-12-31T23:59:59.999Z.
    const ULONG leapDayEvening = 762564600;
    const ULONG yearEnd = 789004799;
    struct Case {
        ULONG seconds;
        USHORT milliseconds;
        long offset;
        const char* text;
    };
    // The offset is added to the UTC time: 23:30 less 5:30 is 18:00 on the same day, and 20700
    // seconds are 5:45, which carries the year's last second into 2025. The last row is the
    // greatest 32-bit count of seconds; an hour more would not fit, so it too comes out in UTC,
    // marked Z.
    const Case cases[] = {
        {leapDayEvening, 0, 0, "2024-02-29T23:30:00.000+00:00"},
        {leapDayEvening, 0, 3600, "2024-03-01T00:30:00.000+01:00"},
        {leapDayEvening, 0, -5 * 3600 - 1800, "2024-02-29T18:00:00.000-05:30"},
        {yearEnd, 999, 20700, "2025-01-01T05:44:59.999+05:45"},
        {yearEnd, 999, 14 * 3600, "2025-01-01T13:59:59.999+14:00"},
        {yearEnd, 999, -12 * 3600, "2024-12-31T11:59:59.999-12:00"},
        // Seconds beyond whole minutes are left out.
        {leapDayEvening, 0, 3600 + 59, "2024-03-01T00:30:00.000+01:00"},
        // Before the library's first time: in UTC instead.
        {0, 0, -3600, "2000-01-01T00:00:00.000Z"},
        {0xFFFFFFFFu, 0, 3600, "2136-02-07T06:28:15.000Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(FormatTimeAtOffset(velto::mdb::DateTime(c.seconds, c.milliseconds), c.offset),
                  c.text);
    }
}

TEST(TextFormatTest, LocalTimesCarryTheHostsOffset) {
    const velto::mdb::DateTime time(762564600, 250);
    long offset = 0;
    // LocalUtcOffset counts from 1970, the library from 2000; 946684800 is the number of seconds
    // between the two.
    ASSERT_TRUE(LocalUtcOffset(762564600LL + 946684800LL, &offset));
    EXPECT_LE(offset < 0 ? -offset : offset, 14 * 3600);
    SetTimeZoneStyle(TimeZoneStyle::kLocal);
    std::string local = FormatTime(time);
    // Set back before the checks, since the style would otherwise stay local for later calls that
    // expect a Z.
    SetTimeZoneStyle(TimeZoneStyle::kUtc);
    EXPECT_EQ(local, FormatTimeAtOffset(time, offset));
    EXPECT_EQ(FormatTime(time), "2024-02-29T23:30:00.250Z");
}

TEST(TextFormatTest, WidthsCountCodePoints) {
    EXPECT_EQ(DisplayWidth("S\xC3\xBC"
                           "d"),
              3u);
    EXPECT_EQ(FitWidth("Lobby", 5), "Lobby");
    EXPECT_EQ(FitWidth("Lobby Kamera", 6), "Lobby~");
    // Three characters of two bytes each, cut to two columns: one character stays and the tilde
    // takes the second column.
    EXPECT_EQ(FitWidth("\xC3\xBC\xC3\xBC\xC3\xBC", 2), "\xC3\xBC~");
    EXPECT_EQ(FitWidth("abc", 0), "");
    EXPECT_EQ(Hex32(0x80000001u), "0x80000001");
}

TEST(TextFormatTest, DeviceTextIsMadeSafeForATerminal) {
    struct Case {
        const char* what;
        std::string in;
        std::string out;
    };
    const Case cases[] = {
        {"plain and accented text stays",
         "Main/Lobby S\xC3\xBC"
         "d \xE2\x82\xAC",
         "Main/Lobby S\xC3\xBC"
         "d \xE2\x82\xAC"},
        {"an escape sequence", "a\x1B[2Jb", "a\\x1B[2Jb"},
        {"bell, return, line feed, tab", "\x07\r\n\t", "\\x07\\x0D\\x0A\\x09"},
        {"delete and a C1 control (CSI)",
         "\x7F\xC2\x9B"
         "1m",
         "\\x7F\\x9B"
         "1m"},
        {"a right-to-left override",
         "cam\xE2\x80\xAE"
         "gpj",
         "cam\\u202Egpj"},
        {"an isolate and the line separator", "\xE2\x81\xA6\xE2\x80\xA8", "\\u2066\\u2028"},
        {"the noncharacters", "\xEF\xBF\xBE\xEF\xBF\xBF", "\\uFFFE\\uFFFF"},
        {"a stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"an overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"an encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a cut sequence at the end", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a four-byte character", "\xF0\x9F\x93\xB9", "\xF0\x9F\x93\xB9"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"a zero byte", std::string("a\0b", 3), "a\\x00b"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(TerminalSafe(c.in), c.out);
    }
}

}  // namespace
}  // namespace mdbwatch
