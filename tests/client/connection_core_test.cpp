// The connection logic against a fake transport: what real transports cannot easily provoke.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "platform/velto/backoff_jitter.h"
#include "platform/velto/connection_core.h"
#include "tests/client/callback_recorder.h"
#include "tests/support/refused_allocation_size.h"
#include "tests/support/whole_step_backoff.h"

namespace velto {
namespace client {
namespace {

using test::CallbackRecorder;

// The links the core under test made, driven by hand from the test thread.
class FakeNetwork {
public:
    // The record is shared by a link and the test: the network keeps it in links_, so a test can
    // still inspect it after the link object is gone. opened, closed and sent change under mutex_,
    // while id and listener are set before the record is published and then stay fixed, which lets
    // tests read those two without the lock.
    struct FakeLinkState {
        uint64_t id = 0;
        LinkListener* listener = nullptr;
        bool opened = false;
        bool closed = false;
        std::vector<OutboundRequest> sent;
    };

    // MakeLink is static and gets no network argument, so it finds its network through current_.
    // The network constructed last receives new links, and destroying any network leaves none
    // registered until another is constructed.
    FakeNetwork() { current_ = this; }
    ~FakeNetwork() { current_ = nullptr; }

    // The address is ignored, so every address yields a fake link. The caller owns the returned
    // link; the network keeps only its state.
    static std::unique_ptr<Link> MakeLink(const Address&, uint64_t id, LinkListener* listener) {
        return std::unique_ptr<Link>(new FakeLink(current_->add(id, listener)));
    }

    // The index-th link made, once it is opened.
    std::shared_ptr<FakeLinkState> WaitForLink(size_t index) {
        // Indexes count from 0 in order of creation. Waiting for opened as well as for the entry
        // keeps a test from reporting an outcome on a link whose open() has not run yet. Null
        // means that ten seconds passed first.
        std::unique_lock<std::mutex> lock(mutex_);
        if (!changed_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return links_.size() > index && links_[index]->opened; })) {
            return nullptr;
        }
        return links_[index];
    }

    // The count covers everything sent since the link was made, because sent is never emptied:
    // after one earlier request, a test waits for 2 to see the next one.
    bool WaitForSent(const std::shared_ptr<FakeLinkState>& link, size_t count) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10),
                                 [&] { return link->sent.size() >= count; });
    }

    bool WaitForClosed(const std::shared_ptr<FakeLinkState>& link) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return link->closed; });
    }

    // Returns a copy, so the caller can walk the requests without the lock while the link goes on
    // adding more.
    std::vector<OutboundRequest> Sent(const std::shared_ptr<FakeLinkState>& link) {
        std::lock_guard<std::mutex> lock(mutex_);
        return link->sent;
    }

private:
    class FakeLink : public Link {
    public:
        explicit FakeLink(std::shared_ptr<FakeLinkState> state) : state_(std::move(state)) {}
        // Destruction counts as closing, so WaitForClosed also succeeds when the link is just
        // dropped. It goes through current_, hence a network must still be registered when a link
        // dies.
        ~FakeLink() override { close(); }
        void open() override {
            current_->update([this] { state_->opened = true; });
        }
        void send(OutboundRequest&& request) override {
            current_->update([&] {
                // A request sent after close() is dropped, so sent holds only what the link took
                // while it was not closed. Capturing by reference is fine because update() runs
                // the change before it returns.
                if (!state_->closed) state_->sent.push_back(std::move(request));
            });
        }
        void close() override {
            current_->update([this] { state_->closed = true; });
        }

    private:
        std::shared_ptr<FakeLinkState> state_;
    };

    // The id and listener are filled in before the record enters links_, so no waiter can see a
    // half-built one.
    std::shared_ptr<FakeLinkState> add(uint64_t id, LinkListener* listener) {
        auto state = std::make_shared<FakeLinkState>();
        state->id = id;
        state->listener = listener;
        std::lock_guard<std::mutex> lock(mutex_);
        links_.push_back(state);
        changed_.notify_all();
        return state;
    }

    // Runs the change under mutex_ and wakes the waiters, whose predicates read the same fields.
    // The change must not call anything that locks mutex_ again, since the mutex is not recursive.
    template <typename F>
    void update(F change) {
        std::lock_guard<std::mutex> lock(mutex_);
        change();
        changed_.notify_all();
    }

    static FakeNetwork* current_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<FakeLinkState>> links_;
};

FakeNetwork* FakeNetwork::current_ = nullptr;

class ConnectionCoreTest : public ::testing::Test {
protected:
    ConnectionCoreTest() : core_(ConnectionCore::Create("inproc:fake", &FakeNetwork::MakeLink)) {}
    // The destructor body runs before any member is destroyed, so during shutdown the network and
    // the recorders are still there for the links and callbacks that use them.
    ~ConnectionCoreTest() override { core_->shutdown(); }

    // The payload buffer lives only until this function returns, so the helper relies on submit()
    // being done with the pointer by then. With the default size of 0 the request carries no
    // bytes.
    void Send(uint32_t opcode, CallbackRecorder* recorder, int timeoutMs = 60000,
              size_t payloadSize = 0) {
        std::vector<uint8_t> payload(payloadSize, 0x11);
        core_->submit(core_->reserveRequestId(), timeoutMs, opcode, 0, payload.data(),
                      static_cast<int>(payload.size()), &CallbackRecorder::Record, recorder);
    }

    // The request id and opcode are copied from the request as the link saw it, so the core can
    // match the frame to what it sent. The payload stays empty unless the test fills it.
    static InboundFrame Reply(const OutboundRequest& request) {
        InboundFrame frame;
        frame.isReply = true;
        frame.requestId = request.requestId;
        frame.opcode = request.opcode;
        return frame;
    }

    static InboundFrame Message(uint32_t opcode, size_t payloadSize = 0) {
        InboundFrame frame;
        frame.opcode = opcode;
        frame.payload.assign(payloadSize, 0x22);
        return frame;
    }

    // Recorders outlive the core, whose shutdown still fails pending requests into them.
    CallbackRecorder& NewRecorder() {
        // Each recorder is allocated on its own, so references handed out earlier stay valid when
        // the vector grows.
        recorders_.emplace_back(new CallbackRecorder);
        return *recorders_.back();
    }

    // Members are destroyed in reverse order: the core first, then the network, then the
    // recorders. Keep this order, since links reach the network when they close and callbacks
    // write into the recorders.
    std::vector<std::unique_ptr<CallbackRecorder>> recorders_;
    FakeNetwork network_;
    std::shared_ptr<ConnectionCore> core_;
};

TEST_F(ConnectionCoreTest, RequestsWaitForTheLinkAndGoOutInOrder) {
    CallbackRecorder& replies = NewRecorder();
    Send(1, &replies);
    Send(2, &replies);
    Send(3, &replies);
    auto link = network_.WaitForLink(0);
    ASSERT_NE(link, nullptr);
    // The link is already open here but not reported up, so an empty list shows that the requests
    // are held back until onLinkUp.
    EXPECT_TRUE(network_.Sent(link).empty());
    link->listener->onLinkUp(link->id);
    ASSERT_TRUE(network_.WaitForSent(link, 3));
    const std::vector<OutboundRequest> sent = network_.Sent(link);
    EXPECT_EQ(sent[0].opcode, 1u);
    EXPECT_EQ(sent[1].opcode, 2u);
    EXPECT_EQ(sent[2].opcode, 3u);
    for (const OutboundRequest& request : sent)
        link->listener->onLinkFrame(link->id, Reply(request));
    ASSERT_TRUE(replies.WaitForCount(3));
    EXPECT_EQ(replies.Opcodes(), std::vector<uint32_t>({1, 2, 3}));
}

TEST_F(ConnectionCoreTest, OversizedRequestFailsWithoutReachingTheLink) {
    CallbackRecorder& replies = NewRecorder();
    Send(1, &replies);
    auto link = network_.WaitForLink(0);
    ASSERT_NE(link, nullptr);
    link->listener->onLinkUp(link->id);
    ASSERT_TRUE(network_.WaitForSent(link, 1));
    // One byte over the limit is the smallest size that must fail. Request 1 is still unanswered,
    // so the first recorded call has to belong to opcode 2, and the link must still show only the
    // one request.
    Send(2, &replies, 60000, kMaxRequestPayload + 1);
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.opcode, 2u);
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorConnectionLost);
    EXPECT_EQ(network_.Sent(link).size(), 1u);
}

TEST_F(ConnectionCoreTest, RepliesOfAnEarlierLinkAreIgnored) {
    CallbackRecorder& replies = NewRecorder();
    CallbackRecorder& messages = NewRecorder();
    const ULONG opcodes[] = {kMessageConnectionDropped, kMessageConnectionRestored};
    core_->subscribe(&CallbackRecorder::Record, &messages, opcodes, 2);
    Send(1, &replies);
    auto first = network_.WaitForLink(0);
    ASSERT_NE(first, nullptr);
    first->listener->onLinkUp(first->id);
    ASSERT_TRUE(network_.WaitForSent(first, 1));
    // Keeps the request so that a late reply to it can be made up once the second link is in use.
    const OutboundRequest old = network_.Sent(first)[0];
    first->listener->onLinkDown(first->id);
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorConnectionLost);

    auto second = network_.WaitForLink(1);
    ASSERT_NE(second, nullptr);
    second->listener->onLinkUp(second->id);
    // Both the drop and the return have to be announced before the new request is submitted, so it
    // goes out on the second link.
    ASSERT_TRUE(messages.WaitForCount(2));
    CallbackRecorder& fresh = NewRecorder();
    Send(2, &fresh);
    ASSERT_TRUE(network_.WaitForSent(second, 1));
    // The old link's reply names the old request; it must complete nothing.
    second->listener->onLinkFrame(first->id, Reply(old));
    // The valid reply follows the stale one, so its arrival marks when to check the old recorder:
    // its count must still be 1, the connection-lost failure from before.
    second->listener->onLinkFrame(second->id, Reply(network_.Sent(second)[0]));
    ASSERT_TRUE(fresh.WaitForCount(1));
    EXPECT_EQ(replies.Count(), 1u);
}

TEST_F(ConnectionCoreTest, FailedAttemptsAreRetriedAndTheReturnIsAnnouncedOnce) {
    CallbackRecorder& messages = NewRecorder();
    const ULONG opcodes[] = {kMessageConnectionDropped, kMessageConnectionRestored};
    core_->subscribe(&CallbackRecorder::Record, &messages, opcodes, 2);
    CallbackRecorder& replies = NewRecorder();
    Send(1, &replies);
    // Each failure is reported on its own link, so reaching index 1 and then 2 proves that the
    // core made a new attempt by itself. The link at index 3 is the fourth attempt, and the first
    // to succeed.
    for (size_t attempt = 0; attempt < 3; ++attempt) {
        auto link = network_.WaitForLink(attempt);
        ASSERT_NE(link, nullptr) << attempt;
        link->listener->onLinkFailed(link->id, LinkFailure::kTransient);
    }
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorConnectionLost);
    auto link = network_.WaitForLink(3);
    ASSERT_NE(link, nullptr);
    link->listener->onLinkUp(link->id);
    ASSERT_TRUE(messages.WaitForCount(1));
    // Both opcodes are subscribed, yet only the return is expected: no link had been up, so there
    // was no connection to drop.
    EXPECT_EQ(messages.Opcodes(), std::vector<uint32_t>({kMessageConnectionRestored}));
}

TEST_F(ConnectionCoreTest, RefusedAttemptFailsRequestsAndStopsRetrying) {
    CallbackRecorder& replies = NewRecorder();
    Send(1, &replies);
    Send(2, &replies);
    auto link = network_.WaitForLink(0);
    ASSERT_NE(link, nullptr);
    link->listener->onLinkFailed(link->id, LinkFailure::kRefused);
    ASSERT_TRUE(replies.WaitForCount(2));
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorInvalidAddress);
    EXPECT_EQ(replies.At(1).header.clientError, kClientErrorInvalidAddress);
    // Only a new request makes a new attempt.
    Send(3, &replies);
    ASSERT_NE(network_.WaitForLink(1), nullptr);
}

// A device that floods the client while its callbacks are busy loses its link instead of
// filling the memory.
TEST_F(ConnectionCoreTest, InboundBacklogIsBounded) {
    std::mutex gateMutex;
    std::condition_variable gateChanged;
    bool entered = false;
    bool released = false;
    CallbackRecorder& messages = NewRecorder();
    // The hook holds the callback until released is set, which keeps inbound frames piling up
    // behind it. Once released is true, later calls pass straight through.
    messages.SetHook([&](const test::RecordedCall&) {
        std::unique_lock<std::mutex> lock(gateMutex);
        entered = true;
        gateChanged.notify_all();
        gateChanged.wait(lock, [&] { return released; });
    });
    CallbackRecorder& drops = NewRecorder();
    const ULONG flood[] = {0x77};
    const ULONG dropped[] = {kMessageConnectionDropped};
    core_->subscribe(&CallbackRecorder::Record, &messages, flood, 1);
    core_->subscribe(&CallbackRecorder::Record, &drops, dropped, 1);
    CallbackRecorder& replies = NewRecorder();
    Send(1, &replies);
    auto link = network_.WaitForLink(0);
    ASSERT_NE(link, nullptr);
    link->listener->onLinkUp(link->id);
    ASSERT_TRUE(network_.WaitForSent(link, 1));

    link->listener->onLinkFrame(link->id, Message(0x77));
    {
        std::unique_lock<std::mutex> lock(gateMutex);
        // The flood may start only when the first message is inside its callback; otherwise some
        // of the frames could be delivered as they arrive and the backlog might not reach its
        // limit.
        ASSERT_TRUE(gateChanged.wait_for(lock, std::chrono::seconds(10), [&] { return entered; }));
    }
    const size_t kChunk = 1024 * 1024;
    // The division rounds down, and the 8 extra chunks more than make up for it: the flood exceeds
    // the limit by over 7 MiB whatever the remainder.
    const size_t kFrames = kMaxInboundBacklog / kChunk + 8;
    for (size_t i = 0; i < kFrames; ++i) {
        link->listener->onLinkFrame(link->id, Message(0x77, kChunk));
    }
    {
        std::lock_guard<std::mutex> lock(gateMutex);
        released = true;
        gateChanged.notify_all();
    }
    ASSERT_TRUE(drops.WaitForCount(1));
    EXPECT_TRUE(network_.WaitForClosed(link));
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorConnectionLost);
    // Together with the small first message, kFrames + 1 frames were handed in, so a count below
    // kFrames means that at least two had not been delivered by now.
    EXPECT_LT(messages.Count(), kFrames);
}

TEST_F(ConnectionCoreTest, ThrowingCallbackDoesNotStopTheDispatcher) {
    CallbackRecorder& throwing = NewRecorder();
    throwing.SetHook([](const test::RecordedCall&) { throw std::runtime_error("callback"); });
    CallbackRecorder& replies = NewRecorder();
    Send(1, &throwing);
    auto link = network_.WaitForLink(0);
    ASSERT_NE(link, nullptr);
    link->listener->onLinkUp(link->id);
    ASSERT_TRUE(network_.WaitForSent(link, 1));
    // This reply runs the throwing hook. The second request then has to make the whole trip, out
    // through the link and back into a callback, to show that dispatching survived.
    link->listener->onLinkFrame(link->id, Reply(network_.Sent(link)[0]));
    Send(2, &replies);
    ASSERT_TRUE(network_.WaitForSent(link, 2));
    link->listener->onLinkFrame(link->id, Reply(network_.Sent(link)[1]));
    ASSERT_TRUE(replies.WaitForCount(1));
}

// Each way an attempt fails reaches the requests as its own client error; only an address that
// cannot work stops the background attempts.
TEST_F(ConnectionCoreTest, FailedAttemptsReportTheirCause) {
    struct Case {
        LinkFailure failure;
        uint32_t clientError;
        bool retried;
    };
    // Transient failures and lack of resources share one client error, so the cases are not one to
    // one. The last two rows are the ones that end the attempts.
    const Case cases[] = {
        {LinkFailure::kTransient, kClientErrorConnectionLost, true},
        {LinkFailure::kNoResources, kClientErrorConnectionLost, true},
        {LinkFailure::kConnectionRefused, kClientErrorConnectionRefused, true},
        {LinkFailure::kUnreachable, kClientErrorUnreachable, true},
        {LinkFailure::kRefused, kClientErrorInvalidAddress, false},
        {LinkFailure::kHostNotFound, kClientErrorHostNotFound, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clientError);
        // This network takes over current_ from the fixture's, so the links of the local core land
        // here. It is declared before the core and therefore outlives it.
        FakeNetwork network;
        std::shared_ptr<ConnectionCore> core =
            ConnectionCore::Create("inproc:fake", &FakeNetwork::MakeLink);
        CallbackRecorder& replies = NewRecorder();
        core->submit(core->reserveRequestId(), 60000, 1, 0, nullptr, 0, &CallbackRecorder::Record,
                     &replies);
        auto link = network.WaitForLink(0);
        ASSERT_NE(link, nullptr);
        link->listener->onLinkFailed(link->id, c.failure);
        ASSERT_TRUE(replies.WaitForCount(1));
        EXPECT_EQ(replies.At(0).header.replyKind, kReplyKindClientError);
        EXPECT_EQ(replies.At(0).header.clientError, c.clientError);
        if (c.retried) {
            // The client tries again by itself.
            EXPECT_NE(network.WaitForLink(1), nullptr);
        }
        core->shutdown();
    }
}

// A device that takes every login and drops the link at once: the step of the reconnection
// doubles with every drop, the logins notwithstanding, and only a good reply on a link brings
// it back to the first; a reply with the device's error proves nothing.
TEST_F(ConnectionCoreTest, ABouncingLinkBacksOffUntilAGoodReply) {
    test::LeastWaitBackOff steps;
    CallbackRecorder& replies = NewRecorder();
    Send(1, &replies);
    size_t index = 0;
    for (; index < 4; ++index) {
        auto link = network_.WaitForLink(index);
        ASSERT_NE(link, nullptr) << index;
        link->listener->onLinkUp(link->id);
        link->listener->onLinkDown(link->id);
    }
    for (const uint8_t replyKind : {uint8_t{0}, uint8_t{kReplyKindDeviceError}}) {
        auto link = network_.WaitForLink(index++);
        ASSERT_NE(link, nullptr) << index;
        link->listener->onLinkUp(link->id);
        Send(2, &replies);
        ASSERT_TRUE(network_.WaitForSent(link, 1));
        InboundFrame reply = Reply(network_.Sent(link)[0]);
        reply.replyKind = replyKind;
        const size_t before = replies.Count();
        link->listener->onLinkFrame(link->id, std::move(reply));
        ASSERT_TRUE(replies.WaitForCount(before + 1));
        link->listener->onLinkDown(link->id);
    }
    ASSERT_NE(network_.WaitForLink(index), nullptr);
    EXPECT_EQ(test::LeastWaitBackOff::Asked(),
              (std::vector<uint32_t>{100, 200, 400, 800, 100, 200}));
}

// A device that takes the connection and does not answer the login fails no request: each
// waits for the next attempt, and ends as unanswered at its own time-out, also one sent while
// the client waits to try again.
TEST_F(ConnectionCoreTest, ALoginWithoutAnswerLeavesRequestsToTheirTimeOut) {
    CallbackRecorder& replies = NewRecorder();
    Send(1, &replies, 500);
    auto first = network_.WaitForLink(0);
    ASSERT_NE(first, nullptr);
    first->listener->onLinkFailed(first->id, LinkFailure::kNoAnswer);
    Send(2, &replies, 500);
    ASSERT_NE(network_.WaitForLink(1), nullptr);
    ASSERT_TRUE(replies.WaitForCount(2));
    EXPECT_EQ(replies.Opcodes(), std::vector<uint32_t>({1, 2}));
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(replies.At(i).header.replyKind, kReplyKindClientError);
        EXPECT_EQ(replies.At(i).header.clientError, kClientErrorTimeout);
    }
}

// Keeps the stream a reply arrived in as it is, without copying its bytes.
class KeptReply {
public:
    static void Keep(void* context, VeltoHeader& header, VeltoInputStream& stream) {
        KeptReply* kept = static_cast<KeptReply*>(context);
        std::lock_guard<std::mutex> lock(kept->mutex_);
        kept->header_ = header;
        kept->payload_.takeUnread(stream);
        kept->arrived_ = true;
        kept->changed_.notify_all();
    }

    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return arrived_; });
    }
    VeltoHeader header() {
        std::lock_guard<std::mutex> lock(mutex_);
        return header_;
    }
    std::vector<uint8_t> payload() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<uint8_t> bytes(static_cast<size_t>(payload_.available()));
        if (!bytes.empty()) payload_.read(bytes.data(), static_cast<int>(bytes.size()));
        return bytes;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    VeltoHeader header_;
    VeltoInputStream payload_;
};

// A reply's payload reaches its callback as the link handed it over, without a copy: with every
// allocation of its size refused, the reply arrives whole. A message, copied for each of its
// subscribers, that cannot be stored costs only its own delivery; the dispatcher carries on.
TEST_F(ConnectionCoreTest, PayloadThatCannotBeStoredFailsOnlyItsOwnDelivery) {
    constexpr size_t kRefused = 77773;  // a size nothing else here allocates
    CallbackRecorder& messages = NewRecorder();
    const ULONG opcodes[] = {0x77};
    core_->subscribe(&CallbackRecorder::Record, &messages, opcodes, 1);
    KeptReply kept;
    core_->submit(core_->reserveRequestId(), 60000, 1, 0, nullptr, 0, &KeptReply::Keep, &kept);
    CallbackRecorder& replies = NewRecorder();
    Send(2, &replies);
    auto link = network_.WaitForLink(0);
    ASSERT_NE(link, nullptr);
    link->listener->onLinkUp(link->id);
    ASSERT_TRUE(network_.WaitForSent(link, 2));
    const std::vector<OutboundRequest> sent = network_.Sent(link);
    InboundFrame big = Reply(sent[0]);
    big.payload.assign(kRefused, 0x33);
    InboundFrame bigMessage = Message(0x77, kRefused);
    InboundFrame small = Reply(sent[1]);
    small.payload.assign(5, 0x44);
    const int refusedBefore = test::RefusedAllocationSize::refusals();
    {
        test::RefusedAllocationSize refused(kRefused);
        link->listener->onLinkFrame(link->id, std::move(big));
        link->listener->onLinkFrame(link->id, std::move(bigMessage));
        link->listener->onLinkFrame(link->id, Message(0x77, 3));
        link->listener->onLinkFrame(link->id, std::move(small));
        ASSERT_TRUE(kept.Wait());
        ASSERT_TRUE(replies.WaitForCount(1));
        ASSERT_TRUE(messages.WaitForCount(1));
    }
    EXPECT_EQ(kept.header().opcode, 1u);
    EXPECT_EQ(kept.header().replyKind, 0);
    EXPECT_EQ(kept.header().clientError, 0u);
    EXPECT_EQ(kept.payload(), std::vector<uint8_t>(kRefused, 0x33));
    EXPECT_EQ(replies.At(0).header.clientError, 0u);
    EXPECT_EQ(replies.At(0).payload.size(), 5u);
    EXPECT_EQ(messages.Count(), 1u);
    EXPECT_EQ(messages.At(0).payload.size(), 3u);
    // The big message's copy, and nothing of the reply.
    EXPECT_EQ(test::RefusedAllocationSize::refusals(), refusedBefore + 1);
}

}  // namespace
}  // namespace client
}  // namespace velto
