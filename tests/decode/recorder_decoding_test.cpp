// Decoding a recorder's recording table into recorder tracks, and its change notice, from
// hand-made payloads: codec and name cells, impossible row and column counts, and notices whose
// counts claim more than they hold.
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include <velto/mdb/date_time.h>

#include "decode/device_harness.h"

namespace velto {
namespace test {
namespace {

using mdb::kOpcodeRecorderQuery;
using mdb::StatusReady;

// Feeds a recorder's table reply and change notices to the database and compares the resulting
// tracks and log lines with the cells sent. Table builds a payload from rows; Decode opens the
// host and database, answers the query and returns the tracks. Both objects stay in the fixture so
// that a test can go on using them. Call Decode once per test, because a second call would replace
// the host while the earlier database still exists. RecorderNoticeTest decodes one track in SetUp,
// then injects notices and waits at WorkerBarrier before checking their effects.
class RecorderDecodingTest : public DeviceHarness {
protected:
    // Attaches a database without a filter (so no timelines are fetched), answers the query
    // with `payload` and returns the device's tracks once it is ready.
    std::vector<std::shared_ptr<mdb::Track>> Decode(const Payload& payload) {
        host_.reset(new RecordingHost(kRecorderWord));
        database_ = Open(*host_);
        AttachFilter(*database_, {});
        Answer(kOpcodeRecorderQuery, -1, payload);
        EXPECT_TRUE(host_->WaitForStatus(StatusReady));
        return DeviceTracks(*database_);
    }

    static Payload Table(const std::vector<RecorderRow>& rows) {
        Payload table;
        table.Raw(TableHeader(static_cast<uint32_t>(rows.size()), 12));
        for (const RecorderRow& row : rows) table.Raw(RecorderRowCells(row));
        return table;
    }

    // The database was opened on the host, so it is released first and the host outlives it.
    void TearDown() override {
        database_.reset();
        host_.reset();
    }

    std::unique_ptr<RecordingHost> host_;
    std::unique_ptr<mdb::MediaDatabase> database_;
};

TEST_F(RecorderDecodingTest, RowsBecomeTracksWithAddressNameAndLine) {
    RecorderRow row;
    // Number and line are read from their leading digits: spaces before them are skipped and text
    // after them is ignored, so " 5" gives 5 and "  12abc" gives 12.
    row.number = " 5";
    row.address = "10.1.2.3";
    row.firstName = "Cam";
    row.secondName = "1";
    row.line = "  12abc";
    std::vector<std::shared_ptr<mdb::Track>> tracks = Decode(Table({row}));
    ASSERT_EQ(tracks.size(), 1u);
    mdb::Track& track = *tracks[0];
    EXPECT_EQ(track.GetId(), 5u);
    EXPECT_EQ(TrackName(track), "Cam/1");
    EXPECT_EQ(track.GetLine(), 12);
    EXPECT_EQ(track.GetEncoding(), 4);
    const ULONG address = track.GetAddress();
    // The bytes are compared as they lie in memory, 0A 01 02 03, because the integer value of the
    // same address depends on the machine's byte order.
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&address);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), Address(10, 1, 2, 3)) << "network byte order";
    char expected[160];
    snprintf(expected, sizeof(expected),
             "Track[0005] encoding = 00000004; address = %8.8X::12; name = 'Cam/1'",
             static_cast<unsigned>(address));
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyQuery", expected));
}

// One device track per number, and no more than the limit: a table of a few megabytes would
// otherwise make millions of tracks, each in every cache.
TEST_F(RecorderDecodingTest, NumbersListedAgainAndRowsBeyondTheLimitMakeNoTracks) {
    std::vector<RecorderRow> rows;
    RecorderRow row;
    for (uint32_t n = 1; n <= 65536; ++n) {
        row.number = std::to_string(n);
        rows.push_back(row);
        // Number 2 is listed twice in a row. The third track being 3 shows that the repeat neither
        // made a track nor took a place.
        if (n == 2) rows.push_back(row);
    }
    // 65,536 tracks exist by now. 1 is a repeat and 70000 is new but beyond the limit; with the
    // second 2 that makes the 3 ignored records.
    for (const char* number : {"1", "70000"}) {
        row.number = number;
        rows.push_back(row);
    }

    std::vector<std::shared_ptr<mdb::Track>> tracks = Decode(Table(rows));
    ASSERT_EQ(tracks.size(), 65536u);
    EXPECT_EQ(tracks.front()->GetId(), 1u);
    EXPECT_EQ(tracks[1]->GetId(), 2u);
    EXPECT_EQ(tracks[2]->GetId(), 3u);
    EXPECT_EQ(tracks.back()->GetId(), 65536u);
    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyQuery",
                             "Ignored 3 track records: listed before or beyond 65536 tracks"));
}

struct CodecCase {
    const char* codec;
    const char* extra;
    USHORT encoding;
};

class RecorderCodecTest : public RecorderDecodingTest,
                          public ::testing::WithParamInterface<CodecCase> {};

TEST_P(RecorderCodecTest, CodecAndFlagCellsGiveTheEncoding) {
    RecorderRow row;
    row.codec = GetParam().codec;
    row.extra = GetParam().extra;
    std::vector<std::shared_ptr<mdb::Track>> tracks = Decode(Table({row}));
    ASSERT_EQ(tracks.size(), 1u);
    EXPECT_EQ(tracks[0]->GetEncoding(), GetParam().encoding)
        << "codec '" << GetParam().codec << "' extra '" << GetParam().extra << "'";
}

// Matching ignores case and accepts text after the codec name, as "mpeg2 HD" shows, but "Mpeg-4"
// and "MPEG" are not recognised and give 0. An extra cell with text adds 0x400 whether or not the
// codec is known: 4 becomes 0x404 and 0 becomes 0x400.
INSTANTIATE_TEST_SUITE_P(Cells, RecorderCodecTest,
                         ::testing::Values(CodecCase{"MPEG4", "", 4}, CodecCase{"mPeG2", "", 1},
                                           CodecCase{"Mpeg-4", "", 0}, CodecCase{"H264", "", 0},
                                           CodecCase{"MPEG", "", 0}, CodecCase{"MPEG4", "x", 0x404},
                                           CodecCase{"Mpeg-4", "yes", 0x400},
                                           CodecCase{"mpeg2 HD", "1", 0x401},
                                           CodecCase{"", "", 0}));

TEST_F(RecorderDecodingTest, JoinedNameKeepsItsFirst63Characters) {
    RecorderRow seventy;
    seventy.number = "1";
    seventy.firstName = std::string(40, 'a');
    // 40 + 1 + 29 characters make 70; keeping 63 leaves the 40, the slash and 22 of the second
    // name.
    seventy.secondName = std::string(29, 'b');
    RecorderRow longFirst;
    longFirst.number = "2";
    longFirst.firstName = std::string(300, 'c');  // the cell keeps 259 characters
    longFirst.secondName = "dropped";
    std::vector<std::shared_ptr<mdb::Track>> tracks = Decode(Table({seventy, longFirst}));
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(TrackName(*tracks[0]), std::string(40, 'a') + "/" + std::string(22, 'b'));
    EXPECT_EQ(TrackName(*tracks[1]), std::string(63, 'c'));
    EXPECT_EQ(tracks[1]->GetLine(), 2) << "the cells after the long one are read in step";
}

// `numbers` lists the identifiers expected, in payload order, and `headerError` says whether the
// header error must be logged. A case may expect neither tracks nor an error.
struct TableCase {
    const char* name;
    Payload payload;
    std::vector<ULONG> numbers;
    bool headerError;
};

class RecorderTableTest : public RecorderDecodingTest,
                          public ::testing::WithParamInterface<TableCase> {};

TEST_P(RecorderTableTest, CountsFromTheDeviceAreBoundedByThePayload) {
    std::vector<std::shared_ptr<mdb::Track>> tracks = Decode(GetParam().payload);
    std::vector<ULONG> numbers;
    for (const std::shared_ptr<mdb::Track>& track : tracks) numbers.push_back(track->GetId());
    EXPECT_EQ(numbers, GetParam().numbers);
    EXPECT_EQ(log.Contains("DeviceSearch", "ProcessReplyQuery",
                           "There was an error reading the table header."),
              GetParam().headerError);
}

RecorderRow Numbered(const char* number) {
    RecorderRow row;
    row.number = number;
    return row;
}

// An error text in the header refuses the table even with a whole row behind it. A row count of
// 0x80000000, negative as a signed 32-bit number, is refused too, while 0x7FFFFFFF is accepted and
// reading ends with the payload after rows 4 and 6. With 0xFFFFFFFF columns claimed and 3 names
// written, the row's cells are taken as further column names, so no row is left. A row cut after
// three cells still makes track 8, since its number comes first.
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderTableTest,
    ::testing::Values(
        TableCase{"EmptyPayload", Payload(), {}, false},
        TableCase{"NoRows", TableHeader(0, 12), {}, false},
        TableCase{
            "ErrorText",
            Payload().Raw(TableHeader(1, 12, "no such table")).Raw(RecorderRowCells(Numbered("4"))),
            {},
            true},
        TableCase{"RowCountOf2To31",
                  Payload().Raw(TableHeader(0x80000000u, 12)).Raw(RecorderRowCells(Numbered("4"))),
                  {},
                  true},
        TableCase{"HugeRowCountInAShortPayload",
                  Payload()
                      .Raw(TableHeader(0x7FFFFFFFu, 12))
                      .Raw(RecorderRowCells(Numbered("4")))
                      .Raw(RecorderRowCells(Numbered("6"))),
                  {4, 6},
                  false},
        TableCase{
            "HugeColumnCountEatsThePayload",
            Payload().Raw(TableHeader(1, 0xFFFFFFFFu, "", 3)).Raw(RecorderRowCells(Numbered("4"))),
            {},
            false},
        TableCase{"RowCutShort",
                  Payload()
                      .Raw(TableHeader(2, 12))
                      .Raw(RecorderRowCells(Numbered("4")))
                      .Raw(Payload().Text("8").Text("x").Text("y")),
                  {4, 8},
                  false},
        TableCase{"FewerRowsThanClaimed",
                  Payload().Raw(TableHeader(5, 12)).Raw(RecorderRowCells(Numbered("9"))),
                  {9},
                  false}),
    [](const ::testing::TestParamInfo<TableCase>& info) { return info.param.name; });

// Recorder change notices, queued for the worker as the protocol client queues them, for a
// recorder whose track 5 is known but has no recordings yet.
class RecorderNoticeTest : public RecorderDecodingTest {
protected:
    void SetUp() override {
        RecorderDecodingTest::SetUp();
        RecorderRow row;
        row.number = "5";
        // A fatal failure here keeps the test body from running, so the notice tests can rely on
        // track 5 being known.
        ASSERT_EQ(Decode(Table({row})).size(), 1u);
    }

    static ULONG Seconds(const char* text) {
        mdb::DateTime time;
        time = text;
        return static_cast<ULONG>(time);
    }

    static std::string ChangeLine(const char* begin, const char* end) {
        char line[160];
        snprintf(line, sizeof(line),
                 "Track[0005]::FFFFFFFF 0x%8.8X - 0x%8.8X  flags = 0x00000000 [offset = 0]",
                 static_cast<unsigned>(Seconds(begin)), static_cast<unsigned>(Seconds(end)));
        return line;
    }

    // Counts the changes logged so far; call it after WorkerBarrier, or a notice still in the
    // queue is missed.
    size_t ChangeLines() const { return log.Messages("DeviceSearch", "OnContentModified").size(); }
};

const char* const kStart = "2010-05-06T07:08:09.000";
const char* const kEnd = "2010-05-06T08:09:10.500";

// Neither count is checked against the texts a test appends, so a notice can claim more than it
// holds. The leading texts come first, then four texts per entry: number, begin, end and one that
// is not used.
Payload Notice(uint32_t entries, uint32_t leadingTexts) {
    return Payload().Text("recordings changed").U8(1).U32(entries).U32(leadingTexts);
}

TEST_F(RecorderNoticeTest, NoEntriesAndTwoTextsDoesNothing) {
    Inject(mdb::kMessageRecorderChanged, 0, Notice(0, 2).Text("first").Text("second"));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(ChangeLines(), 0u);
    EXPECT_EQ(device->QueuedRequestCount(), 0);
}

TEST_F(RecorderNoticeTest, LeadingTextsAreSkippedBeforeTheEntries) {
    // The 600 characters are well past the 259 a table cell keeps. The skip must still step over
    // the whole text, or " +5" would not be found as the track number.
    Inject(mdb::kMessageRecorderChanged, 0,
           Notice(1, 2)
               .Text("first")
               .Text(std::string(600, 's'))
               .Text(" +5")
               .Text(kStart)
               .Text(kEnd)
               .Text("unused"));
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(log.Messages("DeviceSearch", "OnContentModified"),
              (std::vector<std::string>{ChangeLine(kStart, kEnd)}));
    // The track has no recordings yet: the change is not taken and nothing is asked for.
    EXPECT_EQ(device->QueuedRequestCount(), 0);
}

TEST_F(RecorderNoticeTest, HugeEntryCountEndsWithThePayload) {
    // Six texts make one whole entry of four and a second with just a number and a begin, so two
    // changes are logged out of 4,294,967,295 claimed entries.
    Inject(
        mdb::kMessageRecorderChanged, 0,
        Notice(0xFFFFFFFFu, 0).Text("5").Text(kStart).Text(kEnd).Text("").Text("5").Text(kStart));
    ASSERT_TRUE(WorkerBarrier()) << "the worker is still looping over the claimed entries";
    EXPECT_EQ(ChangeLines(), 2u) << "the entry cut short is read with empty texts";
}

TEST_F(RecorderNoticeTest, HugeTextCountEndsWithThePayload) {
    // The claimed leading texts swallow the entry's four texts, so nothing is left to read as an
    // entry.
    Inject(mdb::kMessageRecorderChanged, 0,
           Notice(0xFFFFFFFFu, 0xFFFFFFFFu).Text("5").Text(kStart).Text(kEnd).Text(""));
    ASSERT_TRUE(WorkerBarrier()) << "the worker is still looping over the claimed texts";
    EXPECT_EQ(ChangeLines(), 0u);
}

TEST_F(RecorderNoticeTest, EmptyNoticeDoesNothing) {
    // An empty payload lacks even the two counts, and that must not turn into an entry.
    Inject(mdb::kMessageRecorderChanged, 0, {});
    ASSERT_TRUE(WorkerBarrier());
    EXPECT_EQ(ChangeLines(), 0u);
}

}  // namespace
}  // namespace test
}  // namespace velto
