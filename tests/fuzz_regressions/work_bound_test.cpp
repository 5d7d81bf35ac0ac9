// The work bound of the worker fuzz targets: well-behaved inputs stay within it, and the floods
// of device messages that once made the worker do work out of all proportion to them are seen.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuzz/harness/seed_inputs.h"
#include "fuzz/harness/work_budget.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"
#include "mdb/device/work_meter.h"

namespace velto {
namespace fuzz {
namespace {

// Keeps the cost check off during a test (the verdict is read instead) and restores it.
class WorkBoundTest : public ::testing::Test {
protected:
    void SetUp() override { SetCostCheck(0); }
    void TearDown() override { SetCostCheck(-1); }
};

TEST_F(WorkBoundTest, EverySeedOfAWorkerTargetStaysWithinTheBound) {
    for (const SeedInput& seed : SeedInputs()) {
        const FuzzTarget* target = FindFuzzTarget(seed.target.c_str());
        ASSERT_NE(target, nullptr);
        target->run(seed.bytes.data(), seed.bytes.size());
        EXPECT_EQ(LastWorkBreach(), "") << seed.target << "/" << seed.name;
    }
}

TEST(WorkBudgetTest, EachBoundGrowsWithTheDeliveryAndTheCache) {
    const CacheSize cache{10, 300};
    struct Case {
        const char* what;
        uint64_t size, messages, records, requests;
        const char* breach;  // the start of the verdict; "" when within
    };
    // A delivery of 1000 bytes in 5 messages: records 4000 + 6 * 300 = 5800, requests
    // 500 + 20 + 16 = 536. The same records in one message: 4000 + 600 = 4600.
    const Case cases[] = {
        {"nothing", 1000, 5, 0, 0, ""},
        {"records at the bound", 1000, 5, 5800, 536, ""},
        {"records beyond", 1000, 5, 5801, 0, "5801 records copied to hosts, bound 5800"},
        {"records beyond for one message", 1000, 1, 5800, 0, "5800 records copied to hosts"},
        {"requests beyond", 1000, 5, 0, 537, "537 requests queued, bound 536"},
        {"a larger delivery", 4000, 5, 17800, 2036, ""},
    };
    for (const Case& c : cases) {
        DeliveryWork delivery;
        delivery.size = c.size;
        delivery.messages = c.messages;
        delivery.recordsCopied = c.records;
        delivery.requestsQueued = c.requests;
        const std::string verdict = DeliveryBeyondBound(delivery, cache);
        const std::string breach = c.breach;
        EXPECT_EQ(verdict.substr(0, breach.size()), breach) << c.what;
        EXPECT_EQ(verdict.empty(), breach.empty()) << c.what << ": " << verdict;
    }
    // One reconnect pause per dropped connection, and one more.
    EXPECT_EQ(PausesBeyondBound(4000, 1), "");
    EXPECT_EQ(PausesBeyondBound(4001, 1).substr(0, 32), "the worker paused 4001 ms, bound");
    EXPECT_EQ(PausesBeyondBound(2000, 0), "");
    // Requests waiting at once: 100 / 2 + 20 + 16 = 86 for a largest message of 100 bytes.
    EXPECT_EQ(HeldBeyondBound(86, 100, cache), "");
    EXPECT_EQ(HeldBeyondBound(87, 100, cache).substr(0, 40),
              "87 requests waiting at once, bound 86 (t");
}

// Floods that cost the worker far more than their size: a partition device's restarts after a
// dropped connection (a pause each), reloads of a complete track (a request each), a recorder
// notice of many entries for one recording (a copy of the whole track and a request each).
struct Flood {
    const char* name;
    std::vector<uint8_t> input;  // of the message_flood target
    const char* breach;          // what the verdict names
};

const std::vector<Flood>& Floods() {
    static const std::vector<Flood> floods = {
        {"restarts after a drop", {0, 4, 0, 0, 0, 0, 0, 0, 0, 9, 0}, "the worker paused"},
        {"reloads of a complete track", {1, 2, 0, 0, 0xE7, 0x03}, "requests waiting at once"},
        {"notice of 500 entries", {2, 3, 0, 0xF4, 0x01, 0, 60, 0, 0, 0}, "records copied"},
    };
    return floods;
}

// Each flood costs the worker work in proportion to its size: the restarts start one search
// after one pause, the reloads queue one request, the notice hands the host one copy and asks
// for its events once.
TEST_F(WorkBoundTest, EachFloodStaysWithinTheBound) {
    for (const Flood& flood : Floods()) {
        FuzzMessageFlood(flood.input.data(), flood.input.size());
        EXPECT_EQ(LastWorkBreach(), "") << flood.name;
    }
}

// A track-list device, then one recording-changed message (a 16-byte record) queued 61,680
// times in one burst, a megabyte: each message is merged into its track, and the hosts are
// handed the track once for the whole burst, not once per message.
TEST_F(WorkBoundTest, ABurstOfRecordingChangesCopiesTheTrackOnce) {
    std::vector<uint8_t> input = {0x01, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01,
                                  0x0a, 0x00, 0x00, 0x00, 0x14, 0x00, 0x00};
    input.insert(input.end(), 91, 0xff);
    const uint8_t tail[] = {0x00, 0x80, 0x20, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x01, 0x00};
    input.insert(input.end(), tail, tail + sizeof(tail));
    FuzzMessageFlood(input.data(), input.size());
    // The fixture counts from the start of its input: the work of this input alone.
    const mdb::WorkCounts work = mdb::ReadWorkCounts();
    EXPECT_EQ(LastWorkBreach(), "");
    EXPECT_GE(work.messages, 61680u);
    // The loading of the device's tracks and the burst: a few copies, however long the burst.
    EXPECT_LT(work.hostCopies, 64u);
}

}  // namespace
}  // namespace fuzz
}  // namespace velto
