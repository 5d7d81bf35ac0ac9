// The MediaDatabase facade: its log lines, the Attach and Detach rules, its readers, and a
// callback that reads the database from inside the worker's calls.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "device/device_test_support.h"

namespace velto {
namespace test {
namespace {

using mdb::MediaDatabase;
using mdb::Track;

// Opens the filter test to the tests.
class ProbeDatabase : public MediaDatabase {
public:
    using MediaDatabase::InTrackList;
    using MediaDatabase::MediaDatabase;
};

std::string AddressText(const void* object) { return ObjectAddress(object).c_str(); }

struct ConstructionCase {
    const char* label;
    const char* login;     // in front of the device address
    const char* expected;  // the message; "%s" stands for "@inproc:NAME"
    const char* secret;    // text that must not reach any log line
};

class ConstructionLog : public DeviceEngineTest,
                        public ::testing::WithParamInterface<ConstructionCase> {};

// The address is logged from its last "@" on, where the login ends (a password may hold "@");
// what stands in front of it never reaches a log, and an address without "@" is not logged.
TEST_P(ConstructionLog, NamesAddressFromLastAt) {
    const std::string address = std::string(GetParam().login) + "inproc:" + device->name();
    RecordingCallback callback(kHwTrackList);
    std::string object;
    {
        MediaDatabase db(&callback, address.c_str());
        object = AddressText(&db);
        db.Attach(true, nullptr, 0);
        // The device has no credentials: a login with a password is refused, and the refusal
        // may be judged before the attachment is served, so the first state may be either.
        ASSERT_TRUE(callback.WaitForAnyStatus());
        db.Detach();
    }
    std::string expected = GetParam().expected;
    const size_t at = expected.find("%s");
    if (at != std::string::npos) {
        expected.replace(at, 2, address.substr(address.rfind('@')));
    }
    const std::vector<CapturedLine> lines = log.LinesOf("MediaDatabase", nullptr);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].functionName, "MediaDatabase");
    EXPECT_EQ(lines[0].message, expected);
    EXPECT_EQ(lines[1].functionName, "Attach");
    EXPECT_EQ(lines[1].message, "Attach to velto::mdb::DeviceDatabase for 0 Tracks, updates: 1");
    EXPECT_EQ(lines[2].functionName, "Detach");
    EXPECT_EQ(lines[2].message, "Detach from velto::mdb::DeviceDatabase and clean-up!");
    EXPECT_EQ(lines[3].functionName, "~MediaDatabase");
    EXPECT_EQ(lines[3].message, "Destroying velto::mdb::MediaDatabase");
    for (const CapturedLine& line : lines) {
        EXPECT_EQ(line.objectAddress, object);
        EXPECT_EQ(line.level, 3u);
    }
    for (const CapturedLine& line : log.Lines()) {
        EXPECT_EQ(line.line.find(GetParam().secret), std::string::npos) << line.line;
        if (std::string(GetParam().login).empty()) {
            EXPECT_EQ(line.line.find(device->name()), std::string::npos) << line.line;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ConstructionLog,
    ::testing::Values(ConstructionCase{"Credentials", "operator:hunter2@",
                                       "Constructing velto::mdb::MediaDatabase for %s", "hunter2"},
                      ConstructionCase{"UserOnly", "watcher@",
                                       "Constructing velto::mdb::MediaDatabase for %s", "watcher"},
                      ConstructionCase{"TwoAts", "op:pw1x@pw2y@",
                                       "Constructing velto::mdb::MediaDatabase for %s", "pw2y"},
                      ConstructionCase{"NoAt", "", "Constructing velto::mdb::MediaDatabase",
                                       "inproc:"}),
    [](const ::testing::TestParamInfo<ConstructionCase>& info) {
        return std::string(info.param.label);
    });

class FacadeTest : public DeviceEngineTest {
protected:
    FacadeTest() : callback(kHwTrackList) {}

    size_t LinesOf(const void* object, const char* function) const {
        return MessagesOf(object, function).size();
    }

    RecordingCallback callback;
};

// A null list or a count of 0 sets no filter; -1 in a filter admits every number.
TEST_F(FacadeTest, AttachSetsFilterOnlyWithListAndCount) {
    LONG list[] = {7, -1};
    LONG seven[] = {7};
    struct Case {
        bool updates;
        LONG* numbers;
        ULONG count;
        const char* logged;
        bool admits7;
        bool admits8;
    } cases[] = {
        {true, nullptr, 5, "Attach to velto::mdb::DeviceDatabase for 5 Tracks, updates: 1", false,
         false},
        {false, list, 0, "Attach to velto::mdb::DeviceDatabase for 0 Tracks, updates: 0", false,
         false},
        {false, list, 2, "Attach to velto::mdb::DeviceDatabase for 2 Tracks, updates: 0", true,
         true},
        {true, seven, 1, "Attach to velto::mdb::DeviceDatabase for 1 Tracks, updates: 1", true,
         false},
    };
    ProbeDatabase db(&callback, Address().c_str());
    for (const Case& c : cases) {
        log.Clear();
        db.Attach(c.updates, c.numbers, c.count);
        EXPECT_EQ(MessagesOf(&db, "Attach"), std::vector<std::string>{c.logged});
        EXPECT_EQ(db.InTrackList(7), c.admits7) << c.logged;
        EXPECT_EQ(db.InTrackList(8), c.admits8) << c.logged;
        EXPECT_EQ(db.InTrackList(0xFFFFFFFF), c.admits8) << c.logged;
        db.Detach();
        EXPECT_FALSE(db.InTrackList(7));
    }
    // The filter is the caller's copy: changing the list afterwards changes nothing.
    db.Attach(true, seven, 1);
    seven[0] = 8;
    EXPECT_TRUE(db.InTrackList(7));
    EXPECT_FALSE(db.InTrackList(8));
}

// Detach without an attachment does nothing; a second Detach logs nothing more.
TEST_F(FacadeTest, DetachTwiceLogsOnce) {
    MediaDatabase db(&callback, Address().c_str());
    db.Detach();
    EXPECT_EQ(LinesOf(&db, "Detach"), 0u);
    db.Attach(true, nullptr, 0);
    db.Detach();
    db.Detach();
    EXPECT_EQ(LinesOf(&db, "Detach"), 1u);
    Track out;
    EXPECT_FALSE(db.GetTrack(0, out));
    EXPECT_FALSE(db.FindTrack(3, out));
    EXPECT_EQ(db.GetTrackCount(), 0u);
    db.ResetModified(3);
}

// A second Attach while attached is refused and changes nothing; after Detach the database
// attaches again.
TEST_F(FacadeTest, SecondAttachIsRefused) {
    ProbeDatabase db(&callback, Address().c_str());
    LONG three = 3;
    LONG four = 4;
    db.Attach(true, &three, 1);
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusSearching));
    db.Attach(false, &four, 1);
    EXPECT_EQ(MessagesOf(&db, "Attach"),
              (std::vector<std::string>{
                  "Attach to velto::mdb::DeviceDatabase for 1 Tracks, updates: 1",
                  "Attach refused: velto::mdb::MediaDatabase is attached already"}));
    EXPECT_TRUE(db.InTrackList(3));
    EXPECT_FALSE(db.InTrackList(4));

    // The refused call queued nothing: the list reply fetches track 3 alone.
    ListTracks(callback, {3, 4});
    testing::ScriptedRequest fileInfo = Next(kOpFileInfo);
    ASSERT_TRUE(fileInfo);
    EXPECT_EQ(fileInfo.number, 3);
    device->Reply(fileInfo, std::vector<uint8_t>());
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_TRUE(WaitForLine(worker, "RegisterForMessages", "Registering for 4 messages"));
    EXPECT_EQ(db.GetTrackCount(), 1u);
    const std::string notify =
        "Calling velto::mdb::MediaDatabase::Notify for the new MediaDatabase at [0x" +
        AddressText(&db) + "]";
    EXPECT_EQ(CountOf(worker, "AttachMediaDatabaseInt", notify), 1u);

    db.Detach();
    db.Attach(true, &four, 1);
    ASSERT_TRUE(WaitForLine(worker, "AttachMediaDatabaseInt", notify, 2));
    EXPECT_TRUE(db.InTrackList(4));
    EXPECT_FALSE(db.InTrackList(3));
    testing::ScriptedRequest second = Next(kOpFileInfo);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.number, 4);
}

// A database attached and detached (here: destroyed) before the worker reaches its attachment
// receives no call at all; the worker goes on serving the next one.
TEST_F(FacadeTest, AttachedAndGoneBeforeWorkerRunsGetsNoCall) {
    std::atomic<bool> armed(true);
    std::mutex gate;
    std::condition_variable opened;
    bool entered = false;
    bool released = false;
    callback.onStatus = [&](mdb::Status status) {
        if (status != mdb::StatusReady || !armed.exchange(false)) return;
        std::unique_lock<std::mutex> hold(gate);
        entered = true;
        opened.notify_all();
        opened.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return released; });
    };
    MediaDatabase first(&callback, Address().c_str());
    first.Attach(true, nullptr, 0);
    device->Reply(Next(kOpTrackList), TrackList({3}));
    {
        std::unique_lock<std::mutex> hold(gate);
        ASSERT_TRUE(
            opened.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] { return entered; }));
    }

    // The worker is held inside a notification of the first database.
    RecordingCallback goneCallback;
    RecordingCallback lastCallback;
    std::unique_ptr<MediaDatabase> gone(new MediaDatabase(&goneCallback, Address().c_str()));
    MediaDatabase last(&lastCallback, Address().c_str());
    const std::string goneAddress = AddressText(gone.get());
    gone->Attach(true, nullptr, 0);
    gone.reset();
    {
        std::lock_guard<std::mutex> hold(gate);
        released = true;
        opened.notify_all();
    }

    last.Attach(true, nullptr, 0);
    ASSERT_TRUE(lastCallback.WaitForStatus(mdb::StatusReady));
    EXPECT_TRUE(goneCallback.Statuses().empty());
    for (const std::string& text : log.Messages("DeviceSearch", "AttachMediaDatabaseInt")) {
        EXPECT_EQ(text.find(goneAddress), std::string::npos) << text;
    }
    EXPECT_EQ(last.GetTrackCount(), 1u);
}

// A database without a callback is attached and served like any other.
TEST_F(FacadeTest, DatabaseWithoutCallback) {
    MediaDatabase db(nullptr, Address().c_str());
    LONG one = 1;
    db.Attach(true, &one, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(WaitForLine(worker, "AttachMediaDatabaseInt",
                            "Calling velto::mdb::MediaDatabase::Notify for the new MediaDatabase "
                            "at [0x" +
                                AddressText(&db) + "]"));
    device->Reply(Next(kOpPartitionList), PartitionList(1));
    device->Reply(Next(kOpPartitionDetails), PartitionDetails(1, "one"));
    // The track's own request follows the end of the list.
    testing::ScriptedRequest fileInfo = Next(kOpFileInfo);
    ASSERT_TRUE(fileInfo);
    EXPECT_EQ(db.GetStatus(), mdb::StatusReady);
    VeltoOutputStream records;
    AppendFileInfo(records, 100, 200, 5);
    device->Reply(fileInfo, records);
    ASSERT_TRUE(WaitForLine(worker, "RegisterForMessages", "Registering for 4 messages"));
    Track out;
    ASSERT_TRUE(db.FindTrack(1, out));
    EXPECT_EQ(out.GetRecordingCount(), 1);
    EXPECT_EQ(db.GetTracks(nullptr), 1);
}

// The readers of the cache after a search: by index, by number, and the change marks.
TEST_F(FacadeTest, ReadersOfTheCache) {
    callback.onModified = [](Track&) { return false; };
    MediaDatabase db(&callback, Address().c_str());
    LONG three = 3;
    db.Attach(true, &three, 1);
    ListTracks(callback, {3, 4});
    VeltoOutputStream records;
    AppendFileInfo(records, 100, 200, 11);
    AppendFileInfo(records, 300, 400, 12);
    device->Reply(Next(kOpFileInfo), records);
    ASSERT_TRUE(callback.WaitForModified(1));
    ASSERT_TRUE(
        WaitForLine(WorkerOf(Address()), "RegisterForMessages", "Registering for 4 messages"));

    ASSERT_EQ(db.GetTrackCount(), 1u);
    EXPECT_EQ(db.GetTrackReadyCount(), 1u);
    Track out;
    EXPECT_FALSE(db.GetTrack(db.GetTrackCount(), out));
    EXPECT_EQ(out.GetId(), 0u);
    EXPECT_FALSE(db.FindTrack(4, out));
    EXPECT_EQ(out.GetId(), 0u);
    ASSERT_TRUE(db.GetTrack(0, out));
    EXPECT_EQ(out.GetId(), 3u);
    EXPECT_EQ(out.GetRecordingCount(), 2);
    EXPECT_EQ(out.GetStatus(), mdb::StatusComplete);
    EXPECT_TRUE(out.IsModified());

    db.ResetModified(4);
    ASSERT_TRUE(db.FindTrack(3, out));
    EXPECT_TRUE(out.IsModified());
    db.ResetModified(3);
    ASSERT_TRUE(db.FindTrack(3, out));
    EXPECT_FALSE(out.IsModified());
    EXPECT_EQ(out.GetRecordingCount(), 2);
}

// A cache of more tracks than its array first has room for keeps the device's order, finds each
// by number, and holds one track for a number the device lists twice.
TEST_F(FacadeTest, ManyTracksInListOrder) {
    MediaDatabase db(&callback, Address().c_str());
    db.Attach(true, NULL, 0);
    std::vector<WORD> numbers;
    for (WORD number = 40; number >= 1; --number) numbers.push_back(number);
    numbers.push_back(17);
    ListTracks(callback, numbers);

    ASSERT_EQ(db.GetTrackCount(), 40u);
    Track out;
    for (unsigned int i = 0; i < 40; ++i) {
        ASSERT_TRUE(db.GetTrack(i, out));
        EXPECT_EQ(out.GetId(), 40u - i);
        ASSERT_TRUE(db.FindTrack(40u - i, out));
        EXPECT_EQ(out.GetId(), 40u - i);
    }
    EXPECT_FALSE(db.FindTrack(41, out));
    EXPECT_FALSE(db.FindTrack(0, out));
}

// A callback may read its own database from inside StatusUpdate and ContentModified.
TEST_F(FacadeTest, CallbackReadsDatabaseFromInside) {
    MediaDatabase db(&callback, Address().c_str());
    struct Seen {
        std::atomic<int> calls{0};
        std::atomic<int> readyStatus{-1};
        std::atomic<int> readyTracks{-2};
        std::atomic<int> readyCapped{-2};
        std::atomic<int> modifiedFound{0};
        std::atomic<int> modifiedRecordings{-1};
        std::atomic<bool> statusMatched{true};
    } seen;
    auto readAll = [&db](Track& scratch) {
        db.GetTrackCount();
        db.GetTrackReadyCount();
        db.GetTrack(0, scratch);
        db.ResetModified(77);
        Track few[2];
        db.GetTracks(few, 2);
        return db.FindTrack(3, scratch);
    };
    callback.onStatus = [&](mdb::Status status) {
        ++seen.calls;
        Track scratch;
        readAll(scratch);
        const mdb::Status now = db.GetStatus();
        if (now != status) seen.statusMatched = false;
        if (status == mdb::StatusReady) {
            seen.readyStatus = now;
            seen.readyTracks = db.GetTracks(nullptr);
            Track copies[4];
            seen.readyCapped = db.GetTracks(copies, 4);
        }
    };
    callback.onModified = [&](Track& track) {
        ++seen.calls;
        Track scratch;
        if (readAll(scratch)) ++seen.modifiedFound;
        seen.modifiedRecordings = scratch.GetRecordingCount();
        db.ResetModified(track.GetId());
        return true;
    };

    LONG three = 3;
    db.Attach(true, &three, 1);
    ListTracks(callback, {3, 4});
    VeltoOutputStream records;
    AppendFileInfo(records, 100, 200, 11);
    device->Reply(Next(kOpFileInfo), records);
    ASSERT_TRUE(callback.WaitForModified(1));
    ASSERT_TRUE(
        WaitForLine(WorkerOf(Address()), "RegisterForMessages", "Registering for 4 messages"));

    // A second database attached to a ready device is notified from inside the attach step.
    std::atomic<int> lateTracks(-2);
    RecordingCallback lateCallback;
    MediaDatabase late(&lateCallback, Address().c_str());
    lateCallback.onStatus = [&](mdb::Status) {
        Track scratch;
        late.FindTrack(4, scratch);
        lateTracks = late.GetTracks(nullptr);
        late.GetStatus();
    };
    late.Attach(true, nullptr, 0);
    ASSERT_TRUE(lateCallback.WaitForStatus(mdb::StatusReady));

    EXPECT_GT(seen.calls.load(), 2);
    EXPECT_TRUE(seen.statusMatched.load());
    EXPECT_EQ(seen.readyStatus.load(), mdb::StatusReady);
    EXPECT_EQ(seen.readyTracks.load(), 2);
    EXPECT_EQ(seen.readyCapped.load(), 2);
    EXPECT_EQ(seen.modifiedFound.load(), 1);
    EXPECT_EQ(seen.modifiedRecordings.load(), 1);
    EXPECT_EQ(lateTracks.load(), 2);
    EXPECT_EQ(late.GetTrackCount(), 2u);
}

// The protocol client answers an address it cannot use as it answers a refused login; the
// database's failure reason tells them apart and says what is wrong with the address.
TEST_F(FacadeTest, AddressesTheClientCannotUseAreNamedSo) {
    const std::string inproc = "inproc:" + device->name();
    const struct {
        std::string address;
        mdb::FailureCode code;
        const char* text;
    } cases[] = {
        {"127.0.0.1:not-a-port", mdb::FailureAddressInvalid, "the address could not be parsed"},
        {std::string(256, 'u') + ":pw@127.0.0.1:1", mdb::FailureAddressInvalid,
         "the user name is longer than 255 bytes"},
        {std::string(256, 'u') + "@" + inproc, mdb::FailureAddressInvalid,
         "the user name is longer than 255 bytes"},
        // The longest user name goes out; the device, which has no credentials, refuses it.
        {std::string(255, 'u') + ":pw@" + inproc, mdb::FailureLoginRefused,
         "the device refused the login"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RecordingCallback host(kHwTrackList);
        MediaDatabase db(&host, c.address.c_str());
        db.Attach(true, nullptr, 0);
        ASSERT_TRUE(host.WaitForLastStatus(mdb::StatusNoAccess));
        mdb::FailureReason reason;
        ASSERT_TRUE(db.GetFailureReason(reason));
        EXPECT_EQ(reason.code, c.code);
        EXPECT_STREQ(reason.text, c.text);
    }
    EXPECT_EQ(device->SessionCount(), 0);
}

}  // namespace
}  // namespace test
}  // namespace velto
