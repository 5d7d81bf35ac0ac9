// The recorder's change notice: the changed stretch merged into the track and its new events
// fetched, both reaching the caches as updates.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "recorder/recorder_fixture.h"

namespace velto {
namespace recorder_test {
namespace {

class ChangeNoticeTest : public RecorderFixture {
protected:
    // The begin and end of every clip of `track`, in its order.
    static std::vector<std::pair<std::string, std::string>> Clips(mdb::Track& track) {
        std::vector<std::pair<std::string, std::string>> clips;
        for (int i = 0; i < track.GetRecordingCount(); ++i) {
            clips.emplace_back(TimeText(track.GetRecordings()[i].GetBegin()),
                               TimeText(track.GetRecordings()[i].GetEnd()));
        }
        return clips;
    }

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

// Several entries for one track in one notice: merged together, the host told once, and one
// event request for the union of their stretches.
TEST_F(ChangeNoticeTest, ManyEntriesForOneTrackGiveOneUpdateAndOneRequest) {
    LoadTrack17();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitIdle());
    const size_t before = callback.ContentCalls(17);

    // Each entry extends the clip a minute further: 10:30 to 11:01, ... to 11:50.
    std::vector<ChangeEntry> entries;
    for (unsigned long i = 0; i < 50; ++i) {
        entries.push_back({"17", TimeAfter(1800 + 60 * i), TimeAfter(3660 + 60 * i)});
    }
    device.SendMessage(kMessageRecorderChanged, ChangeNotice(entries));

    testing::ScriptedRequest request = Expect(kOpcodeEvents);
    ASSERT_TRUE(request);
    EXPECT_EQ(RequestedTime(request.payload), TimeAfter(1800));
    EXPECT_EQ(callback.ContentCalls(17), before + 1) << "one update for the whole notice";
    // Taken up to the latest end of the entries.
    device.Reply(
        request,
        EventTable(
            {{TimeAfter(2400)}, {TimeAfter(5000)}, {TimeAfter(6600)}, {TimeAfter(6600, 1)}}));
    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(device.RequestCount(), 4) << "one event request for the notice";
    EXPECT_EQ(callback.ContentCalls(17), before + 2);

    mdb::Track cached = Cached(17);
    ASSERT_EQ(cached.GetRecordingCount(), 1);
    EXPECT_EQ(TimeText(cached.GetRecordings()[0].GetEnd()), TimeAfter(6600));
    ASSERT_EQ(cached.GetEventCount(), 5);
    EXPECT_EQ(TimeText(cached.GetEvents()[2].GetBegin()), TimeAfter(2400));
    EXPECT_EQ(TimeText(cached.GetEvents()[4].GetBegin()), TimeAfter(6600));
}

// Entries for several tracks, interleaved, and one for a track the device does not have: one
// update and one event request per track, each with the window of that track's entries.
TEST_F(ChangeNoticeTest, EntriesForSeveralTracksGiveOneOfEachPerTrack) {
    RecordingRow second;
    second.number = "18";
    ASSERT_TRUE(AnswerQuery({RecordingRow(), second}));
    for (int served = 0; served < 4; ++served) {
        testing::ScriptedRequest request = device.NextRequest(kWaitMs);
        ASSERT_TRUE(request);
        if (request.opcode == kOpcodeTimeline) {
            device.Reply(request, TextPayload(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
        } else {
            ASSERT_EQ(request.opcode, kOpcodeEvents);
            device.Reply(request, EventTable({{TimeAfter(600)}}));
        }
    }
    ASSERT_TRUE(WaitIdle());
    const size_t before17 = callback.ContentCalls(17);
    const size_t before18 = callback.ContentCalls(18);

    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"17", TimeAfter(3000), TimeAfter(4000)},
                                     {"18", TimeAfter(1000), TimeAfter(3700)},
                                     {"99", TimeAfter(0), TimeAfter(9000)},
                                     {"17", TimeAfter(2000), TimeAfter(4500)},
                                     {"18", TimeAfter(3600), TimeAfter(3800)},
                                     {"17", TimeAfter(4400), TimeAfter(5000)}}));
    std::map<long, std::string> asked;
    for (int served = 0; served < 2; ++served) {
        testing::ScriptedRequest request = Expect(kOpcodeEvents);
        ASSERT_TRUE(request);
        asked[RequestedRecording(request.payload)] = RequestedTime(request.payload);
        device.Reply(request, EventTable({}));
    }
    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(asked, (std::map<long, std::string>{{17, TimeAfter(2000)}, {18, TimeAfter(1000)}}));
    EXPECT_EQ(device.RequestCount(), 1 + 4 + 2);
    // One for the notice, one for the event reply.
    EXPECT_EQ(callback.ContentCalls(17), before17 + 2);
    EXPECT_EQ(callback.ContentCalls(18), before18 + 2);
    EXPECT_EQ(TimeText(Cached(17).GetRecordings()[0].GetEnd()), TimeAfter(5000));
    EXPECT_EQ(TimeText(Cached(18).GetRecordings()[0].GetEnd()), TimeAfter(3800));
}

// A notice while the track's events are still being paged in: its entries are merged at once,
// and one event request for their union follows when the paging ends.
TEST_F(ChangeNoticeTest, EntriesForALoadingTrackGiveOneRequestAfterThePaging) {
    // Subscribed once the first search completed; the device's restart starts a new search,
    // whose paging is held.
    LoadTrack17();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitIdle());
    const uint32_t kMessageRestart = 0x00100020;
    device.SendMessage(kMessageRestart, std::vector<uint8_t>());
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
    testing::ScriptedRequest paging = Expect(kOpcodeEvents);
    ASSERT_TRUE(paging);

    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"17", TimeAfter(1800), TimeAfter(4000)},
                                     {"17", TimeAfter(3900), TimeAfter(5000)}}));
    ASSERT_TRUE(log.WaitUntil([](const std::vector<test::CapturedLine>& lines) {
        size_t merged = 0;
        for (const test::CapturedLine& line : lines) {
            if (line.className == "DeviceSearch" && line.functionName == "OnContentModified") {
                ++merged;
            }
        }
        return merged >= 2;
    }));
    device.Reply(paging, EventTable({{TimeAfter(600)}}));

    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(2400)}, {TimeAfter(4500)}, {TimeAfter(5001)}})),
              TimeAfter(1800));
    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(device.RequestCount(), 3 + 4);
    // The device track as a cache attached now copies it.
    std::unique_ptr<mdb::MediaDatabase> later = AttachAfterSubscription(true, 2);
    mdb::Track cached = Cached(17, later.get());
    ASSERT_EQ(cached.GetRecordingCount(), 1);
    EXPECT_EQ(TimeText(cached.GetRecordings()[0].GetEnd()), TimeAfter(5000));
    ASSERT_EQ(cached.GetEventCount(), 3);
    EXPECT_EQ(TimeText(cached.GetEvents()[1].GetBegin()), TimeAfter(2400));
    EXPECT_EQ(TimeText(cached.GetEvents()[2].GetBegin()), TimeAfter(4500));
    EXPECT_EQ(cached.GetStatus(), mdb::StatusComplete);
}

// Notices during the first search, while the recording's timeline is on its way: the reply may
// have been built before them, so their stretches are merged once the clips and their events
// are in, and their events asked for then. Announced again as it grows, a clip is one.
TEST_F(ChangeNoticeTest, NoticesWhileTheTimelineIsOnItsWayAreServedAfterTheLoad) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    testing::ScriptedRequest timeline = Expect(kOpcodeTimeline);
    ASSERT_TRUE(timeline);
    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"17", TimeAfter(3600), TimeAfter(5400)}}));
    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"17", TimeAfter(3600), TimeAfter(7200)},
                                     {"17", TimeAfter(1800), TimeAfter(1800)}}));
    ASSERT_TRUE(log.WaitUntil([](const std::vector<test::CapturedLine>& lines) {
        size_t heard = 0;
        for (const test::CapturedLine& line : lines) {
            if (line.className == "DeviceSearch" && line.functionName == "OnContentModified") {
                ++heard;
            }
        }
        return heard >= 3;
    }));
    EXPECT_EQ(Logged("RegisterForMessages", "Registering for 3 messages"), 0u);

    // Built before the notices: the first clip and its events only.
    device.Reply(timeline, TextPayload(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(600)}})), TimeAfter(0));
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(1800)}, {TimeAfter(4000)}, {TimeAfter(7300)}})),
              TimeAfter(1800));
    ASSERT_TRUE(WaitIdle());

    std::unique_ptr<mdb::MediaDatabase> later = AttachAfterSubscription(true);
    for (mdb::MediaDatabase* db : {database.get(), later.get()}) {
        mdb::Track cached = Cached(17, db);
        EXPECT_EQ(Clips(cached),
                  (std::vector<std::pair<std::string, std::string>>{
                      {TimeAfter(0), TimeAfter(3600)}, {TimeAfter(3600), TimeAfter(7200)}}));
        ASSERT_EQ(cached.GetEventCount(), 3);
        EXPECT_EQ(TimeText(cached.GetEvents()[1].GetBegin()), TimeAfter(1800));
        EXPECT_EQ(TimeText(cached.GetEvents()[2].GetBegin()), TimeAfter(4000));
        EXPECT_EQ(cached.GetStatus(), mdb::StatusComplete);
    }
    EXPECT_EQ(device.RequestCount(), 4);
}

// A clip filled in later, between two clips: it is a clip of its own, although it begins where
// the earlier one ends, and its events are earlier than the track's last event and go in their
// place in time order, in the device track and in every cache.
TEST_F(ChangeNoticeTest, EventsOfAnEarlierStretchGoInTheirPlace) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(
        TimelineText({{TimeAfter(0), TimeAfter(3600)}, {TimeAfter(7200), TimeAfter(10800)}})));
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(600)}, {TimeAfter(1200)}, {TimeAfter(9000)}})),
              TimeAfter(0));
    ASSERT_TRUE(WaitIdle());

    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"17", TimeAfter(3600), TimeAfter(7200)}}));
    // The recorder lists from the stretch's start on; what lies past its end is not taken.
    EXPECT_EQ(
        AnswerEvents(EventTable(
            {{TimeAfter(4000)}, {TimeAfter(5000), "451"}, {TimeAfter(5000)}, {TimeAfter(9000)}})),
        TimeAfter(3600));
    ASSERT_TRUE(WaitIdle(2));

    const std::vector<std::string> expected = {TimeAfter(600),  TimeAfter(1200), TimeAfter(4000),
                                               TimeAfter(5000), TimeAfter(5000), TimeAfter(9000)};
    // The fixture's cache merged the change; a cache attached now copies the device track.
    std::unique_ptr<mdb::MediaDatabase> later = AttachAfterSubscription(true, 2);
    for (mdb::MediaDatabase* db : {database.get(), later.get()}) {
        mdb::Track cached = Cached(17, db);
        ASSERT_EQ(cached.GetEventCount(), static_cast<int>(expected.size()));
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(TimeText(cached.GetEvents()[i].GetBegin()), expected[i]) << i;
            for (size_t j = 0; j < i; ++j) {
                EXPECT_NE(cached.GetEvents()[i].GetId(), cached.GetEvents()[j].GetId());
            }
        }
        EXPECT_EQ(cached.GetEvents()[3].GetType(), mdb::EventTypeCode451);
        EXPECT_EQ(Clips(cached), (std::vector<std::pair<std::string, std::string>>{
                                     {TimeAfter(0), TimeAfter(3600)},
                                     {TimeAfter(3600), TimeAfter(7200)},
                                     {TimeAfter(7200), TimeAfter(10800)}}));
    }
}

// A notice of events inside a clip (its stretch the events' moments) brings the events and
// leaves the clip as it is: the clip never ends earlier for it.
TEST_F(ChangeNoticeTest, ANoticeOfEventsInsideAClipKeepsTheClip) {
    LoadTrack17();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitIdle());
    const size_t before = callback.ContentCalls(17);

    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"17", TimeAfter(1800), TimeAfter(1800)}}));
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(1800), "451"}})), TimeAfter(1800));
    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(callback.ContentCalls(17), before + 1) << "the events alone reach the host";

    std::unique_ptr<mdb::MediaDatabase> later = AttachAfterSubscription(true, 2);
    for (mdb::MediaDatabase* db : {database.get(), later.get()}) {
        mdb::Track cached = Cached(17, db);
        EXPECT_EQ(
            Clips(cached),
            (std::vector<std::pair<std::string, std::string>>{{TimeAfter(0), TimeAfter(3600)}}));
        ASSERT_EQ(cached.GetEventCount(), 3);
        EXPECT_EQ(TimeText(cached.GetEvents()[2].GetBegin()), TimeAfter(1800));
    }
}

// A recording whose timeline had no clips at the search is complete and empty; the notice of
// its first clip brings the clip and its events to the caches that take updates.
TEST_F(ChangeNoticeTest, ARecordingWithoutClipsTakesItsFirstClip) {
    ASSERT_TRUE(AnswerQuery({RecordingRow()}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({})));
    ASSERT_TRUE(WaitIdle());
    ASSERT_EQ(Cached(17).GetRecordingCount(), 0);
    std::unique_ptr<mdb::MediaDatabase> fixed = AttachAfterSubscription(false);

    device.SendMessage(kMessageRecorderChanged,
                       ChangeNotice({{"17", TimeAfter(0), TimeAfter(3600)}}));
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(600)}, {TimeAfter(4000)}})), TimeAfter(0));
    ASSERT_TRUE(WaitIdle(2));

    std::unique_ptr<mdb::MediaDatabase> later = AttachAfterSubscription(true, 2);
    for (mdb::MediaDatabase* db : {database.get(), later.get()}) {
        mdb::Track cached = Cached(17, db);
        EXPECT_EQ(
            Clips(cached),
            (std::vector<std::pair<std::string, std::string>>{{TimeAfter(0), TimeAfter(3600)}}));
        ASSERT_EQ(cached.GetEventCount(), 1);
        EXPECT_EQ(TimeText(cached.GetEvents()[0].GetBegin()), TimeAfter(600));
        EXPECT_EQ(cached.GetStatus(), mdb::StatusComplete);
    }
    EXPECT_EQ(Cached(17, fixed.get()).GetRecordingCount(), 0) << "it takes no updates";
}

}  // namespace
}  // namespace recorder_test
}  // namespace velto
