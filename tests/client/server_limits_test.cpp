// The TCP device server against clients that hold its resources: connections that never log
// in, logged-in sessions that sit idle, frames that never complete, logins that probe for
// user names, and a restart on the port of a server that just stopped.
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/velto/login_proof.h"
#include "platform/velto/tcp_device_server.h"
#include "platform/velto/testing/scripted_device.h"
#include "platform/velto/wire_format.h"
#include "tests/client/device_fixture.h"
#include "tests/client/raw_socket.h"

namespace velto {
namespace test {
namespace {

typedef std::vector<uint8_t> Bytes;

Bytes Length(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

class LimitedServer {
public:
    explicit LimitedServer(const server::TcpDeviceServer::Options& options,
                           const std::string& user = "", const std::string& password = "")
        : device_(UniqueDeviceName("limits"), user, password),
          server_(device_.endpoint(), "127.0.0.1", 0, options) {}

    testing::ScriptedDevice& device() { return device_; }
    server::TcpDeviceServer& server() { return server_; }

    std::unique_ptr<RawConnection> Connect() {
        std::unique_ptr<RawConnection> connection(new RawConnection);
        if (!connection->Connect("127.0.0.1", server_.port())) return nullptr;
        return connection;
    }

private:
    testing::ScriptedDevice device_;
    server::TcpDeviceServer server_;
};

// Hello, Challenge and Login by hand; the answer to the Login is left in `answer`.
bool SendLogin(RawConnection& connection, const std::string& user, const std::string& password,
               wire::Frame* answer) {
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
    login.nonce.fill(9);
    wire::ComputeClientProof(password, user, challenge.nonce, login.nonce, &login.proof);
    return connection.Send(login) && connection.ReadFrame(answer);
}

bool LogIn(RawConnection& connection) {
    wire::Frame answer;
    return SendLogin(connection, "", "", &answer) && answer.kind == wire::FrameKind::kWelcome;
}

// Connections that never log in have their own small limit; they cannot take the place of a
// logged-in session, nor keep one from logging in once they are gone.
TEST(ServerLimitsTest, ConnectionsWithoutLoginHaveTheirOwnLimit) {
    server::TcpDeviceServer::Options options;
    options.maxSessions = 2;
    options.maxPendingLogins = 2;
    options.handshakeTimeoutMs = 60000;
    LimitedServer tcp(options);
    ASSERT_TRUE(tcp.server().listening());
    std::unique_ptr<RawConnection> member = tcp.Connect();
    ASSERT_NE(member, nullptr);
    ASSERT_TRUE(LogIn(*member));

    std::vector<std::unique_ptr<RawConnection>> idle;
    for (int i = 0; i < 2; ++i) {
        idle.push_back(tcp.Connect());
        ASSERT_NE(idle.back(), nullptr);
    }
    // Each answers a Hello, so they are held as logins in progress.
    for (auto& connection : idle) {
        wire::Frame hello;
        hello.kind = wire::FrameKind::kHello;
        ASSERT_TRUE(connection->Send(hello));
        wire::Frame challenge;
        ASSERT_TRUE(connection->ReadFrame(&challenge));
    }
    std::unique_ptr<RawConnection> third = tcp.Connect();
    ASSERT_NE(third, nullptr);
    Bytes received;
    EXPECT_TRUE(third->ReadUntilClosed(&received));
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(tcp.device().OpenSessionCount(), 1);

    // A login in progress that ends frees its place for a newcomer, who gets the free slot.
    idle[0]->Close();
    std::unique_ptr<RawConnection> newcomer;
    for (int attempt = 0; attempt < 100 && !newcomer; ++attempt) {
        std::unique_ptr<RawConnection> candidate = tcp.Connect();
        if (candidate && LogIn(*candidate)) newcomer = std::move(candidate);
    }
    ASSERT_NE(newcomer, nullptr);
    EXPECT_TRUE(tcp.device().WaitForOpenSessions(2));
}

// With every logged-in slot taken, a new login closes the session idle the longest if it has
// been idle long enough, and is closed itself otherwise.
TEST(ServerLimitsTest, FullServerMakesRoomOnlyFromIdleSessions) {
    struct Case {
        int idleSessionMs;
        bool newcomerWelcomed;
    };
    for (const Case& c : {Case{0, true}, Case{600000, false}}) {
        SCOPED_TRACE(c.idleSessionMs);
        server::TcpDeviceServer::Options options;
        options.maxSessions = 1;
        options.idleSessionMs = c.idleSessionMs;
        LimitedServer tcp(options);
        ASSERT_TRUE(tcp.server().listening());
        std::unique_ptr<RawConnection> first = tcp.Connect();
        ASSERT_NE(first, nullptr);
        ASSERT_TRUE(LogIn(*first));
        std::unique_ptr<RawConnection> second = tcp.Connect();
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(LogIn(*second), c.newcomerWelcomed);
        // The first is closed only to make room for the second.
        EXPECT_TRUE(tcp.device().WaitForOpenSessions(1));
        EXPECT_EQ(tcp.device().SessionCount(), c.newcomerWelcomed ? 2 : 1);
    }
}

// Before its login a client can announce no frame larger than a Hello: the server closes the
// connection on the length alone, without waiting for the body.
TEST(ServerLimitsTest, LargeFrameBeforeLoginIsRefusedAtOnce) {
    struct Case {
        uint32_t length;
        bool closed;
    };
    for (const Case& c : {Case{wire::kMaxLoginFrameBody + 1, true}, Case{16 * 1024 * 1024, true},
                          Case{wire::kMaxLoginFrameBody, false}}) {
        SCOPED_TRACE(c.length);
        server::TcpDeviceServer::Options options;
        options.handshakeTimeoutMs = 60000;
        LimitedServer tcp(options);
        ASSERT_TRUE(tcp.server().listening());
        std::unique_ptr<RawConnection> connection = tcp.Connect();
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(connection->Send(Length(c.length)));
        Bytes received;
        EXPECT_EQ(connection->ReadUntilClosed(&received, c.closed ? 10000 : 300), c.closed);
    }
}

// Logged-in clients that each send most of a large frame cannot together hold more than the
// server's bound: the one holding the most is closed, and the server goes on serving.
TEST(ServerLimitsTest, BytesOfIncompleteFramesAreBoundedAcrossSessions) {
    server::TcpDeviceServer::Options options;
    options.maxBufferedBytes = 1024 * 1024;
    LimitedServer tcp(options);
    ASSERT_TRUE(tcp.server().listening());
    std::vector<std::unique_ptr<RawConnection>> hoarders;
    for (int i = 0; i < 4; ++i) {
        hoarders.push_back(tcp.Connect());
        ASSERT_NE(hoarders.back(), nullptr);
        ASSERT_TRUE(LogIn(*hoarders.back()));
    }
    ASSERT_TRUE(tcp.device().WaitForOpenSessions(4));
    Bytes partial = Length(16 * 1024 * 1024);
    partial.push_back(0x10);
    partial.resize(partial.size() + 400 * 1024, 0);
    for (auto& hoarder : hoarders) ASSERT_TRUE(hoarder->Send(partial));
    int closed = 0;
    for (auto& hoarder : hoarders) {
        Bytes received;
        if (hoarder->ReadUntilClosed(&received, 2000)) ++closed;
    }
    EXPECT_GE(closed, 1);
    std::unique_ptr<RawConnection> fresh = tcp.Connect();
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(LogIn(*fresh));
}

// A refusal costs the server the same keyed hash whether the user exists or not.
TEST(ServerLimitsTest, UnknownUsersCostTheSameKeyedHash) {
    LimitedServer tcp(server::TcpDeviceServer::Options(), "operator", "right");
    ASSERT_TRUE(tcp.server().listening());
    struct Case {
        const char* user;
        uint64_t serverProofs;
    };
    Case cases[] = {{"operator", 0}, {"nobody", 0}};
    for (Case& c : cases) {
        std::unique_ptr<RawConnection> connection = tcp.Connect();
        ASSERT_NE(connection, nullptr);
        wire::Frame hello;
        hello.kind = wire::FrameKind::kHello;
        hello.user = c.user;
        ASSERT_TRUE(connection->Send(hello));
        wire::Frame challenge;
        ASSERT_TRUE(connection->ReadFrame(&challenge));
        wire::Frame login;
        login.kind = wire::FrameKind::kLogin;
        login.nonce.fill(3);
        ASSERT_TRUE(
            wire::ComputeClientProof("wrong", c.user, challenge.nonce, login.nonce, &login.proof));
        const uint64_t before = wire::ProofComputations();
        ASSERT_TRUE(connection->Send(login));
        wire::Frame answer;
        ASSERT_TRUE(connection->ReadFrame(&answer));
        EXPECT_EQ(answer.kind, wire::FrameKind::kRefused) << c.user;
        c.serverProofs = wire::ProofComputations() - before;
    }
    EXPECT_EQ(cases[0].serverProofs, 1u);
    EXPECT_EQ(cases[1].serverProofs, cases[0].serverProofs);
}

// A server listens again at once on the port of one that stopped while its connections linger.
TEST(ServerLimitsTest, NewServerListensAtOnceOnTheSamePort) {
    testing::ScriptedDevice device(UniqueDeviceName("reuse"));
    uint16_t port = 0;
    {
        server::TcpDeviceServer first(device.endpoint(), "127.0.0.1", 0);
        ASSERT_TRUE(first.listening());
        port = first.port();
        RawConnection client;
        ASSERT_TRUE(client.Connect("127.0.0.1", port));
        ASSERT_TRUE(LogIn(client));
        // The server closes first, so its side of the connection waits in TIME_WAIT.
        first.stop();
        Bytes received;
        ASSERT_TRUE(client.ReadUntilClosed(&received));
        client.Close();
    }
    server::TcpDeviceServer second(device.endpoint(), "127.0.0.1", port);
    EXPECT_TRUE(second.listening()) << second.error();
}

}  // namespace
}  // namespace test
}  // namespace velto
