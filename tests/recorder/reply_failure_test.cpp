// A recorder reply that cannot be stored, or that fails on its way to the caches: the request
// still settles, the failure is reported as StatusError, and the search after the back-off
// fills every cache again.
#include <atomic>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/velto_header.h"
#include "mdb/device/worker_clock.h"
#include "mdb/nvr/timeline.h"
#include "platform/platform.h"
#include "recorder/recorder_fixture.h"
#include "tests/support/refused_allocation_size.h"
#include "tests/support/stopped_clock.h"

namespace velto {
namespace recorder_test {
namespace {

// A payload whose copy no other allocation of the test shares in size.
std::vector<uint8_t> PaddedPayload(size_t size) { return std::vector<uint8_t>(size, 'x'); }

struct UnstoredCase {
    const char* label;
    BYTE replyKind;
    size_t payloadSize;
    size_t refusedSize;  // the Timeline's own copy: the text and its zero, or the error payload
};

void PrintTo(const UnstoredCase& c, std::ostream* out) { *out << c.label; }

class UnstoredTimelineReplyTest : public ::testing::TestWithParam<UnstoredCase> {};

// Whichever copy fails, the reply settles as a client failure the worker can judge, and the
// reply event is signalled: nothing is left waiting for a reply that was dropped.
TEST_P(UnstoredTimelineReplyTest, SettlesAsAClientFailure) {
    const UnstoredCase& c = GetParam();
    HANDLE event = CreateEvent(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(event, static_cast<HANDLE>(NULL));
    {
        mdb::nvr::Timeline track(17, event);
        VeltoInputStream stream;
        const std::vector<uint8_t> bytes = PaddedPayload(c.payloadSize);
        stream.assign(bytes.data(), static_cast<int>(bytes.size()));
        VeltoHeader header;
        header.opcode = kOpcodeTimeline;
        header.replyKind = c.replyKind;
        header.number = 17;
        const int refusedBefore = test::RefusedAllocationSize::refusals();
        {
            test::RefusedAllocationSize refused(c.refusedSize);
            Callback::Dispatch(static_cast<Callback*>(&track), header, stream);
        }
        EXPECT_GT(test::RefusedAllocationSize::refusals(), refusedBefore);
        EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
        EXPECT_EQ(track.header.opcode, kOpcodeTimeline);
        EXPECT_EQ(track.header.number, 17);
        EXPECT_EQ(track.header.replyKind, kReplyKindClientError);
        EXPECT_EQ(track.header.clientError, kClientErrorOutOfMemory);
        EXPECT_EQ(track.replyText, nullptr);
        EXPECT_EQ(track.payload.available(), 0);
    }
    CloseHandle(event);
}

INSTANTIATE_TEST_SUITE_P(Copies, UnstoredTimelineReplyTest,
                         ::testing::Values(UnstoredCase{"Text", 0, 70111, 70112},
                                           UnstoredCase{"DeviceError", kReplyKindDeviceError, 70113,
                                                        70113}),
                         [](const ::testing::TestParamInfo<UnstoredCase>& info) {
                             return std::string(info.param.label);
                         });

class RecorderReplyFailureTest : public RecorderFixture {
protected:
    // Brings the search after a failure due, and wakes the worker to see it at once.
    void PassTheBackOff() {
        clock.Advance(1000);
        mdb::MediaDatabase probe(nullptr, device.address().c_str());
        probe.Attach(false, nullptr, 0);
    }

    test::StoppedClock clock;
};

// A timeline reply whose text cannot be kept is judged like any other failed reply: the
// database reports StatusError instead of waiting for that reply for good, the requests behind
// it go out, and the search after the back-off loads the track.
TEST_F(RecorderReplyFailureTest, UnstoredTimelineReplyFailsOnlyItsRequest) {
    RecordingRow second;
    second.number = "18";
    ASSERT_TRUE(AnswerQuery({RecordingRow(), second}));
    testing::ScriptedRequest timeline = Expect(kOpcodeTimeline);
    ASSERT_TRUE(timeline);
    const size_t kPayload = 70117;  // the text and its zero; its copy is one byte more
    {
        test::RefusedAllocationSize refused(kPayload + 1);
        device.Reply(timeline, PaddedPayload(kPayload));
        ASSERT_TRUE(log.WaitFor("DeviceSearch", "CheckReplyStatus",
                                "ClientError 0x108 reported from VELTO"));
    }
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusError));
    testing::ScriptedRequest next = Expect(kOpcodeTimeline);
    ASSERT_TRUE(next);
    EXPECT_EQ(next.number, 18);
    device.Reply(next, TextPayload(TimelineText({})));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(Cached(18).GetStatus(), mdb::StatusComplete);

    PassTheBackOff();
    ASSERT_TRUE(AnswerQuery({RecordingRow(), second}));
    ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
    ASSERT_TRUE(AnswerTimeline(TimelineText({})));
    EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(60)}})), TimeAfter(0));
    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(database->GetStatus(), mdb::StatusReady);
    EXPECT_EQ(Cached(17).GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(Cached(17).GetRecordingCount(), 1);
    EXPECT_EQ(Cached(17).GetEventCount(), 1);
    EXPECT_EQ(Cached(18).GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(database->GetTrackReadyCount(), 2u);
}

// A host whose ContentModified throws once, for the update that `throwsOn` picks.
class ThrowingCallback : public RecorderCallback {
public:
    typedef bool (*Pick)(mdb::Track& track);
    explicit ThrowingCallback(Pick pick) : throwsOn(pick) {}

    bool ContentModified(mdb::Track& track) override {
        RecorderCallback::ContentModified(track);
        if (throwsOn(track) && !thrown.exchange(true)) throw std::runtime_error("host failure");
        return true;
    }

    const Pick throwsOn;
    std::atomic<bool> thrown{false};
};

struct HostFailureCase {
    const char* label;
    ThrowingCallback::Pick throwsOn;
};

void PrintTo(const HostFailureCase& c, std::ostream* out) { *out << c.label; }

bool OnRecordings(mdb::Track& track) {
    return track.GetRecordingCount() > 0 && track.GetEventCount() == 0;
}
bool OnEvents(mdb::Track& track) { return track.GetEventCount() > 0; }

// Two databases on one recorder; the first one attached is served first and its host throws.
class HostFailureTest : public RecorderReplyFailureTest,
                        public ::testing::WithParamInterface<HostFailureCase> {
protected:
    HostFailureTest() : throwing(GetParam().throwsOn) {}

    void SetUp() override {
        first.reset(new mdb::MediaDatabase(&throwing, device.address().c_str()));
        LONG all = -1;
        first->Attach(true, &all, 1);
        RecorderReplyFailureTest::SetUp();
    }

    void TearDown() override { first.reset(); }

    // Answers a search of track 17: one clip and one page with one event.
    void AnswerSearch() {
        ASSERT_TRUE(AnswerQuery({RecordingRow()}));
        ASSERT_TRUE(AnswerTimeline(TimelineText({{TimeAfter(0), TimeAfter(3600)}})));
        EXPECT_EQ(AnswerEvents(EventTable({{TimeAfter(60)}})), TimeAfter(0));
    }

    void ExpectComplete(mdb::MediaDatabase* db) {
        mdb::Track cached = Cached(17, db);
        EXPECT_EQ(cached.GetStatus(), mdb::StatusComplete);
        EXPECT_EQ(cached.GetRecordingCount(), 1);
        EXPECT_EQ(cached.GetEventCount(), 1);
        EXPECT_EQ(db->GetTrackReadyCount(), 1u);
    }

    ThrowingCallback throwing;
    std::unique_ptr<mdb::MediaDatabase> first;
};

// A host callback that throws while a recorder's reply reaches the caches is no malformed
// reply: the other database still receives the track whole, the worker reports StatusError,
// and the search after the back-off rebuilds both caches.
TEST_P(HostFailureTest, ReachesTheOtherCacheAndTheWorkersRecovery) {
    AnswerSearch();
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "thread", "Exception caught: host failure"));
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusError));
    ASSERT_TRUE(WaitIdle());
    EXPECT_EQ(log.Count("DeviceSearch", nullptr, "Error Reading XML-RPC response"), 0u);
    EXPECT_TRUE(throwing.thrown.load());
    ExpectComplete(database.get());

    PassTheBackOff();
    AnswerSearch();
    ASSERT_TRUE(WaitIdle(2));
    EXPECT_EQ(database->GetStatus(), mdb::StatusReady);
    ExpectComplete(database.get());
    ExpectComplete(first.get());
}

INSTANTIATE_TEST_SUITE_P(Updates, HostFailureTest,
                         ::testing::Values(HostFailureCase{"Recordings", &OnRecordings},
                                           HostFailureCase{"Events", &OnEvents}),
                         [](const ::testing::TestParamInfo<HostFailureCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace recorder_test
}  // namespace velto
