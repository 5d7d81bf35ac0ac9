// What the protocol client promises its users, over every transport: replies, client errors,
// time-outs, logins, messages and subscriptions, drops and reconnection.
#include <stdint.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "framework/velto_client.h"
#include "tests/client/callback_recorder.h"
#include "tests/client/device_fixture.h"

namespace velto {
namespace test {
namespace {

// Drives a VeltoClient against a scripted device, with most tests repeated for each transport. A
// test sends a request with a CallbackRecorder as context, takes it from the device with
// NextRequest, then answers it, ignores it or drops the connection, and checks what was recorded.
// To show that something did not arrive, a test runs Barrier first, since anything sent earlier
// would have been delivered by then. Recorders that the client may still call when it ends are
// declared before it, because locals are destroyed in reverse order.
constexpr uint32_t kDropped = 0x00110020;
constexpr uint32_t kRestored = 0x00100020;
// Barrier compares the next request with this opcode, so a request that a test left untaken on the
// device shows up as a mismatch.
constexpr uint32_t kBarrierOpcode = 0x0BA00BA0;

VeltoOutputStream Bytes(const std::vector<uint8_t>& bytes) {
    VeltoOutputStream out;
    out.write(bytes.data(), static_cast<int>(bytes.size()));
    return out;
}

class ClientBehaviourTest : public DeviceFixture {
protected:
    // Sends a request and answers it, so that everything the device sent before has been
    // delivered once it returns: the client hands replies on in arrival order.
    void Barrier(VeltoClient& client) {
        CallbackRecorder done;
        VeltoOutputStream empty;
        client.sendRequest(10000, kBarrierOpcode, empty, &CallbackRecorder::Record, &done);
        // The device hands out requests in arrival order, so a test must have taken its own
        // earlier requests before it calls Barrier.
        testing::ScriptedRequest request = device().NextRequest(10000);
        ASSERT_TRUE(request);
        ASSERT_EQ(request.opcode, kBarrierOpcode);
        device().Reply(request);
        ASSERT_TRUE(done.WaitForCount(1));
    }
};

TEST_P(ClientBehaviourTest, RequestReachesDeviceAndReplyComesBackOnClientThread) {
    VeltoClient client(Address().c_str(), 0, 0);
    client.setRequestNumber(0x1234);
    CallbackRecorder replies;
    // The zero byte would cut the payload short if it were handled as a string, and 255 would show
    // a sign error.
    VeltoOutputStream payload = Bytes({1, 2, 3, 0, 255});
    client.sendRequest(10000, 0xD0070C30, payload, &CallbackRecorder::Record, &replies);

    testing::ScriptedRequest request = device().NextRequest(10000);
    ASSERT_TRUE(request);
    EXPECT_EQ(request.opcode, 0xD0070C30u);
    EXPECT_EQ(request.number, 0x1234);
    EXPECT_EQ(request.payload, std::vector<uint8_t>({1, 2, 3, 0, 255}));

    // The reply is given just a payload; the checks below expect it to carry the request's opcode
    // and number and reply kind 0.
    device().Reply(request, {9, 8, 7});
    ASSERT_TRUE(replies.WaitForCount(1));
    const RecordedCall reply = replies.At(0);
    EXPECT_EQ(reply.header.opcode, 0xD0070C30u);
    EXPECT_EQ(reply.header.replyKind, 0);
    EXPECT_EQ(reply.header.number, 0x1234);
    EXPECT_EQ(reply.header.clientError, 0u);
    EXPECT_EQ(reply.payload, std::vector<uint8_t>({9, 8, 7}));
    // Callbacks arrive on a thread of the client and not on the one that sent the request, so
    // contexts shared with the sender need locking.
    EXPECT_NE(reply.thread, std::this_thread::get_id());
}

// The reply's opcode, kind and number are chosen independently of the request, which goes out with
// opcode 0x1. The device error row, for instance, answers with opcode 0x090B0C30, kind 6 and
// number 3, and all three must arrive as sent. The last row's 200000 bytes are more than a 16-bit
// length could describe.
TEST_P(ClientBehaviourTest, ReplyFieldsArePassedUnchanged) {
    struct Case {
        const char* name;
        uint32_t opcode;
        uint8_t kind;
        uint16_t number;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"good, empty", 0x090D0C30, 0, 0, {}},
        {"device error", 0x090B0C30, 6, 3, {0x0E}},
        {"other good kind", 0x09010C30, 1, 65535, {1, 2}},
        {"large payload", 0xE0040C30, 0, 1, std::vector<uint8_t>(200000, 0x5A)},
    };
    VeltoClient client(Address().c_str(), 0, 0);
    for (const Case& c : cases) {
        // A new recorder for each case makes index 0 the reply to this case's request.
        CallbackRecorder replies;
        VeltoOutputStream empty;
        client.sendRequest(10000, 0x1, empty, &CallbackRecorder::Record, &replies);
        testing::ScriptedRequest request = device().NextRequest(10000);
        ASSERT_TRUE(request) << c.name;
        server::DeviceReply reply;
        reply.opcode = c.opcode;
        reply.replyKind = c.kind;
        reply.number = c.number;
        reply.payload = c.payload;
        device().SendReply(request, reply);
        ASSERT_TRUE(replies.WaitForCount(1)) << c.name;
        const RecordedCall call = replies.At(0);
        EXPECT_EQ(call.header.opcode, c.opcode) << c.name;
        EXPECT_EQ(call.header.replyKind, c.kind) << c.name;
        EXPECT_EQ(call.header.number, c.number) << c.name;
        // An error reported by the device, such as kind 6, is still a delivered reply, so
        // clientError stays 0.
        EXPECT_EQ(call.header.clientError, 0u) << c.name;
        EXPECT_EQ(call.payload, c.payload) << c.name;
    }
}

TEST_P(ClientBehaviourTest, UnansweredRequestTimesOutOnceAndALateReplyIsDropped) {
    VeltoClient client(Address().c_str(), 0, 0);
    // A number other than the initial 0 shows that the time-out header is filled from the request.
    client.setRequestNumber(77);
    CallbackRecorder replies;
    VeltoOutputStream empty;
    // The device takes this request but leaves it unanswered past the 50 ms, so the client itself
    // has to produce the callback checked below.
    client.sendRequest(50, 0x090D0C30, empty, &CallbackRecorder::Record, &replies);
    testing::ScriptedRequest request = device().NextRequest(10000);
    ASSERT_TRUE(request);
    ASSERT_TRUE(replies.WaitForCount(1));
    RecordedCall call = replies.At(0);
    EXPECT_EQ(call.header.replyKind, kReplyKindClientError);
    EXPECT_EQ(call.header.clientError, kClientErrorTimeout);
    EXPECT_EQ(call.header.opcode, 0x090D0C30u);
    EXPECT_EQ(call.header.number, 77);
    EXPECT_TRUE(call.payload.empty());

    // The request was already reported as timed out, so this reply has no callback left to go to.
    // Barrier's own reply is sent after it, and by the order of arrival a wrongly delivered late
    // reply would already be counted.
    device().Reply(request, {1});
    Barrier(client);
    EXPECT_EQ(replies.Count(), 1u);
}

// One timer serves the time-outs of a connection: a request whose time-out is due before the
// one the timer waits for, and a request that comes after the timer's request was answered,
// each still time out.
TEST_P(ClientBehaviourTest, TimeOutsFollowEachRequestWhateverCameBefore) {
    struct Case {
        const char* name;
        int firstTimeoutMs;
        bool firstAnswered;
        int secondTimeoutMs;
    } cases[] = {
        {"shorter after a long unanswered one", 60000, false, 50},
        {"shorter after a long answered one", 60000, true, 50},
        {"longer after a short answered one", 50, true, 300},
        {"longer after a short one timed out", 50, false, 300},
    };
    for (const Case& c : cases) {
        // Before the client: its end fails the request still pending into `first`.
        CallbackRecorder first;
        // Declared ahead of the client for the same reason as the first recorder: a case that
        // stops early may leave this request pending too.
        CallbackRecorder second;
        VeltoClient client(Address().c_str(), 0, 0);
        VeltoOutputStream empty;
        client.sendRequest(c.firstTimeoutMs, 0x090D0C30, empty, &CallbackRecorder::Record, &first);
        testing::ScriptedRequest request = device().NextRequest(10000);
        ASSERT_TRUE(request) << c.name;
        // Brings the first request to the state its row names. Rows two and three answer it; row
        // four, 50 ms against 300 ms, waits for it to time out. Row one, 60000 ms against 50 ms,
        // takes neither branch and leaves it pending while the second request is sent.
        if (c.firstAnswered) {
            device().Reply(request, {1});
            ASSERT_TRUE(first.WaitForCount(1)) << c.name;
            EXPECT_EQ(first.At(0).header.clientError, 0u) << c.name;
        } else if (c.firstTimeoutMs < c.secondTimeoutMs) {
            ASSERT_TRUE(first.WaitForCount(1)) << c.name;
            EXPECT_EQ(first.At(0).header.clientError, kClientErrorTimeout) << c.name;
        }
        client.sendRequest(c.secondTimeoutMs, 0x090B0C30, empty, &CallbackRecorder::Record,
                           &second);
        // Taken from the device but not answered, so that the second request can end by its
        // time-out alone.
        ASSERT_TRUE(device().NextRequest(10000)) << c.name;
        // Well before the first request's 60 s.
        ASSERT_TRUE(second.WaitForCount(1)) << c.name;
        EXPECT_EQ(second.At(0).header.replyKind, kReplyKindClientError) << c.name;
        EXPECT_EQ(second.At(0).header.clientError, kClientErrorTimeout) << c.name;
        EXPECT_EQ(second.At(0).header.opcode, 0x090B0C30u) << c.name;
        // True for the first row alone: its 60 s request must not have been failed along with the
        // 50 ms one that was sent later.
        if (c.firstTimeoutMs > c.secondTimeoutMs && !c.firstAnswered) {
            EXPECT_EQ(first.Count(), 0u) << c.name;
        }
    }
}

// The request number belongs to each VeltoClient object, while the connection beneath is shared
// with its copies.
TEST_P(ClientBehaviourTest, RequestNumbersFollowEachCopy) {
    VeltoClient client(Address().c_str(), 0, 0);
    VeltoClient copy(client);
    copy.setRequestNumber(5);
    // Resetting puts the number back to 0, which discards the 5 set just before.
    copy.resetRequestState();
    EXPECT_EQ(copy.requestNumber(), 0);
    copy.setRequestNumber(9);
    CallbackRecorder replies;
    VeltoOutputStream empty;
    copy.sendRequest(10000, 0x2, empty, &CallbackRecorder::Record, &replies);
    client.sendRequest(10000, 0x3, empty, &CallbackRecorder::Record, &replies);
    // Both requests travel over one connection, so they reach the device in sending order: first
    // the copy's with number 9, then the original's, still 0 because the copy's setters did not
    // touch it.
    testing::ScriptedRequest first = device().NextRequest(10000);
    testing::ScriptedRequest second = device().NextRequest(10000);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    EXPECT_EQ(first.number, 9);
    EXPECT_EQ(second.number, 0);
    // Copies share one connection.
    EXPECT_EQ(device().SessionCount(), 1);
    device().Reply(first);
    device().Reply(second);
    EXPECT_TRUE(replies.WaitForCount(2));
}

TEST_P(ClientBehaviourTest, LoginIsCheckedAgainstTheDevice) {
    // The password contains both separators of an address, a colon and an @, so the accepted row
    // also checks that a login is split at the right places.
    UseDevice("operator", "pa:ss@word");
    struct Case {
        const char* name;
        const char* user;
        const char* password;
        bool accepted;
    } cases[] = {
        {"right login", "operator", "pa:ss@word", true},
        {"wrong password", "operator", "password", false},
        {"empty password", "operator", "", false},
        {"unknown user", "intruder", "pa:ss@word", false},
        {"no login", "", "", false},
    };
    for (const Case& c : cases) {
        VeltoClient client(AddressWithLogin(c.user, c.password).c_str(), 0, 0);
        CallbackRecorder replies;
        VeltoOutputStream empty;
        client.sendRequest(10000, 0x5, empty, &CallbackRecorder::Record, &replies);
        // A request with a refused login does not reach the device's script, so waiting for it in
        // the other rows would just use up the 10 seconds.
        if (c.accepted) {
            testing::ScriptedRequest request = device().NextRequest(10000);
            ASSERT_TRUE(request) << c.name;
            device().Reply(request);
        }
        ASSERT_TRUE(replies.WaitForCount(1)) << c.name;
        const VeltoHeader header = replies.At(0).header;
        if (c.accepted) {
            EXPECT_EQ(header.replyKind, 0) << c.name;
        } else {
            EXPECT_EQ(header.replyKind, kReplyKindClientError) << c.name;
            // A refused login is reported with the same error as an unusable address; a user of
            // the client cannot tell the two apart by this code.
            EXPECT_EQ(header.clientError, kClientErrorInvalidAddress) << c.name;
            EXPECT_EQ(header.opcode, 0x5u) << c.name;
        }
    }
    // One device serves all five rows, so a count of one shows that none of the four refused
    // requests got through.
    EXPECT_EQ(device().RequestCount(), 1);
}

TEST_P(ClientBehaviourTest, RefusedLoginIsTriedAgainByTheNextRequest) {
    UseDevice("op", "right");
    VeltoClient client(AddressWithLogin("op", "wrong").c_str(), 0, 0);
    // The second round uses the same client and needs its own callback: an earlier refusal must
    // not leave later requests hanging.
    for (int attempt = 0; attempt < 2; ++attempt) {
        CallbackRecorder replies;
        VeltoOutputStream empty;
        client.sendRequest(10000, 0x5, empty, &CallbackRecorder::Record, &replies);
        ASSERT_TRUE(replies.WaitForCount(1));
        EXPECT_EQ(replies.At(0).header.clientError, kClientErrorInvalidAddress);
    }
    // A connection whose login was refused does not count as a session.
    EXPECT_EQ(device().SessionCount(), 0);
}

TEST_P(ClientBehaviourTest, MessagesReachTheirSubscribersOnly) {
    // The subscriptions stay in place until the client ends, so both recorders have to be declared
    // before it.
    CallbackRecorder first;
    CallbackRecorder second;
    VeltoClient client(Address().c_str(), 0, 0);
    const ULONG firstList[] = {0x091D0C30, 0x091E0C30};
    const ULONG secondList[] = {0x091E0C30};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &first, firstList, 2);
    client.subscribeMessageCallback(&CallbackRecorder::Record, &second, secondList, 1);
    // The round trip proves that the connection is up before the device sends messages over it.
    Barrier(client);

    // The first message is on the first list alone, the second on neither list, and the third on
    // both. The first recorder therefore ends with two calls and the second with one.
    device().SendMessage(0x091D0C30, {1}, 4);
    device().SendMessage(0xE0070C30, {2});
    device().SendMessage(0x091E0C30, {3, 4});
    // Without this the checks could run before an unwanted message had arrived, and would pass for
    // the wrong reason.
    Barrier(client);
    EXPECT_EQ(first.Opcodes(), std::vector<uint32_t>({0x091D0C30, 0x091E0C30}));
    EXPECT_EQ(second.Opcodes(), std::vector<uint32_t>({0x091E0C30}));
    EXPECT_EQ(first.At(0).header.number, 4);
    EXPECT_EQ(first.At(0).header.replyKind, 0);
    EXPECT_EQ(first.At(0).payload, std::vector<uint8_t>({1}));
    EXPECT_EQ(second.At(0).payload, std::vector<uint8_t>({3, 4}));
    EXPECT_NE(first.At(0).thread, std::this_thread::get_id());
}

TEST_P(ClientBehaviourTest, ResubscribingReplacesTheListAndUnregisterEndsIt) {
    CallbackRecorder messages;
    VeltoClient client(Address().c_str(), 0, 0);
    const ULONG before[] = {0x1, 0x2};
    const ULONG after[] = {0x3};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &messages, before, 2);
    // Subscribing again with the same callback and context replaces the old list instead of adding
    // to it: after {1, 2} and then {3}, message 0x1 is no longer delivered.
    client.subscribeMessageCallback(&CallbackRecorder::Record, &messages, after, 1);
    Barrier(client);
    device().SendMessage(0x1);
    device().SendMessage(0x3);
    Barrier(client);
    EXPECT_EQ(messages.Opcodes(), std::vector<uint32_t>({0x3}));

    // The callback argument is null here, and naming the context is enough to end its
    // subscription.
    client.unregisterCallback(nullptr, &messages);
    device().SendMessage(0x3);
    Barrier(client);
    // The count stays at the one message received before the subscription was withdrawn.
    EXPECT_EQ(messages.Count(), 1u);
}

TEST_P(ClientBehaviourTest, DropFailsPendingRequestsAndReconnectAnnouncesItself) {
    CallbackRecorder messages;
    VeltoClient client(Address().c_str(), 0, 0);
    const ULONG link[] = {kDropped, kRestored};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &messages, link, 2);
    CallbackRecorder replies;
    VeltoOutputStream empty;
    client.setRequestNumber(3);
    // The 60 s time-out is far longer than the 10 s wait below, so the failure has to come from
    // the drop.
    client.sendRequest(60000, 0x090D0C30, empty, &CallbackRecorder::Record, &replies);
    // Taking the request first makes sure that it has reached the device and is pending when the
    // connection goes.
    ASSERT_TRUE(device().NextRequest(10000));

    device().DropConnection();
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.replyKind, kReplyKindClientError);
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorConnectionLost);
    EXPECT_EQ(replies.At(0).header.number, 3);
    // The subscription outlives the connection: the restored message arrives without subscribing
    // again, and after the dropped one.
    ASSERT_TRUE(messages.WaitForCount(2));
    EXPECT_EQ(messages.Opcodes(), std::vector<uint32_t>({kDropped, kRestored}));
    EXPECT_EQ(messages.At(0).header.replyKind, 0);
    EXPECT_TRUE(messages.At(1).payload.empty());
    // Counts the sessions opened so far, closed ones included: the first one and the one made by
    // reconnecting.
    EXPECT_EQ(device().SessionCount(), 2);

    // Shows that the new connection carries requests and replies again.
    Barrier(client);
}

TEST_P(ClientBehaviourTest, DeviceThatStaysOffIsRetriedUntilItIsBack) {
    CallbackRecorder messages;
    VeltoClient client(Address().c_str(), 0, 0);
    const ULONG link[] = {kDropped, kRestored};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &messages, link, 2);
    // Opens the session that is dropped below.
    Barrier(client);

    // Refusing has to start before the drop, or the client could reconnect between the two calls.
    device().SetRefuseConnections(true);
    device().DropConnection();
    ASSERT_TRUE(messages.WaitForCount(1));
    // Requests while the device is away fail without waiting for their time-out.
    CallbackRecorder replies;
    VeltoOutputStream empty;
    // With a time-out of 600 s, a callback within the 10 s wait shows that the request failed at
    // once.
    client.sendRequest(600000, 0x1, empty, &CallbackRecorder::Record, &replies);
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorConnectionLost);

    device().SetRefuseConnections(false);
    // No request is sent after the device accepts connections again, so the client must be
    // retrying on its own.
    ASSERT_TRUE(messages.WaitForCount(2));
    // The attempts refused in between add no messages of their own; the subscriber sees one drop
    // and one restoration.
    EXPECT_EQ(messages.Opcodes(), std::vector<uint32_t>({kDropped, kRestored}));
    EXPECT_EQ(device().OpenSessionCount(), 1);
    Barrier(client);
}

INSTANTIATE_TEST_SUITE_P(Transports, ClientBehaviourTest, VELTO_ALL_TRANSPORTS, TransportName);

// A reply of kind 255 from an in-process device is the client error it carries, so that test
// scripts can stand in for the client's own failures.
TEST(InprocClientTest, ScriptedClientErrorsArriveAsClientErrors) {
    testing::ScriptedDevice device(UniqueDeviceName("client-error"));
    VeltoClient client(device.address().c_str(), 0, 0);
    // The last value is a bare number, so the code must be passed through as it is and not just
    // for the two named errors.
    const DWORD errors[] = {kClientErrorTimeout, kClientErrorInvalidAddress, 0x1FF};
    for (DWORD error : errors) {
        CallbackRecorder replies;
        VeltoOutputStream empty;
        client.setRequestNumber(12);
        client.sendRequest(10000, 0x0C30, empty, &CallbackRecorder::Record, &replies);
        testing::ScriptedRequest request = device.NextRequest(10000);
        ASSERT_TRUE(request);
        // Only the error is given here; the opcode and number checked below have to come from the
        // request.
        device.ReplyClientError(request, error);
        ASSERT_TRUE(replies.WaitForCount(1));
        EXPECT_EQ(replies.At(0).header.replyKind, kReplyKindClientError);
        EXPECT_EQ(replies.At(0).header.clientError, error);
        EXPECT_EQ(replies.At(0).header.opcode, 0x0C30u);
        EXPECT_EQ(replies.At(0).header.number, 12);
    }
}

TEST(InvalidAddressTest, EveryRequestFailsWithInvalidAddress) {
    // Most of these texts do not parse. The last one does, but names a device that is not
    // registered, and must give the same error; a null address is accepted by the constructor and
    // fails at the request.
    const char* addresses[] = {
        nullptr, "",    "inproc:", "host:0", "host:99999",
        "[::1",  "a b", "user@",   "@host",  "inproc:no-such-device-registered"};
    for (const char* address : addresses) {
        VeltoClient client(address, 0, 0);
        // The second attempt shows that the client keeps reporting the error for later requests
        // and does not fall silent after the first.
        for (int attempt = 0; attempt < 2; ++attempt) {
            CallbackRecorder replies;
            VeltoOutputStream empty;
            client.setRequestNumber(2);
            // The 60 s time-out exceeds the 10 s wait, so the error has to arrive without waiting
            // for it.
            client.sendRequest(60000, 0x090D0C30, empty, &CallbackRecorder::Record, &replies);
            ASSERT_TRUE(replies.WaitForCount(1)) << (address ? address : "(null)");
            const VeltoHeader header = replies.At(0).header;
            EXPECT_EQ(header.replyKind, kReplyKindClientError);
            EXPECT_EQ(header.clientError, kClientErrorInvalidAddress)
                << (address ? address : "(null)");
            EXPECT_EQ(header.opcode, 0x090D0C30u);
            EXPECT_EQ(header.number, 2);
        }
    }
}

// A device registered after a failed attempt is reached by the next request.
TEST(InvalidAddressTest, DeviceRegisteredLaterIsReached) {
    // The name is kept because the device is created under it later, after the client has already
    // failed to find it.
    const std::string name = UniqueDeviceName("late");
    VeltoClient client(("inproc:" + name).c_str(), 0, 0);
    CallbackRecorder first;
    VeltoOutputStream empty;
    client.sendRequest(10000, 0x1, empty, &CallbackRecorder::Record, &first);
    ASSERT_TRUE(first.WaitForCount(1));
    EXPECT_EQ(first.At(0).header.clientError, kClientErrorInvalidAddress);

    // Constructing the device makes the name reachable. The client is the same object as before,
    // so its failed lookup must not have been remembered.
    testing::ScriptedDevice device(name);
    CallbackRecorder second;
    client.sendRequest(10000, 0x1, empty, &CallbackRecorder::Record, &second);
    testing::ScriptedRequest request = device.NextRequest(10000);
    ASSERT_TRUE(request);
    device.Reply(request);
    ASSERT_TRUE(second.WaitForCount(1));
    EXPECT_EQ(second.At(0).header.clientError, 0u);
}

}  // namespace
}  // namespace test
}  // namespace velto
