// Shared pieces of the device engine tests: a callback that records what the worker tells the
// host, payload builders for the device's replies, and a fixture with a scripted device and a
// log capture.
#ifndef VELTO_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H
#define VELTO_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "framework/object_address.h"
#include "framework/velto_streams.h"
#include "mdb/device/device_database.h"
#include "mdb/device/device_search.h"
#include "mdb/device/worker_clock.h"
#include "platform/platform.h"
#include "platform/velto/testing/scripted_device.h"
#include "support/log_capture.h"
#include "support/stopped_clock.h"

namespace velto {
namespace test {

// Bound of every wait on the worker: generous, so that a slow machine (Wine, sanitizers) never
// fails a test that would pass, while a missing event still ends the test.
constexpr int kWaitMs = 20000;

const DWORD kHwPartition = 0x00000000;
const DWORD kHwRecorder = 0x10000000;
const DWORD kHwTrackList = 0xF000FC00;

const DWORD kOpPartitionList = 0x090D0C30;
const DWORD kOpPartitionDetails = 0x090B0C30;
const DWORD kOpTrackList = 0xD0070C30;
const DWORD kOpFileInfo = 0x09010C30;
const DWORD kOpRecorderQuery = 0xE0040C30;

const DWORD kMsgRestart = 0x00100020;
const DWORD kMsgReloadTrack = 0x091E0C30;
const DWORD kMsgRecordingChanged = 0x091D0C30;

const DWORD kClientTimeout = 0x100;
const DWORD kClientConnectionLost = 0x101;
const DWORD kClientInvalidAddress = 0x104;

// A name no other test of this process uses.
inline std::string UniqueName(const char* stem) {
    static std::atomic<int> counter(0);
    return std::string("dev-") + stem + "-" + std::to_string(++counter);
}

// Records every call the library makes into the host. Hooks run on the worker thread, outside
// the recorder's own mutex, so that they may call back into the library.
class RecordingCallback : public mdb::ClientCallback {
public:
    explicit RecordingCallback(DWORD hardwareVersion = kHwPartition) : hw(hardwareVersion) {}

    ULONG GetHwVersion() override {
        ++hwAsked;
        return hw;
    }

    void StatusUpdate(mdb::Status status) override {
        if (onStatus) onStatus(status);
        std::lock_guard<std::mutex> hold(mutex);
        statuses.push_back(status);
        changed.notify_all();
    }

    bool ContentModified(mdb::Track& track) override {
        bool taken = true;
        if (onModified) taken = onModified(track);
        std::lock_guard<std::mutex> hold(mutex);
        modifiedTracks.push_back(track.GetId());
        changed.notify_all();
        return taken;
    }

    // Waits until `status` has been reported `count` times in all.
    bool WaitForStatus(mdb::Status status, size_t count = 1) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] {
            size_t seen = 0;
            for (mdb::Status s : statuses) seen += s == status ? 1 : 0;
            return seen >= count;
        });
    }

    // Waits until any status has been reported.
    bool WaitForAnyStatus() {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                [&] { return !statuses.empty(); });
    }

    // Waits until the last reported status is `status`.
    bool WaitForLastStatus(mdb::Status status) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                [&] { return !statuses.empty() && statuses.back() == status; });
    }

    // Waits until the last reported status is one of the failures (disconnected, no access,
    // error).
    bool WaitForLastFailure() {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] {
            if (statuses.empty()) return false;
            const mdb::Status last = statuses.back();
            return last == mdb::StatusDisconnected || last == mdb::StatusNoAccess ||
                   last == mdb::StatusError;
        });
    }

    bool WaitForModified(size_t count) {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                [&] { return modifiedTracks.size() >= count; });
    }

    std::vector<mdb::Status> Statuses() {
        std::lock_guard<std::mutex> hold(mutex);
        return statuses;
    }

    size_t CountOf(mdb::Status status) {
        std::lock_guard<std::mutex> hold(mutex);
        size_t seen = 0;
        for (mdb::Status s : statuses) seen += s == status ? 1 : 0;
        return seen;
    }

    const DWORD hw;
    std::atomic<int> hwAsked{0};
    std::function<void(mdb::Status)> onStatus;
    std::function<bool(mdb::Track&)> onModified;

private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<mdb::Status> statuses;  // guarded by mutex
    std::vector<ULONG> modifiedTracks;  // guarded by mutex
};

// One record of a track-list reply: its length, number, source address, a reserved octet, the
// video line and the name in UTF-16.
inline void AppendTrackRecord(VeltoOutputStream& out, WORD number, const std::string& name,
                              DWORD address = 0x0100000A, BYTE line = 2) {
    out.writeUShort(static_cast<WORD>(2 + 2 + 4 + 1 + 1 + 2 * (name.size() + 1)));
    out.writeUShort(number);
    out.writeULong(address);
    out.writeOctet(0);
    out.writeOctet(line);
    for (char c : name) out.writeUShort(static_cast<unsigned char>(c));
    out.writeUShort(0);
}

inline VeltoOutputStream TrackList(const std::vector<WORD>& numbers) {
    VeltoOutputStream out;
    for (WORD number : numbers) AppendTrackRecord(out, number, "T" + std::to_string(number));
    return out;
}

// One file information record: begin, end, flags and identifier.
inline void AppendFileInfo(VeltoOutputStream& out, DWORD begin, DWORD end, DWORD id) {
    out.writeULong(begin);
    out.writeULong(end);
    out.writeULong(0);
    out.writeULong(id);
}

// A partition list of `count` partitions (numbered 1..count by the worker).
inline VeltoOutputStream PartitionList(int count) {
    VeltoOutputStream out;
    for (int i = 0; i < count; ++i) out.writeUShort(static_cast<WORD>(i + 1));
    return out;
}

// One partition record of a partition details reply.
inline VeltoOutputStream PartitionDetails(DWORD id, const std::string& name, DWORD size = 1000) {
    VeltoOutputStream out;
    out.writeULong(id);
    char padded[64] = {0};
    for (size_t i = 0; i < name.size() && i < sizeof(padded); ++i) padded[i] = name[i];
    out.write(padded, sizeof(padded));
    out.writeULong(size);
    out.writeULong(0);
    out.writeOctet(3);
    out.writeOctet(0);
    out.writeOctet(0);
    out.writeOctet(0);
    out.writeULong(0);
    out.writeULong(0);
    char reserved[40] = {0};
    out.write(reserved, sizeof(reserved));
    return out;
}

// The text the worker logs for a request: "[number][0xOPCODE]".
inline std::string RequestTag(int number, DWORD opcode) {
    char text[40];
    snprintf(text, sizeof(text), "[%d][0x%8.8X]", number, static_cast<unsigned>(opcode));
    return text;
}

// A scripted device, a log capture, and helpers to reach the worker behind a MediaDatabase.
class DeviceEngineTest : public ::testing::Test {
protected:
    DeviceEngineTest() : device(new testing::ScriptedDevice(UniqueName("engine"))) {}

    std::string Address() const { return device->address(); }

    // The next request the device receives; fails the test when none arrives in time.
    testing::ScriptedRequest Next(DWORD opcode) {
        testing::ScriptedRequest request = device->NextRequest(kWaitMs);
        EXPECT_TRUE(request) << "no request arrived";
        if (request) {
            EXPECT_EQ(request.opcode, opcode) << std::hex << request.opcode;
        }
        return request;
    }

    // The worker behind the device database of `address`; valid while a MediaDatabase of the
    // address lives.
    static mdb::DeviceSearch* WorkerOf(const std::string& address) {
        mdb::DeviceDatabase* database = mdb::DeviceDatabase::FindDeviceDatabase(address.c_str());
        if (database == NULL) return NULL;
        mdb::DeviceSearch* search = database->Search();
        database->Release();
        return search;
    }

    // The messages one object logged under a function name, in order.
    std::vector<std::string> MessagesOf(const void* object, const char* functionName) const {
        const std::string address = ObjectAddress(object).c_str();
        std::vector<std::string> found;
        for (const CapturedLine& line : log.Lines()) {
            if (line.objectAddress == address &&
                (functionName == nullptr || line.functionName == functionName)) {
                found.push_back(line.message);
            }
        }
        return found;
    }

    size_t CountOf(const void* object, const char* functionName, const std::string& message) const {
        size_t count = 0;
        for (const std::string& text : MessagesOf(object, functionName)) {
            count += text == message ? 1 : 0;
        }
        return count;
    }

    // Waits until `object` has logged `message` under `functionName` `count` times.
    bool WaitForLine(const void* object, const char* functionName, const std::string& message,
                     size_t count = 1) const {
        const std::string address = ObjectAddress(object).c_str();
        return log.WaitUntil(
            [&](const std::vector<CapturedLine>& lines) {
                size_t seen = 0;
                for (const CapturedLine& line : lines) {
                    seen += line.objectAddress == address && line.functionName == functionName &&
                                    line.message == message
                                ? 1
                                : 0;
                }
                return seen >= count;
            },
            std::chrono::milliseconds(kWaitMs));
    }

    // Waits until the worker has subscribed to the device's messages for the `count`-th time.
    // The line is written just before the subscription is made, so an attachment, which the
    // worker serves in a later pass, marks the subscription as done.
    void WaitForSubscription(mdb::DeviceSearch* worker, size_t count = 1) {
        ASSERT_TRUE(
            WaitForLine(worker, "RegisterForMessages", "Registering for 4 messages", count));
        AttachProbe(worker);
    }

    // Attaches a database to the worker and waits until the worker has served it: everything
    // the worker was doing when this was called is done, and it has begun one more pass.
    void AttachProbe(mdb::DeviceSearch* worker) {
        // A probe may take the place of an earlier one: count its lines, not just one.
        mdb::MediaDatabase probe(nullptr, Address().c_str());
        const std::string line =
            "Calling velto::mdb::MediaDatabase::Notify for the new MediaDatabase at [0x" +
            std::string(ObjectAddress(&probe).c_str()) + "]";
        const size_t before = CountOf(worker, "AttachMediaDatabaseInt", line);
        probe.Attach(false, nullptr, 0);
        ASSERT_TRUE(WaitForLine(worker, "AttachMediaDatabaseInt", line, before + 1));
    }

    // Drives a track-list device through a search that lists `numbers`, none of them wanted by
    // any attached database, and waits for StatusReady.
    void ListTracks(RecordingCallback& callback, const std::vector<WORD>& numbers) {
        testing::ScriptedRequest request = Next(kOpTrackList);
        device->Reply(request, TrackList(numbers));
        ASSERT_TRUE(callback.WaitForStatus(mdb::StatusReady));
    }

    LogCapture log;
    std::unique_ptr<testing::ScriptedDevice> device;
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_DEVICE_DEVICE_TEST_SUPPORT_H
