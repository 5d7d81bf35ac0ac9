// The worker's end: the stop sequence, destruction with requests outstanding or replies racing
// it; and the worker's log lines, built in a fixed buffer and written as literal text.
#include <gtest/gtest.h>

#include <thread>

#include "device/device_test_support.h"

namespace velto {
namespace test {
namespace {

using mdb::MediaDatabase;

std::string AddressText(const void* object) { return ObjectAddress(object).c_str(); }

// An idle worker ends at once: the stop sequence runs in order and the destructor returns after
// the worker's last line.
TEST_F(DeviceEngineTest, IdleWorkerStopsInOrder) {
    RecordingCallback callback(kHwPartition);
    mdb::DeviceSearch* worker = nullptr;
    {
        MediaDatabase db(&callback, Address().c_str());
        db.Attach(true, nullptr, 0);
        worker = WorkerOf(Address());
        ASSERT_NE(worker, nullptr);
        device->Reply(Next(kOpPartitionList), PartitionList(0));
        ASSERT_TRUE(callback.WaitForStatus(mdb::StatusReady));
    }
    const std::vector<std::string> lines = MessagesOf(worker, nullptr);
    ASSERT_GE(lines.size(), 4u);
    const size_t n = lines.size();
    EXPECT_EQ(lines[n - 3], "EVENT_STOPTHREAD Signalled");
    EXPECT_EQ(lines[n - 2], "Unregistering callback 0x" + AddressText(worker));
    EXPECT_EQ(lines[n - 1], "Destroyed! 0x" + AddressText(worker));
    const std::vector<CapturedLine> last = log.LinesOf("DeviceSearch", "~DeviceSearch");
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].objectAddress, AddressText(worker));
}

struct OutstandingCase {
    const char* label;
    DWORD hw;
    int resends;     // failures before the request is left outstanding
    bool fileInfo;   // leave a device track's own request outstanding
    bool lateReply;  // the device answers after the database is gone
};

class DestroyWhileOutstanding : public DeviceEngineTest,
                                public ::testing::WithParamInterface<OutstandingCase> {};

// Destroying the last database while a request awaits its reply withdraws the request; a reply
// that comes later reaches nothing.
TEST_P(DestroyWhileOutstanding, WithdrawsAndEnds) {
    RecordingCallback callback(GetParam().hw);
    testing::ScriptedRequest pending;
    {
        MediaDatabase db(&callback, Address().c_str());
        LONG all = -1;
        db.Attach(true, &all, 1);
        const DWORD first = GetParam().hw == kHwTrackList ? kOpTrackList : kOpPartitionList;
        pending = Next(first);
        ASSERT_TRUE(pending);
        if (GetParam().fileInfo) {
            device->Reply(pending, TrackList({3, 4, 5}));
            pending = Next(kOpFileInfo);
            ASSERT_TRUE(pending);
        } else if (first == kOpPartitionList) {
            // Several queued requests behind the outstanding one.
            device->Reply(pending, PartitionList(5));
            pending = Next(kOpPartitionDetails);
            ASSERT_TRUE(pending);
        }
        for (int i = 0; i < GetParam().resends; ++i) {
            device->ReplyClientError(pending, kClientTimeout);
            pending = device->NextRequest(kWaitMs);
            ASSERT_TRUE(pending);
        }
    }
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "EVENT_STOPTHREAD Signalled"), 1u);
    EXPECT_EQ(log.LinesOf("DeviceSearch", "~DeviceSearch").size(), 1u);
    if (GetParam().lateReply) {
        device->Reply(pending, TrackList({9}));
        // A new database of the address starts afresh and sees nothing of the late reply.
        RecordingCallback fresh(GetParam().hw);
        MediaDatabase db(&fresh, Address().c_str());
        db.Attach(true, nullptr, 0);
        ASSERT_TRUE(fresh.WaitForStatus(mdb::StatusSearching));
        EXPECT_EQ(db.GetTracks(nullptr), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DestroyWhileOutstanding,
    ::testing::Values(OutstandingCase{"FirstRequest", kHwTrackList, 0, false, false},
                      OutstandingCase{"FirstRequestLateReply", kHwTrackList, 0, false, true},
                      OutstandingCase{"ResentRequest", kHwTrackList, 1, false, true},
                      OutstandingCase{"TwiceResent", kHwTrackList, 2, false, false},
                      OutstandingCase{"QueueBehind", kHwPartition, 0, false, true},
                      OutstandingCase{"DeviceTrackRequest", kHwTrackList, 0, true, true},
                      OutstandingCase{"ResentDeviceTrackRequest", kHwTrackList, 1, true, true}),
    [](const ::testing::TestParamInfo<OutstandingCase>& info) {
        return std::string(info.param.label);
    });

// A reply and the destruction of the last database race each other.
TEST_F(DeviceEngineTest, ReplyRacingDestruction) {
    for (int round = 0; round < 12; ++round) {
        // A fresh device each round, so that no request of an earlier round is left over.
        device.reset(new testing::ScriptedDevice(UniqueName("race")));
        RecordingCallback callback(kHwTrackList);
        std::thread replier;
        {
            MediaDatabase db(&callback, Address().c_str());
            LONG all = -1;
            db.Attach(round % 2 == 0, &all, 1);
            testing::ScriptedRequest request = Next(kOpTrackList);
            ASSERT_TRUE(request);
            if (round % 3 == 0) {
                device->Reply(request, TrackList({1, 2}));
                request = Next(kOpFileInfo);
                ASSERT_TRUE(request);
            }
            replier = std::thread([this, request, round] {
                if (round % 2 == 0) {
                    device->Reply(request, TrackList({1, 2}));
                } else {
                    device->ReplyClientError(request, kClientTimeout);
                }
            });
        }
        replier.join();
    }
    EXPECT_EQ(log.Count("DeviceSearch", "thread", "BEGIN"), 12u);
    EXPECT_EQ(log.LinesOf("DeviceSearch", "~DeviceSearch").size(), 12u);
}

// A database attached and destroyed at once, before or while the worker handles the attachment.
TEST_F(DeviceEngineTest, AttachThenDestroyAtOnce) {
    device->SetAutoReply([](testing::ScriptedDevice& dev, const testing::ScriptedRequest& r) {
        dev.Reply(r, TrackList({1}));
        return true;
    });
    RecordingCallback keeperCallback(kHwTrackList);
    MediaDatabase keeper(&keeperCallback, Address().c_str());
    for (int round = 0; round < 20; ++round) {
        RecordingCallback callback;
        MediaDatabase db(&callback, Address().c_str());
        LONG all = -1;
        db.Attach(true, &all, 1);
        if (round % 2 == 1) db.Detach();
    }
    // The worker still serves a newcomer.
    RecordingCallback lastCallback;
    MediaDatabase last(&lastCallback, Address().c_str());
    last.Attach(true, nullptr, 0);
    EXPECT_TRUE(WaitForLine(WorkerOf(Address()), "AttachMediaDatabaseInt",
                            "Calling velto::mdb::MediaDatabase::Notify for the new "
                            "MediaDatabase at [0x" +
                                AddressText(&last) + "]"));
}

class WorkerLogTest : public DeviceEngineTest {
protected:
    void SetUp() override {
        db.reset(new MediaDatabase(&callback, Address().c_str()));
        worker = WorkerOf(Address());
        ASSERT_NE(worker, nullptr);
    }

    std::string LastProbe() {
        const std::vector<std::string> lines = MessagesOf(worker, "probe");
        return lines.empty() ? std::string("<none>") : lines.back();
    }

    RecordingCallback callback{kHwTrackList};
    std::unique_ptr<MediaDatabase> db;
    mdb::DeviceSearch* worker = nullptr;
};

// A message is cut at 259 characters; a "%" that reaches the log goes through unchanged.
TEST_F(WorkerLogTest, MessagesAreCutAndWrittenLiterally) {
    const std::string longText(300, 'x');
    worker->Log("probe", "%s", longText.c_str());
    EXPECT_EQ(LastProbe(), std::string(259, 'x'));

    const std::string exact(259, 'y');
    worker->Log("probe", "%s", exact.c_str());
    EXPECT_EQ(LastProbe(), exact);

    worker->Log("probe", "%s%s", std::string(250, 'z').c_str(), "0123456789");
    EXPECT_EQ(LastProbe(), std::string(250, 'z') + "012345678");

    worker->Log("probe", "%s", "100% done %d %s %n %%");
    EXPECT_EQ(LastProbe(), "100% done %d %s %n %%");

    worker->Log("probe", "value %d [0x%8.8X] [0x%4.4X] 0x%2.2X", -5, 0xABCu, 0x3u, 0x7u);
    EXPECT_EQ(LastProbe(), "value -5 [0x00000ABC] [0x0003] 0x07");

    worker->Log("probe", "%s", "");
    EXPECT_EQ(LastProbe(), "");

    for (const CapturedLine& line : log.LinesOf("DeviceSearch", "probe")) {
        EXPECT_EQ(line.level, 3u);
        EXPECT_EQ(line.objectAddress, AddressText(worker));
    }
}

// Device data with "%" and names longer than the buffer reach the log safely.
TEST_F(WorkerLogTest, DeviceTextReachesLogUnchanged) {
    db->Attach(true, nullptr, 0);
    VeltoOutputStream list;
    AppendTrackRecord(list, 3, "50%s%d%n%x", 0x0100000A, 2);
    AppendTrackRecord(list, 4, std::string(300, 'n'), 0x0100000A, 2);
    device->Reply(Next(kOpTrackList), list);
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusReady));

    EXPECT_TRUE(log.Contains("DeviceSearch", "ProcessReplyTrackList",
                             "Track[0003] name = '50%s%d%n%x'; source 10.0.0.1:2"))
        << ::testing::PrintToString(log.Messages("DeviceSearch", "ProcessReplyTrackList"));
    bool sawLong = false;
    for (const std::string& text : log.Messages("DeviceSearch", "ProcessReplyTrackList")) {
        if (text.compare(0, 12, "Track[0004] ") != 0) continue;
        sawLong = true;
        EXPECT_EQ(text.size(), 259u);
        EXPECT_EQ(text, "Track[0004] name = '" + std::string(239, 'n'));
    }
    EXPECT_TRUE(sawLong);
}

}  // namespace
}  // namespace test
}  // namespace velto
