// The record readers the decoders share: a file information record with the offset from UTC
// its flag word carries, a table header, and the leading number of a table cell.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/payload_builder.h"
#include "framework/velto_streams.h"
#include "mdb/device/reply_readers.h"

namespace velto {
namespace mdb {
namespace {

using test::FileInfoRecord;
using test::Payload;
using test::TableHeader;

// Feeds hand-built payloads to the readers through a VeltoInputStream and checks the values they
// give and, in several tests, how far the stream has moved. Load puts a payload into the stream, a
// reader consumes it, and the expectations follow; the parameterised suites draw their inputs from
// tables of cases. The number parser works on plain text and needs no stream. Short or impossible
// input must still give a defined result, such as zero or -1.
void Load(VeltoInputStream& stream, const Payload& payload) {
    stream.assign(payload.Bytes().data(), static_cast<int>(payload.Size()));
}

struct FlagCase {
    DWORD flags;
    // In seconds, so one quarter hour is 900.
    LONG utcOffset;
};

class FlagWordTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(FlagWordTest, OffsetIsQuarterHoursSignedByBit29) {
    const FlagCase& c = GetParam();
    VeltoInputStream stream;
    Load(stream, FileInfoRecord(1000, 2000, c.flags, 42));
    Recording recording;
    ReadFileInfoRecord(recording, stream);
    EXPECT_EQ(recording.utcOffset, c.utcOffset);
    EXPECT_EQ(recording.flags, c.flags) << "the flag word is kept unaltered";
    // The free function has to agree with the reader, so the same table checks both.
    EXPECT_EQ(UtcOffsetFromFlags(c.flags), c.utcOffset);
}

// Bits 23 to 28 count quarter hours, and bit 29 makes the offset positive when set. 0x21000000 has
// bits 29 and 24 set: 2 * 900 = 1800. 0x1F800000 holds the largest count, 63, without bit 29:
// -56700. 0xC07FFFFF and 0xDF800000 also set bits outside this field, which must not affect the
// offset.
INSTANTIATE_TEST_SUITE_P(Words, FlagWordTest,
                         ::testing::Values(FlagCase{0x20800000, 900}, FlagCase{0x00800000, -900},
                                           FlagCase{0x1F800000, -56700},
                                           FlagCase{0x3F800000, 56700}, FlagCase{0x20000000, 0},
                                           FlagCase{0x00000000, 0}, FlagCase{0xC07FFFFF, 0},
                                           FlagCase{0x21000000, 1800},
                                           FlagCase{0xDF800000, -56700}));

TEST(ReadFileInfoRecordTest, ReadsTheFourFieldsAndLeavesTheRestAlone) {
    VeltoInputStream stream;
    Load(stream, FileInfoRecord(0x01020304, 0xFFFFFFF0, 0x20800001, 0xFFFFFFFF));
    Recording recording;
    // Encoding and type are not in the record and must survive the read. The nonzero milliseconds
    // below show that the reader clears them, since the record holds whole seconds.
    recording.encoding = 4;
    recording.type = EventTypeCode450;
    recording.begin = DateTime(1, 999);
    recording.end = DateTime(2, 998);
    ReadFileInfoRecord(recording, stream);
    EXPECT_EQ(recording.begin.seconds, 0x01020304u);
    EXPECT_EQ(recording.begin.milliseconds, 0);
    EXPECT_EQ(recording.end.seconds, 0xFFFFFFF0u) << "seconds beyond 2^31 are kept unsigned";
    EXPECT_EQ(recording.end.milliseconds, 0);
    EXPECT_EQ(recording.flags, 0x20800001u);
    EXPECT_EQ(recording.id, 0xFFFFFFFFu);
    EXPECT_EQ(recording.encoding, 4);
    EXPECT_EQ(recording.type, EventTypeCode450);
    EXPECT_EQ(stream.available(), 0);
}

TEST(ReadFileInfoRecordTest, ShortRecordReadsZerosPastTheEnd) {
    VeltoInputStream stream;
    // Ten bytes hold both times but only half of the flag word, so flags and id read as zero, and
    // so does the offset derived from the flags.
    Load(stream, FileInfoRecord(500, 600, 0x20800000, 7).Truncate(10));
    Recording recording;
    ReadFileInfoRecord(recording, stream);
    EXPECT_EQ(recording.begin.seconds, 500u);
    EXPECT_EQ(recording.end.seconds, 600u);
    EXPECT_EQ(recording.flags, 0u);
    EXPECT_EQ(recording.id, 0u);
    EXPECT_EQ(recording.utcOffset, 0);
    EXPECT_EQ(stream.available(), 0) << "the partial record is used up";
}

TEST(ReadTableHeaderTest, ReturnsTheRowCountAndSkipsTheColumnNames) {
    VeltoInputStream stream;
    // The cell follows the two column names directly; skipping one name too few or too many would
    // make the read below return something else.
    Load(stream, Payload().Raw(TableHeader(3, 2)).Text("first cell"));
    EXPECT_EQ(ReadTableHeader(stream), 3);
    char cell[32];
    stream.readString(cell, sizeof(cell));
    EXPECT_STREQ(cell, "first cell");
}

struct HeaderCase {
    // Becomes part of the test's name, so it must be unique and use only letters, digits and
    // underscores.
    const char* name;
    Payload payload;
    LONG rows;
};

class TableHeaderTest : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(TableHeaderTest, ImpossibleOrFailedHeaders) {
    VeltoInputStream stream;
    Load(stream, GetParam().payload);
    EXPECT_EQ(ReadTableHeader(stream), GetParam().rows);
}

// An error text outweighs a valid row count, and a count that does not fit a signed 32-bit value
// also gives -1. The count is not compared with the bytes that follow: 0x7FFFFFFF is returned with
// no rows behind it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TableHeaderTest,
    ::testing::Values(HeaderCase{"ErrorText", TableHeader(5, 1, "syntax error"), -1},
                      HeaderCase{"LongErrorText", TableHeader(5, 1, std::string(3000, 'e')), -1},
                      HeaderCase{"RowsOf2To31", TableHeader(0x80000000u, 1), -1},
                      HeaderCase{"RowsAllOnes", TableHeader(0xFFFFFFFFu, 1), -1},
                      HeaderCase{"LargestRowCount", TableHeader(0x7FFFFFFFu, 1), 0x7FFFFFFF},
                      HeaderCase{"HugeColumnCountInShortPayload",
                                 TableHeader(4, 0xFFFFFFFFu, "", 3), 4},
                      HeaderCase{"ColumnCountWithoutNames", TableHeader(2, 1000000, "", 0), 2},
                      HeaderCase{"Empty", Payload(), 0},
                      HeaderCase{"CutInTheRowCount", TableHeader(9, 0).Truncate(3), 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& info) { return info.param.name; });

TEST(ReadTableHeaderTest, HugeColumnCountEndsWithThePayload) {
    VeltoInputStream stream;
    // The header announces 4294967295 columns but carries two names, so skipping has to stop when
    // the bytes run out and not when the count is reached.
    Load(stream, TableHeader(1, 0xFFFFFFFFu, "", 2));
    EXPECT_EQ(ReadTableHeader(stream), 1);
    EXPECT_EQ(stream.available(), 0);
}

struct NumberCase {
    const char* text;
    LONG value;
};

class LeadingIntegerTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(LeadingIntegerTest, ParsesTheCellsLeadingNumber) {
    EXPECT_EQ(ParseLeadingInteger(GetParam().text), GetParam().value)
        << "text: " << (GetParam().text ? GetParam().text : "(null)");
}

// Leading blanks and one sign are accepted, and parsing stops at the first character that is not a
// digit. Digits are decimal even after zeros, so 0042/1 gives 42. Values out of range are clamped:
// 2147483648, one above the maximum, gives 0x7FFFFFFF. Null and text without digits give 0.
INSTANTIATE_TEST_SUITE_P(Texts, LeadingIntegerTest,
                         ::testing::Values(NumberCase{"12", 12}, NumberCase{"  +7x", 7},
                                           NumberCase{"-5", -5}, NumberCase{"\t3", 3},
                                           NumberCase{"abc", 0}, NumberCase{"", 0},
                                           NumberCase{"+", 0}, NumberCase{"0042/1", 42},
                                           NumberCase{"99999999999999999999", 0x7FFFFFFF},
                                           NumberCase{"-99999999999999999999", -0x7FFFFFFF - 1},
                                           NumberCase{"2147483648", 0x7FFFFFFF},
                                           NumberCase{nullptr, 0}));

}  // namespace
}  // namespace mdb
}  // namespace velto
