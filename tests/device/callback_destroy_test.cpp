// A host callback that destroys a database from inside StatusUpdate or ContentModified: its own
// database, the last of its address or not, or the last database of another device. The call
// returns at once, the device database of a last one is destroyed by its worker once the
// callback has returned, nothing is touched after it is freed, no callback of the destroyed
// database follows, and the address serves a new database as before. A watchdog ends the
// binary if a worker waits for itself.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <string>

#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "device/host_pattern_support.h"
#include "framework/object_address.h"
#include "mdb/device/device_database.h"
#include "sim/builtin_scenarios.h"
#include "sim/inproc_sim_device.h"
#include "support/log_capture.h"

namespace velto {
namespace test {
namespace {

enum class Trigger { kStatusUpdate, kContentModified };
enum class Victim {
    kOwnLast,         // the callback's own database, the only one of its address
    kOwnWithSibling,  // the callback's own database; another of its address stays
    kOtherDevice,     // the only database of another device
};

struct DestroyCase {
    const char* scenario;
    Trigger trigger;
    Victim victim;
};

std::ostream& operator<<(std::ostream& out, const DestroyCase& c) {
    static const char* const kVictims[] = {"own, last", "own, sibling stays", "other device"};
    return out << c.scenario
               << (c.trigger == Trigger::kStatusUpdate ? " StatusUpdate " : " ContentModified ")
               << kVictims[static_cast<int>(c.victim)];
}

unsigned int DeviceTrackCount(const std::string& scenario) {
    return scenario == "trackList" ? 4 : 3;
}

std::string UniqueDeviceName(const char* stem) {
    static std::atomic<int> counter(0);
    return std::string("destroy-") + stem + "-" + std::to_string(++counter);
}

LONG gEveryTrack = -1;

// The worker of the device database of `address`, or null when none is registered.
const void* WorkerOf(const std::string& address) {
    mdb::DeviceDatabase* database = mdb::DeviceDatabase::FindDeviceDatabase(address.c_str());
    if (database == nullptr) return nullptr;
    const void* worker = database->Search();
    database->Release();
    return worker;
}

// A database of `address` that wants every track ends up holding all of them, complete.
::testing::AssertionResult ServesANewDatabase(const std::string& address, ULONG hw,
                                              unsigned int tracks) {
    HookedHost host(hw);
    mdb::MediaDatabase again(&host, address.c_str());
    again.Attach(true, &gEveryTrack, 1);
    if (host.WaitUntil([&] { return CacheDifference(again, again, tracks).empty(); })) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << CacheDifference(again, again, tracks);
}

class CallbackDestroyTest : public ::testing::TestWithParam<DestroyCase> {};

TEST_P(CallbackDestroyTest, ReturnsAndTheDeviceDatabaseEndsAfterTheCallback) {
    const DestroyCase& c = GetParam();
    Watchdog watchdog("a database destroyed from inside a callback", 2 * kPatternWait);
    LogCapture log;
    sim::InprocSimDevice device(UniqueDeviceName(c.scenario), sim::BuiltinScenario(c.scenario));
    sim::InprocSimDevice otherDevice(UniqueDeviceName("other"), sim::BuiltinScenario("trackList"));
    const std::string address = device.Address();
    const std::string otherAddress = otherDevice.Address();

    HookedHost host(device.hwVersion());
    mdb::MediaDatabase* own = new mdb::MediaDatabase(&host, address.c_str());
    std::unique_ptr<mdb::MediaDatabase> sibling;
    HookedHost siblingHost(device.hwVersion());
    if (c.victim == Victim::kOwnWithSibling) {
        sibling.reset(new mdb::MediaDatabase(&siblingHost, address.c_str()));
    }
    HookedHost otherHost(otherDevice.hwVersion());
    mdb::MediaDatabase* other = nullptr;
    if (c.victim == Victim::kOtherDevice) {
        other = new mdb::MediaDatabase(&otherHost, otherAddress.c_str());
    }
    mdb::MediaDatabase* const victim = c.victim == Victim::kOtherDevice ? other : own;
    const std::string victimAddress = c.victim == Victim::kOtherDevice ? otherAddress : address;
    const void* const victimWorker = WorkerOf(victimAddress);
    ASSERT_NE(victimWorker, nullptr);

    std::atomic<bool> fired(false);
    std::atomic<bool> returned(false);
    std::atomic<int> callsAfter(0);
    auto destroyOnce = [&] {
        if (fired.exchange(true)) return;
        delete victim;
        returned = true;
    };
    host.onStatus = [&](mdb::Status status) {
        if (returned.load() && victim == own) ++callsAfter;
        if (c.trigger == Trigger::kStatusUpdate && status == mdb::StatusReady) destroyOnce();
    };
    host.onContent = [&](mdb::Track&) {
        if (returned.load() && victim == own) ++callsAfter;
        if (c.trigger == Trigger::kContentModified) destroyOnce();
        return true;
    };

    if (sibling) sibling->Attach(true, &gEveryTrack, 1);
    own->Attach(true, &gEveryTrack, 1);
    ASSERT_TRUE(host.WaitUntil([&] { return returned.load(); })) << "the destroy did not return";

    if (c.victim != Victim::kOwnWithSibling) {
        // The last one: unregistered at once, its worker ends after the callback.
        EXPECT_EQ(WorkerOf(victimAddress), nullptr);
        EXPECT_TRUE(log.WaitFor(
            "DeviceSearch", "~DeviceSearch",
            ("Destroyed! 0x" + std::string(ObjectAddress(victimWorker).c_str())).c_str()));
    }
    EXPECT_TRUE(ServesANewDatabase(address, device.hwVersion(), DeviceTrackCount(c.scenario)));
    EXPECT_TRUE(ServesANewDatabase(otherAddress, otherDevice.hwVersion(), 4));
    if (sibling) {
        EXPECT_TRUE(siblingHost.WaitUntil([&] {
            return CacheDifference(*sibling, *sibling, DeviceTrackCount(c.scenario)).empty();
        }));
    }
    EXPECT_EQ(callsAfter.load(), 0) << "a callback of the destroyed database followed";
    if (victim != own) delete own;
}

std::vector<DestroyCase> DestroyCases() {
    std::vector<DestroyCase> cases;
    for (const char* scenario : {"trackList", "recorder"}) {
        for (Trigger trigger : {Trigger::kStatusUpdate, Trigger::kContentModified}) {
            for (Victim victim :
                 {Victim::kOwnLast, Victim::kOwnWithSibling, Victim::kOtherDevice}) {
                cases.push_back({scenario, trigger, victim});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryCallback, CallbackDestroyTest, ::testing::ValuesIn(DestroyCases()));

}  // namespace
}  // namespace test
}  // namespace velto
