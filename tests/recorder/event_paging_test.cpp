// A recorder track's events, fetched in pages of at most 256 rows after its timeline.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder_fixture.h"

namespace velto {
namespace recorder_test {
namespace {

// The clip of every case: one hour from 10:00, so events are taken up to 11:00:00.000.
const unsigned long kClipSeconds = 3600;

// `count` rows a second apart, the first `first` seconds after 10:00.
std::vector<EventRow> Rows(int count, unsigned long first) {
    std::vector<EventRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({TimeAfter(first + static_cast<unsigned long>(i))});
    }
    return rows;
}

std::vector<EventRow> Same(int count, const std::string& time) {
    return std::vector<EventRow>(static_cast<size_t>(count), EventRow{time});
}

std::vector<EventRow> Join(std::vector<EventRow> a, const std::vector<EventRow>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Page {
    std::vector<uint8_t> table;
    std::string requestedTime;  // what the request for this page asks from
};

struct PagingCase {
    const char* label;
    std::vector<Page> pages;
    int events;                  // in the cache once the track completes
    std::string lastEventBegin;  // "" with no events
};

// Failures name the case, not its bytes.
void PrintTo(const PagingCase& c, std::ostream* out) { *out << c.label; }

class EventPagingTest : public RecorderFixture, public ::testing::WithParamInterface<PagingCase> {};

TEST_P(EventPagingTest, PagesUntilTheTrackCompletes) {
    const PagingCase& c = GetParam();
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(kClipSeconds)}})));

    for (size_t i = 0; i < c.pages.size(); ++i) {
        SCOPED_TRACE("page " + std::to_string(i + 1));
        EXPECT_EQ(AnswerEvents(c.pages[i].table), c.pages[i].requestedTime);
        if (HasFatalFailure()) return;
    }

    // Idle with a complete track: no further page was asked for.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(device.RequestCount(), 2 + static_cast<int>(c.pages.size()));
    EXPECT_EQ(device.QueuedRequestCount(), 0);
    mdb::Track cached = Cached(17);
    EXPECT_EQ(cached.GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(DeviceTrackOf(17).GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(database->GetTrackReadyCount(), 1u);
    ASSERT_EQ(cached.GetEventCount(), c.events);
    for (int i = 0; i < cached.GetEventCount(); ++i) {
        mdb::Event& event = cached.GetEvents()[i];
        EXPECT_EQ(TimeText(event.GetEnd()), TimeText(event.GetBegin()));
        EXPECT_NE(event.GetId() & 0x80000000u, 0u);
        if (i > 0) {
            EXPECT_LE(TimeText(cached.GetEvents()[i - 1].GetBegin()), TimeText(event.GetBegin()));
        }
    }
    if (c.events > 0) {
        EXPECT_EQ(TimeText(cached.GetEvents()[c.events - 1].GetBegin()), c.lastEventBegin);
    }
}

const std::string kStart = TimeAfter(0);
const std::string kEnd = TimeAfter(kClipSeconds);

INSTANTIATE_TEST_SUITE_P(
    Pages, EventPagingTest,
    ::testing::Values(
        PagingCase{"empty", {{EventTable({}), kStart}}, 0, ""},
        PagingCase{"255_rows_complete", {{EventTable(Rows(255, 1)), kStart}}, 255, TimeAfter(255)},
        // The next page asks from the last row taken, milliseconds included; the recorder
        // repeats that row, which the track already has.
        PagingCase{"256_rows_then_more",
                   {{EventTable(Join(Rows(255, 1), {{TimeAfter(256, 250)}})), kStart},
                    {EventTable(Join({{TimeAfter(256, 250)}}, Rows(3, 300))), TimeAfter(256, 250)}},
                   259,
                   TimeAfter(302)},
        PagingCase{"two_full_pages",
                   {{EventTable(Rows(256, 1)), kStart},
                    {EventTable(Rows(256, 256)), TimeAfter(256)},
                    {EventTable(Rows(1, 511)), TimeAfter(511)}},
                   511,
                   TimeAfter(511)},
        // Rows after the clip's end are dropped; the next page starts from the last row taken.
        PagingCase{"rows_after_end_dropped",
                   {{EventTable(Join(Rows(250, 3000), Rows(6, kClipSeconds + 1))), kStart},
                    {EventTable(Join(Rows(1, 3249), Rows(6, kClipSeconds + 1))), TimeAfter(3249)}},
                   250,
                   TimeAfter(3249)},
        PagingCase{"row_at_the_end_taken",
                   {{EventTable({{kEnd}, {TimeAfter(kClipSeconds, 1)}}), kStart}},
                   1,
                   kEnd},
        // A full page that moves the request's time nowhere would be asked for forever.
        PagingCase{
            "256_rows_all_after_end", {{EventTable(Rows(256, kClipSeconds + 1)), kStart}}, 0, ""},
        // A moment of a full page cannot be paged past (the device pages by time): the track
        // completes with the events of that moment that one page holds.
        PagingCase{"256_rows_at_the_requested_time",
                   {{EventTable(Same(256, kStart)), kStart}},
                   256,
                   kStart},
        PagingCase{"256_rows_at_one_later_time",
                   {{EventTable(Same(256, TimeAfter(60))), kStart},
                    {EventTable(Same(256, TimeAfter(60))), TimeAfter(60)}},
                   256,
                   TimeAfter(60)},
        PagingCase{"a_moment_longer_than_the_rest_of_a_page",
                   {{EventTable(Join(Rows(200, 1), Same(56, TimeAfter(500)))), kStart},
                    {EventTable(Same(256, TimeAfter(500))), TimeAfter(500)}},
                   456,
                   TimeAfter(500)},
        // Recorders log several events in one second; each is kept as often as it is listed.
        PagingCase{
            "several_events_of_one_moment",
            {{EventTable(Join(Same(3, TimeAfter(5)),
                              {{TimeAfter(6), "451"}, {TimeAfter(6)}, {TimeAfter(6), "451"}})),
              kStart}},
            6,
            TimeAfter(6)},
        // The next page lists the last moment again, with the rows the first page had no room
        // for: the repeated ones are skipped once each, the rest taken.
        PagingCase{"a_moment_across_a_page_boundary",
                   {{EventTable(Join(Rows(250, 1), Same(6, TimeAfter(300)))), kStart},
                    {EventTable(Join(Same(10, TimeAfter(300)), Rows(3, 400))), TimeAfter(300)}},
                   263,
                   TimeAfter(402)},
        PagingCase{
            "mixed_moment_across_a_page_boundary",
            {{EventTable(Join(Rows(254, 1), {{TimeAfter(300), "451"}, {TimeAfter(300), "448"}})),
              kStart},
             {EventTable({{TimeAfter(300), "448"},
                          {TimeAfter(300), "451"},
                          {TimeAfter(300), "451"},
                          {TimeAfter(300), "448"},
                          {TimeAfter(301)}}),
              TimeAfter(300)}},
            254 + 4 + 1,
            TimeAfter(301)},
        // The rows end with the payload, whatever the header claims.
        PagingCase{"header_claims_more_rows",
                   {{EventTable(Rows(3, 1), 1000000), kStart}},
                   3,
                   TimeAfter(3)},
        PagingCase{"header_claims_a_full_page",
                   {{EventTable(Rows(3, 1), 256), kStart}, {EventTable(Rows(1, 3)), TimeAfter(3)}},
                   3,
                   TimeAfter(3)}),
    [](const ::testing::TestParamInfo<PagingCase>& info) { return std::string(info.param.label); });

class EventRowsTest : public RecorderFixture {};

TEST_F(EventRowsTest, CodesGiveTheEventTypes) {
    struct CodeCase {
        const char* code;
        mdb::EventType type;
    };
    const CodeCase cases[] = {
        {"448", mdb::EventTypeCode448},
        {"451", mdb::EventTypeCode451},
        {"2342", mdb::EventTypeCode2342},
        {"450", mdb::EventTypeCode450},
        {"999", mdb::EventTypeOther},
        {"449", mdb::EventTypeOther},
        {"", mdb::EventTypeOther},
        {"motion", mdb::EventTypeOther},
        {" 451 motion", mdb::EventTypeCode451},
        {"2342.5", mdb::EventTypeCode2342},
        {"-448", mdb::EventTypeOther},
    };
    const int count = static_cast<int>(sizeof(cases) / sizeof(cases[0]));
    std::vector<EventRow> rows;
    for (int i = 0; i < count; ++i) {
        rows.push_back({TimeAfter(static_cast<unsigned long>(i + 1)), cases[i].code});
    }

    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(kClipSeconds)}})));
    AnswerEvents(EventTable(rows));
    ASSERT_TRUE(WaitIdle());

    mdb::Track cached = Cached(17);
    ASSERT_EQ(cached.GetEventCount(), count);
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(cached.GetEvents()[i].GetType(), cases[i].type)
            << "code '" << cases[i].code << "'";
    }
    EXPECT_EQ(static_cast<int>(mdb::EventTypeOther), 65535);
}

TEST_F(EventRowsTest, EachPageIsLoggedWithItsRowCount) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(kClipSeconds)}})));
    AnswerEvents(EventTable(Rows(256, 1)));
    AnswerEvents(EventTable(Rows(7, 256)));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Logged("ProcessReplyGetEvents", "Track[0011] Received 256 events."), 1u);
    EXPECT_EQ(Logged("ProcessReplyGetEvents", "Track[0011] Received 7 events."), 1u);
}

TEST_F(EventRowsTest, EventsReachTheCachesPageByPage) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(kClipSeconds)}})));
    AnswerEvents(EventTable(Rows(256, 1)));
    // The next page's request is sent only after the first page reached the caches.
    testing::ScriptedRequest second = Expect(kOpcodeEvents);
    ASSERT_TRUE(second);
    mdb::Track cached = Cached(17);
    EXPECT_EQ(cached.GetEventCount(), 256);
    EXPECT_EQ(cached.GetStatus(), mdb::StatusLoading);
    EXPECT_EQ(database->GetTrackReadyCount(), 0u);
    device.Reply(second, EventTable({}));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Cached(17).GetStatus(), mdb::StatusComplete);
}

}  // namespace
}  // namespace recorder_test
}  // namespace velto
