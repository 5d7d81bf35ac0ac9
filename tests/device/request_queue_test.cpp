// The worker's request queue under failures and floods: the requests behind a failed one, the
// subscription once the queue is empty, one reload per track, and the bound of the queue.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/device_test_support.h"
#include "framework/object_table.h"
#include "framework/request_response.h"
#include "mdb/device/request_queue.h"
#include "tests/support/refused_allocation_size.h"

namespace velto {
namespace test {
namespace {

using mdb::MediaDatabase;
using mdb::Track;

class RequestQueueTest : public DeviceEngineTest {
protected:
    RequestQueueTest() : callback(kHwTrackList) {}

    // Attaches `db` for tracks 3 and 4, lists them and answers both file information requests
    // with one recording; returns the worker once it has subscribed.
    mdb::DeviceSearch* Ready(MediaDatabase& db) {
        LONG wanted[] = {3, 4};
        db.Attach(true, wanted, 2);
        mdb::DeviceSearch* worker = WorkerOf(Address());
        EXPECT_NE(worker, nullptr);
        if (worker == nullptr) return nullptr;
        device->Reply(Next(kOpTrackList), TrackList({3, 4}));
        for (int i = 0; i < 2; ++i) device->Reply(Next(kOpFileInfo), OneRecording());
        WaitForSubscription(worker);
        return HasFatalFailure() ? nullptr : worker;
    }

    static VeltoOutputStream OneRecording() {
        VeltoOutputStream records;
        AppendFileInfo(records, 100, 200, 1);
        return records;
    }

    size_t FileInfoSent(mdb::DeviceSearch* worker, int number) const {
        return CountOf(worker, "thread", "Sending Request for " + RequestTag(number, kOpFileInfo));
    }

    // No search after a failure comes during these tests unless the clock is moved.
    StoppedClock clock;
    RecordingCallback callback;
};

// A request that fails for good does not hold up the requests behind it, and once the last has
// ended, however, the worker subscribes to the device's messages.
TEST_F(RequestQueueTest, RequestsBehindAFailedOneGoOutAndTheWorkerSubscribes) {
    MediaDatabase db(&callback, Address().c_str());
    LONG wanted[] = {3, 4};
    db.Attach(true, wanted, 2);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    device->Reply(Next(kOpTrackList), TrackList({3, 4}));
    testing::ScriptedRequest three = Next(kOpFileInfo);
    ASSERT_TRUE(three);
    EXPECT_EQ(three.number, 3);
    device->ReplyDeviceError(three, 0x05);
    testing::ScriptedRequest four = Next(kOpFileInfo);
    ASSERT_TRUE(four);
    EXPECT_EQ(four.number, 4);
    device->Reply(four, OneRecording());
    WaitForSubscription(worker);
    EXPECT_EQ(db.GetStatus(), mdb::StatusError);

    // The last request fails too: the worker subscribes again all the same.
    device->SendMessage(kMsgReloadTrack, std::vector<uint8_t>(), 4);
    device->ReplyClientError(Next(kOpFileInfo), kClientConnectionLost);
    ASSERT_TRUE(WaitForLine(worker, "thread",
                            "Retries exceeded for request " + RequestTag(4, kOpFileInfo)));
    WaitForSubscription(worker, 2);
}

// A flood of reload messages queues one request per track: messages that come while a track's
// reload waits in the queue add nothing, and those that come while it awaits its reply (which
// the device may have built before them) one more request, after that reply. One after the
// replies queues the next.
TEST_F(RequestQueueTest, ReloadFloodQueuesOneRequestPerTrack) {
    MediaDatabase db(&callback, Address().c_str());
    mdb::DeviceSearch* worker = Ready(db);
    ASSERT_NE(worker, nullptr);

    // Half the flood before track 3's reload goes out, half while it awaits its reply; track
    // 4's reload waits behind it all the while.
    const int kFlood = 400;
    auto flood = [&](int half) {
        for (int i = 0; i < kFlood / 2; ++i) {
            device->SendMessage(kMsgReloadTrack, std::vector<uint8_t>(),
                                static_cast<uint16_t>(3 + i % 2));
        }
        for (const char* number : {"0x0003", "0x0004"}) {
            ASSERT_TRUE(WaitForLine(worker, "ProcessMessage",
                                    std::string("ReloadPartitionFileInfo [") + number +
                                        "] message received from the device",
                                    kFlood / 4 * half));
        }
    };
    flood(1);
    ASSERT_FALSE(HasFatalFailure());
    testing::ScriptedRequest three = Next(kOpFileInfo);
    ASSERT_TRUE(three);
    EXPECT_EQ(three.number, 3);
    flood(2);
    ASSERT_FALSE(HasFatalFailure());
    device->Reply(three, OneRecording());
    for (int number : {4, 3}) {
        testing::ScriptedRequest reload = Next(kOpFileInfo);
        ASSERT_TRUE(reload);
        EXPECT_EQ(reload.number, number);
        device->Reply(reload, OneRecording());
    }
    WaitForSubscription(worker, 2);
    EXPECT_EQ(FileInfoSent(worker, 3), 3u);
    EXPECT_EQ(FileInfoSent(worker, 4), 2u);
    EXPECT_EQ(device->QueuedRequestCount(), 0);

    device->SendMessage(kMsgReloadTrack, std::vector<uint8_t>(), 3);
    testing::ScriptedRequest after = Next(kOpFileInfo);
    ASSERT_TRUE(after);
    EXPECT_EQ(after.number, 3);
}

// A queue at its bound drops what comes beyond it and says so; the database reports
// StatusError, and the search after the back-off fetches everything again.
TEST_F(DeviceEngineTest, QueueBoundDropsLogsAndSearchesAgain) {
    StoppedClock clock;
    RecordingCallback callback(kHwPartition);
    MediaDatabase db(&callback, Address().c_str());
    db.Attach(true, nullptr, 0);
    mdb::DeviceSearch* worker = WorkerOf(Address());
    ASSERT_NE(worker, nullptr);
    worker->LimitRequestQueue(3);
    device->Reply(Next(kOpPartitionList), PartitionList(5));
    ASSERT_TRUE(WaitForLine(worker, "thread", "Request queue full: 2 requests dropped"));
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusError));

    // The three queued partitions still go out; none of them holds a track.
    for (int number = 1; number <= 3; ++number) {
        testing::ScriptedRequest details = Next(kOpPartitionDetails);
        ASSERT_TRUE(details);
        EXPECT_EQ(details.number, number);
        device->Reply(details, PartitionDetails(number, "empty", 0));
    }
    worker->LimitRequestQueue(mdb::DeviceSearch::kRequestQueueLimit);
    clock.Advance(1000);
    AttachProbe(worker);
    device->Reply(Next(kOpPartitionList), PartitionList(5));
    for (int number = 1; number <= 5; ++number) {
        testing::ScriptedRequest details = Next(kOpPartitionDetails);
        ASSERT_TRUE(details);
        EXPECT_EQ(details.number, number);
        device->Reply(details, PartitionDetails(number, "empty", 0));
    }
    ASSERT_TRUE(callback.WaitForLastStatus(mdb::StatusReady));
    EXPECT_EQ(CountOf(worker, "thread", "Request queue full: 2 requests dropped"), 1u);
}

LONG LiveRequests() {
    tagOBJECT_INFO counts;
    return CObjectTable::GetInstance().Lookup("RequestResponse", &counts) ? counts.current : 0;
}

// The queue's bookkeeping for a request that cannot be allocated (each allocation of the
// append in turn): the request is dropped as one beyond the bound is (a new one destroyed, one
// held elsewhere, as a device track is, left to its holder), the queue stays as it was, nothing
// counts as dropped at the bound, and std::bad_alloc goes on to the worker's loop. A resend put
// back at the head that cannot be noted leaves the queue as it was too, so that the caller,
// which still holds the request, can end it.
TEST(RequestQueueAllocationTest, RefusedBookkeepingLeavesTheQueueAsItWas) {
    const HANDLE sendEvent = CreateEvent(NULL, TRUE, FALSE, NULL);
    ASSERT_NE(sendEvent, nullptr);
    const LONG baseline = LiveRequests();
    for (bool heldElsewhere : {false, true}) {
        SCOPED_TRACE(heldElsewhere ? "held elsewhere" : "new");
        mdb::RequestQueue queue;
        queue.SetSendEvent(sendEvent);
        RequestResponse* first = new RequestResponse(kOpFileInfo, NULL);
        ASSERT_TRUE(queue.Push(first));
        int refusals = 0;
        RequestResponse* request = nullptr;
        for (int which = 1;; ++which) {
            request = new RequestResponse(kOpFileInfo, NULL);
            if (heldElsewhere) request->AddRef();
            const LONG before = LiveRequests();
            bool threw = false;
            bool refused = false;
            {
                RefusedThreadAllocation refusal(which);
                try {
                    queue.Push(request);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                refused = refusal.refused();
            }
            if (!refused) {
                EXPECT_FALSE(threw);
                break;
            }
            ++refusals;
            EXPECT_TRUE(threw) << which;
            EXPECT_EQ(LiveRequests(), heldElsewhere ? before : before - 1) << which;
            if (heldElsewhere) {
                EXPECT_FALSE(queue.Contains(request)) << which;
                request->Release();
            }
        }
        EXPECT_GE(refusals, 2);  // the duplicate index and the list
        EXPECT_EQ(queue.TakeDropped(), 0u);
        // The queue holds the first request and the last, once each.
        EXPECT_TRUE(queue.Contains(request));
        ASSERT_EQ(queue.Front(true), first);
        ASSERT_EQ(queue.Front(true), request);
        EXPECT_EQ(queue.Front(false), nullptr);

        for (int which = 1;; ++which) {
            bool threw = false;
            bool refused = false;
            {
                RefusedThreadAllocation refusal(which);
                try {
                    queue.PushFront(first);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                refused = refusal.refused();
            }
            if (!refused) break;
            EXPECT_TRUE(threw) << which;
            EXPECT_EQ(queue.Front(false), nullptr) << which;
            EXPECT_FALSE(queue.Contains(first)) << which;
        }
        ASSERT_EQ(queue.Front(true), first);
        first->Release();
        if (heldElsewhere) request->Release();
        request->Release();
    }
    EXPECT_EQ(LiveRequests(), baseline);
    CloseHandle(sendEvent);
}

}  // namespace
}  // namespace test
}  // namespace velto
