// What only the TCP transport has: bad bytes from either side, the login on the wire, servers
// that stay silent or come up late, and the server's own limits.
#include <stdint.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "framework/velto_client.h"
#include "platform/velto/login_proof.h"
#include "platform/velto/tcp_device_server.h"
#include "platform/velto/testing/scripted_device.h"
#include "platform/velto/wire_format.h"
#include "tests/client/callback_recorder.h"
#include "tests/client/device_fixture.h"
#include "tests/client/raw_socket.h"

namespace velto {
namespace test {
namespace {

typedef std::vector<uint8_t> Bytes;

// Opcodes under which the client tells its own subscribers that the link was lost and that it is
// back. Both reach a callback only if it subscribed to them.
constexpr uint32_t kDropped = 0x00110020;
constexpr uint32_t kRestored = 0x00100020;

// Least significant byte first, the order of the frame length: 0x7FFFFFFF becomes FF FF FF 7F.
Bytes Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Puts the length in front of a frame body. The length counts the body alone and not its own four
// bytes, so a body of {0x99} becomes 01 00 00 00 99. The first body byte is the frame kind.
Bytes WithLength(const Bytes& body) {
    Bytes frame;
    frame.reserve(4 + body.size());
    for (uint8_t byte : Le32(static_cast<uint32_t>(body.size()))) frame.push_back(byte);
    for (uint8_t byte : body) frame.push_back(byte);
    return frame;
}

bool Contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// A device served on 127.0.0.1 with a fresh name.
class TcpDevice {
public:
    // Port 0 lets the system pick a free port, so tests do not collide. The number really bound is
    // known only from server_.port(), which port() and address() ask for.
    explicit TcpDevice(const server::TcpDeviceServer::Options& options = {},
                       const std::string& user = "", const std::string& password = "")
        : device_(UniqueDeviceName("tcp"), user, password),
          server_(device_.endpoint(), "127.0.0.1", 0, options) {}

    testing::ScriptedDevice& device() { return device_; }
    server::TcpDeviceServer& server() { return server_; }
    uint16_t port() const { return server_.port(); }
    // The login, if given, goes in front unchanged and must bring its own separator, as in
    // "user:password@".
    std::string address(const std::string& login = "") const {
        return login + "127.0.0.1:" + std::to_string(server_.port());
    }

private:
    // Must stay ahead of server_: members are built in this order and destroyed in reverse, and
    // server_ is built from this device's endpoint.
    testing::ScriptedDevice device_;
    server::TcpDeviceServer server_;
};

// Completes the handshake by hand as a client without a login.
bool LogIn(RawConnection& connection, const std::string& user = "",
           const std::string& password = "") {
    // The steps cannot be reordered: the proof in the login frame is computed over the nonce that
    // arrives in the challenge. A closed connection or a frame of another kind at any step gives
    // false, which the connection limit test relies on.
    wire::Frame hello;
    hello.kind = wire::FrameKind::kHello;
    hello.user = user;
    if (!connection.Send(hello)) return false;
    wire::Frame challenge;
    if (!connection.ReadFrame(&challenge) || challenge.kind != wire::FrameKind::kChallenge) {
        return false;
    }
    wire::Frame login;
    login.kind = wire::FrameKind::kLogin;
    // A fixed nonce will do here because it travels in the same frame as the proof, so the server
    // can compute the proof again from it.
    login.nonce.fill(7);
    wire::ComputeClientProof(password, user, challenge.nonce, login.nonce, &login.proof);
    if (!connection.Send(login)) return false;
    wire::Frame welcome;
    // Only the kind of the welcome is checked. The device's own proof inside it is ignored, unlike
    // in VeltoClient.
    return connection.ReadFrame(&welcome) && welcome.kind == wire::FrameKind::kWelcome;
}

TEST(TcpTransportTest, CorruptFramesFromTheDeviceDropTheLinkAndItRecovers) {
    struct Case {
        const char* name;
        // The two Le32 cases send a length with no body after it, so the client has to give up on
        // the length alone. The second challenge is Bytes(count, value): each byte is 0x02, the
        // kind included, so it is a challenge that comes after the login is over.
        Bytes bytes;
    } cases[] = {
        {"unknown kind", WithLength({0x7E, 1, 2, 3, 4})},
        {"length above the limit", Le32(wire::kMaxFrameBody + 1)},
        {"empty frame", Le32(0)},
        {"reply of kind 255", WithLength({0x11, 1, 0, 0, 0, 5, 0, 0, 0, 255, 0, 0})},
        {"request sent to the client", WithLength({0x10, 1, 0, 0, 0, 5, 0, 0, 0, 0, 0})},
        {"second challenge", WithLength(Bytes(1 + 2 + wire::kNonceSize, 0x02))},
        {"truncated message", WithLength({0x12, 1})},
    };
    TcpDevice tcp;
    ASSERT_TRUE(tcp.server().listening()) << tcp.server().error();
    // Declared before the client and so destroyed after it, because the client may call back until
    // it is gone.
    CallbackRecorder link;
    VeltoClient client(tcp.address().c_str(), 0, 0);
    const ULONG opcodes[] = {kDropped, kRestored};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &link, opcodes, 2);
    // Running total of link messages. Each case adds one drop and one return, so the third case
    // waits for 6 and looks at entries 4 and 5.
    size_t expectedMessages = 0;
    for (const Case& c : cases) {
        CallbackRecorder pending;
        VeltoOutputStream empty;
        // The 60 second limit is far longer than the case should take, so the callback must come
        // from the lost link and not from a time-out.
        client.sendRequest(60000, 0x1, empty, &CallbackRecorder::Record, &pending);
        testing::ScriptedRequest request = tcp.device().NextRequest(10000);
        ASSERT_TRUE(request) << c.name;
        // Sent on the session that carried the request, as they are and without a frame around
        // them, while that request is still unanswered.
        request.session->sendRawBytes(c.bytes);
        ASSERT_TRUE(pending.WaitForCount(1)) << c.name;
        EXPECT_EQ(pending.At(0).header.clientError, kClientErrorConnectionLost) << c.name;
        expectedMessages += 2;
        // Waiting for the return as well as the drop means the next case sends its request over
        // the new link and not into the gap between the two.
        ASSERT_TRUE(link.WaitForCount(expectedMessages)) << c.name;
        EXPECT_EQ(link.At(expectedMessages - 2).header.opcode, kDropped) << c.name;
        EXPECT_EQ(link.At(expectedMessages - 1).header.opcode, kRestored) << c.name;
    }
    // The link that came back works.
    CallbackRecorder replies;
    VeltoOutputStream empty;
    client.sendRequest(10000, 0x2, empty, &CallbackRecorder::Record, &replies);
    testing::ScriptedRequest request = tcp.device().NextRequest(10000);
    ASSERT_TRUE(request);
    tcp.device().Reply(request, {1});
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).payload, Bytes({1}));
}

TEST(TcpTransportTest, BadBytesFromAClientEndOnlyThatConnection) {
    struct Case {
        const char* name;
        Bytes bytes;
        // Whether the handshake is completed first. Without it, the bytes meet a server that still
        // expects a hello, and no session is given to the endpoint.
        bool logInFirst;
    } cases[] = {
        {"garbage", {0xDE, 0xAD, 0xBE, 0xEF, 0x00, 0x01, 0x02}, false},
        {"length above the limit", Le32(0x7FFFFFFF), false},
        {"request before the login", WithLength({0x10, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0}), false},
        {"login before the hello", WithLength(Bytes(1 + 64, 0x03)), false},
        {"reply sent to the device", WithLength({0x11, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}), true},
        {"second hello", WithLength({0x01, 'V', 'E', 'L', 'T', 1, 0, 1, 0, 0}), true},
        {"unknown kind after the login", WithLength({0x99}), true},
    };
    TcpDevice tcp;
    ASSERT_TRUE(tcp.server().listening());
    // A well-behaved client, connected throughout.
    VeltoClient client(tcp.address().c_str(), 0, 0);
    // Sends one request through the steady client and answers it. Failures come back as false
    // because the ASSERT macros return void and cannot be used in a lambda that returns bool. The
    // expected clientError of 0 means a real reply arrived.
    auto roundTrip = [&] {
        CallbackRecorder replies;
        VeltoOutputStream empty;
        client.sendRequest(10000, 0x3, empty, &CallbackRecorder::Record, &replies);
        testing::ScriptedRequest request = tcp.device().NextRequest(10000);
        if (!request) return false;
        tcp.device().Reply(request);
        return replies.WaitForCount(1) && replies.At(0).header.clientError == 0;
    };
    // Opens the steady client's session before any raw connection exists, so that the session
    // counts below can include it.
    ASSERT_TRUE(roundTrip());
    for (const Case& c : cases) {
        RawConnection raw;
        ASSERT_TRUE(raw.Connect("127.0.0.1", tcp.port())) << c.name;
        if (c.logInFirst) {
            ASSERT_TRUE(LogIn(raw)) << c.name;
            // Two sessions are the steady client and this one. Waiting for both makes sure the bad
            // bytes reach an established session and not a login in progress.
            ASSERT_TRUE(tcp.device().WaitForOpenSessions(2)) << c.name;
        }
        ASSERT_TRUE(raw.Send(c.bytes)) << c.name;
        Bytes rest;
        // Returns once the server has closed the connection; whatever it sent before that is
        // collected in rest and not judged.
        EXPECT_TRUE(raw.ReadUntilClosed(&rest)) << c.name << ": the server kept the connection";
        // The endpoint hears of the sessions it was given, and the server goes on serving.
        EXPECT_TRUE(tcp.device().WaitForOpenSessions(1)) << c.name;
        EXPECT_TRUE(roundTrip()) << c.name;
    }
    // One session for the steady client plus one for each of the three cases that log in. A higher
    // count would mean that the steady client had to reconnect or that a connection without a
    // login reached the endpoint.
    EXPECT_EQ(tcp.device().SessionCount(), 4);
}

TEST(TcpTransportTest, ClientThatHangsUpMidFrameIsForgotten) {
    TcpDevice tcp;
    ASSERT_TRUE(tcp.server().listening());
    RawConnection raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", tcp.port()));
    ASSERT_TRUE(LogIn(raw));
    ASSERT_TRUE(tcp.device().WaitForOpenSessions(1));
    // Announces a body of 40 bytes but delivers 3, so the server is still waiting for 37 when the
    // connection closes.
    raw.Send({40, 0, 0, 0, 0x10, 1, 2});
    raw.Close();
    // The session must end although its last frame never did, and the unfinished request must not
    // reach the device.
    EXPECT_TRUE(tcp.device().WaitForOpenSessions(0));
    EXPECT_EQ(tcp.device().RequestCount(), 0);
}

TEST(TcpTransportTest, ServerRefusesAProtocolVersionItDoesNotSpeak) {
    // The login time-out is far away: the close that follows the refusal is the refusal's own.
    server::TcpDeviceServer::Options options;
    options.handshakeTimeoutMs = 600000;
    TcpDevice tcp(options);
    ASSERT_TRUE(tcp.server().listening());
    RawConnection raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", tcp.port()));
    wire::Frame hello;
    hello.kind = wire::FrameKind::kHello;
    // Offers versions 2 to 9, a range that holds none the server speaks. The rest of the hello
    // keeps its defaults, so the version is the reason for the refusal, as the answer confirms.
    hello.minVersion = 2;
    hello.maxVersion = 9;
    ASSERT_TRUE(raw.Send(hello));
    wire::Frame answer;
    ASSERT_TRUE(raw.ReadFrame(&answer));
    EXPECT_EQ(answer.kind, wire::FrameKind::kRefused);
    EXPECT_EQ(answer.reason, wire::RefusalReason::kVersion);
    Bytes rest;
    EXPECT_TRUE(raw.ReadUntilClosed(&rest));
    // Nothing may follow the refusal, neither a challenge nor a second refusal.
    EXPECT_TRUE(rest.empty());
}

TEST(TcpTransportTest, ServerEndsConnectionsThatNeverLogIn) {
    server::TcpDeviceServer::Options options;
    // Short, because the test has to sit it out: the raw connection sends nothing and waits for
    // the server to close it.
    options.handshakeTimeoutMs = 100;
    TcpDevice tcp(options);
    ASSERT_TRUE(tcp.server().listening());
    RawConnection raw;
    ASSERT_TRUE(raw.Connect("127.0.0.1", tcp.port()));
    Bytes received;
    EXPECT_TRUE(raw.ReadUntilClosed(&received));
    // The client has to speak first, so a connection without a hello ends without one byte from
    // the server, not even a refusal.
    EXPECT_TRUE(received.empty());
}

TEST(TcpTransportTest, ServerLimitsItsConnections) {
    server::TcpDeviceServer::Options options;
    options.maxSessions = 1;
    TcpDevice tcp(options);
    ASSERT_TRUE(tcp.server().listening());
    RawConnection first;
    ASSERT_TRUE(first.Connect("127.0.0.1", tcp.port()));
    ASSERT_TRUE(LogIn(first));
    // The second may start its login, but is closed instead of welcomed: the first is not idle.
    RawConnection second;
    ASSERT_TRUE(second.Connect("127.0.0.1", tcp.port()));
    // LogIn gives false when the connection closes before the welcome, at whichever step the
    // server does it.
    EXPECT_FALSE(LogIn(second));
    EXPECT_TRUE(tcp.device().WaitForOpenSessions(1));
    // SessionCount includes closed sessions, so 1 proves that the second connection was never
    // given to the endpoint, not even briefly. The first stays open because its variable is still
    // in scope.
    EXPECT_EQ(tcp.device().SessionCount(), 1);
}

// The client's side of the login seen from a listener that records it: the password is not
// in it, and a device that cannot prove it knows the password is refused.
TEST(TcpTransportTest, PasswordNeverCrossesTheWire) {
    const std::string password = "correct horse battery staple";
    RawListener listener;
    VeltoClient client(
        ("operator:" + password + "@127.0.0.1:" + std::to_string(listener.port())).c_str(), 0, 0);
    CallbackRecorder replies;
    VeltoOutputStream empty;
    // This request has no device to answer it. It is here to be pending while the login is played
    // by hand, so that its callback reports how the login ended.
    client.sendRequest(60000, 0x4, empty, &CallbackRecorder::Record, &replies);

    std::unique_ptr<RawConnection> connection = listener.Accept();
    ASSERT_NE(connection, nullptr);
    wire::Frame hello;
    ASSERT_TRUE(connection->ReadFrame(&hello));
    ASSERT_EQ(hello.kind, wire::FrameKind::kHello);
    EXPECT_EQ(hello.user, "operator");
    EXPECT_EQ(hello.magic, wire::kMagic);
    wire::Frame challenge;
    challenge.kind = wire::FrameKind::kChallenge;
    // The test plays the device, so it chooses the nonce and can check the client's proof against
    // it.
    challenge.nonce.fill(0x42);
    ASSERT_TRUE(connection->Send(challenge));
    wire::Frame login;
    ASSERT_TRUE(connection->ReadFrame(&login));
    ASSERT_EQ(login.kind, wire::FrameKind::kLogin);
    // The proof is checked first: without it, a client that sent no proper login would also pass
    // the two searches below.
    EXPECT_TRUE(
        wire::CheckClientProof(password, "operator", challenge.nonce, login.nonce, login.proof));
    // Searches the bytes received on this connection, not just the decoded fields, so the password
    // would be found in any frame up to the login. The second search catches a part of it sent on
    // its own.
    EXPECT_FALSE(Contains(connection->received(), password));
    EXPECT_FALSE(Contains(connection->received(), "horse"));

    wire::Frame welcome;
    welcome.kind = wire::FrameKind::kWelcome;
    welcome.proof.fill(0);  // not computed from the password
    // The login works both ways: the client checks the proof in the welcome too. A wrong one fails
    // the waiting request with kClientErrorInvalidAddress, the code an outright refusal gives, and
    // not with a lost connection.
    ASSERT_TRUE(connection->Send(welcome));
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorInvalidAddress);
}

TEST(TcpTransportTest, RefusalFromTheDeviceFailsWithInvalidAddress) {
    RawListener listener;
    VeltoClient client(("127.0.0.1:" + std::to_string(listener.port())).c_str(), 0, 0);
    CallbackRecorder replies;
    VeltoOutputStream empty;
    client.sendRequest(60000, 0x4, empty, &CallbackRecorder::Record, &replies);
    std::unique_ptr<RawConnection> connection = listener.Accept();
    ASSERT_NE(connection, nullptr);
    wire::Frame hello;
    ASSERT_TRUE(connection->ReadFrame(&hello));
    wire::Frame refusal;
    // Sent in place of the challenge, with the reason left at its default. The request must fail
    // at once and not be kept for another attempt until its 60 seconds are over.
    refusal.kind = wire::FrameKind::kRefused;
    ASSERT_TRUE(connection->Send(refusal));
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorInvalidAddress);
}

// A device that accepts the connection and then says nothing cannot hold a request or the
// client's destruction.
TEST(TcpTransportTest, SilentDeviceTimesRequestsOut) {
    RawListener listener;
    CallbackRecorder replies;
    std::unique_ptr<RawConnection> connection;
    {
        // The inner block ends the client's life while the recorder and the accepted connection
        // live on, so the recorder outlasts the callbacks and the connection can be examined
        // afterwards.
        VeltoClient client(("127.0.0.1:" + std::to_string(listener.port())).c_str(), 0, 0);
        VeltoOutputStream empty;
        // The number has to come back in the callback's header even though no reply ever carried
        // it: the client fills it in from the request.
        client.setRequestNumber(4);
        // No hello is answered, so the login never completes. The 100 ms must therefore run while
        // the request still waits for the link, and not only from the moment it is sent.
        client.sendRequest(100, 0x5, empty, &CallbackRecorder::Record, &replies);
        connection = listener.Accept();
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(replies.WaitForCount(1));
        EXPECT_EQ(replies.At(0).header.clientError, kClientErrorTimeout);
        EXPECT_EQ(replies.At(0).header.number, 4);
    }
    Bytes rest;
    // This end was never closed by the test, so the end of the stream can only come from the
    // client being destroyed.
    EXPECT_TRUE(connection->ReadUntilClosed(&rest));
}

TEST(TcpTransportTest, DeviceThatComesUpLaterIsFound) {
    // A port that was free a moment ago, with nothing listening on it now.
    uint16_t port = 0;
    {
        // Binding port 0 finds a free number. The end of the block destroys the server and
        // releases the port before the client tries it.
        testing::ScriptedDevice probe(UniqueDeviceName("probe"));
        server::TcpDeviceServer server(probe.endpoint(), "127.0.0.1", 0);
        ASSERT_TRUE(server.listening());
        port = server.port();
    }
    // Recorders before the client: they must outlive its callbacks.
    CallbackRecorder link;
    CallbackRecorder failed;
    CallbackRecorder replies;
    VeltoClient client(("127.0.0.1:" + std::to_string(port)).c_str(), 0, 0);
    const ULONG opcodes[] = {kDropped, kRestored};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &link, opcodes, 2);
    VeltoOutputStream empty;
    client.sendRequest(60000, 0x6, empty, &CallbackRecorder::Record, &failed);
    // The refusal has to be seen before the server starts; otherwise the first attempt might
    // succeed and the later recovery would go untested.
    ASSERT_TRUE(failed.WaitForCount(1));
    EXPECT_EQ(failed.At(0).header.clientError, kClientErrorConnectionRefused);

    testing::ScriptedDevice device(UniqueDeviceName("late-tcp"));
    server::TcpDeviceServer server(device.endpoint(), "127.0.0.1", port);
    // Another process can take the port between its release and this bind. That says nothing about
    // the client, so the test is skipped and does not fail.
    if (!server.listening()) GTEST_SKIP() << "port taken meanwhile: " << server.error();
    // No new request is sent before this wait, so the client must retry on its own. The longer
    // limit leaves room for the pauses between its attempts.
    ASSERT_TRUE(link.WaitForCount(1, 30000));
    // A return with no drop before it: the link had never been up, so there was nothing to lose.
    EXPECT_EQ(link.Opcodes(), std::vector<uint32_t>({kRestored}));
    client.sendRequest(10000, 0x7, empty, &CallbackRecorder::Record, &replies);
    testing::ScriptedRequest request = device.NextRequest(10000);
    ASSERT_TRUE(request);
    device.Reply(request);
    ASSERT_TRUE(replies.WaitForCount(1));
}

TEST(TcpTransportTest, StoppingTheServerDropsItsClients) {
    TcpDevice tcp;
    ASSERT_TRUE(tcp.server().listening());
    CallbackRecorder link;
    VeltoClient client(tcp.address().c_str(), 0, 0);
    const ULONG opcodes[] = {kDropped};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &link, opcodes, 1);
    CallbackRecorder pending;
    VeltoOutputStream empty;
    client.sendRequest(60000, 0x8, empty, &CallbackRecorder::Record, &pending);
    // Once the device has the request, the session is open and the request is pending, so stop()
    // has both to end.
    ASSERT_TRUE(tcp.device().NextRequest(10000));
    tcp.server().stop();
    // Checked without waiting: stop() must have closed the sessions by the time it returns. The
    // client learns of it on its own time, hence the waits below.
    EXPECT_EQ(tcp.device().OpenSessionCount(), 0);
    ASSERT_TRUE(link.WaitForCount(1));
    ASSERT_TRUE(pending.WaitForCount(1));
    EXPECT_EQ(pending.At(0).header.clientError, kClientErrorConnectionLost);
}

// The link reads into a buffer that grows while large replies stream in and shrinks when they
// stop: replies of every size, one after another, each arrive whole and in order.
TEST(TcpTransportTest, RepliesOfEverySizeArriveWhole) {
    TcpDevice tcp;
    ASSERT_TRUE(tcp.server().listening());
    VeltoClient client(tcp.address().c_str(), 0, 0);
    // The order matters as much as the sizes: 3 MiB is followed by an empty reply, and small ones
    // come between large ones, so the buffer has to grow and shrink repeatedly. 4095 and 70 * 1024
    // + 3 keep the frames off round boundaries.
    const size_t sizes[] = {1,          3 * 1024 * 1024, 0, 4096, 4095, 64 * 1024, 10,
                            200 * 1024, 70 * 1024 + 3};
    CallbackRecorder replies;
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        VeltoOutputStream empty;
        // The opcode carries the index, so the second loop can tell that reply i belongs to
        // request i.
        client.sendRequest(60000, 0x100 + static_cast<ULONG>(i), empty, &CallbackRecorder::Record,
                           &replies);
        testing::ScriptedRequest request = tcp.device().NextRequest(10000);
        ASSERT_TRUE(request) << "request " << i;
        Bytes payload(sizes[i]);
        for (size_t b = 0; b < payload.size(); ++b) {
            // Byte b of reply i is (b * 7 + i) modulo 256. Byte 40 of reply 1 is 281 - 256 = 25.
            // Neighbouring bytes differ by 7 and the same position differs between replies, so
            // data that is shifted or taken from another reply shows up.
            payload[b] = static_cast<uint8_t>(b * 7 + i);
        }
        // The loop does not wait for the reply to arrive, so the next request may go out while a
        // large one is still streaming in.
        tcp.device().Reply(request, payload);
    }
    ASSERT_TRUE(replies.WaitForCount(sizeof sizes / sizeof sizes[0]));
    for (size_t i = 0; i < sizeof sizes / sizeof sizes[0]; ++i) {
        SCOPED_TRACE(i);
        const RecordedCall call = replies.At(i);
        EXPECT_EQ(call.header.opcode, 0x100 + i);
        EXPECT_EQ(call.header.clientError, 0u);
        ASSERT_EQ(call.payload.size(), sizes[i]);
        // Counts the mismatches and checks the total once; a check for each byte could print
        // millions of failures for the 3 MiB reply.
        size_t wrong = 0;
        for (size_t b = 0; b < sizes[i]; ++b) {
            wrong += call.payload[b] != static_cast<uint8_t>(b * 7 + i);
        }
        EXPECT_EQ(wrong, 0u);
    }
    // A link that broke and came back would have opened a second session, so the replies all came
    // over one connection.
    EXPECT_EQ(tcp.device().SessionCount(), 1);
}

// The drop message is the client's own: a device that sends it over TCP is not heard, while its
// restart message (the same opcode as the client's link return) is.
TEST(TcpTransportTest, DropMessageFromTheDeviceIsNotHeard) {
    TcpDevice tcp;
    ASSERT_TRUE(tcp.server().listening());
    CallbackRecorder messages;
    CallbackRecorder replies;
    VeltoClient client(tcp.address().c_str(), 0, 0);
    const ULONG opcodes[] = {kDropped, kRestored, 0x77};
    client.subscribeMessageCallback(&CallbackRecorder::Record, &messages, opcodes, 3);
    VeltoOutputStream empty;
    // A full round trip first: it makes sure the session is up, so the device has somewhere to
    // send the messages that follow.
    client.sendRequest(60000, 0x9, empty, &CallbackRecorder::Record, &replies);
    tcp.device().Reply(tcp.device().NextRequest(10000));
    ASSERT_TRUE(replies.WaitForCount(1));
    tcp.device().SendMessage(kDropped);
    tcp.device().SendMessage(kRestored);
    tcp.device().SendMessage(0x77);
    // Messages arrive in order: once 0x77 is in, the two before it were judged.
    ASSERT_TRUE(messages.WaitForOpcode(0x77));
    // The exact list also shows that a first connection which succeeds at once brings no kRestored
    // of its own: the one here was sent by the device.
    EXPECT_EQ(messages.Opcodes(), std::vector<uint32_t>({kRestored, 0x77}));
    // Still the first session, so kRestored was not caused by a reconnect, and the ignored drop
    // message did not cost the link.
    EXPECT_EQ(tcp.device().SessionCount(), 1);
}

// Over TCP a scripted client error is never sent: the request times out instead.
TEST(TcpTransportTest, ScriptedClientErrorsAreNotSent) {
    TcpDevice tcp;
    ASSERT_TRUE(tcp.server().listening());
    VeltoClient client(tcp.address().c_str(), 0, 0);
    CallbackRecorder replies;
    VeltoOutputStream empty;
    // The test has to wait for this limit to pass, so it is short, yet it must leave time to
    // connect and reach the device.
    client.sendRequest(200, 0x9, empty, &CallbackRecorder::Record, &replies);
    testing::ScriptedRequest request = tcp.device().NextRequest(10000);
    ASSERT_TRUE(request);
    tcp.device().ReplyClientError(request, kClientErrorInvalidAddress);
    ASSERT_TRUE(replies.WaitForCount(1));
    // The time-out code, and not the scripted one, shows that nothing about the error reached the
    // client.
    EXPECT_EQ(replies.At(0).header.clientError, kClientErrorTimeout);
}

// A host name goes to the system's resolver, on the resolver's own thread, and each of its
// addresses is tried until one connects.
TEST(TcpTransportTest, AHostNameIsResolvedAndConnected) {
    TcpDevice tcp;
    ASSERT_TRUE(tcp.server().listening());
    CallbackRecorder replies;
    VeltoClient client(("localhost:" + std::to_string(tcp.port())).c_str(), 0, 0);
    VeltoOutputStream empty;
    client.sendRequest(10000, 0x8, empty, &CallbackRecorder::Record, &replies);
    testing::ScriptedRequest request = tcp.device().NextRequest(10000);
    ASSERT_TRUE(request);
    tcp.device().Reply(request);
    ASSERT_TRUE(replies.WaitForCount(1));
    EXPECT_EQ(replies.At(0).header.replyKind, 0);
}

TEST(TcpTransportTest, ServerWillNotBindANameOrABusyPort) {
    testing::ScriptedDevice device(UniqueDeviceName("bind"));
    // Only a numeric address is accepted, so a name fails even where the system could resolve it.
    // A failed server reports port 0 and a non-empty error.
    server::TcpDeviceServer byName(device.endpoint(), "localhost", 0);
    EXPECT_FALSE(byName.listening());
    EXPECT_EQ(byName.port(), 0);
    EXPECT_NE(byName.error(), "");
    server::TcpDeviceServer first(device.endpoint(), "127.0.0.1", 0);
    ASSERT_TRUE(first.listening());
    // Both servers share one endpoint and differ in nothing but the port they ask for. The first
    // is still listening on it, so the second bind has to fail.
    server::TcpDeviceServer second(device.endpoint(), "127.0.0.1", first.port());
    EXPECT_FALSE(second.listening());
}

}  // namespace
}  // namespace test
}  // namespace velto
