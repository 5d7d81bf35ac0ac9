// Why a TCP connection could not be made, as the client tells it: a name that does not
// resolve, a port nobody listens on, a device that never answers the connect, and a reply the
// client cannot store.
#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <asio.hpp>

#include "framework/velto_client.h"
#include "platform/velto/address.h"
#include "platform/velto/login_proof.h"
#include "platform/velto/tcp_link.h"
#include "platform/velto/wire_format.h"
#include "tests/client/callback_recorder.h"
#include "tests/client/raw_socket.h"
#include "tests/support/refused_allocation_size.h"

namespace velto {
namespace test {
namespace {

// A loopback port that was free a moment ago and has no listener now.
uint16_t ClosedPort(const char* host) {
    asio::io_context io;
    asio::ip::tcp::acceptor acceptor(io);
    const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(host), 0);
    asio::error_code error;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.bind(endpoint, error);
    if (error) return 0;
    const uint16_t port = acceptor.local_endpoint().port();
    acceptor.close();
    return port;
}

uint32_t FirstClientError(const std::string& address) {
    VeltoClient client(address.c_str(), 0, 0);
    CallbackRecorder replies;
    VeltoOutputStream empty;
    client.sendRequest(60000, 0x4, empty, &CallbackRecorder::Record, &replies);
    if (!replies.WaitForCount(1)) return 0;
    EXPECT_EQ(replies.At(0).header.replyKind, kReplyKindClientError);
    return replies.At(0).header.clientError;
}

TEST(ConnectFailureTest, ClosedPortIsARefusedConnection) {
    for (const char* host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        const uint16_t port = ClosedPort(host);
        if (port == 0) continue;  // no such loopback address here
        const std::string name = std::string(host) == "::1" ? "[::1]" : host;
        EXPECT_EQ(FirstClientError(name + ":" + std::to_string(port)),
                  kClientErrorConnectionRefused);
    }
}

// Names under "invalid" are answered without the resolver, so this sends nothing anywhere.
TEST(ConnectFailureTest, NameThatDoesNotResolveIsHostNotFound) {
    for (const char* address :
         {"no-such-host.invalid", "user:pw@NO-SUCH-HOST.Invalid.:7701", "invalid:1"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(FirstClientError(address), kClientErrorHostNotFound);
    }
}

// Records the one outcome of a link.
class OutcomeListener : public client::LinkListener {
public:
    void onLinkUp(uint64_t) override { set(kUp); }
    void onLinkFailed(uint64_t, client::LinkFailure failure) override {
        set(static_cast<int>(failure));
    }
    void onLinkDown(uint64_t) override {}
    void onLinkFrame(uint64_t, client::InboundFrame&&) override {}

    // The failure, kUp, or kNone when nothing came within the bound.
    int Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::seconds(20), [&] { return outcome_ != kNone; });
        return outcome_;
    }

    static constexpr int kNone = -1;
    static constexpr int kUp = -2;

private:
    void set(int outcome) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (outcome_ == kNone) outcome_ = outcome;
        changed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int outcome_ = kNone;
};

// A listener that never accepts and whose queue is full drops further connection attempts
// unanswered, as an unreachable device does: the attempt ends when the handshake time is up.
TEST(ConnectFailureTest, ConnectWithoutAnswerIsUnreachable) {
    asio::io_context io;
    const asio::ip::tcp::endpoint any(asio::ip::make_address("127.0.0.1"), 0);
    asio::ip::tcp::acceptor acceptor(io);
    acceptor.open(any.protocol());
    acceptor.bind(any);
    acceptor.listen(0);
    const uint16_t port = acceptor.local_endpoint().port();
    const asio::ip::tcp::endpoint target(any.address(), port);
    // Fill the queue; the connects beyond it stay unanswered.
    std::vector<std::unique_ptr<asio::ip::tcp::socket>> fillers;
    for (int i = 0; i < 4; ++i) {
        fillers.emplace_back(new asio::ip::tcp::socket(io));
        fillers.back()->async_connect(target, [](const asio::error_code&) {});
    }
    io.run_for(std::chrono::milliseconds(200));

    client::Address address = client::ParseAddress(("127.0.0.1:" + std::to_string(port)).c_str());
    client::TcpLinkTiming timing;
    timing.handshake = std::chrono::milliseconds(300);
    OutcomeListener listener;
    client::TcpLink link(address, 1, &listener, timing);
    link.open();
    EXPECT_EQ(listener.Wait(), static_cast<int>(client::LinkFailure::kUnreachable));
    link.close();
}

// A device that takes the connection and then does not answer the login, before or after its
// challenge, did not answer: the attempt ends when the handshake time is up, and is no drop.
TEST(ConnectFailureTest, DeviceThatTakesTheConnectionAndFallsSilentDidNotAnswer) {
    for (const bool challenges : {false, true}) {
        SCOPED_TRACE(challenges ? "after its challenge" : "before its challenge");
        RawListener device;
        client::Address address =
            client::ParseAddress(("127.0.0.1:" + std::to_string(device.port())).c_str());
        client::TcpLinkTiming timing;
        timing.handshake = std::chrono::milliseconds(300);
        OutcomeListener listener;
        client::TcpLink link(address, 1, &listener, timing);
        link.open();
        std::unique_ptr<RawConnection> connection = device.Accept();
        ASSERT_NE(connection, nullptr);
        wire::Frame hello;
        ASSERT_TRUE(connection->ReadFrame(&hello));
        if (challenges) {
            wire::Frame challenge;
            challenge.kind = wire::FrameKind::kChallenge;
            challenge.nonce.fill(0x42);
            ASSERT_TRUE(connection->Send(challenge));
        }
        EXPECT_EQ(listener.Wait(), static_cast<int>(client::LinkFailure::kNoAnswer));
        link.close();
    }
}

// A reply the TCP link cannot store settles its request as kClientErrorOutOfMemory; the link
// and the requests after it go on. The device is played by hand, so that nothing but the
// client allocates the refused size.
TEST(ConnectFailureTest, ReplyThatCannotBeStoredFailsOnlyItsRequest) {
    constexpr size_t kRefused = 70001;  // a payload size nothing else here allocates
    RawListener listener;
    VeltoClient client(("127.0.0.1:" + std::to_string(listener.port())).c_str(), 0, 0);
    CallbackRecorder replies;
    VeltoOutputStream empty;
    client.sendRequest(60000, 0x4, empty, &CallbackRecorder::Record, &replies);
    std::unique_ptr<RawConnection> device = listener.Accept();
    ASSERT_NE(device, nullptr);
    wire::Frame hello;
    ASSERT_TRUE(device->ReadFrame(&hello));
    wire::Frame challenge;
    challenge.kind = wire::FrameKind::kChallenge;
    challenge.nonce.fill(0x42);
    ASSERT_TRUE(device->Send(challenge));
    wire::Frame login;
    ASSERT_TRUE(device->ReadFrame(&login));
    wire::Frame welcome;
    welcome.kind = wire::FrameKind::kWelcome;
    ASSERT_TRUE(wire::ComputeServerProof("", "", challenge.nonce, login.nonce, &welcome.proof));
    ASSERT_TRUE(device->Send(welcome));
    wire::Frame request;
    ASSERT_TRUE(device->ReadFrame(&request));

    wire::Frame reply;
    reply.kind = wire::FrameKind::kReply;
    reply.requestId = request.requestId;
    reply.opcode = request.opcode;
    reply.payload.assign(kRefused, 0x61);
    const std::vector<uint8_t> bytes = wire::EncodeFrame(reply);
    {
        RefusedAllocationSize refused(kRefused);
        ASSERT_TRUE(device->Send(bytes));
        ASSERT_TRUE(replies.WaitForCount(1));
    }
    EXPECT_EQ(replies.At(0).header.replyKind, kReplyKindClientError);
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorOutOfMemory);
    EXPECT_GE(RefusedAllocationSize::refusals(), 1);

    client.sendRequest(60000, 0x5, empty, &CallbackRecorder::Record, &replies);
    ASSERT_TRUE(device->ReadFrame(&request));
    reply.requestId = request.requestId;
    reply.opcode = request.opcode;
    reply.payload = {1, 2};
    ASSERT_TRUE(device->Send(reply));
    ASSERT_TRUE(replies.WaitForCount(2));
    EXPECT_EQ(replies.At(1).header.clientError, 0u);
    EXPECT_EQ(replies.At(1).payload, (std::vector<uint8_t>{1, 2}));
}

}  // namespace
}  // namespace test
}  // namespace velto
