// velto-sim run as a process and driven through its control commands on standard input, while
// a protocol client is connected to the device it serves.
#include <gtest/gtest.h>

#include "framework/velto_client.h"
#include "sim/control_commands.h"
#include "sim/opcodes.h"
#include "tests/sim/client_inbox.h"
#include "tests/sim/piped_process.h"

namespace velto {
namespace sim {
namespace {

using testing::Call;
using testing::Inbox;
using testing::Send;
using testing::Str;

constexpr std::chrono::seconds kBound(30);

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class ControlProcess : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(sim_.Start(
            VELTO_SIM_PROGRAM,
            {"--builtin", "recorder", "--listen", "127.0.0.1:0", "--control", "--quiet"}, &error))
            << error;
        const std::string marker = "listening on 127.0.0.1:";
        ASSERT_TRUE(sim_.WaitForOutput(
            [&](const std::string& out) {
                const size_t at = out.find(marker);
                return at != std::string::npos && out.find('\n', at) != std::string::npos;
            },
            kBound))
            << sim_.Output();
        const std::string out = sim_.Output();
        address_ =
            "127.0.0.1:" + std::to_string(std::stoi(out.substr(out.find(marker) + marker.size())));
    }

    // Sends a command line and waits for the answer that contains `answer`.
    void Command(const std::string& line, const std::string& answer) {
        ASSERT_TRUE(sim_.Write(line + "\n"));
        EXPECT_TRUE(sim_.WaitForOutput(
            [&](const std::string& out) { return Contains(out, answer + "\n"); }, kBound))
            << line << "\n"
            << sim_.Output();
    }

    // The recording table, asked by a new client: the reply kind (255 for a client error).
    int AskTable() {
        Inbox inbox;  // outlives the client
        VeltoClient client(address_.c_str(), 0, 0);
        const Call reply = Send(client, kOpRecorderQuery, 0, inbox, 0,
                                Str("select * from recording left join source on "
                                    "recording.source_id = source.id;"));
        return reply.header.replyKind;
    }

    testing::PipedProcess sim_;
    std::string address_;
};

TEST_F(ControlProcess, CommandsChangeTheRunningDeviceAndTakeItDownAndUp) {
    Inbox messages;  // the inboxes outlive the client
    Inbox replies;
    VeltoClient client(address_.c_str(), 0, 0);
    const ULONG opcodes[] = {kMsgRecorderChanged, kMsgRestart, kMsgConnectionDropped};
    client.subscribeMessageCallback(&Inbox::Receive, &messages, opcodes, 3);
    ASSERT_EQ(Send(client, kOpRecorderQuery, 0, replies, 0,
                   Str("select * from recording left join source on "
                       "recording.source_id = source.id;"))
                  .header.replyKind,
              0);

    // A clip added by a command reaches the connected client by its change notice.
    Command("add 17 2024-03-05T14:00:00 2024-03-05T14:05:00 event=448@2024-03-05T14:00:01",
            "ok: " + address_ +
                ": track 17: clip 2024-03-05T14:00:00.000 - "
                "2024-03-05T14:05:00.000 added with 1 event, change notice "
                "(0xE0070C30)");
    Call notice;
    ASSERT_TRUE(messages.WaitForOpcode(kMsgRecorderChanged, &notice));
    EXPECT_TRUE(Contains(testing::Text(notice.payload), "2024-03-05T14:00:00.000"));
    EXPECT_TRUE(Contains(testing::Text(notice.payload), "2024-03-05T14:05:00.000"));

    // Bad input is answered and refused; the simulator goes on.
    Command("add 17 tomorrow", "error: " + address_ +
                                   ": usage: add TRACK BEGIN END [id=N] "
                                   "[event=CODE@TIME]...");
    Command(std::string(kMaxControlLine * 3, 'z'),
            "error: a command line is longer than " + std::to_string(kMaxControlLine) + " bytes");
    Command("restart", "ok: " + address_ + ": restart message (0x00100020) sent");
    ASSERT_TRUE(messages.WaitForOpcode(kMsgRestart, &notice));

    // Down: the session ends and the port refuses; up: it serves again on the same port.
    Command("down", "ok: " + address_ + ": down (its port refuses)");
    ASSERT_TRUE(messages.WaitForOpcode(kMsgConnectionDropped, &notice));
    EXPECT_EQ(AskTable(), kReplyKindClientError);
    Command("up", "ok: " + address_ + ": serving again");
    EXPECT_EQ(AskTable(), 0);

    client.unregisterCallback(&Inbox::Receive, &messages);
    EXPECT_EQ(sim_.Stop(kBound), 0) << sim_.Output();
}

}  // namespace
}  // namespace sim
}  // namespace velto
