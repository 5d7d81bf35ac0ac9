// Destroying the last database of an address on a host thread: it returns once the worker has
// stopped, whatever the resolve of a host name is doing, and no database of another address
// waits for it, however long the worker takes to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "device/device_test_support.h"
#include "platform/velto/host_resolver.h"

namespace velto {
namespace test {
namespace {

using mdb::MediaDatabase;

// A gate that holds every thread passing it until the test opens it (each waits at most twice
// the tests' bound, so that a failed test still ends).
class Gate {
public:
    void Pass() {
        std::unique_lock<std::mutex> hold(mutex_);
        ++entered_;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::milliseconds(2 * kWaitMs), [this] { return open_; });
        ++left_;
        changed_.notify_all();
    }
    bool WaitForEntered(int count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                 [&] { return entered_ >= count; });
    }
    // Opens the gate and waits until every thread that entered has left it.
    void OpenAndDrain() {
        std::unique_lock<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
        changed_.wait_for(hold, std::chrono::milliseconds(2 * kWaitMs),
                          [this] { return left_ == entered_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;  // guarded by mutex_
    int entered_ = 0;    // guarded by mutex_
    int left_ = 0;       // guarded by mutex_
};

// Runs `body` on a thread of its own, so that a body that blocks fails the test instead of
// hanging it; joined on destruction.
class Background {
public:
    explicit Background(std::function<void()> body)
        : thread_([this, body] {
              body();
              std::lock_guard<std::mutex> hold(mutex_);
              done_ = true;
              changed_.notify_all();
          }) {}
    ~Background() { thread_.join(); }

    bool WaitDone() {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                 [this] { return done_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;  // guarded by mutex_
    std::thread thread_;
};

// The resolver's stand-in: every name waits at the gate, then does not resolve.
Gate* gLookupGate = nullptr;

client::HostAddresses HeldLookup(const std::string&) {
    gLookupGate->Pass();
    return client::HostAddresses();
}

class LastReleaseTest : public DeviceEngineTest {
protected:
    void SetUp() override {
        gLookupGate = &lookups;
        client::SetHostLookupForTesting(&HeldLookup);
    }
    void TearDown() override {
        lookups.OpenAndDrain();
        client::SetHostLookupForTesting(nullptr);
        gLookupGate = nullptr;
    }

    Gate lookups;
};

// The name of the device is still being resolved when its last database goes: the destructor
// does not wait for the resolve, and the resolve ends on its own later.
TEST_F(LastReleaseTest, ReturnsWhileTheHostNameResolves) {
    RecordingCallback callback(kHwTrackList);
    const std::string address = UniqueName("slow-name") + ".test:7701";
    std::unique_ptr<MediaDatabase> database(new MediaDatabase(&callback, address.c_str()));
    ASSERT_TRUE(lookups.WaitForEntered(1)) << "the worker's first request resolves the name";

    Background destroy([&] { database.reset(); });
    EXPECT_TRUE(destroy.WaitDone()) << "the destructor waited for the resolve";
    lookups.OpenAndDrain();
}

// The worker of the last database is held inside a host callback while that database is
// destroyed on a host thread: the destructor waits for the worker to stop, and meanwhile a
// database of another address is made, attached and destroyed.
TEST_F(LastReleaseTest, ADestroyWaitingForItsWorkerHoldsUpNoOtherDatabase) {
    Gate callbackGate;
    RecordingCallback callback(kHwTrackList);
    std::unique_ptr<MediaDatabase> database(new MediaDatabase(&callback, Address().c_str()));
    MediaDatabase* const held = database.get();
    bool first = true;
    callback.onStatus = [&](mdb::Status) {
        if (!first) return;
        first = false;
        // The callback's database leaves; the worker stays inside the callback.
        held->Detach();
        callbackGate.Pass();
    };
    database->Attach(true, nullptr, 0);
    ASSERT_TRUE(callbackGate.WaitForEntered(1));

    Background destroy([&] { database.reset(); });
    ASSERT_TRUE(
        log.WaitFor("MediaDatabase", "~MediaDatabase", "Destroying velto::mdb::MediaDatabase"));
    testing::ScriptedDevice other(UniqueName("other"));
    RecordingCallback otherCallback(kHwTrackList);
    Background another([&] {
        MediaDatabase elsewhere(&otherCallback, other.address().c_str());
        elsewhere.Attach(true, nullptr, 0);
        otherCallback.WaitForAnyStatus();
    });
    EXPECT_TRUE(another.WaitDone()) << "a database of another address waited for the destroy";

    callbackGate.OpenAndDrain();
    EXPECT_TRUE(destroy.WaitDone());
}

}  // namespace
}  // namespace test
}  // namespace velto
