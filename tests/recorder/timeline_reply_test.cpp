// A recorder track's timeline reply: its clips becoming the track's recordings, and the event
// request that follows them.
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mdb/device/device_database.h"
#include "mdb/device/device_search.h"
#include "mdb/device/device_track.h"
#include "recorder/recorder_fixture.h"

namespace velto {
namespace recorder_test {
namespace {

const char kOneClipText[] =
    "<value><struct><member><name>content</name><value><array><data><value><struct><member>"
    "<name>from</name><value><dateTime.iso8601>2024-03-05T10:00:00.000</dateTime.iso8601>"
    "</value></member><member><name>to</name><value>2024-03-05T11:30:00.000</value></member>"
    "</struct></value></data></array></value></member></struct></value>";

std::string ClipsLine(int clips) {
    return " Clip[17]::0302010A:2 Received " + std::to_string(clips) + " recorded clips";
}

class TimelineReplyTest : public RecorderFixture {
protected:
    // Asks the worker to send the timeline request of track 17 again, as a resend would.
    void RequeueTrack17() {
        mdb::DeviceDatabase* shared =
            mdb::DeviceDatabase::FindDeviceDatabase(device.address().c_str());
        ASSERT_NE(shared, nullptr);
        mdb::DeviceTrack* track = shared->Search()->FindTrack(17);
        ASSERT_NE(track, nullptr);
        shared->Search()->QueueRequest(track);
        shared->Release();
    }
};

struct NoClipCase {
    const char* label;
    bool payload;  // false: the reply carries no bytes at all
    std::string text;
};

// Failures name the case, not its bytes.
void PrintTo(const NoClipCase& c, std::ostream* out) { *out << c.label; }

class TimelineWithoutClipsTest : public TimelineReplyTest,
                                 public ::testing::WithParamInterface<NoClipCase> {};

TEST_P(TimelineWithoutClipsTest, CompletesTheTrackWithoutAnEventRequest) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    testing::ScriptedRequest request = Expect(kOpcodeTimeline);
    ASSERT_TRUE(request);
    if (GetParam().payload) {
        device.Reply(request, TextPayload(GetParam().text));
    } else {
        device.Reply(request);
    }

    // The worker subscribes once its queue is empty: no event request was queued.
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(device.RequestCount(), 2);
    EXPECT_EQ(device.QueuedRequestCount(), 0);
    EXPECT_EQ(Logged("ProcessReplyTimeline", ClipsLine(0)), 1u);
    EXPECT_EQ(log.Count("DeviceSearch", "ProcessReplyTimeline", "Error Reading XML-RPC response"),
              0u);
    mdb::Track cached = Cached(17);
    EXPECT_EQ(cached.GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(cached.GetRecordingCount(), 0);
    EXPECT_EQ(DeviceTrackOf(17).GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(database->GetTrackReadyCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, TimelineWithoutClipsTest,
    ::testing::Values(
        NoClipCase{"empty_content", true,
                   "<value><struct><member><name>content</name><value><array><data></data>"
                   "</array></value></member></struct></value>"},
        NoClipCase{"no_content_member", true, "<value><struct></struct></value>"},
        NoClipCase{"no_payload", false, ""},
        // Only a text that begins with "<value>" is read at all, whatever it holds later.
        NoClipCase{"xml_declaration_first", true,
                   std::string("<?xml version=\"1.0\"?>") + kOneClipText},
        NoClipCase{"blank_first", true, std::string(" ") + kOneClipText},
        NoClipCase{"plain_text", true, "busy"}),
    [](const ::testing::TestParamInfo<NoClipCase>& info) { return std::string(info.param.label); });

TEST_F(TimelineReplyTest, OneClipBecomesARecordingAndAsksForItsEvents) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(kOneClipText));

    testing::ScriptedRequest events = Expect(kOpcodeEvents);
    ASSERT_TRUE(events);
    EXPECT_EQ(RequestedTime(events.payload), "2024-03-05T10:00:00.000");
    EXPECT_EQ(Logged("ProcessReplyTimeline", ClipsLine(1)), 1u);

    // The caches have the recording at once; the track loads until its events are in.
    mdb::Track cached = Cached(17);
    EXPECT_EQ(cached.GetStatus(), mdb::StatusLoading);
    ASSERT_EQ(cached.GetRecordingCount(), 1);
    mdb::Recording& recording = cached.GetRecordings()[0];
    EXPECT_EQ(TimeText(recording.GetBegin()), "2024-03-05T10:00:00.000");
    EXPECT_EQ(TimeText(recording.GetEnd()), "2024-03-05T11:30:00.000");
    EXPECT_NE(recording.GetId() & 0x80000000u, 0u);
    EXPECT_NE(recording.GetId(), 0xFFFFFFFFu);
    EXPECT_EQ(recording.GetEncoding(), 4);
    EXPECT_EQ(recording.GetFlags(), 0u);
    EXPECT_EQ(recording.GetUtcOffset(), 0);
    EXPECT_EQ(recording.GetType(), mdb::EventTypeNone);
    EXPECT_EQ(DeviceTrackOf(17).GetStatus(), mdb::StatusLoading);
    EXPECT_EQ(database->GetTrackReadyCount(), 0u);

    device.Reply(events, EventTable({}));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Cached(17).GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(database->GetTrackReadyCount(), 1u);
}

TEST_F(TimelineReplyTest, SeveralClipsAreOrderedAndTheirEventsBoundedByTheLatestEnd) {
    RecordingRow row;
    row.extra = "flagged";  // the recordings take the track's encoding, 0x400 bit included
    ASSERT_TRUE(AnswerQuery({row}));
    // Whatever the order of the reply: the events are asked from the earliest clip's begin and
    // taken up to the latest clip's end.
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(7200), TimeAfter(10800)},
                                             {TimeAfter(0), TimeAfter(3600)},
                                             {TimeAfter(14400), TimeAfter(18000, 500)}})));

    testing::ScriptedRequest events = Expect(kOpcodeEvents);
    ASSERT_TRUE(events);
    EXPECT_EQ(RequestedTime(events.payload), TimeAfter(0));
    EXPECT_EQ(Logged("ProcessReplyTimeline", ClipsLine(3)), 1u);

    mdb::Track cached = Cached(17);
    ASSERT_EQ(cached.GetRecordingCount(), 3);
    const char* begins[] = {"2024-03-05T10:00:00.000", "2024-03-05T12:00:00.000",
                            "2024-03-05T14:00:00.000"};
    for (int i = 0; i < 3; ++i) {
        mdb::Recording& recording = cached.GetRecordings()[i];
        EXPECT_EQ(TimeText(recording.GetBegin()), begins[i]) << i;
        EXPECT_EQ(recording.GetEncoding(), 0x404);
        EXPECT_NE(recording.GetId() & 0x80000000u, 0u);
        for (int j = 0; j < i; ++j) EXPECT_NE(recording.GetId(), cached.GetRecordings()[j].GetId());
    }
    EXPECT_EQ(TimeText(cached.GetRecordings()[2].GetEnd()), "2024-03-05T15:00:00.500");

    // An event ending exactly at the last clip's end is taken; one a millisecond later is not.
    device.Reply(events,
                 EventTable({{TimeAfter(9000)}, {TimeAfter(18000, 500)}, {TimeAfter(18000, 501)}}));
    ASSERT_TRUE(WaitIdle());
    cached = Cached(17);
    ASSERT_EQ(cached.GetEventCount(), 2);
    EXPECT_EQ(TimeText(cached.GetEvents()[0].GetBegin()), TimeAfter(9000));
    EXPECT_EQ(TimeText(cached.GetEvents()[1].GetBegin()), TimeAfter(18000, 500));
    EXPECT_EQ(cached.GetStatus(), mdb::StatusComplete);
}

// The same three clips listed in different orders: the window of the events is always from
// the earliest begin to the latest end.
struct ClipOrderCase {
    const char* name;
    std::vector<Clip> clips;
};

void PrintTo(const ClipOrderCase& c, std::ostream* out) { *out << c.name; }

class ClipOrderTest : public RecorderFixture,
                      public ::testing::WithParamInterface<ClipOrderCase> {};

TEST_P(ClipOrderTest, EventWindowSpansEveryClip) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText(GetParam().clips)));
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(0)},
                                       {TimeAfter(9000)},
                                       {TimeAfter(16200)},
                                       {TimeAfter(18000)},
                                       {TimeAfter(18001)}})),
              TimeAfter(0));
    ASSERT_TRUE(WaitIdle());
    mdb::Track cached = Cached(17);
    ASSERT_EQ(cached.GetRecordingCount(), 3);
    EXPECT_EQ(TimeText(cached.GetRecordings()[0].GetBegin()), TimeAfter(0));
    ASSERT_EQ(cached.GetEventCount(), 4);
    EXPECT_EQ(TimeText(cached.GetEvents()[0].GetBegin()), TimeAfter(0));
    EXPECT_EQ(TimeText(cached.GetEvents()[3].GetBegin()), TimeAfter(18000));
}

const Clip kEarly = {TimeAfter(0), TimeAfter(3600)};
const Clip kMiddle = {TimeAfter(7200), TimeAfter(10800)};
const Clip kLate = {TimeAfter(14400), TimeAfter(18000)};

INSTANTIATE_TEST_SUITE_P(Orders, ClipOrderTest,
                         ::testing::Values(ClipOrderCase{"OldestFirst", {kEarly, kMiddle, kLate}},
                                           ClipOrderCase{"NewestFirst", {kLate, kMiddle, kEarly}},
                                           ClipOrderCase{"LatestInTheMiddle",
                                                         {kEarly, kLate, kMiddle}},
                                           // A clip that lies within another one.
                                           ClipOrderCase{"Nested",
                                                         {kMiddle,
                                                          {TimeAfter(0), TimeAfter(18000)},
                                                          {TimeAfter(9000), TimeAfter(9001)}}}),
                         [](const ::testing::TestParamInfo<ClipOrderCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(TimelineReplyTest, MalformedReplyIsLoggedAndLeavesTheTrackLoading) {
    RecordingRow second;
    second.number = "18";
    ASSERT_TRUE(AnswerQuery({RecordingRow(), second}));
    // One whole clip, then a clip that breaks off: nothing of the reply is taken.
    std::string broken = TimelineText({{TimeAfter(0), TimeAfter(3600)}});
    broken.resize(broken.find("</data>"));
    broken += "<value><struct><member><name>from</name><value><dateTime.iso8601>2024-03-05";
    ASSERT_TRUE(AnswerTimeline(broken));
    ASSERT_TRUE(
        log.WaitFor("DeviceSearch", "ProcessReplyTimeline", "Error Reading XML-RPC response"));

    // Track 18's request comes next; an event request for 17 would have been queued before it
    // and asked before the worker goes idle.
    testing::ScriptedRequest next = Expect(kOpcodeTimeline);
    ASSERT_TRUE(next);
    EXPECT_EQ(next.number, 18);
    device.Reply(next, TextPayload("<value><struct></struct></value>"));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(device.RequestCount(), 3);
    EXPECT_EQ(device.QueuedRequestCount(), 0);

    EXPECT_EQ(Logged("ProcessReplyTimeline", ClipsLine(1)), 0u);
    EXPECT_EQ(DeviceTrackOf(17).GetStatus(), mdb::StatusLoading);
    mdb::Track cached = Cached(17);
    EXPECT_NE(cached.GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(cached.GetRecordingCount(), 0);
    EXPECT_EQ(Cached(18).GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(database->GetTrackReadyCount(), 1u);
}

TEST_F(TimelineReplyTest, ASecondReplyTakesOnlyItsOwnClips) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(
        TimelineText({{TimeAfter(0), TimeAfter(3600)}, {TimeAfter(3600), TimeAfter(7200)}})));
    EXPECT_EQ(AnswerEvents(EventTable({})), TimeAfter(0));
    ASSERT_TRUE(WaitIdle());

    RequeueTrack17();
    testing::ScriptedRequest again = Expect(kOpcodeTimeline);
    ASSERT_TRUE(again);
    device.Reply(again, TextPayload(TimelineText({{TimeAfter(10800), TimeAfter(14400)},
                                                  {TimeAfter(14400), TimeAfter(18000)}})));

    // The events are asked from the first clip of this reply, not of the one before.
    EXPECT_EQ(AnswerEvents(EventTable({})), TimeAfter(10800));
    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(Logged("ProcessReplyTimeline", ClipsLine(2)), 2u);
    mdb::Track cached = Cached(17);
    ASSERT_EQ(cached.GetRecordingCount(), 4);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(TimeText(cached.GetRecordings()[i].GetBegin()),
                  TimeAfter(3600 * (i < 2 ? i : i + 1)))
            << i;
    }
}

TEST_F(TimelineReplyTest, ASecondReplyWithoutPayloadTakesNoEarlierClip) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
    EXPECT_EQ(AnswerEvents(EventTable({})), TimeAfter(0));
    ASSERT_TRUE(WaitIdle());

    RequeueTrack17();
    testing::ScriptedRequest again = Expect(kOpcodeTimeline);
    ASSERT_TRUE(again);
    device.Reply(again);

    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(device.RequestCount(), 4);
    EXPECT_EQ(Logged("ProcessReplyTimeline", ClipsLine(0)), 1u);
    EXPECT_EQ(Cached(17).GetRecordingCount(), 1);
    EXPECT_EQ(Cached(17).GetStatus(), mdb::StatusComplete);
}

}  // namespace
// The timeline reply keeps its text rather than its payload; a device error must still carry
// its code, so that a RetryLater is resent instead of failing the search.
TEST_F(TimelineReplyTest, RetryLaterOnATimelineRequestIsSentAgain) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    testing::ScriptedRequest first = Expect(kOpcodeTimeline);
    ASSERT_TRUE(first);
    device.ReplyDeviceError(first, 0xC0);
    ASSERT_TRUE(AnswerTimeline(kOneClipText));
    EXPECT_EQ(
        log.Count("DeviceSearch", "CheckReplyStatus", "Received RetryLater error from device"), 1u);
    EXPECT_EQ(log.Count("DeviceSearch", "CheckReplyStatus", "Received unknown error from device."),
              0u);
    testing::ScriptedRequest events = Expect(kOpcodeEvents);
    ASSERT_TRUE(events);
    EXPECT_NE(database->GetStatus(), mdb::StatusError);
}

}  // namespace recorder_test
}  // namespace velto
