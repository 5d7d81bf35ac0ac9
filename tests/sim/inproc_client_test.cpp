// Simulated devices reached through the real protocol client at "inproc:NAME": replies, scripted
// faults, messages and logins as a client sees them.
#include <gtest/gtest.h>

#include "sim/inproc_sim_device.h"
#include "sim/opcodes.h"
#include "tests/sim/client_inbox.h"
#include "tests/sim/sim_scenarios.h"
#include "tests/sim/sim_test_support.h"

namespace velto {
namespace sim {
namespace {

using testing::At;
using testing::Call;
using testing::Clip;
using testing::Hex;
using testing::Inbox;
using testing::Send;

TEST(InprocClient, AddressesOfARegisteredDevice) {
    InprocSimDevice device("sim-test-address", testing::TwoTracks());
    EXPECT_EQ(device.Address(), "inproc:sim-test-address");
    // Credentials go in front of the whole inproc address, parted from it by "@".
    EXPECT_EQ(device.Address("admin:1234"), "admin:1234@inproc:sim-test-address");
    EXPECT_EQ(device.hwVersion(), 0xF000FC00u);
}

TEST(InprocClient, PartitionDeviceWithARetryLaterOnItsFirstDetails) {
    Scenario scenario = testing::TwoPartitions();
    FaultRule retry;
    retry.action = FaultAction::kRetryLater;
    retry.anyOpcode = false;
    retry.opcode = kOpPartitionDetails;
    // With times at 1 the rule is spent after one request, so asking again for the same partition
    // succeeds.
    retry.times = 1;
    scenario.faults.rules.push_back(retry);
    InprocSimDevice device("sim-test-partitions", scenario);
    VeltoClient client(device.Address().c_str(), 0, 0);
    Inbox inbox;

    // The last argument of Send starts at 0 for a new inbox and goes up by one with each request
    // that uses it.
    Call list = Send(client, kOpPartitionList, 0, inbox, 0);
    EXPECT_EQ(list.header.opcode, kOpPartitionList);
    EXPECT_EQ(list.header.replyKind, 0);
    EXPECT_EQ(list.payload, Hex("01 00 02 00"));

    Call first = Send(client, kOpPartitionDetails, 1, inbox, 1);
    // The refusal arrives as a normal reply that carries the number asked for. Its kind marks it
    // as a device error, and its payload is the single error byte.
    EXPECT_EQ(first.header.replyKind, kReplyKindDeviceError);
    EXPECT_EQ(first.header.number, 1);
    EXPECT_EQ(first.payload, Hex("C0"));

    Call again = Send(client, kOpPartitionDetails, 1, inbox, 2);
    EXPECT_EQ(again.header.replyKind, 0);
    ASSERT_EQ(again.payload.size(), 128u);
    // This is id 1 in four little-endian bytes and then the name "North".
    EXPECT_EQ(Bytes(again.payload.begin(), again.payload.begin() + 9),
              Hex("01 00 00 00 4E 6F 72 74 68"));

    const SimCounters counters = device->Counters();
    // The request met by the fault still counts as received, but as a device error and not as
    // answered, so 2 received is 1 error plus 1 answer.
    EXPECT_EQ(counters.Received(kOpPartitionDetails), 2u);
    EXPECT_EQ(counters.DeviceErrors(kOpPartitionDetails), 1u);
    EXPECT_EQ(counters.Answered(kOpPartitionDetails), 1u);
    EXPECT_EQ(counters.Faults("retryLater"), 1u);
}

TEST(InprocClient, ChangesArriveAsMessagesOfTheirOpcode) {
    InprocSimDevice device("sim-test-messages", testing::TwoTracks());
    VeltoClient client(device.Address().c_str(), 0, 0);
    Inbox replies;
    // This round trip makes sure that the client is connected before the device changes, since the
    // changes are sent as messages and not as replies.
    ASSERT_EQ(Send(client, kOpTrackList, 0, replies, 0).header.replyKind, 0);

    Inbox messages;
    const ULONG opcodes[] = {kMsgConnectionDropped, kMsgRestart, kMsgRecordingChanged,
                             kMsgTrackReload};
    // The last argument is the number of entries in the opcodes array and must be kept in step
    // with it.
    client.subscribeMessageCallback(&Inbox::Receive, &messages, opcodes, 4);
    ASSERT_TRUE(device->ChangeClip(5, Clip(8, At(2024, 3, 5, 12), At(2024, 3, 5, 13), 900)));
    ASSERT_TRUE(device->ReloadTrack(6, {}, true));

    Call changed;
    ASSERT_TRUE(messages.WaitForOpcode(kMsgRecordingChanged, &changed));
    EXPECT_EQ(changed.header.number, 5);
    const uint32_t noon = static_cast<uint32_t>(At(2024, 3, 5, 12) / 1000);
    // The bytes 00 00 80 20 are the flag word 0x20800000, which stands for the clip's offset of
    // 900 seconds: one quarter hour in bit 23 and the positive sign in bit 29.
    EXPECT_EQ(changed.payload, testing::Cat({testing::U32(noon), testing::U32(noon + 3600),
                                             Hex("00 00 80 20"), testing::U32(8)}));
    Call reload;
    ASSERT_TRUE(messages.WaitForOpcode(kMsgTrackReload, &reload));
    EXPECT_EQ(reload.header.number, 6);
    EXPECT_TRUE(reload.payload.empty());
    // The inbox was declared after the client and so is destroyed before it. The callback has to
    // be removed first, or a late message could reach an inbox that is gone.
    client.unregisterCallback(nullptr, &messages);
}

TEST(InprocClient, DroppedConnectionFailsThePendingRequest) {
    Scenario scenario = testing::OneRecorder(0);
    FaultRule drop;
    drop.action = FaultAction::kDropConnection;
    drop.anyOpcode = false;
    drop.opcode = kOpRecorderQuery;
    drop.times = 1;
    scenario.faults.rules.push_back(drop);
    InprocSimDevice device("sim-test-drop", scenario);
    VeltoClient client(device.Address().c_str(), 0, 0);
    const Bytes query = testing::Str(
        "select * from recording left join source on recording.source_id = source.id;");
    Inbox inbox;
    Call dropped = Send(client, kOpRecorderQuery, 0, inbox, 0, query);
    // A lost connection ends the waiting request with a client error, so a caller is not left
    // without a reply.
    EXPECT_EQ(dropped.header.replyKind, kReplyKindClientError);
    EXPECT_EQ(dropped.header.clientError, 0x101u);
    // The close is waited for and not read at once, because the client and the device need not
    // notice the drop at the same moment.
    EXPECT_TRUE(device->WaitFor([](const SimCounters& c) { return c.sessionsClosed == 1; },
                                std::chrono::seconds(30)));

    // The client connects again; the table comes back.
    Call table;
    // Attempts count from 1 because the dropped request left reply 0 in the inbox, and each failed
    // attempt adds one more. A request may still fail while the client reconnects, so client
    // errors are retried after waiting for a second session. The drop rule is spent, so it cannot
    // hit these requests.
    for (size_t attempt = 1; attempt < 50; ++attempt) {
        table = Send(client, kOpRecorderQuery, 0, inbox, attempt, query);
        if (table.header.replyKind != kReplyKindClientError) break;
        device->WaitFor([](const SimCounters& c) { return c.sessionsOpened >= 2; },
                        std::chrono::seconds(5));
    }
    EXPECT_EQ(table.header.replyKind, 0);
    // The table opens with an empty error text, one zero byte, followed by the row count of 2.
    EXPECT_EQ(Bytes(table.payload.begin(), table.payload.begin() + 5), Hex("00 02 00 00 00"));
}

TEST(InprocClient, ClientErrorsStandInForTheClientsOwnFailures) {
    Scenario scenario = testing::TwoTracks();
    FaultRule timeout;
    // The rule names no opcode, so it hits the first request whatever it is. The error code set in
    // the rule is the one the client reports.
    timeout.action = FaultAction::kClientError;
    timeout.clientError = kClientErrorTimeout;
    timeout.times = 1;
    scenario.faults.rules.push_back(timeout);
    InprocSimDevice device("sim-test-client-error", scenario);
    VeltoClient client(device.Address().c_str(), 0, 0);
    Inbox inbox;
    Call failed = Send(client, kOpTrackList, 0, inbox, 0);
    EXPECT_EQ(failed.header.replyKind, kReplyKindClientError);
    EXPECT_EQ(failed.header.clientError, kClientErrorTimeout);
    EXPECT_EQ(Send(client, kOpTrackList, 0, inbox, 1).header.replyKind, 0);
}

TEST(InprocClient, LoginsAreCheckedAgainstTheCredentials) {
    Scenario scenario = testing::TwoTracks();
    scenario.credentials = {Credential{"admin", "1234"}};
    // This refusal is bound to the user admin, so the guest login below does not use it up.
    LoginRule refuse;
    refuse.refusal = LoginRefusal::kWrongSecret;
    refuse.user = "admin";
    refuse.times = 1;
    scenario.faults.logins.push_back(refuse);
    InprocSimDevice device("sim-test-login", scenario);

    // The secret is right but the user is not in the credentials, so the login fails on the user
    // name. The client reports it as an invalid address.
    VeltoClient stranger(device.Address("guest:1234").c_str(), 0, 0);
    Inbox strangerInbox;
    Call refused = Send(stranger, kOpTrackList, 0, strangerInbox, 0);
    EXPECT_EQ(refused.header.replyKind, kReplyKindClientError);
    EXPECT_EQ(refused.header.clientError, kClientErrorInvalidAddress);

    // The device holds another secret once, then the right one.
    VeltoClient admin(device.Address("admin:1234").c_str(), 0, 0);
    Inbox adminInbox;
    // These are the correct credentials, so it is the scripted refusal that fails this request. To
    // the client it looks the same as the guest's failure.
    Call first = Send(admin, kOpTrackList, 0, adminInbox, 0);
    EXPECT_EQ(first.header.replyKind, kReplyKindClientError);
    EXPECT_EQ(first.header.clientError, kClientErrorInvalidAddress);
    Call second = Send(admin, kOpTrackList, 0, adminInbox, 1);
    EXPECT_EQ(second.header.replyKind, 0);

    const SimCounters counters = device->Counters();
    EXPECT_EQ(counters.Faults("wrongSecret"), 1u);
    // This is a lower bound, one refusal for the guest and one for admin, so that further login
    // attempts by a client do not break the test.
    EXPECT_GE(counters.loginsRefused, 2u);
    // A request behind a refused login does not reach the device. Of the three track list requests
    // just the last one is counted.
    EXPECT_EQ(counters.Received(kOpTrackList), 1u);
}

}  // namespace
}  // namespace sim
}  // namespace velto
