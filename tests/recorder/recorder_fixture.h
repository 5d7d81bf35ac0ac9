// A media database attached to a scripted recorder, with the steps of a recorder's load as
// helpers: the test answers every request itself.
#ifndef VELTO_TESTS_RECORDER_RECORDER_FIXTURE_H
#define VELTO_TESTS_RECORDER_RECORDER_FIXTURE_H

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <velto/mdb/media_database.h>

#include "framework/object_address.h"
#include "platform/velto/testing/scripted_device.h"
#include "recorder/recorder_payloads.h"
#include "support/log_capture.h"

namespace velto {
namespace recorder_test {

const uint32_t kOpcodeQuery = 0xE0040C30;
const uint32_t kOpcodeTimeline = 0xE00D1030;
const uint32_t kOpcodeEvents = 0xE0101030;
const uint32_t kMessageRecorderChanged = 0xE0070C30;
// A hardware version word with 1 in its top four bits: a recorder.
const ULONG kRecorderHwVersion = 0x10000000;
// Generous: the sanitizers and Wine are slow.
const int kWaitMs = 20000;

class RecorderCallback : public mdb::ClientCallback {
public:
    ULONG GetHwVersion() override { return kRecorderHwVersion; }
    void StatusUpdate(mdb::Status status) override {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            statuses_.push_back(status);
        }
        changed_.notify_all();
    }
    bool ContentModified(mdb::Track& track) override {
        std::lock_guard<std::mutex> hold(mutex_);
        ++contentCalls_[track.GetId()];
        return true;
    }

    // How often ContentModified has been called for track `number`.
    size_t ContentCalls(ULONG number) {
        std::lock_guard<std::mutex> hold(mutex_);
        return contentCalls_[number];
    }

    size_t StatusCount() {
        std::lock_guard<std::mutex> hold(mutex_);
        return statuses_.size();
    }

    // Waits until StatusUpdate has been called `count` times in all.
    bool WaitForStatusCount(size_t count) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs),
                                 [&] { return statuses_.size() >= count; });
    }

    // Waits until a StatusUpdate has reported `status`.
    bool WaitForStatus(mdb::Status status) {
        std::unique_lock<std::mutex> hold(mutex_);
        return changed_.wait_for(hold, std::chrono::milliseconds(kWaitMs), [&] {
            for (mdb::Status seen : statuses_) {
                if (seen == status) return true;
            }
            return false;
        });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<mdb::Status> statuses_;     // guarded by mutex_
    std::map<ULONG, size_t> contentCalls_;  // guarded by mutex_
};

// A device name of its own for every test, so that no two tests share a device database.
inline std::string TestDeviceName() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("recorder-") + info->test_suite_name() + "-" + info->name();
    for (char& c : name) {
        const bool plain =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (!plain) c = '-';
    }
    return name;
}

inline std::string NarrowName(mdb::Track& track) {
    USHORT name[260];
    track.GetName(name);
    std::string text;
    for (int i = 0; i < 260 && name[i] != 0; ++i) text.push_back(static_cast<char>(name[i]));
    return text;
}

// The "time" member of an event request's text, or "" when the text has none.
inline std::string RequestedTime(const std::vector<uint8_t>& payload) {
    const std::string text(payload.begin(), payload.end());
    const std::string key = "<name>time</name><value><string>";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "";
    return text.substr(at + key.size(), 23);
}

// The "recordingId" member of an event request's text, or -1 when the text has none.
inline long RequestedRecording(const std::vector<uint8_t>& payload) {
    const std::string text(payload.begin(), payload.end());
    const std::string key = "<name>recordingId</name><value><int>";
    const size_t at = text.find(key);
    if (at == std::string::npos) return -1;
    return std::stol(text.substr(at + key.size()));
}

class RecorderFixture : public ::testing::Test {
protected:
    RecorderFixture() : device(TestDeviceName()) {}

    // Makes the media database and attaches it for every track.
    void SetUp() override { database = Attach(true); }

    std::unique_ptr<mdb::MediaDatabase> Attach(bool updates) {
        std::unique_ptr<mdb::MediaDatabase> attached(
            new mdb::MediaDatabase(&callback, device.address().c_str()));
        LONG all = -1;
        attached->Attach(updates, &all, 1);
        return attached;
    }

    // The next request, which must have `opcode`; a false request when none came.
    testing::ScriptedRequest Expect(uint32_t opcode) {
        testing::ScriptedRequest request = device.NextRequest(kWaitMs);
        EXPECT_TRUE(request) << "no request for opcode " << std::hex << opcode;
        if (request) {
            EXPECT_EQ(request.opcode, opcode) << std::hex << request.opcode;
        }
        return request;
    }

    // Answers the search's query with the recording table.
    bool AnswerQuery(const std::vector<RecordingRow>& rows) {
        testing::ScriptedRequest query = Expect(kOpcodeQuery);
        if (!query || query.opcode != kOpcodeQuery) return false;
        device.Reply(query, RecordingTable(rows));
        return true;
    }

    // Answers the next request, a timeline request, with `text` and its zero byte.
    bool AnswerTimeline(const std::string& text) {
        testing::ScriptedRequest request = Expect(kOpcodeTimeline);
        if (!request || request.opcode != kOpcodeTimeline) return false;
        device.Reply(request, TextPayload(text));
        return true;
    }

    // Waits for the next event request and returns the time it asks from ("" when none came).
    std::string AnswerEvents(const std::vector<uint8_t>& table) {
        testing::ScriptedRequest request = Expect(kOpcodeEvents);
        if (!request || request.opcode != kOpcodeEvents) return "";
        device.Reply(request, table);
        return RequestedTime(request.payload);
    }

    // Waits until the worker has found its queue empty `count` times with a complete track,
    // which it does only after every reply before has reached the caches.
    // The line is written just before the subscription is made: a probe database, served in a
    // later pass, says that the worker has made it, so a message sent now is heard.
    bool WaitIdle(size_t count = 1) {
        if (!log.WaitFor("DeviceSearch", "RegisterForMessages", "Registering for 3 messages",
                         count)) {
            return false;
        }
        mdb::MediaDatabase probe(nullptr, device.address().c_str());
        const std::string line =
            "Calling velto::mdb::MediaDatabase::Notify for the new MediaDatabase at [0x" +
            std::string(ObjectAddress(&probe).c_str()) + "]";
        const size_t before = log.Count("DeviceSearch", "AttachMediaDatabaseInt", line.c_str());
        probe.Attach(false, nullptr, 0);
        return log.WaitFor("DeviceSearch", "AttachMediaDatabaseInt", line.c_str(), before + 1);
    }

    // Waits until the worker has handled the subscription it logged `count` times: a database
    // attached after that line is served by the worker only once the subscription is made.
    // Returns the attached database (updates as given), now filled from the device tracks.
    std::unique_ptr<mdb::MediaDatabase> AttachAfterSubscription(bool updates, size_t count = 1) {
        EXPECT_TRUE(WaitIdle(count));
        const size_t before = log.LinesOf("DeviceSearch", "AttachMediaDatabaseInt").size();
        std::unique_ptr<mdb::MediaDatabase> attached = Attach(updates);
        EXPECT_TRUE(log.WaitUntil([before](const std::vector<test::CapturedLine>& lines) {
            size_t seen = 0;
            for (const test::CapturedLine& line : lines) {
                if (line.className == "DeviceSearch" &&
                    line.functionName == "AttachMediaDatabaseInt") {
                    ++seen;
                }
            }
            return seen > before;
        }));
        return attached;
    }

    // The cached track `number` of `db` (the fixture's database when null).
    mdb::Track Cached(ULONG number, mdb::MediaDatabase* db = nullptr) {
        mdb::Track track;
        EXPECT_TRUE((db ? db : database.get())->FindTrack(number, track)) << number;
        return track;
    }

    // The device's own track `number`, read through the device database.
    mdb::Track DeviceTrackOf(ULONG number) {
        mdb::Track tracks[16];
        const int count = database->GetTracks(tracks, 16);
        for (int i = 0; i < count && i < 16; ++i) {
            if (tracks[i].GetId() == number) return tracks[i];
        }
        ADD_FAILURE() << "no device track " << number;
        return mdb::Track();
    }

    size_t Logged(const char* function, const std::string& message) const {
        return log.Count("DeviceSearch", function, message.c_str());
    }

    // Declared first: it sees every line, and it outlives the database.
    test::LogCapture log;
    testing::ScriptedDevice device;
    RecorderCallback callback;
    std::unique_ptr<mdb::MediaDatabase> database;
};

}  // namespace recorder_test
}  // namespace velto

#endif  // VELTO_TESTS_RECORDER_RECORDER_FIXTURE_H
