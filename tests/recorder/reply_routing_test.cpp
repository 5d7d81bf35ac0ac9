// Replies whose opcode names another exchange than the request they answer: the device's
// word routes them, and the recorder decoders take only the requests they are made for.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder_fixture.h"

namespace velto {
namespace recorder_test {
namespace {

class ReplyRoutingTest : public RecorderFixture {
protected:
    // Answers `request` with `opcode` instead of its own and waits until the worker has handled
    // the reply (it tells the caches its state after every reply it accepts).
    void AnswerAs(const testing::ScriptedRequest& request, uint32_t opcode,
                  const std::vector<uint8_t>& payload) {
        ASSERT_TRUE(callback.WaitForStatusCount(1));
        const size_t before = callback.StatusCount();
        server::DeviceReply reply;
        reply.opcode = opcode;
        reply.number = request.number;
        reply.payload = payload;
        device.SendReply(request, reply);
        ASSERT_TRUE(callback.WaitForStatusCount(before + 1));
    }
};

TEST_F(ReplyRoutingTest, QueryAnsweredAsATimelineIsDropped) {
    testing::ScriptedRequest query = Expect(kOpcodeQuery);
    ASSERT_TRUE(query);
    AnswerAs(query, kOpcodeTimeline, TextPayload(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
    EXPECT_EQ(database->GetStatus(), mdb::StatusSearching);
    EXPECT_EQ(device.RequestCount(), 1);
}

TEST_F(ReplyRoutingTest, QueryAnsweredAsEventsIsDropped) {
    testing::ScriptedRequest query = Expect(kOpcodeQuery);
    ASSERT_TRUE(query);
    AnswerAs(query, kOpcodeEvents, EventTable({{TimeAfter(1)}}));
    EXPECT_EQ(database->GetStatus(), mdb::StatusSearching);
    EXPECT_EQ(device.RequestCount(), 1);
}

TEST_F(ReplyRoutingTest, TimelineAnsweredAsEventsLeavesTheTrackLoading) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    testing::ScriptedRequest timeline = Expect(kOpcodeTimeline);
    ASSERT_TRUE(timeline);
    AnswerAs(timeline, kOpcodeEvents, EventTable({{TimeAfter(1)}}));
    EXPECT_EQ(DeviceTrackOf(17).GetStatus(), mdb::StatusLoading);
    EXPECT_EQ(Cached(17).GetEventCount(), 0);
    EXPECT_EQ(device.RequestCount(), 2);
}

TEST_F(ReplyRoutingTest, EventsAnsweredAsATimelineLeaveTheTrackLoading) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
    testing::ScriptedRequest events = Expect(kOpcodeEvents);
    ASSERT_TRUE(events);
    AnswerAs(events, kOpcodeTimeline,
             TextPayload(TimelineText({{TimeAfter(7200), TimeAfter(9000)}})));
    mdb::Track cached = Cached(17);
    EXPECT_EQ(cached.GetRecordingCount(), 1);
    EXPECT_EQ(DeviceTrackOf(17).GetStatus(), mdb::StatusLoading);
    EXPECT_EQ(device.RequestCount(), 3);
}

}  // namespace
}  // namespace recorder_test
}  // namespace velto
