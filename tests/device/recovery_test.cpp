// How a device database recovers: the search after a failure and its back-off on the workers'
// clock, and the pause before a partition device's first request after a dropped connection.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "device/device_test_support.h"
#include "mdb/device/worker_start.h"
#include "platform/velto/backoff_jitter.h"
#include "tests/support/refused_allocation_size.h"
#include "tests/support/whole_step_backoff.h"

namespace velto {
namespace test {
namespace {

using mdb::MediaDatabase;

const char kRetrySearch[] = "Searching again after a failure";

std::string RetryLine(DWORD milliseconds) {
    return "Searching again in " + std::to_string(milliseconds) + " ms";
}

class RecoveryTest : public DeviceEngineTest {
protected:
    // Returns once the worker has looked at the clock after the call: it does at the top of
    // every pass, before it serves the attachments pending when the pass began; the second
    // probe is attached once the first is served, so a later pass serves it.
    void LetTheWorkerLookAtTheClock(mdb::DeviceSearch* worker) {
        for (int round = 0; round < 2 && !HasFatalFailure(); ++round) AttachProbe(worker);
    }

    size_t RetrySearches(mdb::DeviceSearch* worker) const {
        return CountOf(worker, "thread", kRetrySearch);
    }

    StoppedClock clock;
};

// Each failed search is followed by one more after 1 s, 2 s, 4 s ... at most 60 s, and not a
// millisecond before; a search that ends well brings the step back to 1 s.
TEST_F(RecoveryTest, BackOffDoublesToAMinuteAndAGoodSearchResetsIt) {
    RecordingCallback callback(kHwTrackList);
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted = 3;
    db.Attach(true, &wanted, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    device->ReplyDeviceError(Next(kOpTrackList), 0x05);

    std::map<DWORD, size_t> announced;  // lines seen of each step
    for (DWORD step : {1000u, 2000u, 4000u, 8000u, 16000u, 32000u, 60000u, 60000u}) {
        ASSERT_TRUE(WaitForLine(worker, "ScheduleRetry", RetryLine(step), ++announced[step]))
            << step;
        const size_t searches = RetrySearches(worker);
        clock.Advance(step - 1);
        LetTheWorkerLookAtTheClock(worker);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(RetrySearches(worker), searches) << "early after " << step;
        clock.Advance(1);
        LetTheWorkerLookAtTheClock(worker);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(RetrySearches(worker), searches + 1) << "after " << step;
        ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusSearching));
        device->ReplyDeviceError(Next(kOpTrackList), 0x05);
    }
    // One search per step: the first request and eight more.
    EXPECT_EQ(CountOf(worker, "thread", "Sending Request for " + RequestTag(0, kOpTrackList)), 9u);

    // The device answers again: the search ends well.
    ASSERT_TRUE(WaitForLine(worker, "ScheduleRetry", RetryLine(60000), 3));
    clock.Advance(60000);
    AttachProbe(worker);
    device->Reply(Next(kOpTrackList), TrackList({3}));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    WaitForSubscription(worker);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    EXPECT_EQ(db.GetTracks(nullptr), 1);

    // The next failure starts at the first step again.
    device->SendMessage(kMsgRestart);
    device->ReplyDeviceError(Next(kOpTrackList), 0x05);
    ASSERT_TRUE(WaitForLine(worker, "ScheduleRetry", RetryLine(1000), 2));
    EXPECT_EQ(CountOf(worker, "ScheduleRetry", RetryLine(2000)), 1u);
}

// Each wait of the back-off is drawn within its step (here the least it allows, half the step):
// the search comes when that wait is over, and the step doubles as before.
TEST_F(RecoveryTest, EachWaitIsDrawnWithinItsStep) {
    test::LeastWaitBackOff waits;
    RecordingCallback callback(kHwTrackList);
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted = 3;
    db.Attach(true, &wanted, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    device->ReplyDeviceError(Next(kOpTrackList), 0x05);
    for (DWORD wait : {500u, 1000u, 2000u}) {
        ASSERT_TRUE(WaitForLine(worker, "ScheduleRetry", RetryLine(wait))) << wait;
        const size_t searches = RetrySearches(worker);
        clock.Advance(wait - 1);
        LetTheWorkerLookAtTheClock(worker);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(RetrySearches(worker), searches) << "early after " << wait;
        clock.Advance(1);
        LetTheWorkerLookAtTheClock(worker);
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_EQ(RetrySearches(worker), searches + 1) << "after " << wait;
        device->ReplyDeviceError(Next(kOpTrackList), 0x05);
    }
    ASSERT_TRUE(WaitForLine(worker, "ScheduleRetry", RetryLine(4000)));
    EXPECT_EQ(test::LeastWaitBackOff::Asked(), (std::vector<uint32_t>{1000, 2000, 4000, 8000}));
}

// A device that takes every login and drops the connection again: each return of the link
// brings the restart message, and during the back-off it begins one search per step, whatever
// the number of bounces; the scheduled end of the step holds. Searches are counted over two
// steps of the worker's clock, two bounces each.
TEST_F(RecoveryTest, ABouncingDeviceGetsOneSearchPerBackOffStep) {
    RecordingCallback callback(kHwTrackList);
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted = 3;
    db.Attach(true, &wanted, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    device->Reply(Next(kOpTrackList), TrackList({3}));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    WaitForSubscription(worker);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    auto listsSent = [&] {
        return CountOf(worker, "thread", "Sending Request for " + RequestTag(0, kOpTrackList));
    };
    const std::string covered = "Restart message: this back-off step has had its search";

    size_t bounces = 0;
    for (DWORD step : {1000u, 2000u}) {
        SCOPED_TRACE(step);
        // The first bounce of the step: the link's return begins the step's search, whose
        // request the device takes and drops.
        device->DropConnection();
        ++bounces;
        testing::ScriptedRequest list = Next(kOpTrackList);
        ASSERT_TRUE(list);
        EXPECT_EQ(listsSent(), step == 1000u ? 2u : 3u);
        // The second: its return begins nothing.
        device->DropConnection();
        ++bounces;
        ASSERT_TRUE(WaitForLine(worker, "ProcessMessage", covered, bounces / 2));
        EXPECT_EQ(listsSent(), step == 1000u ? 2u : 3u);
        // The step ends on the worker's clock with no search of its own: the next begins.
        clock.Advance(step);
        LetTheWorkerLookAtTheClock(worker);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(WaitForLine(worker, "ScheduleRetry", RetryLine(step * 2)));
        EXPECT_EQ(RetrySearches(worker), 0u);
    }
    EXPECT_EQ(device->QueuedRequestCount(), 0);

    // The device answers the next step's search: the back-off is over, no search follows.
    device->DropConnection();
    testing::ScriptedRequest list = Next(kOpTrackList);
    ASSERT_TRUE(list);
    device->Reply(list, TrackList({3}));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    WaitForSubscription(worker, 2);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    clock.Advance(4000);
    LetTheWorkerLookAtTheClock(worker);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(RetrySearches(worker), 0u);
    EXPECT_EQ(listsSent(), 4u);
    EXPECT_EQ(db.GetTracks(nullptr), 1);
}

// How a database fails, and how the device then answers again.
struct RecoveryCase {
    const char* label;
    // The first reply fails; connections are refused before the database opens; a ready
    // database hears that its connection dropped, with the link up all the time (nothing tells
    // it that the link is back); a ready database's link drops, with new connections refused
    // for a while.
    enum Start { kFirstReply, kRefusedAtStart, kDropMessage, kLinkDropped } start;
    DWORD clientError;  // for kFirstReply: 0 for a device error
};

class RecoversFrom : public RecoveryTest, public ::testing::WithParamInterface<RecoveryCase> {};

// A database in StatusError, StatusNoAccess or StatusDisconnected searches again on its own once
// the back-off step has passed, and is in use as soon as the device answers.
TEST_P(RecoversFrom, EachFailureState) {
    const RecoveryCase& failure = GetParam();
    RecordingCallback callback(kHwTrackList);
    if (failure.start == RecoveryCase::kRefusedAtStart) device->SetRefuseConnections(true);
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted = 3;
    db.Attach(true, &wanted, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);

    switch (failure.start) {
        case RecoveryCase::kFirstReply:
            if (failure.clientError == 0) {
                device->ReplyDeviceError(Next(kOpTrackList), 0x05);
            } else {
                device->ReplyClientError(Next(kOpTrackList), failure.clientError);
            }
            break;
        case RecoveryCase::kRefusedAtStart:
            break;
        case RecoveryCase::kDropMessage:
        case RecoveryCase::kLinkDropped:
            device->Reply(Next(kOpTrackList), TrackList({3}));
            device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
            WaitForSubscription(worker);
            if (failure.start == RecoveryCase::kDropMessage) {
                device->SendMessage(0x00110020);
            } else {
                device->SetRefuseConnections(true);
                device->DropConnection();
            }
            ASSERT_TRUE(callback.WaitForStatus(mdb::StatusDisconnected));
            break;
    }
    ASSERT_TRUE(WaitForLine(worker, "ScheduleRetry", RetryLine(1000)));
    // The retry is scheduled before the state is set and the host told.
    ASSERT_TRUE(callback.WaitForLastFailure());
    const mdb::Status failed = db.GetStatus();
    EXPECT_TRUE(failed == mdb::StatusError || failed == mdb::StatusNoAccess ||
                failed == mdb::StatusDisconnected)
        << failed;
    if (failure.start == RecoveryCase::kFirstReply) {
        EXPECT_EQ(failed, failure.clientError == kClientInvalidAddress ? mdb::StatusNoAccess
                                                                       : mdb::StatusError);
    }

    // The device answers again; the client finds it on its own time.
    device->SetRefuseConnections(false);
    ASSERT_TRUE(device->WaitForOpenSessions(1));
    clock.Advance(1000);
    AttachProbe(worker);
    testing::ScriptedRequest list = Next(kOpTrackList);
    ASSERT_TRUE(list);
    device->Reply(list, TrackList({3, 4}));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    EXPECT_EQ(db.GetTracks(nullptr), 2);
    // After a dropped link, the link's return may start the search first.
    if (failure.start != RecoveryCase::kLinkDropped) {
        EXPECT_EQ(RetrySearches(worker), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Failures, RecoversFrom,
    ::testing::Values(RecoveryCase{"DeviceError", RecoveryCase::kFirstReply, 0},
                      RecoveryCase{"LoginRefused", RecoveryCase::kFirstReply,
                                   kClientInvalidAddress},
                      RecoveryCase{"NoRoute", RecoveryCase::kFirstReply, 0x107},
                      RecoveryCase{"RefusedAtStart", RecoveryCase::kRefusedAtStart, 0},
                      RecoveryCase{"DropMessage", RecoveryCase::kDropMessage, 0},
                      RecoveryCase{"LinkDropped", RecoveryCase::kLinkDropped, 0}),
    [](const ::testing::TestParamInfo<RecoveryCase>& info) {
        return std::string(info.param.label);
    });

// A partition device, ready, whose connection then drops and comes back: its new search waits
// for the pause before the first request, on the stopped clock.
class PauseTest : public RecoveryTest {
protected:
    PauseTest() : callback(kHwPartition) {}

    // Returns the worker, paused; null (a failure) when there is none.
    mdb::DeviceSearch* Pause(MediaDatabase& db) {
        LONG all = -1;
        db.Attach(true, &all, 1);
        mdb::DeviceSearch* worker = WorkerOf(Address());
        EXPECT_NE(worker, nullptr);
        if (worker == nullptr) return nullptr;
        device->Reply(Next(kOpPartitionList), PartitionList(1));
        device->Reply(Next(kOpPartitionDetails), PartitionDetails(1, "one"));
        device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
        WaitForSubscription(worker);
        if (HasFatalFailure()) return nullptr;
        device->DropConnection();
        // The link's return brings the restart message, which begins the paused search.
        EXPECT_TRUE(callback.WaitForStatus(mdb::StatusDisconnected));
        EXPECT_TRUE(callback.WaitForLastStatus(mdb::StatusSearching));
        return worker;
    }

    size_t ListsSent(mdb::DeviceSearch* worker) const {
        return CountOf(worker, "thread", "Sending Request for " + RequestTag(0, kOpPartitionList));
    }

    RecordingCallback callback;
};

// The pause is a due time on the workers' clock: host calls go on meanwhile, restart messages
// that come during it start no search of their own, and the one first request goes out when
// the pause is over.
TEST_F(PauseTest, RestartFloodDuringThePauseStartsOneSearch) {
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = Pause(db);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(db.GetStatus(), mdb::StatusSearching);
    EXPECT_EQ(db.GetTracks(nullptr), -1);

    const int kFlood = 30;
    for (int i = 0; i < kFlood; ++i) device->SendMessage(kMsgRestart);
    ASSERT_TRUE(WaitForLine(worker, "ProcessMessage",
                            "Restart message: the search begun already covers it", kFlood));
    EXPECT_EQ(db.GetStatus(), mdb::StatusSearching);
    clock.Advance(1999);
    LetTheWorkerLookAtTheClock(worker);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(ListsSent(worker), 1u);

    clock.Advance(1);
    testing::ScriptedRequest list = Next(kOpPartitionList);
    ASSERT_TRUE(list);
    device->Reply(list, PartitionList(1));
    device->Reply(Next(kOpPartitionDetails), PartitionDetails(1, "one"));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    WaitForSubscription(worker, 2);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    EXPECT_EQ(ListsSent(worker), 2u);
    EXPECT_EQ(device->QueuedRequestCount(), 0);
}

// Destroying the database during the pause ends the worker at once, and no request goes out.
TEST_F(PauseTest, StopDuringThePauseEndsAtOnce) {
    mdb::DeviceSearch* worker = nullptr;
    int requests = 0;
    {
        MediaDatabase db(&callback, Address().c_str());
        worker = Pause(db);
        ASSERT_NE(worker, nullptr);
        requests = device->RequestCount();
    }
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "EVENT_STOPTHREAD Signalled"), 1u);
    EXPECT_EQ(log.Count("DeviceSearch", "~DeviceSearch", nullptr), 1u);
    EXPECT_EQ(ListsSent(worker), 1u);
    EXPECT_EQ(device->RequestCount(), requests);
}

// A worker thread that cannot be started: the database stays in StatusError and says so, and
// every other device goes on.
HANDLE NoThread(LPTHREAD_START_ROUTINE, LPVOID) { return NULL; }
HANDLE ThrowingStart(LPTHREAD_START_ROUTINE, LPVOID) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
}

struct StartCase {
    const char* label;
    mdb::WorkerThreadStarter starter;
};

class WorkerStartFails : public DeviceEngineTest, public ::testing::WithParamInterface<StartCase> {
protected:
    void TearDown() override { mdb::SetWorkerThreadStarter(nullptr); }
};

TEST_P(WorkerStartFails, LeavesTheDatabaseInErrorAndOthersWorking) {
    RecordingCallback callback(kHwTrackList);
    mdb::SetWorkerThreadStarter(GetParam().starter);
    std::unique_ptr<MediaDatabase> broken(new MediaDatabase(&callback, Address().c_str()));
    mdb::SetWorkerThreadStarter(nullptr);
    broken->Attach(true, nullptr, 0);
    EXPECT_EQ(broken->GetStatus(), mdb::StatusError);
    EXPECT_EQ(broken->GetTracks(nullptr), -1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    bool logged = false;
    for (const std::string& line : MessagesOf(worker, "DeviceSearch")) {
        logged = logged || line.find("Cannot start the worker thread") == 0;
    }
    EXPECT_TRUE(logged);

    testing::ScriptedDevice other(UniqueName("other"));
    RecordingCallback otherCallback(kHwTrackList);
    MediaDatabase healthy(&otherCallback, other.address().c_str());
    healthy.Attach(true, nullptr, 0);
    testing::ScriptedRequest list = other.NextRequest(kWaitMs);
    ASSERT_TRUE(list);
    EXPECT_EQ(list.opcode, kOpTrackList);
    other.Reply(list, TrackList({7}));
    ASSERT_TRUE(otherCallback.WaitForStatus(mdb::StatusReady));
    broken.reset();
    EXPECT_EQ(device->RequestCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Starters, WorkerStartFails,
                         ::testing::Values(StartCase{"NoThread", &NoThread},
                                           StartCase{"Throws", &ThrowingStart}),
                         [](const ::testing::TestParamInfo<StartCase>& info) {
                             return std::string(info.param.label);
                         });

// An exception out of the decoding of a reply (here the host's callback, inside the merge) is
// caught on the worker: the database reports StatusError and the search after the back-off
// fills the cache again.
TEST_F(RecoveryTest, AnExceptionOnTheWorkerIsCaughtAndRecovered) {
    RecordingCallback callback(kHwTrackList);
    std::atomic<bool> throwOnce(true);
    callback.onModified = [&](mdb::Track&) -> bool {
        if (throwOnce.exchange(false)) throw std::runtime_error("host failure");
        return true;
    };
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted = 3;
    db.Attach(true, &wanted, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    device->Reply(Next(kOpTrackList), TrackList({3}));
    VeltoOutputStream records;
    AppendFileInfo(records, 100, 200, 1);
    device->Reply(Next(kOpFileInfo), records);
    ASSERT_TRUE(WaitForLine(worker, "thread", "Exception caught: host failure"));
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusError));

    clock.Advance(1000);
    AttachProbe(worker);
    device->Reply(Next(kOpTrackList), TrackList({3}));
    device->Reply(Next(kOpFileInfo), records);
    // The refill brings what the cache holds already: no change to tell the host of.
    ASSERT_TRUE(
        WaitForLine(worker, "ProcessReplyFileInfo", "Track[0003] Received 1 recording clips", 2));
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    mdb::Track track;
    ASSERT_TRUE(db.FindTrack(3, track));
    EXPECT_EQ(track.GetRecordingCount(), 1);
}

// An exception whose log line cannot be built: the handler's line is dropped, the worker goes
// on and reports StatusError, and the search after the back-off fills the cache again.
TEST_F(RecoveryTest, AnExceptionWhoseLineCannotBeLoggedIsRecoveredAsWell) {
    // "Exception caught: " and the 200 characters of the text: the message's copy is the one
    // allocation of 219 bytes.
    const std::string what(200, 'w');
    const size_t kMessageCopy = 219;
    std::unique_ptr<RefusedAllocationSize> refused;
    RecordingCallback callback(kHwTrackList);
    std::atomic<bool> throwOnce(true);
    callback.onModified = [&](mdb::Track&) -> bool {
        if (throwOnce.exchange(false)) {
            std::runtime_error failure(what);
            refused.reset(new RefusedAllocationSize(kMessageCopy));
            throw failure;
        }
        return true;
    };
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted = 3;
    db.Attach(true, &wanted, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    const int refusedBefore = RefusedAllocationSize::refusals();
    device->Reply(Next(kOpTrackList), TrackList({3}));
    VeltoOutputStream records;
    AppendFileInfo(records, 100, 200, 1);
    device->Reply(Next(kOpFileInfo), records);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusError));
    refused.reset();
    EXPECT_GT(RefusedAllocationSize::refusals(), refusedBefore);
    EXPECT_EQ(CountOf(worker, "thread", ("Exception caught: " + what).c_str()), 0u);

    clock.Advance(1000);
    AttachProbe(worker);
    device->Reply(Next(kOpTrackList), TrackList({3}));
    device->Reply(Next(kOpFileInfo), records);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    mdb::Track track;
    ASSERT_TRUE(db.FindTrack(3, track));
    EXPECT_EQ(track.GetRecordingCount(), 1);
}

}  // namespace
}  // namespace test
}  // namespace velto
