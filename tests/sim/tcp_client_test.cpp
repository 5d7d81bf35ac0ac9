// A simulated device served by the TCP server on loopback, reached through the real protocol
// client: what the wire carries is what the device encodes, and logins meet its credentials.
#include <gtest/gtest.h>

#include "platform/velto/tcp_device_server.h"
#include "sim/builtin_scenarios.h"
#include "sim/opcodes.h"
#include "sim/sim_device.h"
#include "tests/sim/client_inbox.h"
#include "tests/sim/sim_scenarios.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace {

using testing::Call;
using testing::Hex;
using testing::Inbox;
using testing::Send;
using testing::Str;

// Puts the login before the host, as in "admin:1234@host:port". The port is asked of the running
// server because the tests pass 0 when they create it.
std::string Address(const server::TcpDeviceServer& server, const std::string& login) {
    return login + "@127.0.0.1:" + std::to_string(server.port());
}

TEST(TcpClient, RecorderOverLoopback) {
    Scenario scenario = BuiltinScenario("recorder");
    // Set before Create, so that the device starts with this login and the client has to present
    // the same pair.
    scenario.credentials = {Credential{"admin", "1234"}};
    auto device = SimDevice::Create(scenario);
    server::TcpDeviceServer server(device, "127.0.0.1", 0);
    // Stops the test here, with the server's own error text, since no request below could be
    // answered without a listener.
    ASSERT_TRUE(server.listening()) << server.error();

    VeltoClient client(Address(server, "admin:1234").c_str(), 0, 0);
    Inbox inbox;
    const Call table = Send(client, kOpRecorderQuery, 0, inbox, 0,
                            Str("select * from recording left join source on "
                                "recording.source_id = source.id;"));
    EXPECT_EQ(table.header.replyKind, 0);
    // Compares only the fixed start of the reply: one byte for the empty string and two four-byte
    // numbers, 1 + 4 + 4 = 9. The rest of the payload is left unchecked.
    EXPECT_EQ(Bytes(table.payload.begin(), table.payload.begin() + 9),
              testing::Cat({Str(""), testing::U32(3), testing::U32(12)}));

    // The adjacent literals join into one string argument, a struct with the members recordingId
    // (17) and time.
    const Call events =
        Send(client, kOpRecorderEvents, 0, inbox, 1,
             Str("<value><struct><member><name>recordingId</name><value><int>17</int></value>"
                 "</member><member><name>time</name><value><string>2000-01-01T00:00:00.000</string>"
                 "</value></member></struct></value>"));
    EXPECT_EQ(events.header.replyKind, 0);
    EXPECT_EQ(Bytes(events.payload.begin(), events.payload.begin() + 9),
              testing::Cat({Str(""), testing::U32(256), testing::U32(13)}));

    // This device does not know the opcode. The refusal comes from the device as an error reply
    // with a one-byte payload, so the connection itself still works.
    const Call unknown = Send(client, kOpTrackList, 0, inbox, 2);
    EXPECT_EQ(unknown.header.replyKind, kReplyKindDeviceError);
    EXPECT_EQ(unknown.payload, Hex("01"));

    const SimCounters counters = device->Counters();
    EXPECT_EQ(counters.Answered(kOpRecorderQuery), 1u);
    EXPECT_EQ(counters.Answered(kOpRecorderEvents), 1u);
    EXPECT_EQ(counters.unknownOpcodes, 1u);
    // Three requests were sent, the refused one included, and all of them shared one session.
    EXPECT_EQ(counters.sessionsOpened, 1u);
}

TEST(TcpClient, WrongSecretIsRefused) {
    Scenario scenario = testing::TwoTracks();
    scenario.credentials = {Credential{"admin", "1234"}};
    auto device = SimDevice::Create(scenario);
    server::TcpDeviceServer server(device, "127.0.0.1", 0);
    ASSERT_TRUE(server.listening()) << server.error();

    // The user name matches and only the secret differs, so the refusal can't come from an unknown
    // user.
    VeltoClient client(Address(server, "admin:4321").c_str(), 0, 0);
    Inbox inbox;
    const Call refused = Send(client, kOpTrackList, 0, inbox, 0);
    // The failure is reported as a client error, unlike the device error for an unknown opcode,
    // and it blames the address because the login is part of it.
    EXPECT_EQ(refused.header.replyKind, kReplyKindClientError);
    EXPECT_EQ(refused.header.clientError, kClientErrorInvalidAddress);
    // Zero received requests show that the refusal came before the opcode reached the device.
    EXPECT_EQ(device->Counters().Received(kOpTrackList), 0u);
    // Shows that the credentials were really consulted, which a failed connection would not do.
    // The exact number of lookups is left open.
    EXPECT_GE(device->Counters().loginLookups, 1u);
}

}  // namespace
}  // namespace sim
}  // namespace velto
