// A device whose tables announce far more rows than their payload holds (2^31 and its
// neighbours), and a recorder change notice that announces 2^31 entries in a few bytes. The
// worker reads no further than the payload, stays responsive, and the device database ends
// ready with what the payload really held.
#include <gtest/gtest.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "reliability/fault_scenarios.h"
#include "reliability/reliability_fixture.h"
#include "reliability/sim_rig.h"
#include "sim/opcodes.h"

namespace velto {
namespace reliability {
namespace {

// Where a table reply's row count lies: after its empty error text (one zero byte).
const size_t kRowCountOffset = 1;
const size_t kTableHeaderBytes = 9;
const size_t kKeepEverything = SIZE_MAX;

struct TableCase {
    const char* name;
    uint32_t opcode;   // the recording table or the event table
    uint32_t rows;     // what the reply announces
    size_t keepBytes;  // what is left of its payload
};

ReplyRewrite AnnounceRows(const TableCase& c) {
    return [c](server::DeviceReply* reply) {
        if (reply->opcode != c.opcode || reply->replyKind != sim::kReplyKindGood) return;
        std::vector<uint8_t>& payload = reply->payload;
        if (payload.size() < kTableHeaderBytes) return;
        for (int i = 0; i < 4; ++i) {
            payload[kRowCountOffset + i] = static_cast<uint8_t>(c.rows >> (8 * i));
        }
        if (c.keepBytes < payload.size()) payload.resize(c.keepBytes);
    };
}

// The recorder's cache as a host must find it when the table of recordings held `tracks`
// of the device's tracks, each with its events cut to `maxEvents`.
std::vector<watchtest::ExpectedTrack> Limited(std::vector<watchtest::ExpectedTrack> tracks,
                                              size_t keepTracks, size_t maxEvents) {
    if (tracks.size() > keepTracks) tracks.resize(keepTracks);
    for (watchtest::ExpectedTrack& track : tracks) {
        if (track.events.size() > maxEvents) track.events.resize(maxEvents);
    }
    return tracks;
}

class HostilePayloadTest : public ReliabilityTest {};

TEST_F(HostilePayloadTest, TablesThatAnnounceMoreRowsThanTheyHold) {
    struct Expectation {
        TableCase table;
        size_t tracks;     // device tracks the host must end with
        size_t maxEvents;  // events a track keeps at most
    };
    const Expectation cases[] = {
        // A row count above 2^31 - 1 makes the header unreadable: no tracks, ready.
        {{"recordings 2^31, header only", sim::kOpRecorderQuery, 0x80000000u, 0}, 0, SIZE_MAX},
        {{"recordings 2^32-1, whole table", sim::kOpRecorderQuery, 0xFFFFFFFFu, kKeepEverything},
         0,
         SIZE_MAX},
        // 2^31 - 1 announced: what the payload holds is read, then decoding ends.
        {{"recordings 2^31-1, whole table", sim::kOpRecorderQuery, 0x7FFFFFFFu, kKeepEverything},
         3,
         SIZE_MAX},
        {{"recordings 2^31-1, header only", sim::kOpRecorderQuery, 0x7FFFFFFFu, 0}, 0, SIZE_MAX},
        // Event pages: an unreadable header is an empty page, an overstated count is no full
        // page (so no further page is asked for).
        {{"events 2^31", sim::kOpRecorderEvents, 0x80000000u, kKeepEverything}, 3, 0},
        {{"events 2^31-1", sim::kOpRecorderEvents, 0x7FFFFFFFu, kKeepEverything}, 3, 256},
    };
    for (const Expectation& c : cases) {
        SCOPED_TRACE(c.table.name);
        TableCase table = c.table;
        if (table.keepBytes == 0) table.keepBytes = kTableHeaderBytes + 6;
        SimRig rig(QuietBuiltin("recorder"), AnnounceRows(table));
        ASSERT_TRUE(rig.listening());
        HostView view(rig.Address(), rig.hwVersion());
        view.Attach();
        const size_t tracks = c.tracks;
        const size_t maxEvents = c.maxEvents;
        if (tracks == 0) {
            ASSERT_TRUE(view.WaitForStatus(mdb::StatusReady));
            ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
            EXPECT_EQ(view.db().GetTracks(nullptr, 0), 0);
            EXPECT_EQ(view.db().GetTrackCount(), 0u);
        } else {
            EXPECT_EQ(
                view.WaitForContent([&] { return Limited(rig.Expected(), tracks, maxEvents); }),
                "");
        }
        EXPECT_EQ(view.db().GetStatus(), mdb::StatusReady);
    }
}

std::vector<uint8_t> Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> Text(const std::string& text) {
    std::vector<uint8_t> bytes(text.begin(), text.end());
    bytes.push_back(0);
    return bytes;
}

TEST_F(HostilePayloadTest, ARecorderNoticeThatAnnouncesTwoToTheThirtyOneEntries) {
    SimRig rig(QuietBuiltin("recorder"));
    ASSERT_TRUE(rig.listening());
    HostView view(rig.Address(), rig.hwVersion());
    view.Attach();
    ASSERT_EQ(view.WaitForContent([&] { return rig.Expected(); }), "");
    ASSERT_TRUE(log.WaitFor("DeviceSearch", "RegisterForMessages", "Registering for 3 messages"));
    ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
    const size_t contentBefore = view.host().ContentCalls();

    struct Notice {
        uint32_t entries;
        uint32_t texts;
        std::vector<std::string> cells;
    };
    const Notice notices[] = {
        {0x80000000u, 0, {}},
        {0x80000000u, 0x80000000u, {"x"}},
        {0xFFFFFFFFu, 1, {"", "99", "2024-03-04T01:00:00.000"}},
        {0x7FFFFFFFu, 0, {"99", "2024-03-04T01:00:00.000", "2024-03-04T02:00:00.000", ""}},
    };
    for (const Notice& notice : notices) {
        std::vector<uint8_t> payload = Text("");
        payload.push_back(0);
        for (uint8_t byte : Le32(notice.entries)) payload.push_back(byte);
        for (uint8_t byte : Le32(notice.texts)) payload.push_back(byte);
        for (const std::string& cell : notice.cells) {
            for (uint8_t byte : Text(cell)) payload.push_back(byte);
        }
        rig.Announce(sim::kMsgRecorderChanged, 0, payload);
    }
    ASSERT_TRUE(WorkerBarrier(rig.Address(), rig.hwVersion()));
    EXPECT_EQ(CacheDifference(view.db(), rig.Expected()), "");
    EXPECT_EQ(view.db().GetStatus(), mdb::StatusReady);
    EXPECT_EQ(view.host().ContentCalls(), contentBefore);
}

}  // namespace
}  // namespace reliability
}  // namespace velto
