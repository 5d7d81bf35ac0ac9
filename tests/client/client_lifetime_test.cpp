// Lifetime and concurrency promises of the protocol client: callbacks deleting the copy they
// came through, unregisterCallback racing replies, exactly one callback per request.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/velto_client.h"
#include "tests/client/callback_recorder.h"
#include "tests/client/device_fixture.h"

namespace velto {
namespace test {
namespace {

// A one-shot flag a thread can wait for.
class Signal {
public:
    // Notifies while holding the lock, so that a waiter cannot return and destroy the signal while
    // changed_ is still in use.
    void Set() {
        std::lock_guard<std::mutex> lock(mutex_);
        set_ = true;
        changed_.notify_all();
    }
    // Returns at once if Set came first, as the flag is not lowered again. False means that the
    // time ran out.
    bool Wait(int timeoutMs = 10000) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return set_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool set_ = false;
};

// The way the request framework uses its copies: one per request, deleted by its callback.
struct OwnedCopyRequest {
    // Owned by the request: the test allocates it and Receive deletes it.
    VeltoClient* copy = nullptr;
    VeltoHeader header;
    Signal done;

    // The order matters. The header is copied while it is valid, then the copy is deleted inside
    // its own callback, and Set comes last because the waiting test may destroy the request as
    // soon as Wait returns.
    static void Receive(void* context, VeltoHeader& header, VeltoInputStream&) {
        OwnedCopyRequest* request = static_cast<OwnedCopyRequest*>(context);
        request->header = header;
        delete request->copy;
        request->copy = nullptr;
        request->done.Set();
    }
};

// Adds nothing to the fixture; a type of its own gives these tests a suite name to instantiate.
class ClientLifetimeTest : public DeviceFixture {};

TEST_P(ClientLifetimeTest, CallbackMayDeleteTheCopyItWasSentThrough) {
    // This client stays alive through the loop, so deleting a copy does not end the shared
    // connection.
    VeltoClient client(Address().c_str(), 0, 0);
    for (int i = 0; i < 20; ++i) {
        OwnedCopyRequest request;
        request.copy = new VeltoClient(client);
        request.copy->resetRequestState();
        request.copy->setRequestNumber(static_cast<WORD>(i));
        VeltoOutputStream empty;
        // Every other request is answered; the rest time out.
        const bool answered = i % 2 == 0;
        // Covers deletion from both kinds of callback. Round 2 sends opcode 0x12 with 10 s and is
        // answered; round 3 sends 0x13 with 20 ms and ends with kClientErrorTimeout.
        request.copy->sendRequest(answered ? 10000 : 20, 0x10 + i, empty,
                                  &OwnedCopyRequest::Receive, &request);
        testing::ScriptedRequest sent = device().NextRequest(10000);
        ASSERT_TRUE(sent);
        if (answered) device().Reply(sent, {1});
        // The request lives on this stack frame, so the round must not end before its callback is
        // done with it.
        ASSERT_TRUE(request.done.Wait());
        EXPECT_EQ(request.header.number, i);
        EXPECT_EQ(request.header.clientError,
                  answered ? 0u : static_cast<DWORD>(kClientErrorTimeout));
    }
}

TEST_P(ClientLifetimeTest, LastCopyMayBeDeletedInsideItsCallback) {
    for (int i = 0; i < 5; ++i) {
        OwnedCopyRequest request;
        // No other client shares the connection here, so the delete in Receive ends it from the
        // client's own thread. A thread cannot join itself, so that destructor must not wait for
        // the thread it runs on.
        request.copy = new VeltoClient(Address().c_str(), 0, 0);
        VeltoOutputStream empty;
        request.copy->sendRequest(10000, 0x20, empty, &OwnedCopyRequest::Receive, &request);
        testing::ScriptedRequest sent = device().NextRequest(10000);
        ASSERT_TRUE(sent);
        device().Reply(sent);
        ASSERT_TRUE(request.done.Wait());
    }
    // The client's threads end on their own; the device sees each session close.
    EXPECT_TRUE(device().WaitForOpenSessions(0));
}

TEST_P(ClientLifetimeTest, DestroyingTheLastCopyFailsPendingRequests) {
    // Declared outside the block because the client's destructor still calls into it.
    CallbackRecorder replies;
    {
        VeltoClient client(Address().c_str(), 0, 0);
        VeltoOutputStream empty;
        client.sendRequest(600000, 0x30, empty, &CallbackRecorder::Record, &replies);
        // Makes sure that the request is pending at the device when the client is destroyed.
        ASSERT_TRUE(device().NextRequest(10000));
    }
    // The destructor has waited for the client's threads: the failure has been delivered.
    ASSERT_EQ(replies.Count(), 1u);
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorConnectionLost);
}

TEST_P(ClientLifetimeTest, UnregisterWaitsForTheCallbackRunningOnAnotherThread) {
    VeltoClient client(Address().c_str(), 0, 0);
    CallbackRecorder replies;
    Signal entered;
    Signal release;
    std::atomic<bool> finished(false);
    // Holds the callback open until the test raises release, and sets finished as its last step.
    // The wait is bounded, so a failing test does not block the client's thread for good.
    replies.SetHook([&](const RecordedCall&) {
        entered.Set();
        release.Wait();
        finished = true;
    });
    VeltoOutputStream empty;
    client.sendRequest(10000, 0x40, empty, &CallbackRecorder::Record, &replies);
    testing::ScriptedRequest sent = device().NextRequest(10000);
    ASSERT_TRUE(sent);
    device().Reply(sent);
    ASSERT_TRUE(entered.Wait());

    std::atomic<bool> calling(false);
    std::atomic<bool> finishedWhenReturned(false);
    // Runs on a second thread because unregisterCallback is expected to block until the hook ends,
    // and this thread has to raise release for that to happen.
    std::thread unregistering([&] {
        calling = true;
        client.unregisterCallback(nullptr, &replies);
        // Read directly after the call returns: it is true here if the running callback was waited
        // for.
        finishedWhenReturned = finished.load();
    });
    while (!calling) std::this_thread::yield();
    release.Set();
    unregistering.join();
    EXPECT_TRUE(finishedWhenReturned);
}

// Detects a callback that starts after its context was withdrawn. The fields are atomic because
// the client's thread and the test's thread both use them.
struct RacingContext {
    std::atomic<bool> withdrawn{false};
    std::atomic<int> calls{0};
    std::atomic<bool> calledAfterWithdrawal{false};

    static void Receive(void* context, VeltoHeader&, VeltoInputStream&) {
        RacingContext* self = static_cast<RacingContext*>(context);
        if (self->withdrawn) self->calledAfterWithdrawal = true;
        self->calls++;
    }
};

TEST_P(ClientLifetimeTest, UnregisterRacingAReplyInFlight) {
    VeltoClient client(Address().c_str(), 0, 0);
    for (int i = 0; i < 200; ++i) {
        auto context = std::make_shared<RacingContext>();
        VeltoOutputStream empty;
        client.sendRequest(10000, 0x50, empty, &RacingContext::Receive, context.get());
        testing::ScriptedRequest sent = device().NextRequest(10000);
        ASSERT_TRUE(sent);
        // Replying from another thread lets the reply and the withdrawal overlap. Either may win,
        // so zero calls or one call is a correct outcome.
        std::thread replier([&] { device().Reply(sent); });
        client.unregisterCallback(nullptr, context.get());
        // Set once unregisterCallback has returned; a callback starting from here on breaks the
        // promise and is flagged by Receive.
        context->withdrawn = true;
        // The replier refers to sent by reference, so it must end before the round does.
        replier.join();
        EXPECT_FALSE(context->calledAfterWithdrawal) << "iteration " << i;
        EXPECT_LE(context->calls.load(), 1) << "iteration " << i;
    }
    // Anything still in flight for those contexts would arrive before this reply.
    CallbackRecorder last;
    VeltoOutputStream empty;
    client.sendRequest(10000, 0x51, empty, &CallbackRecorder::Record, &last);
    testing::ScriptedRequest sent = device().NextRequest(10000);
    ASSERT_TRUE(sent);
    device().Reply(sent);
    EXPECT_TRUE(last.WaitForCount(1));
}

TEST_P(ClientLifetimeTest, UnregisterFromCallbacksDoesNotDeadlock) {
    VeltoClient client(Address().c_str(), 0, 0);
    CallbackRecorder other;
    CallbackRecorder self;
    VeltoOutputStream empty;
    const ULONG opcodes[] = {0x60};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &self, opcodes, 1);
    // `other` has a request pending that `self`'s callback withdraws, and `self` withdraws
    // its own subscription from inside its reply callback.
    client.sendRequest(600000, 0x61, empty, &CallbackRecorder::Record, &other);
    // Takes the first request off the device, so that the next one handed out is 0x62.
    ASSERT_TRUE(device().NextRequest(10000));
    // Runs on the client's thread, inside a callback whose context is self. Withdrawing self must
    // therefore return without waiting for the running callback, which would be waiting for
    // itself.
    self.SetHook([&](const RecordedCall&) {
        client.unregisterCallback(nullptr, &other);
        client.unregisterCallback(nullptr, &self);
    });
    client.sendRequest(10000, 0x62, empty, &CallbackRecorder::Record, &self);
    testing::ScriptedRequest sent = device().NextRequest(10000);
    ASSERT_TRUE(sent);
    device().Reply(sent);
    ASSERT_TRUE(self.WaitForCount(1));

    // The recorder appends a call after its hook has returned, so the hook is no longer running
    // when it is cleared here.
    self.SetHook(nullptr);
    device().SendMessage(0x60);
    CallbackRecorder barrier;
    client.sendRequest(10000, 0x63, empty, &CallbackRecorder::Record, &barrier);
    testing::ScriptedRequest last = device().NextRequest(10000);
    ASSERT_TRUE(last);
    device().Reply(last);
    ASSERT_TRUE(barrier.WaitForCount(1));
    // The one call is the reply to 0x62; message 0x60 came after the withdrawal and was not
    // delivered.
    EXPECT_EQ(self.Count(), 1u);
    // A withdrawn request gets no callback at all, not even an error.
    EXPECT_EQ(other.Count(), 0u);
}

// Counts the callbacks of many requests, each with its own context.
class Tally {
public:
    // One per request. The callback receives a single pointer, so each context carries the way
    // back to its tally.
    struct Context {
        Tally* tally = nullptr;
        std::atomic<int> calls{0};
        std::atomic<uint32_t> clientError{0};
    };

    // The contexts are built in place and the vector keeps its size. That is needed because
    // atomics can be neither copied nor moved, and it keeps the pointers from at() valid.
    explicit Tally(size_t count) : contexts_(count) {
        for (Context& context : contexts_) context.tally = this;
    }

    // The context is updated before the total, so a thread that sees the full total also sees the
    // calls and errors behind it.
    static void Receive(void* context, VeltoHeader& header, VeltoInputStream&) {
        Context* self = static_cast<Context*>(context);
        self->clientError = header.clientError;
        self->calls++;
        std::lock_guard<std::mutex> lock(self->tally->mutex_);
        self->tally->total_++;
        self->tally->changed_.notify_all();
    }

    Context* at(size_t index) { return &contexts_[index]; }
    size_t size() const { return contexts_.size(); }

    // Counts callbacks and not distinct requests: a duplicate would raise the total as well, so
    // the test also checks each context.
    bool WaitForTotal(size_t total, int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return total_ >= total; });
    }

private:
    std::vector<Context> contexts_;
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t total_ = 0;
};

// Many threads, each with its own copies; even opcodes are answered at once, odd ones time out.
TEST_P(ClientLifetimeTest, EveryRequestGetsExactlyOneCallback) {
    device().SetAutoReply([](testing::ScriptedDevice& dev, const testing::ScriptedRequest& r) {
        // The payload is the low byte of the opcode: request 300 is answered with 44.
        if (r.opcode % 2 == 0) dev.Reply(r, {static_cast<uint8_t>(r.opcode)});
        return true;
    });
    VeltoClient client(Address().c_str(), 0, 0);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 100;
    Tally tally(kThreads * kPerThread);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // Destroyed at the end of each pass, usually with its request still pending. The
                // shared client keeps the connection, and the callback must come all the same.
                VeltoClient copy(client);
                copy.resetRequestState();
                VeltoOutputStream payload;
                payload.writeULong(static_cast<DWORD>(i));
                // Gives the 400 requests distinct indexes from 0 to 399. Thread 2 at i = 5 gets
                // 205, which is odd and so has 30 ms and no answer.
                const int index = t * kPerThread + i;
                copy.sendRequest(index % 2 == 0 ? 20000 : 30, static_cast<ULONG>(index), payload,
                                 &Tally::Receive, tally.at(index));
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // The 30 s limit is longer than both time-outs, so each request has time to end one way or the
    // other.
    ASSERT_TRUE(tally.WaitForTotal(tally.size(), 30000));

    // A second reply to any request would arrive before the reply to this one.
    device().SetAutoReply([](testing::ScriptedDevice& dev, const testing::ScriptedRequest& r) {
        dev.Reply(r);
        return true;
    });
    CallbackRecorder barrier;
    VeltoOutputStream empty;
    client.sendRequest(20000, 0x70, empty, &CallbackRecorder::Record, &barrier);
    ASSERT_TRUE(barrier.WaitForCount(1));
    for (size_t i = 0; i < tally.size(); ++i) {
        EXPECT_EQ(tally.at(i)->calls.load(), 1) << "request " << i;
        // The parity of the index, which is also the opcode, decides the expected end: an answer
        // without error for even ones, a time-out for odd ones.
        EXPECT_EQ(tally.at(i)->clientError.load(),
                  i % 2 == 0 ? 0u : static_cast<DWORD>(kClientErrorTimeout))
            << "request " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Transports, ClientLifetimeTest, VELTO_ALL_TRANSPORTS, TransportName);

}  // namespace
}  // namespace test
}  // namespace velto
