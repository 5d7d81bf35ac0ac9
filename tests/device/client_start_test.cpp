// A device database whose protocol client cannot start its threads: the database reports the
// error and why, another database is not held up by it, and it recovers once threads start.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "device/device_test_support.h"
#include "platform/velto/thread_start.h"

namespace velto {
namespace test {
namespace {

using mdb::MediaDatabase;

class ClientStartTest : public DeviceEngineTest {
protected:
    void TearDown() override { client::FailNextThreadStarts(0); }

    bool Logged(const std::string& text) const {
        return log.WaitUntil(
            [&](const std::vector<CapturedLine>& lines) {
                for (const CapturedLine& line : lines) {
                    if (line.line.find(text) != std::string::npos) return true;
                }
                return false;
            },
            std::chrono::milliseconds(kWaitMs));
    }

    StoppedClock clock;
};

TEST_F(ClientStartTest, ADatabaseWhoseClientCannotStartFailsAndRecoversLater) {
    client::FailNextThreadStarts(1000000);
    RecordingCallback failing(kHwTrackList);
    MediaDatabase db(&failing, Address().c_str());
    LONG wanted = 3;
    db.Attach(true, &wanted, 1);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(failing.WaitForLastStatus(mdb::StatusError));
    EXPECT_TRUE(Logged("ClientError 0x109 reported"));
    mdb::FailureReason reason;
    ASSERT_TRUE(db.GetFailureReason(reason));
    EXPECT_EQ(reason.detail, DWORD(kClientErrorCouldNotStart));
    EXPECT_STREQ(reason.text, "the protocol client could not start");
    EXPECT_EQ(device->RequestCount(), 0);

    // Threads start again: a database of another device works at once.
    client::FailNextThreadStarts(0);
    testing::ScriptedDevice other(UniqueName("other"));
    RecordingCallback working(kHwTrackList);
    MediaDatabase otherDb(&working, other.address().c_str());
    otherDb.Attach(true, &wanted, 1);
    testing::ScriptedRequest request = other.NextRequest(kWaitMs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request.opcode, kOpTrackList);
    other.Reply(request, TrackList({3}));
    request = other.NextRequest(kWaitMs);
    ASSERT_TRUE(request);
    EXPECT_EQ(request.opcode, kOpFileInfo);
    other.Reply(request, std::vector<uint8_t>());
    ASSERT_TRUE(working.WaitForLastStatus(mdb::StatusReady));

    // The failed one searches again after its back-off and gets through.
    ASSERT_TRUE(WaitForLine(worker, "ScheduleRetry", "Searching again in 1000 ms"));
    clock.Advance(1000);
    AttachProbe(worker);
    device->Reply(Next(kOpTrackList), TrackList({3}));
    device->Reply(Next(kOpFileInfo), std::vector<uint8_t>());
    WaitForSubscription(worker);
    ASSERT_TRUE(failing.WaitForLastStatus(mdb::StatusReady));
    EXPECT_EQ(db.GetTracks(nullptr), 1);
}

}  // namespace
}  // namespace test
}  // namespace velto
