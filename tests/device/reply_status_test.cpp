// How the worker judges replies: good replies, the failures it retries up to three sends, and the
// failures that end a request at once.
#include <gtest/gtest.h>

#include "device/device_test_support.h"

namespace velto {
namespace test {
namespace {

using mdb::MediaDatabase;
using mdb::Status;

// One way for a request to fail.
struct Failure {
    // The kind picks which scripted reply Apply sends. `code` is a device error code for
    // kDeviceError and a client error code for kClientError; kDeviceErrorEmpty ignores it, so its
    // table row passes 0.
    enum Kind { kDeviceError, kDeviceErrorEmpty, kClientError };
    Kind kind;
    DWORD code;

    void Apply(testing::ScriptedDevice& device, const testing::ScriptedRequest& request) const {
        switch (kind) {
            case kDeviceError:
                // The cast keeps the low byte, so a device code in the tables has to fit in 8
                // bits, as 0xC0 and 0x05 do.
                device.ReplyDeviceError(request, static_cast<uint8_t>(code), {0x11, 0x22});
                break;
            case kDeviceErrorEmpty:
                // Kind 6 marks an error reply; with no body there is no code to report, which is
                // why its case expects the "unknown error" text.
                device.Reply(request, std::vector<uint8_t>(), 6);
                break;
            case kClientError:
                device.ReplyClientError(request, code);
                break;
        }
    }
};

// Shared base of the retried and final failure suites: a track-list device, a clock that stands
// still and a callback that records what the host hears. The fixture members outlive the database
// that each test body creates, so the callback stays valid until that database is gone.
class ReplyStatusTest : public DeviceEngineTest {
protected:
    ReplyStatusTest() : callback(kHwTrackList) {}

    // A track-list database attached without a filter; returns its worker.
    mdb::DeviceSearch* Start(MediaDatabase& db) {
        // With no filter the track list is the whole search: no file information requests follow,
        // so a single good reply is enough for StatusReady.
        db.Attach(true, nullptr, 0);
        // An EXPECT, since gtest's ASSERT macros return without a value and cannot be used in a
        // function that returns a pointer. Callers that use the worker check it for null
        // themselves.
        EXPECT_TRUE(callback.WaitForStatus(mdb::StatusSearching));
        return WorkerOf(Address());
    }

    // The search that follows a failure after its back-off does not come during these tests.
    StoppedClock clock;
    RecordingCallback callback;
};

struct RetryCase {
    // Becomes the suffix of the test's name, so it must be unique within the suite and hold just
    // letters, digits or underscores.
    const char* label;
    Failure failure;
    // Text the CheckReplyStatus log line must contain for this failure.
    const char* judged;
};

class RetriedFailure : public ReplyStatusTest, public ::testing::WithParamInterface<RetryCase> {};

// Three failing sends: two resends, then the request is dropped and the state is StatusError.
TEST_P(RetriedFailure, ThreeSendsThenRetriesExceeded) {
    // The track-list request has number 0; the tag is built outside the block because the log
    // counts after it need it too.
    const std::string tag = RequestTag(0, kOpTrackList);
    {
        // The block destroys the database before the log is counted, so the exact counts below
        // also cover whatever its teardown logs.
        MediaDatabase db(&callback, Address().c_str());
        mdb::DeviceSearch* worker = Start(db);
        ASSERT_NE(worker, nullptr);
        // Each Next waits for the send that the previous failure provoked; failing the third send
        // must not lead to a fourth.
        for (int send = 1; send <= 3; ++send) {
            testing::ScriptedRequest request = Next(kOpTrackList);
            ASSERT_TRUE(request) << "send " << send;
            // A resend keeps the number of the original request.
            EXPECT_EQ(request.number, 0);
            GetParam().failure.Apply(*device, request);
        }
        ASSERT_TRUE(WaitForLine(worker, "thread", "Retries exceeded for request " + tag));
        ASSERT_TRUE(callback.WaitForStatus(mdb::StatusError));
        EXPECT_EQ(db.GetStatus(), mdb::StatusError);
        // No list was ever decoded, so there is no track count to give.
        EXPECT_EQ(db.GetTracks(nullptr), -1);
    }
    EXPECT_EQ(log.Count("DeviceSearch", "CheckReplyStatus", GetParam().judged), 3u);
    // Three sends make one original and two resends. The original alone logs "Sending Request
    // for"; the others log "Resending request", so the two counts do not overlap.
    EXPECT_EQ(log.Count("DeviceSearch", "thread", ("Resending request " + tag).c_str()), 2u);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", ("Retries exceeded for request " + tag).c_str()),
              1u);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", ("Sending Request for " + tag).c_str()), 1u);
    // The log shows the state as a number; 6 is StatusError.
    EXPECT_EQ(log.Count("DeviceSearch", "SetState ", "newState = 6"), 1u);
    // A null text counts the function's lines whatever they say: no failed reply may reach the
    // decoder.
    EXPECT_EQ(log.Count("DeviceSearch", "ProcessReply", nullptr), 0u);
    EXPECT_EQ(callback.CountOf(mdb::StatusError), 1u);
}

INSTANTIATE_TEST_SUITE_P(Failures, RetriedFailure,
                         ::testing::Values(RetryCase{"Timeout",
                                                     {Failure::kClientError, kClientTimeout},
                                                     "Timed out waiting for response from device."},
                                           RetryCase{"RetryLater",
                                                     {Failure::kDeviceError, 0xC0},
                                                     "Received RetryLater error from device"}),
                         [](const ::testing::TestParamInfo<RetryCase>& info) {
                             return std::string(info.param.label);
                         });

// A time-out and a RetryLater use up two of the three sends; a good third reply is decoded once.
TEST_F(ReplyStatusTest, GoodReplyAfterTwoFailuresIsDecodedOnce) {
    const std::string tag = RequestTag(0, kOpTrackList);
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = Start(db);
    ASSERT_NE(worker, nullptr);
    // The calls must stay in this order: each Next takes the send that exists only because the one
    // before it failed.
    device->ReplyClientError(Next(kOpTrackList), kClientTimeout);
    device->ReplyDeviceError(Next(kOpTrackList), 0xC0);
    testing::ScriptedRequest third = Next(kOpTrackList);
    ASSERT_TRUE(third);
    device->Reply(third, TrackList({3, 4}));
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusReady));
    // One for each number in the list {3, 4}.
    EXPECT_EQ(db.GetTracks(nullptr), 2);
    EXPECT_EQ(CountOf(worker, "thread", "Resending request " + tag), 2u);
    EXPECT_EQ(CountOf(worker, "thread", "Retries exceeded for request " + tag), 0u);
    EXPECT_EQ(CountOf(worker, "ProcessReply", "Handling reply for " + tag), 1u);
    // Failures that a resend makes good stay inside the worker; the host never hears of them.
    EXPECT_EQ(callback.CountOf(mdb::StatusError), 0u);
}

struct FinalCase {
    const char* label;
    Failure failure;
    const char* judged;
    // State the host must end up with: StatusNoAccess for the invalid address, StatusError for the
    // other rows.
    Status state;
};

class FinalFailure : public ReplyStatusTest, public ::testing::WithParamInterface<FinalCase> {};

// Device errors and client errors other than a time-out end the request at its first send.
TEST_P(FinalFailure, EndsRequestWithoutResend) {
    const std::string tag = RequestTag(0, kOpTrackList);
    {
        MediaDatabase db(&callback, Address().c_str());
        mdb::DeviceSearch* worker = Start(db);
        ASSERT_NE(worker, nullptr);
        testing::ScriptedRequest request = Next(kOpTrackList);
        ASSERT_TRUE(request);
        GetParam().failure.Apply(*device, request);
        // The same line ends a request that was never resent, so it marks the end of the request
        // and not a used-up retry count.
        ASSERT_TRUE(WaitForLine(worker, "thread", "Retries exceeded for request " + tag));
        ASSERT_TRUE(callback.WaitForStatus(GetParam().state));
        EXPECT_EQ(db.GetStatus(), GetParam().state);
        EXPECT_EQ(db.GetTracks(nullptr), -1);
    }
    EXPECT_EQ(log.Count("DeviceSearch", "CheckReplyStatus", GetParam().judged), 1u);
    // Together with the count above, this proves that the expected judgement was the sole one.
    EXPECT_EQ(log.Count("DeviceSearch", "CheckReplyStatus", nullptr), 1u);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", ("Resending request " + tag).c_str()), 0u);
    EXPECT_EQ(log.Count("DeviceSearch", "thread", ("Sending Request for " + tag).c_str()), 1u);
    // The enum converts to its number, so StatusError gives "newState = 6", the text the retry
    // test looks for.
    const std::string newState = "newState = " + std::to_string(GetParam().state);
    EXPECT_EQ(log.Count("DeviceSearch", "SetState ", newState.c_str()), 1u);
    // One line in all, so the StatusSearching that Start waited for is not logged here.
    EXPECT_EQ(log.Count("DeviceSearch", "SetState ", nullptr), 1u);
    EXPECT_EQ(callback.CountOf(GetParam().state), 1u);
}

// The rows probe the edges of the retry rule: 0xC1 lies next to the retried 0xC0, and code 0x00 in
// an error reply is still an error. The expected texts pad codes to two hex digits, while 0x101
// keeps its three.
INSTANTIATE_TEST_SUITE_P(
    Failures, FinalFailure,
    ::testing::Values(FinalCase{"DeviceErrorEmpty",
                                {Failure::kDeviceErrorEmpty, 0},
                                "Received unknown error from device.",
                                mdb::StatusError},
                      FinalCase{"DeviceError05",
                                {Failure::kDeviceError, 0x05},
                                "Received error from device 0x05",
                                mdb::StatusError},
                      FinalCase{"DeviceErrorC1",
                                {Failure::kDeviceError, 0xC1},
                                "Received error from device 0xC1",
                                mdb::StatusError},
                      FinalCase{"DeviceError00",
                                {Failure::kDeviceError, 0x00},
                                "Received error from device 0x00",
                                mdb::StatusError},
                      FinalCase{"InvalidAddress",
                                {Failure::kClientError, kClientInvalidAddress},
                                "Invalid address or authorization level, cache disabled.",
                                mdb::StatusNoAccess},
                      FinalCase{"ConnectionLost",
                                {Failure::kClientError, kClientConnectionLost},
                                "ClientError 0x101 reported from VELTO",
                                mdb::StatusError},
                      FinalCase{"ClientError07",
                                {Failure::kClientError, 0x07},
                                "ClientError 0x07 reported from VELTO",
                                mdb::StatusError}),
    [](const ::testing::TestParamInfo<FinalCase>& info) { return std::string(info.param.label); });

// Reply kinds other than 6 and 255 are good replies, whatever their value.
TEST_F(ReplyStatusTest, OtherReplyKindsAreGood) {
    MediaDatabase db(&callback, Address().c_str());
    Start(db);
    // Kind 5 lies right beside the error kind 6, yet its list is decoded as usual.
    device->Reply(Next(kOpTrackList), TrackList({9}), 5);
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusReady));
    EXPECT_EQ(db.GetTracks(nullptr), 1);
    // Good replies leave no CheckReplyStatus line.
    EXPECT_EQ(log.Count("DeviceSearch", "CheckReplyStatus", nullptr), 0u);
}

// While a resent request is outstanding no other queued request goes out, and the next reply
// is taken as the resent request's.
TEST_F(DeviceEngineTest, ResentRequestKeepsTheQueueWaiting) {
    // This test needs a partition device, so it makes its own callback, declared before the
    // database in order to outlive it.
    RecordingCallback callback(kHwPartition);
    MediaDatabase db(&callback, Address().c_str());
    db.Attach(false, nullptr, 0);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    // Two partitions queue two details requests, numbers 1 and 2; the second is the one that has
    // to wait.
    device->Reply(Next(kOpPartitionList), PartitionList(2));

    testing::ScriptedRequest first = Next(kOpPartitionDetails);
    ASSERT_TRUE(first);
    EXPECT_EQ(first.number, 1);
    device->ReplyClientError(first, kClientTimeout);
    testing::ScriptedRequest resent = Next(kOpPartitionDetails);
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent.number, 1);
    // Request 2 was queued before request 1 timed out, so a count of 0 shows that the resend went
    // ahead of it.
    EXPECT_EQ(
        CountOf(worker, "thread", "Sending Request for " + RequestTag(2, kOpPartitionDetails)), 0u);

    device->Reply(resent, PartitionDetails(1, "one"));
    testing::ScriptedRequest second = Next(kOpPartitionDetails);
    ASSERT_TRUE(second);
    EXPECT_EQ(second.number, 2);
    device->Reply(second, PartitionDetails(2, "two"));
    ASSERT_TRUE(callback.WaitForStatus(mdb::StatusReady));

    // One track from each of the two partitions.
    EXPECT_EQ(db.GetTracks(nullptr), 2);
    EXPECT_EQ(
        CountOf(worker, "ProcessReply", "Handling reply for " + RequestTag(1, kOpPartitionDetails)),
        1u);
    EXPECT_EQ(CountOf(worker, "thread", "Resending request " + RequestTag(1, kOpPartitionDetails)),
              1u);
    // The list, details 1, its resend and details 2.
    EXPECT_EQ(device->RequestCount(), 4);
}

}  // namespace
}  // namespace test
}  // namespace velto
