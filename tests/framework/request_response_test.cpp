#include "framework/request_response.h"

#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/empty_payload.h"
#include "framework/object_table.h"
#include "framework_test_util.h"
#include "platform/velto/testing/scripted_device.h"
#include "tests/support/refused_allocation_size.h"

namespace {

using velto::Callback;
using velto::RequestResponse;
using velto::VeltoClient;
using velto::VeltoHeader;
using velto::VeltoInputStream;
using velto::VeltoOutputStream;
using velto::framework_test::Event;
using velto::framework_test::Fill;
using velto::framework_test::Unread;
using velto::testing::ScriptedDevice;
using velto::testing::ScriptedRequest;

constexpr DWORD kTrackList = 0xD0070C30;
constexpr DWORD kFileInfo = 0x09010C30;

LONG LiveRequests() {
    tagOBJECT_INFO counts;
    return CObjectTable::GetInstance().Lookup("RequestResponse", &counts) ? counts.current : 0;
}

// Delivers a reply as the protocol client does.
void Deliver(RequestResponse& request, VeltoHeader header, const std::vector<uint8_t>& bytes) {
    VeltoInputStream stream;
    Fill(stream, bytes);
    Callback::Dispatch(static_cast<Callback*>(&request), header, stream);
}

VeltoHeader Header(DWORD opcode, BYTE replyKind, WORD number, DWORD clientError) {
    VeltoHeader header;
    header.opcode = opcode;
    header.replyKind = replyKind;
    header.number = number;
    header.clientError = clientError;
    return header;
}

// A subclass with members of its own, which report their destruction and every Receive.
class TrackedRequest : public RequestResponse {
public:
    TrackedRequest(DWORD opcode, HANDLE event, std::atomic<int>* destroyed,
                   std::atomic<int>* received)
        : RequestResponse(opcode, event),
          destroyed_(destroyed),
          received_(received),
          name_(std::string(64, 'n')) {}
    ~TrackedRequest() override { ++*destroyed_; }

    void Receive(VeltoHeader& header, VeltoInputStream& stream) override {
        ++*received_;
        RequestResponse::Receive(header, stream);
    }

private:
    std::atomic<int>* destroyed_;
    std::atomic<int>* received_;
    std::string name_;
};

TEST(RequestResponseTest, StartsNewWithTheOpcodeAndEvent) {
    Event event;
    const LONG before = LiveRequests();
    RequestResponse request(kTrackList, event.handle());
    EXPECT_EQ(kTrackList, request.header.opcode);
    EXPECT_EQ(0, request.header.number);
    EXPECT_EQ(0, request.header.replyKind);
    EXPECT_EQ(0u, request.header.clientError);
    EXPECT_EQ(0, request.payload.available());
    EXPECT_EQ(0, request.refCount);
    EXPECT_EQ(0, request.sendCount);
    EXPECT_EQ(nullptr, request.client.load());
    EXPECT_EQ(event.handle(), request.replyEvent);
    EXPECT_EQ("RequestResponse", request.name);
    EXPECT_EQ(before + 1, LiveRequests());
}

TEST(RequestResponseTest, LastReleaseDestroysTheMostDerivedObject) {
    std::atomic<int> destroyed{0};
    std::atomic<int> received{0};
    const LONG before = LiveRequests();
    RequestResponse* request = new TrackedRequest(kFileInfo, nullptr, &destroyed, &received);
    EXPECT_EQ(before + 1, LiveRequests());

    request->AddRef();
    request->AddRef();
    EXPECT_EQ(2, request->refCount);
    request->Release();
    EXPECT_EQ(0, destroyed.load());
    EXPECT_EQ(1, request->refCount);
    request->Release();
    EXPECT_EQ(1, destroyed.load());
    EXPECT_EQ(before, LiveRequests());
}

TEST(RequestResponseTest, StoresTheWholeReplyHeaderAndExactlyThePayloadBytes) {
    Event event;
    RequestResponse request(kTrackList, event.handle());
    request.header.number = 3;

    Deliver(request, Header(0xD0070C31, 6, 0x1234, 0x104), {1, 2, 3});
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(0xD0070C31u, request.header.opcode);
    EXPECT_EQ(6, request.header.replyKind);
    EXPECT_EQ(0x1234, request.header.number);
    EXPECT_EQ(0x104u, request.header.clientError);
    EXPECT_EQ(3, request.payload.size());
    EXPECT_EQ(3, request.payload.available());

    // A reply without payload bytes replaces the header and keeps the payload held before.
    event.Reset();
    Deliver(request, Header(kTrackList, 255, 3, 0x100), {});
    EXPECT_TRUE(event.IsSet());
    EXPECT_EQ(kTrackList, request.header.opcode);
    EXPECT_EQ(255, request.header.replyKind);
    EXPECT_EQ(3, request.header.number);
    EXPECT_EQ(0x100u, request.header.clientError);
    EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), Unread(request.payload));

    // A new payload replaces the old one whole, whatever their sizes.
    Deliver(request, Header(kTrackList, 0, 3, 0), {9});
    EXPECT_EQ((std::vector<uint8_t>{9}), Unread(request.payload));
}

TEST(RequestResponseTest, StoresOnlyTheBytesNotReadYet) {
    RequestResponse request(kTrackList, nullptr);
    VeltoInputStream stream;
    Fill(stream, {10, 11, 12, 13, 14, 15});
    uint8_t skipped[2];
    stream.read(skipped, 2);
    VeltoHeader header = Header(kTrackList, 0, 0, 0);
    Callback::Dispatch(static_cast<Callback*>(&request), header, stream);
    EXPECT_EQ((std::vector<uint8_t>{12, 13, 14, 15}), Unread(request.payload));
}

// A reply's payload is kept as the protocol client handed it over, without a copy: with every
// allocation of the size a copy would take refused, the reply is stored whole, as an answer,
// and the stream it came in is left empty.
TEST(RequestResponseTest, StoresTheReplyWithoutACopy) {
    struct Case {
        const char* label;
        int skipped;  // bytes the stream had been read of before the Receive
    };
    constexpr int kSize = 91117;  // a size nothing else here allocates
    std::vector<uint8_t> bytes(kSize);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    for (const Case& c : {Case{"whole", 0}, Case{"partly read", 3}}) {
        SCOPED_TRACE(c.label);
        Event event;
        RequestResponse request(kTrackList, event.handle());
        VeltoInputStream stream;
        Fill(stream, bytes);
        uint8_t skipped[3];
        stream.read(skipped, c.skipped);
        VeltoHeader header = Header(0xD0070C31, 0, 7, 0);
        const int refusedBefore = velto::test::RefusedAllocationSize::refusals();
        {
            velto::test::RefusedAllocationSize refused(static_cast<size_t>(kSize - c.skipped));
            Callback::Dispatch(static_cast<Callback*>(&request), header, stream);
        }
        EXPECT_EQ(refusedBefore, velto::test::RefusedAllocationSize::refusals());
        EXPECT_TRUE(event.IsSet());
        EXPECT_EQ(0xD0070C31u, request.header.opcode);
        EXPECT_EQ(7, request.header.number);
        EXPECT_EQ(0, request.header.replyKind);
        EXPECT_EQ(0u, request.header.clientError);
        EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + c.skipped, bytes.end()),
                  Unread(request.payload));
        EXPECT_EQ(0, stream.available());
    }
}

TEST(RequestResponseTest, NoClientMeansNoSend) {
    RequestResponse request(kTrackList, nullptr);
    request.Send(nullptr);
    EXPECT_EQ(0, request.sendCount);
    EXPECT_EQ(nullptr, request.client.load());
}

TEST(EmptyPayloadTest, IsOneEmptyStream) {
    EXPECT_EQ(&velto::EmptyPayload(), &velto::EmptyPayload());
    EXPECT_EQ(0, velto::EmptyPayload().size());
}

// Requests sent through a real client to the scripted in-process device.
class RequestExchangeTest : public ::testing::Test {
protected:
    RequestExchangeTest()
        : device("framework-" +
                 std::string(::testing::UnitTest::GetInstance()->current_test_info()->name())),
          deviceClient(device.address().c_str(), 0, 0) {}

    ScriptedRequest Next() {
        ScriptedRequest request =
            device.NextRequest(static_cast<int>(velto::framework_test::kWaitMs));
        EXPECT_TRUE(request) << "no request reached the device";
        return request;
    }

    // Sends a request of its own and waits for its reply, so that everything the device sent
    // before has been delivered.
    void RoundTrip(WORD number) {
        Event event;
        RequestResponse probe(kFileInfo, event.handle());
        probe.header.number = number;
        probe.Send(&deviceClient);
        ScriptedRequest sent = Next();
        ASSERT_TRUE(sent);
        EXPECT_EQ(number, sent.number);
        device.Reply(sent);
        ASSERT_TRUE(event.Wait());
    }

    ScriptedDevice device;
    VeltoClient deviceClient;
};

TEST_F(RequestExchangeTest, SendUsesAnOwnCopyFreedByTheReply) {
    Event event;
    RequestResponse request(kTrackList, event.handle());
    request.header.number = 7;
    request.Send(&deviceClient);

    EXPECT_EQ(1, request.sendCount);
    VeltoClient* copy = request.client.load();
    EXPECT_NE(nullptr, copy);
    EXPECT_NE(&deviceClient, copy);

    ScriptedRequest sent = Next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(kTrackList, sent.opcode);
    EXPECT_EQ(7, sent.number);
    EXPECT_TRUE(sent.payload.empty());
    EXPECT_FALSE(event.IsSet());
    EXPECT_EQ(copy, request.client.load());

    device.Reply(sent, std::vector<uint8_t>{0xAA, 0xBB});
    ASSERT_TRUE(event.Wait());
    EXPECT_EQ(nullptr, request.client.load());
    EXPECT_EQ(1, request.sendCount);
    EXPECT_EQ(kTrackList, request.header.opcode);
    EXPECT_EQ(7, request.header.number);
    EXPECT_EQ(0, request.header.replyKind);
    EXPECT_EQ((std::vector<uint8_t>{0xAA, 0xBB}), Unread(request.payload));
}

TEST_F(RequestExchangeTest, TransmitSendsTheGivenPayload) {
    Event event;
    RequestResponse request(kFileInfo, event.handle());
    VeltoOutputStream payload;
    payload.writeULong(0x01020304);
    payload.writeString("x");
    request.Transmit(&deviceClient, payload);

    ScriptedRequest sent = Next();
    ASSERT_TRUE(sent);
    EXPECT_EQ(std::vector<uint8_t>(payload.data(), payload.data() + payload.size()), sent.payload);
    device.Reply(sent);
    ASSERT_TRUE(event.Wait());
}

// The first send and two resends; each resend after a reply makes a fresh copy numbered with
// the request's number of the moment.
TEST_F(RequestExchangeTest, CountsThreeSendsAndNumbersEach) {
    Event event;
    RequestResponse request(kTrackList, event.handle());
    const WORD numbers[] = {5, 5, 9};
    for (int send = 0; send < 3; ++send) {
        SCOPED_TRACE(send);
        event.Reset();
        request.header.number = numbers[send];
        request.Send(&deviceClient);
        EXPECT_EQ(send + 1, request.sendCount);
        EXPECT_NE(nullptr, request.client.load());

        ScriptedRequest sent = Next();
        ASSERT_TRUE(sent);
        EXPECT_EQ(numbers[send], sent.number);
        if (send < 2) {
            device.ReplyClientError(sent, velto::kClientErrorTimeout);
        } else {
            device.ReplyDeviceError(sent, 0x21);
        }
        ASSERT_TRUE(event.Wait());
        EXPECT_EQ(nullptr, request.client.load());
    }
    EXPECT_EQ(3, request.sendCount);
    EXPECT_EQ(velto::kReplyKindDeviceError, request.header.replyKind);
    EXPECT_EQ((std::vector<uint8_t>{0x21}), Unread(request.payload));
}

TEST_F(RequestExchangeTest, StoresClientErrorsUnchanged) {
    Event event;
    RequestResponse request(kTrackList, event.handle());
    request.header.number = 2;
    request.Send(&deviceClient);
    ScriptedRequest sent = Next();
    ASSERT_TRUE(sent);
    device.Reply(sent, std::vector<uint8_t>{1});
    ASSERT_TRUE(event.Wait());

    event.Reset();
    request.Send(&deviceClient);
    sent = Next();
    ASSERT_TRUE(sent);
    device.ReplyClientError(sent, velto::kClientErrorInvalidAddress);
    ASSERT_TRUE(event.Wait());
    EXPECT_EQ(velto::kReplyKindClientError, request.header.replyKind);
    EXPECT_EQ(velto::kClientErrorInvalidAddress, request.header.clientError);
    EXPECT_EQ((std::vector<uint8_t>{1}), Unread(request.payload));
}

TEST_F(RequestExchangeTest, RequestsInFlightTogetherGetTheirOwnReplies) {
    Event firstEvent;
    Event secondEvent;
    RequestResponse first(kFileInfo, firstEvent.handle());
    RequestResponse second(kFileInfo, secondEvent.handle());
    first.header.number = 1;
    second.header.number = 2;
    first.Send(&deviceClient);
    second.Send(&deviceClient);
    EXPECT_NE(first.client.load(), second.client.load());

    ScriptedRequest a = Next();
    ScriptedRequest b = Next();
    ASSERT_TRUE(a && b);
    // Answer in the opposite order of arrival.
    device.Reply(b, std::vector<uint8_t>{static_cast<uint8_t>(b.number)});
    device.Reply(a, std::vector<uint8_t>{static_cast<uint8_t>(a.number)});
    ASSERT_TRUE(firstEvent.Wait());
    ASSERT_TRUE(secondEvent.Wait());
    EXPECT_EQ((std::vector<uint8_t>{1}), Unread(first.payload));
    EXPECT_EQ((std::vector<uint8_t>{2}), Unread(second.payload));
}

// Released before any send, or after its reply was stored, a request does not reach the
// client: the device sees only the requests really sent.
TEST_F(RequestExchangeTest, RequestWithoutPendingReplyLeavesTheClientAlone) {
    std::atomic<int> destroyed{0};
    std::atomic<int> received{0};
    const LONG before = LiveRequests();

    RequestResponse* unsent = new TrackedRequest(kTrackList, nullptr, &destroyed, &received);
    unsent->AddRef();
    unsent->Release();

    Event event;
    RequestResponse* answered =
        new TrackedRequest(kTrackList, event.handle(), &destroyed, &received);
    answered->AddRef();
    answered->Send(&deviceClient);
    ScriptedRequest sent = Next();
    ASSERT_TRUE(sent);
    device.Reply(sent);
    ASSERT_TRUE(event.Wait());
    answered->Release();

    EXPECT_EQ(2, destroyed.load());
    EXPECT_EQ(1, received.load());
    EXPECT_EQ(before, LiveRequests());
    RoundTrip(11);
    EXPECT_EQ(2, device.RequestCount());
}

// A request released while it awaits its reply withdraws its callback: the reply that comes
// afterwards reaches nobody.
TEST_F(RequestExchangeTest, ReleaseWhileAwaitingTheReplyWithdrawsTheCallback) {
    std::atomic<int> destroyed{0};
    std::atomic<int> received{0};
    Event event;
    RequestResponse* request =
        new TrackedRequest(kTrackList, event.handle(), &destroyed, &received);
    request->AddRef();
    request->header.number = 4;
    request->Send(&deviceClient);
    ScriptedRequest sent = Next();
    ASSERT_TRUE(sent);

    request->Release();
    EXPECT_EQ(1, destroyed.load());
    device.Reply(sent, std::vector<uint8_t>{1, 2});
    RoundTrip(12);
    EXPECT_EQ(0, received.load());
    EXPECT_FALSE(event.IsSet());
}

// Releasing a request while its reply is being delivered: whichever comes first, the request
// is destroyed once, its copy of the client is freed once, and nothing touches it afterwards.
TEST_F(RequestExchangeTest, ReleaseRacingTheReplyIsSafe) {
    device.SetAutoReply([](ScriptedDevice& dev, const ScriptedRequest& request) {
        dev.Reply(request, std::vector<uint8_t>{7});
        return true;
    });
    const LONG before = LiveRequests();
    std::atomic<int> destroyed{0};
    std::atomic<int> received{0};
    constexpr int kRounds = 100;
    // The reply event outlives the requests, as the worker's does.
    Event event;
    for (int round = 0; round < kRounds; ++round) {
        event.Reset();
        RequestResponse* request =
            new TrackedRequest(kTrackList, event.handle(), &destroyed, &received);
        request->AddRef();
        request->header.number = static_cast<WORD>(round);
        request->Send(&deviceClient);
        // Vary the moment of the release: at once, or after polling for the reply a while.
        for (int poll = 0; poll < round * 20 && !event.IsSet(); ++poll) {
        }
        request->Release();
    }
    // A last request answered like the others: the device answers in order, so its reply comes
    // after every earlier one. (Requests of the loop may still be on their way to the device.)
    {
        Event last;
        RequestResponse probe(kTrackList, last.handle());
        probe.header.number = 13;
        probe.Send(&deviceClient);
        ASSERT_TRUE(last.Wait());
    }
    device.SetAutoReply(nullptr);
    EXPECT_EQ(kRounds, destroyed.load());
    EXPECT_LE(received.load(), kRounds);
    EXPECT_EQ(before, LiveRequests());
}

// A request whose reply is still being delivered when the worker drops it. The worker takes a
// reply as answered once the client copy is gone, which the Receive does before it returns;
// the last Release then waits for the Receive to end, so that nothing it still touches (the
// request, the reply event) is freed or closed under it.
class LingeringRequest : public RequestResponse {
public:
    struct Probe {
        Event stored;     // the reply is stored and the copy freed
        Event releasing;  // the last Release is being called
        Event returned;   // the Receive is about to return
        std::atomic<bool> receiveReturned{false};
        std::atomic<bool> destroyedDuringReceive{false};
        std::atomic<int> destroyed{0};
    };

    LingeringRequest(HANDLE event, Probe* probe)
        : RequestResponse(kFileInfo, event), probe_(probe) {}
    ~LingeringRequest() override {
        if (!probe_->receiveReturned.load()) probe_->destroyedDuringReceive = true;
        ++probe_->destroyed;
    }

    void Receive(VeltoHeader& header, VeltoInputStream& stream) override {
        Probe* const probe = probe_;
        RequestResponse::Receive(header, stream);
        SetEvent(probe->stored.handle());
        probe->releasing.Wait();
        probe->receiveReturned = true;
        SetEvent(probe->returned.handle());
    }

private:
    Probe* const probe_;
};

TEST_F(RequestExchangeTest, LastReleaseWaitsForTheReceiveToReturn) {
    Event event;
    LingeringRequest::Probe probe;
    RequestResponse* request = new LingeringRequest(event.handle(), &probe);
    request->AddRef();
    request->Send(&deviceClient);
    ScriptedRequest sent = Next();
    ASSERT_TRUE(sent);
    device.Reply(sent);
    ASSERT_TRUE(probe.stored.Wait());
    EXPECT_EQ(nullptr, request->client.load());
    EXPECT_TRUE(event.IsSet());

    SetEvent(probe.releasing.handle());
    request->Release();
    EXPECT_EQ(1, probe.destroyed.load());
    EXPECT_FALSE(probe.destroyedDuringReceive.load());
    EXPECT_TRUE(probe.returned.Wait());
}

}  // namespace
