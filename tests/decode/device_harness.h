// A fixture that runs the real device worker against the scripted in-process device: the test
// answers each request with hand-made payloads and watches the caches, the callbacks and the
// log.
#ifndef VELTO_TESTS_DECODE_DEVICE_HARNESS_H
#define VELTO_TESTS_DECODE_DEVICE_HARNESS_H

#include <gtest/gtest.h>
#include <stdint.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "decode/payload_builder.h"
#include "decode/recording_host.h"
#include "framework/velto_header.h"
#include "framework/velto_streams.h"
#include "mdb/device/device_database.h"
#include "mdb/device/device_search.h"
#include "mdb/device/opcodes.h"
#include "platform/velto/testing/scripted_device.h"
#include "support/log_capture.h"

namespace velto {
namespace test {

// Hardware version words of the three device kinds.
const ULONG kPartitionWord = 0x00000000;
const ULONG kTrackListWord = 0xF000FC00;
const ULONG kRecorderWord = 0x10000000;

// A message or reply without payload bytes.
const std::vector<uint8_t> kNoBytes;

// How long a test waits for the worker's next request.
const int kRequestWaitMs = 20000;

inline std::vector<uint8_t> Address(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    return {a, b, c, d};
}

// The name of a track as 8-bit text (code units above 0xFF as '?').
inline std::string TrackName(mdb::Track& track) {
    USHORT buffer[260];
    track.GetName(buffer);
    std::string text;
    for (int i = 0; i < 260 && buffer[i] != 0; ++i) {
        text.push_back(buffer[i] < 0x100 ? static_cast<char>(buffer[i]) : '?');
    }
    return text;
}

inline std::vector<ULONG> RecordingIds(mdb::Track& track) {
    std::vector<ULONG> ids;
    for (int i = 0; i < track.GetRecordingCount(); ++i) {
        ids.push_back(track.GetRecordings()[i].GetId());
    }
    return ids;
}

inline std::vector<ULONG> MarkedRecordingIds(mdb::Track& track) {
    std::vector<ULONG> ids;
    for (int i = 0; i < track.GetRecordingCount(); ++i) {
        if (track.GetRecordings()[i].IsModified()) ids.push_back(track.GetRecordings()[i].GetId());
    }
    return ids;
}

class DeviceHarness : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> serial(0);
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        name_ = std::string("decode-") + info->test_suite_name() + "-" + info->name() + "-" +
                std::to_string(serial++);
        device = std::unique_ptr<velto::testing::ScriptedDevice>(
            new velto::testing::ScriptedDevice(name_));
    }

    std::string DeviceAddress() const { return device->address(); }

    // A database of this device for `host`, bound to it.
    std::unique_ptr<mdb::MediaDatabase> Open(RecordingHost& host) {
        std::unique_ptr<mdb::MediaDatabase> database(
            new mdb::MediaDatabase(&host, DeviceAddress().c_str()));
        host.Bind(database.get());
        return database;
    }

    static void AttachFilter(mdb::MediaDatabase& database, std::vector<LONG> numbers,
                             bool updates = true) {
        database.Attach(updates, numbers.empty() ? nullptr : numbers.data(),
                        static_cast<ULONG>(numbers.size()));
    }

    // The next request, checked to be `opcode` (and `number` unless negative).
    velto::testing::ScriptedRequest Expect(uint32_t opcode, int number = -1) {
        velto::testing::ScriptedRequest request = device->NextRequest(kRequestWaitMs);
        EXPECT_TRUE(request) << "no request, expected opcode " << std::hex << opcode;
        if (request) {
            EXPECT_EQ(request.opcode, opcode) << std::hex << request.opcode;
            if (number >= 0) {
                EXPECT_EQ(request.number, number);
            }
        }
        return request;
    }

    void Answer(uint32_t opcode, int number, const std::vector<uint8_t>& payload) {
        velto::testing::ScriptedRequest request = Expect(opcode, number);
        if (request) device->Reply(request, payload);
    }

    // Answers a track-list device's first request with these records.
    void ServeTrackList(const std::vector<Payload>& records) {
        Payload list;
        for (const Payload& record : records) list.Raw(record);
        Answer(mdb::kOpcodeTrackList, -1, list);
    }

    // Queues a device message for the worker exactly as the protocol client does when a
    // subscribed message arrives, whether or not the worker has subscribed.
    void Inject(DWORD opcode, WORD number = 0, const std::vector<uint8_t>& payload = {}) {
        mdb::DeviceDatabase* database =
            mdb::DeviceDatabase::FindDeviceDatabase(DeviceAddress().c_str());
        ASSERT_NE(database, nullptr);
        VeltoHeader header;
        header.opcode = opcode;
        header.number = number;
        VeltoInputStream stream;
        stream.assign(payload.data(), static_cast<int>(payload.size()));
        database->Search()->Receive(header, stream);
        database->Release();
    }

    // Returns once the worker has handled everything that was queued ahead of a marker
    // message (replies and attachments are served before messages).
    bool WorkerBarrier() {
        static std::atomic<unsigned> markers(0);
        const unsigned opcode = 0x7E570000u | (markers++ & 0xFFFF);
        char expected[80];
        snprintf(expected, sizeof(expected), "Received message for unexpected opcode [0x%8.8X]",
                 opcode);
        Inject(opcode);
        return log.WaitFor("DeviceSearch", "ProcessMessage", expected);
    }

    // Waits until the worker has subscribed to the device's messages (at least `count` times).
    bool WaitForSubscription(int opcodes, size_t count = 1) {
        const std::string message = "Registering for " + std::to_string(opcodes) + " messages";
        if (!log.WaitFor("DeviceSearch", "RegisterForMessages", message.c_str(), count)) {
            return false;
        }
        // The line is written just before the subscription: let the worker finish it.
        return WorkerBarrier();
    }

    // The requests the worker has sent so far, resends included.
    size_t SentRequests() const {
        size_t sent = 0;
        for (const std::string& message : log.Messages("DeviceSearch", "thread")) {
            if (message.find("Sending Request for") == 0 ||
                message.find("Resending request") == 0) {
                ++sent;
            }
        }
        return sent;
    }

    // The replies the worker has judged so far, good or failed.
    static size_t JudgedReplies(const std::vector<CapturedLine>& lines) {
        size_t judged = 0;
        for (const CapturedLine& line : lines) {
            if (line.className != "DeviceSearch") continue;
            const std::string& message = line.message;
            if (message.find("Handling reply for") == 0 || message.find("Resending request") == 0 ||
                message.find("Retries exceeded for request") == 0) {
                ++judged;
            }
        }
        return judged;
    }

    // Answers every request with `answer`, each reply judged before the next is looked for,
    // until the worker is idle with nothing outstanding.
    void AnswerUntilIdle(
        const std::function<void(const velto::testing::ScriptedRequest&)>& answer) {
        for (;;) {
            ASSERT_TRUE(WorkerBarrier());
            const size_t sent = SentRequests();
            ASSERT_TRUE(device->WaitForRequestCount(static_cast<int>(sent), kRequestWaitMs));
            if (device->QueuedRequestCount() == 0) return;
            velto::testing::ScriptedRequest request = device->NextRequest(kRequestWaitMs);
            ASSERT_TRUE(request);
            const size_t judged = JudgedReplies(log.Lines());
            answer(request);
            ASSERT_TRUE(log.WaitUntil([judged](const std::vector<CapturedLine>& lines) {
                return JudgedReplies(lines) > judged;
            }));
        }
    }

    size_t LogCount(const char* function, const std::string& message) const {
        return log.Count("DeviceSearch", function, message.c_str());
    }

    // The device database's tracks, copied through the public reader.
    static std::vector<std::shared_ptr<mdb::Track>> DeviceTracks(mdb::MediaDatabase& database) {
        std::vector<std::shared_ptr<mdb::Track>> tracks;
        const int count = database.GetTracks(nullptr);
        if (count <= 0) return tracks;
        std::unique_ptr<mdb::Track[]> out(new mdb::Track[static_cast<size_t>(count)]);
        const int copied = database.GetTracks(out.get(), static_cast<unsigned int>(count));
        for (int i = 0; i < copied && i < count; ++i) {
            tracks.push_back(std::make_shared<mdb::Track>(out[i]));
        }
        return tracks;
    }

    // The cache's counts, read after taking the cache lock so that the worker's last writes
    // are visible. Call only while the worker is idle.
    static std::pair<unsigned int, unsigned int> Counts(mdb::MediaDatabase& database) {
        mdb::Track ignored;
        database.GetTrack(0xFFFFFFFF, ignored);
        return {database.GetTrackCount(), database.GetTrackReadyCount()};
    }

    // A copy of the cached track, or null.
    static std::shared_ptr<mdb::Track> Cached(mdb::MediaDatabase& database, unsigned int number) {
        std::shared_ptr<mdb::Track> track = std::make_shared<mdb::Track>();
        if (!database.FindTrack(number, *track)) return nullptr;
        return track;
    }

    LogCapture log;
    std::unique_ptr<velto::testing::ScriptedDevice> device;

private:
    std::string name_;
};

}  // namespace test
}  // namespace velto

#endif  // VELTO_TESTS_DECODE_DEVICE_HARNESS_H
