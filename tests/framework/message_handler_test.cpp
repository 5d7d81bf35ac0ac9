/*
 * Exercises the queue that turns delivered protocol messages into Response objects which the
 * consumer pops and owns. Most tests feed it directly through Deliver, which builds a header and
 * stream and calls the static Callback::Dispatch; the last one goes through a real client and a
 * scripted device. A consumer pops until it gets null, then waits for the manual-reset event,
 * resets it and pops again. Producers may run on other threads, and the order of arrival is the
 * order of popping.
 */
#include "framework/message_handler.h"

#include <stdint.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/request_response.h"
#include "framework/velto_client.h"
#include "framework_test_util.h"
#include "platform/velto/testing/scripted_device.h"

namespace {

using velto::Callback;
using velto::MessageHandler;
using velto::Response;
using velto::VeltoHeader;
using velto::VeltoInputStream;
using velto::framework_test::Event;
using velto::framework_test::Fill;
using velto::framework_test::kWaitMs;
using velto::framework_test::Unread;
using velto::testing::ScriptedDevice;

// A handler as the device worker makes it: with its own message event.
class Handler : public MessageHandler {
public:
    // The event member is already constructed when this body runs, so the handle is valid.
    Handler() { messageEvent = event.handle(); }

    // Takes the handler's lock because deliveries may change the queue from another thread.
    size_t Queued() {
        velto::ScopedLock hold(&lock);
        return messages.size();
    }

    Event event;
};

void Deliver(MessageHandler& handler, DWORD opcode, WORD number,
             const std::vector<uint8_t>& bytes) {
    VeltoHeader header;
    header.opcode = opcode;
    header.replyKind = 1;
    header.number = number;
    header.clientError = 0x55;
    VeltoInputStream stream;
    Fill(stream, bytes);
    // Dispatch gets the handler as a Callback pointer, the same form that the subscription test
    // registers with the client.
    Callback::Dispatch(static_cast<Callback*>(&handler), header, stream);
}

TEST(MessageHandlerTest, StartsWithoutEventAndEmpty) {
    // A local subclass makes the inherited event handle readable without setting it, unlike
    // Handler.
    struct Bare : MessageHandler {
        HANDLE Event() const { return messageEvent; }
    } handler;
    EXPECT_EQ(nullptr, handler.Event());
    EXPECT_EQ(nullptr, handler.PopMessage());
    // A message without an event to signal is still queued.
    Deliver(handler, 0x00100020, 0, {});
    std::unique_ptr<Response> message(handler.PopMessage());
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(0x00100020u, message->header.opcode);
}

TEST(MessageHandlerTest, QueuesCopiesInArrivalOrder) {
    Handler handler;
    Deliver(handler, 0x091E0C30, 1, {1, 2, 3});
    EXPECT_TRUE(handler.event.IsSet());
    Deliver(handler, 0x091D0C30, 2, {});
    Deliver(handler, 0x00110020, 3, {9});

    std::unique_ptr<Response> first(handler.PopMessage());
    std::unique_ptr<Response> second(handler.PopMessage());
    std::unique_ptr<Response> third(handler.PopMessage());
    // A fourth pop finds the queue empty, which shows that each delivery queued exactly one
    // message.
    EXPECT_EQ(nullptr, handler.PopMessage());
    ASSERT_TRUE(first && second && third);

    EXPECT_EQ(0x091E0C30u, first->header.opcode);
    EXPECT_EQ(1, first->header.replyKind);
    EXPECT_EQ(1, first->header.number);
    EXPECT_EQ(0x55u, first->header.clientError);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Unread(first->payload));
    EXPECT_EQ(0x091D0C30u, second->header.opcode);
    EXPECT_EQ(0, second->payload.size());
    EXPECT_EQ(0x00110020u, third->header.opcode);
    EXPECT_EQ((std::vector<uint8_t>{9}), Unread(third->payload));
}

// The handler deletes what is still queued (a leak here fails the sanitizer build), holding
// its lock while PopMessage takes it once more.
TEST(MessageHandlerTest, DestructionDeletesQueuedMessages) {
    std::unique_ptr<Handler> handler(new Handler);
    // Numbers 0 to 4 are queued; one pop takes number 0 and leaves four for the destructor.
    for (WORD i = 0; i < 5; ++i) Deliver(*handler, 0x091E0C30, i, std::vector<uint8_t>(100, 1));
    std::unique_ptr<Response> taken(handler->PopMessage());
    EXPECT_EQ(4u, handler->Queued());
    handler.reset();
    // A popped message belongs to the caller, so it stays readable after the handler is gone.
    EXPECT_EQ(0, taken->header.number);
}

TEST(MessageHandlerTest, ProducersOnManyThreadsLoseNothing) {
    constexpr int kProducers = 4;
    constexpr int kEach = 300;
    Handler handler;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&handler, p] {
            for (int i = 0; i < kEach; ++i) {
                // The opcode carries the producer and the number its position in that producer's
                // sequence, which lets the consumer check the order for each producer although the
                // threads interleave freely.
                Deliver(handler, static_cast<DWORD>(p), static_cast<WORD>(i),
                        {static_cast<uint8_t>(p)});
            }
        });
    }
    std::vector<int> next(kProducers, 0);
    int popped = 0;
    while (popped < kProducers * kEach) {
        std::unique_ptr<Response> message(handler.PopMessage());
        if (!message) {
            ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handler.event.handle(), kWaitMs));
            // The reset comes after the wait and before the next pop. Resetting after a pop that
            // found nothing, without popping again before waiting, could wipe out the signal of a
            // message queued in between and leave the consumer waiting.
            handler.event.Reset();
            continue;
        }
        const DWORD producer = message->header.opcode;
        // The opcode is used as an index into next, so an unexpected value has to stop the test
        // here.
        ASSERT_LT(producer, static_cast<DWORD>(kProducers));
        EXPECT_EQ(next[producer], message->header.number);
        // Continues from the number received rather than counting up, so one lost message is
        // reported once and not again for each one after it.
        next[producer] = message->header.number + 1;
        ++popped;
    }
    for (std::thread& producer : producers) producer.join();
    // All 4 * 300 = 1200 messages have been popped and the producers have ended, so anything left
    // would be a duplicate.
    EXPECT_EQ(nullptr, handler.PopMessage());
}

// Device messages through the real client's subscription.
TEST(MessageHandlerTest, ReceivesSubscribedDeviceMessages) {
    ScriptedDevice device("framework-messages");
    velto::VeltoClient client(device.address().c_str(), 0, 0);
    Handler handler;
    const ULONG opcodes[] = {0x091E0C30, 0x091D0C30};
    client.subscribeMessageCallback(&Callback::Dispatch, static_cast<Callback*>(&handler), opcodes,
                                    2);
    // The client connects with its first request.
    Event replied;
    velto::RequestResponse request(0xD0070C30, replied.handle());
    request.Send(&client);
    velto::testing::ScriptedRequest sent = device.NextRequest(static_cast<int>(kWaitMs));
    ASSERT_TRUE(sent);
    device.Reply(sent);
    // Having the reply proves that the connection is up before the device sends messages of its
    // own.
    ASSERT_TRUE(replied.Wait());

    device.SendMessage(0x091E0C30, std::vector<uint8_t>{4, 5}, 1);
    // Sent between the two subscribed messages, so if it were passed on it would arrive as the
    // second one and fail the checks on received[1].
    device.SendMessage(0xE0070C30, std::vector<uint8_t>{6}, 2);  // not subscribed
    device.SendMessage(0x091D0C30, std::vector<uint8_t>{}, 3);

    std::vector<std::unique_ptr<Response>> received;
    while (received.size() < 2) {
        std::unique_ptr<Response> message(handler.PopMessage());
        if (message) {
            received.push_back(std::move(message));
            continue;
        }
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(handler.event.handle(), kWaitMs));
        handler.event.Reset();
    }
    // The client is declared before the handler and so is destroyed after it; the subscription has
    // to end while the handler still exists.
    client.unregisterCallback(nullptr, static_cast<Callback*>(&handler));

    EXPECT_EQ(0x091E0C30u, received[0]->header.opcode);
    EXPECT_EQ(1, received[0]->header.number);
    EXPECT_EQ((std::vector<uint8_t>{4, 5}), Unread(received[0]->payload));
    EXPECT_EQ(0x091D0C30u, received[1]->header.opcode);
    // Number 3 directly after number 1 shows that message 2 was left out.
    EXPECT_EQ(3, received[1]->header.number);
    EXPECT_EQ(0, received[1]->payload.size());
}

}  // namespace
