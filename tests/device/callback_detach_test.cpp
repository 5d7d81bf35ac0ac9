// A host callback that detaches its own database, and perhaps attaches it again, from inside
// StatusUpdate or ContentModified, while the worker merges and while it fills a late database,
// on every device kind: the worker touches nothing of the detached cache, no callback of the
// detached attachment starts once Detach has returned, and a database attached again ends up
// holding what the device holds. A callback may do the same to another database of its address.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "device/host_pattern_support.h"
#include "sim/builtin_scenarios.h"
#include "sim/inproc_sim_device.h"

namespace velto {
namespace test {
namespace {

enum class Trigger { kStatusUpdate, kContentModified };
enum class Phase {
    kMerging,     // attached before the search: the worker's merges reach the callback
    kLateAttach,  // attached once the device is loaded: the worker fills it in one pass
};

struct DetachCase {
    const char* scenario;
    Trigger trigger;
    Phase phase;
    bool attachAgain;  // the callback attaches the database again right after Detach
    bool answer;       // what the detaching ContentModified returns
};

std::ostream& operator<<(std::ostream& out, const DetachCase& c) {
    return out << c.scenario
               << (c.trigger == Trigger::kStatusUpdate ? " StatusUpdate" : " ContentModified")
               << (c.phase == Phase::kMerging ? " merging" : " late attach")
               << (c.attachAgain ? " detach+attach" : " detach") << " answer "
               << (c.answer ? "true" : "false");
}

// The device's track count in each built-in scenario (a partition of size 0 is no track).
unsigned int DeviceTrackCount(const std::string& scenario) {
    return scenario == "trackList" ? 4 : 3;
}

std::string UniqueDeviceName(const char* stem) {
    static std::atomic<int> counter(0);
    return std::string("pattern-") + stem + "-" + std::to_string(++counter);
}

LONG gEveryTrack = -1;

class CallbackDetachTest : public ::testing::TestWithParam<DetachCase> {};

TEST_P(CallbackDetachTest, WorkerLeavesTheDetachedCacheAlone) {
    const DetachCase& c = GetParam();
    sim::InprocSimDevice device(UniqueDeviceName(c.scenario), sim::BuiltinScenario(c.scenario));
    const std::string address = device.Address();
    const unsigned int tracks = DeviceTrackCount(c.scenario);

    HookedHost referenceHost(device.hwVersion());
    mdb::MediaDatabase reference(&referenceHost, address.c_str());
    HookedHost host(device.hwVersion());
    std::unique_ptr<mdb::MediaDatabase> database(new mdb::MediaDatabase(&host, address.c_str()));

    // The first callback of the chosen kind detaches; every callback after Detach returned
    // counts as late (unless the database was attached again).
    std::atomic<bool> fired(false);
    std::atomic<bool> detached(false);
    std::atomic<int> late(0);
    auto detachOnce = [&] {
        if (fired.exchange(true)) return;
        database->Detach();
        detached = !c.attachAgain;
        if (c.attachAgain) database->Attach(true, &gEveryTrack, 1);
    };
    host.onStatus = [&](mdb::Status status) {
        if (detached.load()) ++late;
        if (c.trigger != Trigger::kStatusUpdate) return;
        // While merging: a state the worker set during the search.
        if (c.phase == Phase::kMerging && status != mdb::StatusReady) return;
        detachOnce();
    };
    host.onContent = [&](mdb::Track&) {
        if (detached.load()) ++late;
        if (c.trigger == Trigger::kContentModified) detachOnce();
        return c.answer;
    };

    if (c.phase == Phase::kLateAttach) {
        reference.Attach(true, &gEveryTrack, 1);
        ASSERT_TRUE(referenceHost.WaitUntil(
            [&] { return CacheDifference(reference, reference, tracks).empty(); }));
        database->Attach(true, &gEveryTrack, 1);
    } else {
        database->Attach(true, &gEveryTrack, 1);
        reference.Attach(true, &gEveryTrack, 1);
    }

    ASSERT_TRUE(host.WaitUntil([&] { return fired.load(); })) << "the hook never ran";
    ASSERT_TRUE(referenceHost.WaitUntil([&] {
        return CacheDifference(reference, reference, tracks).empty();
    })) << CacheDifference(reference, reference, tracks);

    if (c.attachAgain) {
        EXPECT_TRUE(host.WaitUntil([&] {
            return CacheDifference(*database, reference, tracks).empty();
        })) << CacheDifference(*database, reference, tracks);
    } else {
        // One more pass of the worker, after everything it had to do for the reference.
        HookedHost probeHost(device.hwVersion());
        mdb::MediaDatabase probe(&probeHost, address.c_str());
        probe.Attach(false, nullptr, 0);
        ASSERT_TRUE(probeHost.WaitUntil([&] { return probeHost.Calls() > 0; }));

        EXPECT_EQ(late.load(), 0) << "a callback started after Detach returned";
        EXPECT_EQ(database->GetTrackCount(), 0u);
        mdb::Track track;
        EXPECT_FALSE(database->GetTrack(0, track));
    }
    database.reset();
}

// A callback of one database detaches another database of the same address and attaches it
// again, while the worker merges into both: the other database ends up holding what the device
// holds.
TEST(CallbackDetachSiblingTest, ACallbackDetachesAndAttachesAnotherDatabaseOfItsAddress) {
    for (const char* scenario : {"partition", "trackList", "recorder"}) {
        SCOPED_TRACE(scenario);
        sim::InprocSimDevice device(UniqueDeviceName(scenario), sim::BuiltinScenario(scenario));
        const std::string address = device.Address();
        const unsigned int tracks = DeviceTrackCount(scenario);

        HookedHost referenceHost(device.hwVersion());
        mdb::MediaDatabase reference(&referenceHost, address.c_str());
        HookedHost siblingHost(device.hwVersion());
        mdb::MediaDatabase sibling(&siblingHost, address.c_str());
        HookedHost host(device.hwVersion());
        mdb::MediaDatabase database(&host, address.c_str());
        std::atomic<int> cycles(0);
        host.onContent = [&](mdb::Track&) {
            if (cycles.load() < 2) {
                sibling.Detach();
                sibling.Attach(true, &gEveryTrack, 1);
                ++cycles;
            }
            return true;
        };

        sibling.Attach(true, &gEveryTrack, 1);
        database.Attach(true, &gEveryTrack, 1);
        reference.Attach(true, &gEveryTrack, 1);
        ASSERT_TRUE(host.WaitUntil([&] { return cycles.load() == 2; }));
        EXPECT_TRUE(referenceHost.WaitUntil([&] {
            return CacheDifference(sibling, reference, tracks).empty() &&
                   CacheDifference(database, reference, tracks).empty();
        })) << CacheDifference(sibling, reference, tracks);
    }
}

std::vector<DetachCase> DetachCases() {
    std::vector<DetachCase> cases;
    for (const char* scenario : {"partition", "trackList", "recorder"}) {
        cases.push_back({scenario, Trigger::kContentModified, Phase::kMerging, false, true});
        cases.push_back({scenario, Trigger::kContentModified, Phase::kMerging, true, false});
        cases.push_back({scenario, Trigger::kContentModified, Phase::kLateAttach, false, false});
        cases.push_back({scenario, Trigger::kContentModified, Phase::kLateAttach, false, true});
        cases.push_back({scenario, Trigger::kContentModified, Phase::kLateAttach, true, true});
        cases.push_back({scenario, Trigger::kStatusUpdate, Phase::kMerging, false, false});
        cases.push_back({scenario, Trigger::kStatusUpdate, Phase::kMerging, true, false});
        cases.push_back({scenario, Trigger::kStatusUpdate, Phase::kLateAttach, false, false});
        cases.push_back({scenario, Trigger::kStatusUpdate, Phase::kLateAttach, true, false});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryKind, CallbackDetachTest, ::testing::ValuesIn(DetachCases()));

}  // namespace
}  // namespace test
}  // namespace velto
