// What velto-sim prints while it serves: request lines that name the device of a fleet, and
// the live counters summed over its devices.
#include <gtest/gtest.h>

#include "sim/opcodes.h"
#include "sim/serve_report.h"

namespace velto {
namespace sim {
namespace {

TEST(ServeReport, RequestLinesNameTheDeviceOfAFleet) {
    RequestRecord record;
    record.opcode = kOpFileInfo;
    record.number = 5;
    record.payloadSize = 0;
    record.verdict = RequestVerdict::kNotFound;
    record.reason = "no track 5";
    record.fault = FaultAction::kReorder;
    const std::string tail = OpcodeName(kOpFileInfo) +
                             " #5 (0 bytes): " + RequestVerdictName(RequestVerdict::kNotFound) +
                             " (no track 5), fault reorder";
    EXPECT_EQ(RequestLine("", record), "velto-sim: " + tail);
    EXPECT_EQ(RequestLine("127.0.0.1:7702", record), "velto-sim: 127.0.0.1:7702: " + tail);
}

TEST(ServeReport, LiveLineSumsTheDevices) {
    LiveCounts one;
    one.counters.received[kOpFileInfo] = 3;
    one.counters.received[kOpTrackList] = 1;
    one.counters.sessionsOpened = 2;
    one.counters.messages[kMsgRestart] = 4;
    one.counters.faults["delay"] = 1;
    one.openSessions = 1;
    LiveCounts two;
    two.counters.received[kOpFileInfo] = 6;
    two.counters.sessionsOpened = 5;
    two.counters.scriptChangesApplied = 7;
    two.openSessions = 2;
    EXPECT_EQ(LiveLine({one, two}),
              "velto-sim: live: 2 devices, 10 requests, 3 sessions open, 7 opened, 4 messages, "
              "1 faults, 7 script changes");
    EXPECT_EQ(LiveLine({LiveCounts()}),
              "velto-sim: live: 1 device, 0 requests, 0 sessions open, 0 opened, 0 messages, 0 "
              "faults, 0 script changes");
}

}  // namespace
}  // namespace sim
}  // namespace velto
