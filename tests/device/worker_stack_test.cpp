// The device worker on the library's small thread stack: the worker's thread really has that
// stack, and the worker's deepest paths (a recorder's XML replies decoded, long log lines, large
// merges into the caches) run on it, while a reply nested without end fails cleanly instead of
// taking the stack. Run it in every build: the sanitizers' frames are larger.
#include <gtest/gtest.h>

#include <stdio.h>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "device/host_pattern_support.h"
#include "framework/quarl_log.h"
#include "mdb/device/worker_start.h"
#include "mdb/nvr/timeline_structs.h"
#include "mdb/nvr/xml_value_error.h"
#include "platform/quarl/log_line.h"
#include "platform/thread_stack.h"
#include "sim/builtin_scenarios.h"
#include "sim/inproc_sim_device.h"
#include "support/log_capture.h"

namespace velto {
namespace test {
namespace {

const DWORD kThreadWaitMs = 60000;

DWORD WINAPI RunFunction(LPVOID parameter) {
    (*static_cast<std::function<void()>*>(parameter))();
    return 0;
}

// Runs the function with no more stack left than a thread of the library's size has: where the
// system reserved more than was asked for (Wine reserves at least 1 MB), the excess is taken
// first, so that the function meets the stack's end where it would on Windows.
DWORD WINAPI RunFunctionOnSmallStack(LPVOID parameter) {
    MEMORY_BASIC_INFORMATION region;
    const char* frame = static_cast<const char*>(__builtin_frame_address(0));
    size_t left = 0;
    if (VirtualQuery(frame, &region, sizeof region) != 0) {
        left = static_cast<size_t>(frame - static_cast<const char*>(region.AllocationBase));
    }
    if (left <= platform::kThreadStackSize) return RunFunction(parameter);
    const size_t excess = left - platform::kThreadStackSize;
    volatile char* taken = static_cast<volatile char*>(__builtin_alloca(excess));
    taken[0] = 1;
    taken[excess - 1] = 1;
    const DWORD result = RunFunction(parameter);
    return result + (taken[0] - 1);  // keeps the taken stack until the function has run
}

// Runs `body` on a thread started as the device workers' threads are, and waits for its end.
void OnWorkerThread(std::function<void()> body) {
    HANDLE thread = mdb::StartWorkerThread(&RunFunctionOnSmallStack, &body);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, kThreadWaitMs), WAIT_OBJECT_0);
    CloseHandle(thread);
}

size_t ReservationOfDefaultThread() {
    size_t size = 0;
    std::function<void()> body = [&] { size = platform::CurrentThreadStackReservation(); };
    HANDLE thread = CreateThread(NULL, 0, &RunFunction, &body, 0, NULL);
    if (thread == NULL) return 0;
    WaitForSingleObject(thread, kThreadWaitMs);
    CloseHandle(thread);
    return size;
}

// What the system may add to a requested stack: a guard page and the allocation granularity
// (64 KB) on Windows, the thread's own descriptor and thread-local storage on Linux.
const size_t kStackSlack = 64 * 1024;
// Wine reserves at least 1 MB for a thread's stack, whatever is asked for.
const size_t kLeastReservation = 1024 * 1024;

// The most a stack asked to be `size` may reserve.
size_t MostReserved(size_t size) {
    return (size > kLeastReservation ? size : kLeastReservation) + kStackSlack;
}

void ExpectSmallStack(size_t reservation) {
    EXPECT_GE(reservation, platform::kThreadStackSize);
    EXPECT_LE(reservation, MostReserved(platform::kThreadStackSize));
}

TEST(WorkerStackTest, WorkerThreadsReserveTheSmallStackNotTheDefault) {
    size_t reservation = 0;
    OnWorkerThread([&] { reservation = platform::CurrentThreadStackReservation(); });
    ExpectSmallStack(reservation);
    // The measure tells the two apart: a thread with the process's default stack has more.
    EXPECT_GT(ReservationOfDefaultThread(), MostReserved(platform::kThreadStackSize));
}

// A time as a recorder's reply writes it.
std::string TimeValue(int day, int hour, int minute) {
    char text[96];
    snprintf(text, sizeof text,
             "<value><dateTime.iso8601>2024-03-%02dT%02d:%02d:00.000</dateTime.iso8601></value>",
             day, hour, minute);
    return text;
}

std::string Member(const char* name, const std::string& value) {
    return std::string("<member><name>") + name + "</name>" + value + "</member>";
}

// A timeline reply of `clips` clips, every member of every level present: the deepest reply
// the decoder takes.
std::string TimelineReply(int clips) {
    std::string text = "<value><struct>" + Member("recordingId", "<value><int>7</int></value>") +
                       Member("from", TimeValue(1, 0, 0)) + Member("to", TimeValue(28, 23, 59)) +
                       "<member><name>content</name><value><array><data>";
    for (int i = 0; i < clips; ++i) {
        const int day = 1 + i % 28;
        const int hour = i % 24;
        text += "<value><struct>" + Member("from", TimeValue(day, hour, 0)) +
                Member("to", TimeValue(day, hour, 59)) +
                Member("backup", i % 2 == 0 ? "<value><boolean>1</boolean></value>"
                                            : "<value><boolean>0</boolean></value>") +
                "</struct></value>";
    }
    return text + "</data></array></value></member></struct></value>";
}

TEST(WorkerStackTest, LargestAllowedTimelineReplyDecodesOnTheWorkerStack) {
    const int kClips = 20000;
    const std::string reply = TimelineReply(kClips);
    size_t clips = 0;
    int lastHour = -1;
    OnWorkerThread([&] {
        mdb::nvr::TimelineResult result;
        try {
            if (result.ReadXml(reply.c_str()) == nullptr) return;
        } catch (const std::exception&) {
            return;
        }
        clips = result.content.Count();
        if (clips > 0) lastHour = result.content[clips - 1].from.Value().wHour;
    });
    EXPECT_EQ(clips, static_cast<size_t>(kClips));
    EXPECT_EQ(lastHour, (kClips - 1) % 24);
}

std::string Repeated(const std::string& piece, int times) {
    std::string text;
    text.reserve(piece.size() * static_cast<size_t>(times));
    for (int i = 0; i < times; ++i) text += piece;
    return text;
}

// Replies nested 100,000 deep, each at a different place of the reply: every one is malformed
// (the reply's shape is fixed) and must be refused as such, not read into the stack's end.
TEST(WorkerStackTest, ReplyNestedWithoutEndFailsCleanlyOnTheWorkerStack) {
    const int kDepth = 100000;
    const std::string content = "<value><struct><member><name>content</name>";
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"values in a value", Repeated("<value>", kDepth)},
        {"structs as the content",
         content + Repeated("<value><struct><member><name>content</name>", kDepth)},
        {"arrays as clips", content + Repeated("<value><array><data>", kDepth)},
        {"structs as a clip's time",
         content + "<value><array><data><value><struct>" +
             Repeated("<member><name>from</name><value><struct>", kDepth)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<int> outcome(0);  // 1: refused as malformed, 2: read, 3: another error
        OnWorkerThread([&] {
            mdb::nvr::TimelineResult result;
            try {
                result.ReadXml(c.text.c_str());
                outcome = 2;
            } catch (const CXmlVeltoError&) {
                outcome = 1;
            } catch (...) {
                outcome = 3;
            }
        });
        EXPECT_EQ(outcome.load(), 1);
    }
}

TEST(WorkerStackTest, LongLogLineIsWrittenOnTheWorkerStack) {
    LogCapture capture;
    const std::string longText(200000, 'x');
    OnWorkerThread([&] {
        Quarl_Log::GetInstancePtr()->LogMessageEx("WorkerStackTest", "LongLine", "(0)", 3,
                                                  "%s|%d|%s", longText.c_str(), 42,
                                                  longText.c_str());
    });
    const std::vector<CapturedLine> lines = capture.LinesOf("WorkerStackTest", "LongLine");
    ASSERT_EQ(lines.size(), 1u);
    // The logger keeps the first kMaxMessageLength characters of a message.
    const std::string whole = longText + "|42|" + longText;
    EXPECT_TRUE(lines[0].message == whole.substr(0, quarl::kMaxMessageLength));
}

// A real worker against a simulated device: its callbacks run on the worker's thread, where the
// stack is measured, after the worker has decoded and merged everything the device holds.
struct DeviceCase {
    const char* scenario;
    std::vector<LONG> tracks;  // empty: every track
};

class WorkerStackDeviceTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(WorkerStackDeviceTest, WorkerFillsTheCachesOnItsSmallStack) {
    const DeviceCase& param = GetParam();
    const sim::Scenario scenario = sim::BuiltinScenario(param.scenario);
    sim::InprocSimDevice device(std::string("worker-stack-") + param.scenario, scenario);
    HookedHost host(device.hwVersion());
    std::atomic<size_t> reservation(0);
    host.onStatus = [&](mdb::Status) { reservation = platform::CurrentThreadStackReservation(); };
    std::vector<LONG> wanted = param.tracks;
    if (wanted.empty()) wanted.push_back(-1);
    const std::string address = device.Address();
    mdb::MediaDatabase database(&host, address.c_str());
    database.Attach(true, wanted.data(), static_cast<ULONG>(wanted.size()));

    // The tracks wanted and what the device holds for each.
    std::vector<const sim::SimTrack*> expected;
    for (const sim::SimTrack& track : scenario.tracks) {
        bool want = param.tracks.empty();
        for (LONG number : param.tracks) want = want || static_cast<LONG>(track.number) == number;
        if (want) expected.push_back(&track);
    }
    const auto filled = [&] {
        for (const sim::SimTrack* want : expected) {
            mdb::Track track;
            if (!database.FindTrack(want->number, track)) return false;
            if (track.GetStatus() != mdb::StatusComplete) return false;
            if (track.GetRecordingCount() != static_cast<int>(want->clips.size())) return false;
            // A scripted change notice of the device may add events.
            if (track.GetEventCount() < static_cast<int>(want->events.size())) return false;
        }
        return true;
    };
    const bool done = host.WaitUntil(filled, std::chrono::milliseconds(120000));
    EXPECT_TRUE(done);
    if (!done) {
        for (const sim::SimTrack* want : expected) {
            mdb::Track track;
            const bool found = database.FindTrack(want->number, track);
            ADD_FAILURE() << "track " << want->number << (found ? "" : " missing") << " status "
                          << (found ? track.GetStatus() : -1) << " recordings "
                          << (found ? track.GetRecordingCount() : -1) << " of "
                          << want->clips.size() << " events "
                          << (found ? track.GetEventCount() : -1) << " of " << want->events.size();
        }
    }
    ExpectSmallStack(reservation.load());
    database.Detach();
}

INSTANTIATE_TEST_SUITE_P(Devices, WorkerStackDeviceTest,
                         ::testing::Values(DeviceCase{"recorder", {}},
                                           DeviceCase{"large", {1, 2, 3, 4}}),
                         [](const ::testing::TestParamInfo<DeviceCase>& info) {
                             return std::string(info.param.scenario);
                         });

}  // namespace
}  // namespace test
}  // namespace velto
