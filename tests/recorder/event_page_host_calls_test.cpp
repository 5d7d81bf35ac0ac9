// How often the host hears of a recorder track whose events come in many pages: the cache
// takes every page at once, the host a copy only when the track's events have doubled since
// its last one, and always after the last page, with every change marked.
#include <stddef.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdb/paged_update.h"
#include "recorder/recorder_fixture.h"

namespace velto {
namespace recorder_test {
namespace {

// A day's clip: room for every row below, one a second.
const unsigned long kClipSeconds = 86400;
const int kFullPages = 40;
const int kPageRows = 256;

// What one ContentModified call was handed for track 17.
struct HostCall {
    int events;
    int markedEvents;
    int recordings;
    int markedRecordings;
    mdb::Status status;
};

// Records every copy of track 17 and answers with `take`.
class CopyKeepingCallback : public RecorderCallback {
public:
    explicit CopyKeepingCallback(bool take) : take_(take) {}

    bool ContentModified(mdb::Track& track) override {
        RecorderCallback::ContentModified(track);
        if (track.GetId() != 17) return take_;
        HostCall call{track.GetEventCount(), 0, track.GetRecordingCount(), 0, track.GetStatus()};
        for (int i = 0; i < track.GetEventCount(); ++i) {
            if (track.GetEvents()[i].IsModified()) ++call.markedEvents;
        }
        for (int i = 0; i < track.GetRecordingCount(); ++i) {
            if (track.GetRecordings()[i].IsModified()) ++call.markedRecordings;
        }
        std::lock_guard<std::mutex> hold(mutex_);
        calls_.push_back(call);
        last_ = track;
        return take_;
    }

    std::vector<HostCall> Calls() {
        std::lock_guard<std::mutex> hold(mutex_);
        return calls_;
    }
    mdb::Track Last() {
        std::lock_guard<std::mutex> hold(mutex_);
        return last_;
    }

private:
    const bool take_;
    std::mutex mutex_;
    std::vector<HostCall> calls_;  // guarded by mutex_
    mdb::Track last_;              // guarded by mutex_
};

struct HostCase {
    const char* label;
    bool take;  // what the host answers
};

void PrintTo(const HostCase& c, std::ostream* out) { *out << c.label; }

class EventPageHostCallsTest : public RecorderFixture,
                               public ::testing::WithParamInterface<HostCase> {
protected:
    EventPageHostCallsTest() : host(GetParam().take) {}

    void SetUp() override {
        database.reset(new mdb::MediaDatabase(&host, device.address().c_str()));
        LONG all = -1;
        database->Attach(true, &all, 1);
    }

    CopyKeepingCallback host;
};

void ExpectSameEvents(mdb::Track& expected, mdb::Track& actual) {
    ASSERT_EQ(expected.GetEventCount(), actual.GetEventCount());
    for (int i = 0; i < expected.GetEventCount(); ++i) {
        mdb::Event& want = expected.GetEvents()[i];
        mdb::Event& got = actual.GetEvents()[i];
        ASSERT_EQ(want.GetId(), got.GetId()) << i;
        ASSERT_EQ(TimeText(want.GetBegin()), TimeText(got.GetBegin())) << i;
        ASSERT_EQ(TimeText(want.GetEnd()), TimeText(got.GetEnd())) << i;
        ASSERT_EQ(want.GetType(), got.GetType()) << i;
    }
    ASSERT_EQ(expected.GetRecordingCount(), actual.GetRecordingCount());
    for (int i = 0; i < expected.GetRecordingCount(); ++i) {
        EXPECT_EQ(expected.GetRecordings()[i].GetId(), actual.GetRecordings()[i].GetId()) << i;
    }
}

TEST_P(EventPageHostCallsTest, TheHostGetsLogarithmicallyFewCopiesAndTheWholeTrackAtTheEnd) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(kClipSeconds)}})));

    // Each page after the first lists the last row of the one before again. A request is
    // sent once the page before has reached the cache: readers see every page at once.
    int expected = 0;
    for (int page = 0; page <= kFullPages; ++page) {
        SCOPED_TRACE("page " + std::to_string(page + 1));
        testing::ScriptedRequest request = Expect(kOpcodeEvents);
        ASSERT_TRUE(request);
        ASSERT_EQ(request.opcode, kOpcodeEvents);
        mdb::Track sofar = Cached(17);
        ASSERT_EQ(sofar.GetEventCount(), expected);
        ASSERT_EQ(sofar.GetStatus(), mdb::StatusLoading);
        const unsigned long first = 1 + static_cast<unsigned long>(page) * (kPageRows - 1);
        EXPECT_EQ(RequestedTime(request.payload), page == 0 ? TimeAfter(0) : TimeAfter(first));
        // The last page is short and ends the request.
        const int count = page < kFullPages ? kPageRows : 10;
        std::vector<EventRow> rows;
        for (int i = 0; i < count; ++i) {
            rows.push_back({TimeAfter(first + static_cast<unsigned long>(i))});
        }
        device.Reply(request, EventTable(rows));
        expected += page == 0 ? count : count - 1;
    }
    ASSERT_TRUE(WaitIdle());

    mdb::Track cached = Cached(17);
    ASSERT_EQ(cached.GetStatus(), mdb::StatusComplete);
    ASSERT_EQ(cached.GetEventCount(), expected);

    const std::vector<HostCall> calls = host.Calls();
    ASSERT_FALSE(calls.empty());
    // The last copy is the whole track as the device listed it, complete, and the cache's.
    const HostCall& final = calls.back();
    EXPECT_EQ(final.status, mdb::StatusComplete);
    mdb::Track last17 = host.Last();
    ASSERT_EQ(last17.GetEventCount(), expected);
    for (int i = 0; i < expected; ++i) {
        ASSERT_EQ(TimeText(last17.GetEvents()[i].GetBegin()),
                  TimeAfter(1 + static_cast<unsigned long>(i)))
            << i;
    }
    ExpectSameEvents(cached, last17);

    // While the pages come, every copy has at least twice the events of the one before: one
    // for the timeline's recordings, about log2(pages) for the pages, one for the last page.
    int pagingCalls = 0;
    for (size_t i = 0; i + 1 < calls.size(); ++i) {
        if (calls[i].events == 0) continue;
        ++pagingCalls;
        if (i > 0 && calls[i - 1].events > 0) {
            EXPECT_GE(calls[i].events, 2 * calls[i - 1].events) << "call " << i;
        }
    }
    EXPECT_LE(pagingCalls, 5);    // 256, 766, 1786, 3826 and 7906 events
    EXPECT_LE(calls.size(), 7u);  // of 43 merges

    if (GetParam().take) {
        // Each event is marked in exactly one copy: the one after the page that brought it.
        int marked = 0;
        for (const HostCall& call : calls) marked += call.markedEvents;
        EXPECT_EQ(marked, expected);
    } else {
        // Nothing was taken: the last copy carries every mark so far.
        EXPECT_EQ(final.markedEvents, expected);
        EXPECT_EQ(final.markedRecordings, final.recordings);
        EXPECT_EQ(final.recordings, 1);
    }
}

// A page whose call was put off, then the connection lost before the request's last page: the
// new search refills the cache with the same records, which changes nothing, yet the host
// still hears of the page it was not told of.
TEST_P(EventPageHostCallsTest, ACallPutOffReachesTheHostWhenTheRequestNeverEnds) {
    const std::string timeline = TimelineText({{TimeAfter(0), TimeAfter(kClipSeconds)}});
    std::vector<EventRow> first;
    std::vector<EventRow> second;
    for (int i = 0; i < kPageRows; ++i) {
        first.push_back({TimeAfter(1 + static_cast<unsigned long>(i))});
        second.push_back({TimeAfter(256 + static_cast<unsigned long>(i))});
    }
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(timeline));
    AnswerEvents(EventTable(first));
    AnswerEvents(EventTable(second));
    // The third page is asked for once the second reached the cache; it never comes.
    testing::ScriptedRequest third = Expect(kOpcodeEvents);
    ASSERT_TRUE(third);
    ASSERT_EQ(Cached(17).GetEventCount(), 511);
    const size_t callsBefore = host.Calls().size();
    ASSERT_EQ(host.Calls().back().events, 256);  // 511 is less than twice 256
    device.DropConnection();

    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(timeline));
    AnswerEvents(EventTable(first));
    AnswerEvents(EventTable(second));
    AnswerEvents(EventTable({{TimeAfter(511)}}));
    ASSERT_TRUE(WaitIdle());

    ASSERT_EQ(Cached(17).GetStatus(), mdb::StatusComplete);
    const std::vector<HostCall> calls = host.Calls();
    ASSERT_GT(calls.size(), callsBefore);
    const HostCall& final = calls.back();
    EXPECT_EQ(final.status, mdb::StatusComplete);
    EXPECT_EQ(final.events, 511);
    // The refill keeps the marks of records held the same: the events of the second page,
    // or every event when the host took nothing.
    EXPECT_EQ(final.markedEvents, GetParam().take ? 255 : 511);
}

INSTANTIATE_TEST_SUITE_P(Hosts, EventPageHostCallsTest,
                         ::testing::Values(HostCase{"host_takes_every_copy", true},
                                           HostCase{"host_refuses_every_copy", false}),
                         [](const ::testing::TestParamInfo<HostCase>& info) {
                             return std::string(info.param.label);
                         });

TEST(PageCallsHostTest, CallsWhenTheEventsDoubledOrShrank) {
    struct RuleCase {
        int events;
        int eventsAtHostCall;
        bool calls;
    };
    const RuleCase cases[] = {
        {0, 0, true},
        {256, 0, true},
        {511, 256, false},
        {512, 256, true},
        {300, 256, false},
        {100, 256, true},
        {256, 256, false},
        {0x7FFFFFFF, 0x40000000, false},
        {0x7FFFFFFE, 0x3FFFFFFF, true},
    };
    for (const RuleCase& c : cases) {
        EXPECT_EQ(mdb::PageCallsHost(c.events, c.eventsAtHostCall), c.calls)
            << c.events << " after " << c.eventsAtHostCall;
    }
}

}  // namespace
}  // namespace recorder_test
}  // namespace velto
