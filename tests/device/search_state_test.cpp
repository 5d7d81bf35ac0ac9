// The worker's state across a search: new searches after a failure or a dropped connection, the
// request queue, and the device track list the host reads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "device/device_test_support.h"
#include "mdb/device/worker_clock.h"

namespace velto {
namespace test {
namespace {

using mdb::MediaDatabase;
using mdb::Track;

class SearchStateTest : public DeviceEngineTest {
protected:
    SearchStateTest() : callback(kHwTrackList) {}

    // Lists `numbers`, fetches the recordings of the first (the filter's only track) and waits
    // until the worker has subscribed to the device's messages.
    void CompleteSearch(mdb::DeviceSearch* worker, const std::vector<WORD>& numbers) {
        device->Reply(Next(kOpTrackList), TrackList(numbers));
        testing::ScriptedRequest fileInfo = Next(kOpFileInfo);
        ASSERT_TRUE(fileInfo);
        EXPECT_EQ(fileInfo.number, numbers[0]);
        VeltoOutputStream records;
        AppendFileInfo(records, 100, 200, 1);
        AppendFileInfo(records, 300, 400, 2);
        device->Reply(fileInfo, records);
        WaitForSubscription(worker);
    }

    // Attaches `db` for track 3, lists `numbers` and completes the search; returns the worker,
    // null (a failure) when there is none.
    mdb::DeviceSearch* AttachForTrack3(MediaDatabase& db, const std::vector<WORD>& numbers) {
        LONG wanted = 3;
        db.Attach(true, &wanted, 1);
        mdb::DeviceSearch* worker = WorkerOf(Address());
        EXPECT_NE(worker, nullptr);
        if (worker != nullptr) CompleteSearch(worker, numbers);
        return worker;
    }

    RecordingCallback callback;
};

// The same, on a clock that stands still: no search follows a failure on its own.
class StoppedSearchStateTest : public SearchStateTest {
protected:
    StoppedClock clock;
};

// A SetState while the state is StatusError first starts a new search: queue and device tracks
// are cleared, the first request goes out, and the attached databases hear StatusSearching.
TEST_F(StoppedSearchStateTest, SetStateFromErrorStartsNewSearch) {
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = AttachForTrack3(db, {3, 4});
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(db.GetTracks(nullptr), 2);

    // A reload whose request the device refuses puts the worker in StatusError.
    device->SendMessage(kMsgReloadTrack, std::vector<uint8_t>(), 3);
    testing::ScriptedRequest reload = Next(kOpFileInfo);
    ASSERT_TRUE(reload);
    EXPECT_EQ(reload.number, 3);
    device->ReplyDeviceError(reload, 0x05);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusError));
    EXPECT_EQ(db.GetStatus(), mdb::StatusError);

    // The device's restart message sets StatusSearching, which starts the new search.
    const size_t searchingBefore = CountOf(worker, "SetState ", "newState = 1");
    device->SendMessage(kMsgRestart);
    testing::ScriptedRequest restarted = Next(kOpTrackList);
    ASSERT_TRUE(restarted);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusSearching));
    EXPECT_EQ(db.GetTracks(nullptr), -1);
    EXPECT_EQ(CountOf(worker, "SetState ", "newState = 1"), searchingBefore + 1);
    EXPECT_EQ(CountOf(worker, "thread", "Initializing search"), 1u);

    // The new search runs like the first.
    device->Reply(restarted, TrackList({3}));
    testing::ScriptedRequest fileInfo = Next(kOpFileInfo);
    ASSERT_TRUE(fileInfo);
    device->Reply(fileInfo, std::vector<uint8_t>());
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    EXPECT_EQ(db.GetTracks(nullptr), 1);
}

// The device's restart message in StatusNoAccess starts the search, as in every other state.
TEST_F(StoppedSearchStateTest, RestartInNoAccessStartsTheSearch) {
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = AttachForTrack3(db, {3});
    ASSERT_NE(worker, nullptr);

    device->SendMessage(kMsgReloadTrack, std::vector<uint8_t>(), 3);
    device->ReplyClientError(Next(kOpFileInfo), kClientInvalidAddress);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusNoAccess));

    device->SendMessage(kMsgRestart);
    testing::ScriptedRequest list = Next(kOpTrackList);
    ASSERT_TRUE(list);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusSearching));
    EXPECT_EQ(db.GetTracks(nullptr), -1);
    device->Reply(list, TrackList({3, 4}));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    EXPECT_EQ(db.GetTracks(nullptr), 2);
    EXPECT_EQ(CountOf(worker, "thread", "Searching again after a failure"), 0u);
}

// A dropped connection reports StatusDisconnected; when the link is back the device's restart
// message starts a new search.
TEST_F(SearchStateTest, DroppedConnectionLeadsToNewSearch) {
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = AttachForTrack3(db, {3});
    ASSERT_NE(worker, nullptr);

    device->DropConnection();
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusDisconnected));
    EXPECT_TRUE(WaitForLine(worker, "ProcessMessage", "ConnectionDropped"));
    testing::ScriptedRequest again = Next(kOpTrackList);
    ASSERT_TRUE(again);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusSearching));
    device->Reply(again, TrackList({3}));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    EXPECT_EQ(db.GetTracks(nullptr), 1);
}

// Waits until `done` holds, at most the common bound.
template <typename Condition>
bool Eventually(Condition done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// A reply that came for a request which a new search then withdrew leaves its signal behind;
// the request sent since is not judged until its own reply is there.
TEST_F(SearchStateTest, LeftoverReplySignalIsNotTakenForTheNextRequest) {
    std::atomic<bool> armed(false);
    std::mutex gate;
    std::condition_variable opened;
    bool entered = false;
    bool released = false;
    callback.onStatus = [&](mdb::Status status) {
        if (status != mdb::StatusDisconnected || !armed.exchange(false)) return;
        std::unique_lock<std::mutex> hold(gate);
        entered = true;
        opened.notify_all();
        opened.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return released; });
    };
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = AttachForTrack3(db, {3});
    ASSERT_NE(worker, nullptr);

    device->SendMessage(kMsgReloadTrack, std::vector<uint8_t>(), 3);
    testing::ScriptedRequest reload = Next(kOpFileInfo);
    ASSERT_TRUE(reload);

    // Hold the worker inside the notification of a dropped connection while the reload's reply
    // and a restart message arrive: the restart then withdraws the answered reload.
    armed = true;
    device->SendMessage(0x00110020);
    {
        std::unique_lock<std::mutex> hold(gate);
        ASSERT_TRUE(
            opened.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return entered; }));
    }
    device->SendMessage(kMsgRestart);
    device->Reply(reload, std::vector<uint8_t>());
    EXPECT_EQ(WaitForSingleObject(worker->ReplyEvent(), kWaitMs), WAIT_OBJECT_0);
    const size_t readyBefore = callback.CountOf(mdb::StatusReady);
    {
        std::lock_guard<std::mutex> hold(gate);
        released = true;
        opened.notify_all();
    }

    testing::ScriptedRequest list = Next(kOpTrackList);
    ASSERT_TRUE(list);
    // The worker takes up the left-over signal and must leave the unanswered list request be.
    ASSERT_TRUE(
        Eventually([&] { return WaitForSingleObject(worker->ReplyEvent(), 0) == WAIT_TIMEOUT; }));
    device->Reply(list, TrackList({3, 4}));
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusReady, readyBefore + 1));
    EXPECT_EQ(db.GetTracks(nullptr), 2);
}

// A partition device searches again after a dropped connection (after its pause).
TEST_F(DeviceEngineTest, PartitionDeviceSearchesAgainAfterDrop) {
    RecordingCallback callback(kHwPartition);
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted = -1;
    db.Attach(true, &wanted, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    device->Reply(Next(kOpPartitionList), PartitionList(1));
    device->Reply(Next(kOpPartitionDetails), PartitionDetails(1, "one"));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    WaitForSubscription(worker);

    device->DropConnection();
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusDisconnected));
    testing::ScriptedRequest again = Next(kOpPartitionList);
    ASSERT_TRUE(again);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusSearching));
}

// Queuing a request that already waits in the queue changes nothing: it is sent once.
TEST_F(SearchStateTest, DuplicateQueueRequestSendsOnce) {
    MediaDatabase first(&callback, Address().c_str());
    LONG both[] = {3, 4};
    first.Attach(true, both, 2);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    device->Reply(Next(kOpTrackList), TrackList({3, 4}));
    testing::ScriptedRequest three = Next(kOpFileInfo);
    ASSERT_TRUE(three);
    EXPECT_EQ(three.number, 3);

    // Track 4's request waits behind track 3's; a second database that wants track 4 queues it
    // again on attaching.
    RecordingCallback secondCallback;
    MediaDatabase second(&secondCallback, Address().c_str());
    LONG four = 4;
    second.Attach(true, &four, 1);
    ASSERT_TRUE(secondCallback.WaitForStatus(mdb::StatusReady));

    device->Reply(three, std::vector<uint8_t>());
    testing::ScriptedRequest fourth = Next(kOpFileInfo);
    ASSERT_TRUE(fourth);
    EXPECT_EQ(fourth.number, 4);
    VeltoOutputStream records;
    AppendFileInfo(records, 100, 200, 7);
    device->Reply(fourth, records);
    ASSERT_TRUE(WaitForLine(worker, "RegisterForMessages", "Registering for 4 messages"));

    EXPECT_EQ(CountOf(worker, "thread", "Sending Request for " + RequestTag(4, kOpFileInfo)), 1u);
    EXPECT_EQ(device->RequestCount(), 3);
    Track track;
    ASSERT_TRUE(second.FindTrack(4, track));
    EXPECT_EQ(track.GetRecordingCount(), 1);
    ASSERT_TRUE(first.FindTrack(4, track));
    EXPECT_EQ(track.GetRecordingCount(), 1);
}

// GetTracks is -1 until StatusReady, then the device's track count whatever the filter; the
// overload with a capacity never writes beyond it.
TEST_F(SearchStateTest, GetTracksBeforeAndAfterReady) {
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted = 4;
    db.Attach(true, &wanted, 1);
    testing::ScriptedRequest list = Next(kOpTrackList);
    ASSERT_TRUE(list);

    Track out[4];
    EXPECT_EQ(db.GetTracks(nullptr), -1);
    EXPECT_EQ(db.GetTracks(out), -1);
    EXPECT_EQ(db.GetTracks(out, 4), -1);
    EXPECT_EQ(db.GetTracks(nullptr, 0), -1);
    for (Track& track : out) EXPECT_EQ(track.GetId(), 0u);

    // A host thread reads the device tracks throughout the search.
    std::atomic<bool> done(false);
    std::thread reader([&] {
        Track copies[3];
        while (!done) {
            db.GetTracks(copies, 3);
            db.GetStatus();
        }
    });
    device->Reply(list, TrackList({3, 4, 5}));
    testing::ScriptedRequest fileInfo = Next(kOpFileInfo);
    ASSERT_TRUE(fileInfo);
    EXPECT_EQ(fileInfo.number, 4);
    device->Reply(fileInfo, std::vector<uint8_t>());
    ASSERT_TRUE(callback.WaitForModified(1));
    done = true;
    reader.join();

    EXPECT_EQ(db.GetTracks(nullptr), 3);
    EXPECT_EQ(db.GetTracks(nullptr, 0), 3);
    EXPECT_EQ(db.GetTracks(out), 3);
    EXPECT_EQ(out[0].GetId(), 3u);
    EXPECT_EQ(out[1].GetId(), 4u);
    EXPECT_EQ(out[2].GetId(), 5u);
    EXPECT_EQ(out[3].GetId(), 0u);
    EXPECT_EQ(out[1].GetStatus(), mdb::StatusComplete);
    EXPECT_EQ(out[0].GetStatus(), mdb::StatusReady);
    USHORT name[260];
    out[2].GetName(name);
    EXPECT_EQ(name[0], 'T');
    EXPECT_EQ(name[1], '5');
    EXPECT_EQ(name[2], 0);

    Track capped[3];
    EXPECT_EQ(db.GetTracks(capped, 2), 3);
    EXPECT_EQ(capped[0].GetId(), 3u);
    EXPECT_EQ(capped[1].GetId(), 4u);
    EXPECT_EQ(capped[2].GetId(), 0u);
    EXPECT_EQ(db.GetTracks(nullptr, 5), 3);
    // The filter names one track; the cache has just that one.
    EXPECT_EQ(db.GetTrackCount(), 1u);
}

struct RefusalCase {
    const char* label;
    bool knownDevice;
    const char* login;
};

class RefusedAddress : public DeviceEngineTest,
                       public ::testing::WithParamInterface<RefusalCase> {};

// A login the device refuses, or an address that names no device: the client reports 0x104 and
// the cache is disabled with StatusNoAccess.
TEST_P(RefusedAddress, ReportsNoAccess) {
    const std::string name = UniqueName("login");
    testing::ScriptedDevice guarded(name, "operator", "secret");
    const std::string address =
        std::string(GetParam().login) + "inproc:" + (GetParam().knownDevice ? name : name + "-x");
    RecordingCallback callback(kHwTrackList);
    MediaDatabase db(&callback, address.c_str());
    db.Attach(true, nullptr, 0);
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusNoAccess));
    EXPECT_EQ(db.GetStatus(), mdb::StatusNoAccess);
    EXPECT_TRUE(log.Contains("DeviceSearch", "CheckReplyStatus",
                             "Invalid address or authorization level, cache disabled."));
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "Resending request [0][0xD0070C30]"), 0u);
}

INSTANTIATE_TEST_SUITE_P(Addresses, RefusedAddress,
                         ::testing::Values(RefusalCase{"WrongPassword", true, "operator:wrong@"},
                                           RefusalCase{"NoLogin", true, ""},
                                           RefusalCase{"UnknownDevice", false, "operator:secret@"}),
                         [](const ::testing::TestParamInfo<RefusalCase>& info) {
                             return std::string(info.param.label);
                         });

// A reply that arrives while the worker is busy with messages is decoded before the messages
// that came after it: a reload's list, built before a change the device announced next, must
// not undo that change in the cache.
TEST_F(SearchStateTest, AReplyIsDecodedBeforeTheMessagesThatFollowIt) {
    std::mutex gate;
    std::condition_variable changed;
    bool hold = false;
    bool held = false;
    callback.onModified = [&](Track&) {
        std::unique_lock<std::mutex> lock(gate);
        if (hold) {
            held = true;
            changed.notify_all();
            changed.wait(lock, [&] { return !hold; });
        }
        return true;
    };
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = AttachForTrack3(db, {3});  // recordings 1 (100-200) and 2 (300-400)
    ASSERT_NE(worker, nullptr);

    device->SendMessage(kMsgReloadTrack, std::vector<uint8_t>(), 3);
    testing::ScriptedRequest reload = Next(kOpFileInfo);
    ASSERT_TRUE(reload);
    {
        std::lock_guard<std::mutex> lock(gate);
        hold = true;
    }
    // Recording 2 grows; the worker is held inside the host's callback for it.
    VeltoOutputStream longer;
    AppendFileInfo(longer, 300, 450, 2);
    device->SendMessage(kMsgRecordingChanged, longer, 3);
    {
        std::unique_lock<std::mutex> lock(gate);
        ASSERT_TRUE(
            changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return held; }));
    }
    // Meanwhile the device answers the reload as it is now, then adds recording 3.
    VeltoOutputStream now;
    AppendFileInfo(now, 100, 200, 1);
    AppendFileInfo(now, 300, 450, 2);
    device->Reply(reload, now);
    VeltoOutputStream added;
    AppendFileInfo(added, 500, 600, 3);
    device->SendMessage(kMsgRecordingChanged, added, 3);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (worker->QueuedMessages() == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    ASSERT_EQ(worker->QueuedMessages(), 1u) << "the second change did not arrive";
    ASSERT_EQ(WaitForSingleObject(worker->ReplyEvent(), 0), WAIT_OBJECT_0)
        << "the reply, sent first, had not arrived";
    {
        std::lock_guard<std::mutex> lock(gate);
        hold = false;
    }
    changed.notify_all();

    // The reply, then the change: three recordings; the other order loses recording 3.
    ASSERT_TRUE(WaitForLine(worker, "OnContentModified",
                            "Track[0003]::00000003 0x000001F4 - 0x00000258  flags = 0x00000000 "
                            "[offset = 0]"));
    AttachProbe(worker);
    Track out;
    ASSERT_TRUE(db.FindTrack(3, out));
    ASSERT_EQ(out.GetRecordingCount(), 3);
    EXPECT_EQ(static_cast<ULONG>(out.GetRecordings()[2].GetEnd()), 600u);
    EXPECT_EQ(static_cast<ULONG>(out.GetRecordings()[1].GetEnd()), 450u);
}

// The periodic search, on a clock the test moves: a new search starts once more than half an
// hour has passed since the last began, also across the tick count's wrap.
std::atomic<DWORD> fakeTicks{0};
DWORD FakeTicks() { return fakeTicks.load(); }

struct IntervalCase {
    const char* label;
    DWORD start;
};

class SearchIntervalTest : public SearchStateTest,
                           public ::testing::WithParamInterface<IntervalCase> {
protected:
    void SetUp() override {
        fakeTicks = GetParam().start;
        mdb::SetWorkerClock(&FakeTicks);
    }
    void TearDown() override { mdb::SetWorkerClock(nullptr); }

    // Returns once the worker has looked at the clock after the call: it does at the top of
    // every pass, and serves one attachment per pass.
    void LetTheWorkerLookAtTheClock(mdb::DeviceSearch* worker) {
        for (int round = 0; round < 2 && !HasFatalFailure(); ++round) AttachProbe(worker);
    }
};

TEST_P(SearchIntervalTest, ANewSearchBeginsOnlyAfterHalfAnHour) {
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = AttachForTrack3(db, {3});
    ASSERT_NE(worker, nullptr);
    const DWORD start = GetParam().start;

    for (DWORD elapsed : {DWORD{0x2000}, DWORD{1800000}}) {
        fakeTicks = start + elapsed;
        LetTheWorkerLookAtTheClock(worker);
        if (HasFatalFailure()) return;
        EXPECT_EQ(CountOf(worker, "thread", "Initializing search"), 1u) << elapsed << " ms on";
    }
    fakeTicks = start + 1800001;
    LetTheWorkerLookAtTheClock(worker);
    if (HasFatalFailure()) return;
    EXPECT_EQ(CountOf(worker, "thread", "Initializing search"), 2u);
    testing::ScriptedRequest list = Next(kOpTrackList);
    ASSERT_TRUE(list);
    device->Reply(list, TrackList({3}));
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
}

INSTANTIATE_TEST_SUITE_P(Clocks, SearchIntervalTest,
                         ::testing::Values(IntervalCase{"Early", 1000},
                                           IntervalCase{"BeforeTheWrap", 0xFFFFF000u}),
                         [](const ::testing::TestParamInfo<IntervalCase>& info) {
                             return std::string(info.param.label);
                         });

}  // namespace
}  // namespace test
}  // namespace velto
