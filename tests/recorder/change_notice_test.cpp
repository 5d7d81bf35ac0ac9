// The recorder's change notice: the changed stretch merged into the track and its new events
// fetched, both reaching the caches as updates.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder_fixture.h"

namespace velto {
namespace recorder_test {
namespace {

class ChangeNoticeTest : public RecorderFixture {
protected:
    // Track 17 with the clip 10:00 to 11:00 and two events, complete.
    void LoadTrack17() {
        ASSERT_TRUE(AnswerQuery({RecordingRow()}));
        ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
        EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(600)}, {TimeAfter(1200)}})), TimeAfter(0));
    }
};

TEST_F(ChangeNoticeTest, NewEventsReachOnlyTheCachesThatTakeUpdates) {
    LoadTrack17();
    ASSERT_FALSE(HasFatalFailure());
    // A cache attached without updates holds the track as it is now, and keeps it so.
    std::unique_ptr<mdb::MediaDatabase> fixed = AttachAfterSubscription(false);
    ASSERT_EQ(Cached(17, fixed.get()).GetEventCount(), 2);

    // Entries the worker passes over come first: the notice is read to its end.
    device.SendMessage(kMessageRecorderChanged, ChangeNotice({}, {"one", "two"}));
    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"99", TimeAfter(0), TimeAfter(7200)},
                                     {" 17", TimeAfter(0), TimeAfter(7200)}},
                                    {"head"}));

    // The events are asked from the changed stretch's start and taken up to its end.
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(600)},
                                       {TimeAfter(1200)},
                                       {TimeAfter(5400), "451"},
                                       {TimeAfter(7200), "2342"},
                                       {TimeAfter(7201)}})),
              TimeAfter(0));
    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(device.RequestCount(), 4);

    mdb::Track updated = Cached(17);
    ASSERT_EQ(updated.GetRecordingCount(), 1);
    EXPECT_EQ(TimeText(updated.GetRecordings()[0].GetEnd()), TimeAfter(7200));
    ASSERT_EQ(updated.GetEventCount(), 4);
    EXPECT_EQ(TimeText(updated.GetEvents()[2].GetBegin()), TimeAfter(5400));
    EXPECT_EQ(updated.GetEvents()[2].GetType(), mdb::EventTypeCode451);
    EXPECT_EQ(TimeText(updated.GetEvents()[3].GetBegin()), TimeAfter(7200));
    EXPECT_EQ(updated.GetStatus(), mdb::StatusComplete);

    mdb::Track unchanged = Cached(17, fixed.get());
    ASSERT_EQ(unchanged.GetRecordingCount(), 1);
    EXPECT_EQ(TimeText(unchanged.GetRecordings()[0].GetEnd()), TimeAfter(3600));
    EXPECT_EQ(unchanged.GetEventCount(), 2);
}

TEST_F(ChangeNoticeTest, LaterPagesOfTheNoticeAreUpdatesToo) {
    LoadTrack17();
    ASSERT_FALSE(HasFatalFailure());
    std::unique_ptr<mdb::MediaDatabase> fixed = AttachAfterSubscription(false);

    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"17", TimeAfter(0), TimeAfter(7200)}}));
    std::vector<EventRow> page;
    for (unsigned long i = 0; i < 256; ++i) page.push_back({TimeAfter(3601 + i)});
    EXPECT_EQ(AnswerEvents(EventTable(page)), TimeAfter(0));
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(3856)}, {TimeAfter(3900)}})), TimeAfter(3856));
    ASSERT_TRUE(WaitIdle(2));

    EXPECT_EQ(Cached(17).GetEventCount(), 2 + 256 + 1);
    EXPECT_EQ(Cached(17, fixed.get()).GetEventCount(), 2);
}

}  // namespace
}  // namespace recorder_test
}  // namespace velto
