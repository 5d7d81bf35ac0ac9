// Recording-changed messages that reach the worker together: each is merged into its track as it
// comes, and the caches and the host hear of each track once for all of them, with the same
// result as handling them one after the other.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/device_test_support.h"
#include "framework/velto_header.h"
#include "support/clip.h"

namespace velto {
namespace test {
namespace {

using mdb::Clip;
using mdb::MediaDatabase;
using mdb::Track;

// Flags whose offset from UTC is one hour behind: a record of zero times with it lies before 2000.
const DWORD kHourBehind = 4u << 23;
const DWORD kMsgProbeBase = 0x7E570000;
const DWORD kNoId = 0xFFFFFFFF;
// The track whose change lets the burst in: its host callback queues the burst, so that the
// worker finds every message of it waiting when it next takes messages.
const WORD kTriggerTrack = 9;
// Listed last and wanted: its recordings are asked for and never answered, so it stays loading.
const WORD kLoadingTrack = 3;

// One message of a case: a recording change of `track` (begin, end, flags, identifier), or a
// reload of its recordings.
struct Message {
    WORD track;
    DWORD begin;
    DWORD end;
    DWORD id;
    DWORD flags;
    bool reload;
};

Message Change(WORD track, DWORD begin, DWORD end, DWORD id, DWORD flags = 0) {
    return Message{track, begin, end, id, flags, false};
}
Message Reload(WORD track) { return Message{track, 0, 0, 0, 0, true}; }

std::vector<Clip> ClipsOf(Track& track) {
    std::vector<Clip> clips;
    for (int i = 0; i < track.GetRecordingCount(); ++i) {
        const mdb::Recording& r = track.GetRecordings()[i];
        // The library numbers a recording that came without an identifier from a counter of
        // the process: two runs number it differently.
        const DWORD id = (r.id & 0x80000000u) != 0 ? 0x80000000u : r.id;
        clips.push_back(Clip{id, static_cast<ULONG>(r.begin.seconds),
                             static_cast<ULONG>(r.end.seconds), r.flags});
    }
    return clips;
}

// Counts the host's ContentModified calls per track, and runs a hook once, on the first call
// for the trigger track.
class CountingCallback : public RecordingCallback {
public:
    CountingCallback() : RecordingCallback(kHwTrackList) {}

    bool ContentModified(Track& track) override {
        std::function<void()> once;
        {
            std::lock_guard<std::mutex> hold(mutex);
            ++calls[track.GetId()];
            if (track.GetId() == kTriggerTrack && onTrigger) once.swap(onTrigger);
        }
        if (once) once();
        return RecordingCallback::ContentModified(track);
    }

    int CallsFor(ULONG number) {
        std::lock_guard<std::mutex> hold(mutex);
        return calls[number];
    }
    void Reset() {
        std::lock_guard<std::mutex> hold(mutex);
        calls.clear();
    }
    void OnTrigger(std::function<void()> hook) {
        std::lock_guard<std::mutex> hold(mutex);
        onTrigger = std::move(hook);
    }

private:
    std::mutex mutex;
    std::map<ULONG, int> calls;
    std::function<void()> onTrigger;
};

class RecordingBurstTest : public DeviceEngineTest {
protected:
    // Tracks 1, 2 and 9 complete, track 3 loading, track 7 unknown to the device; the database
    // wants every listed track with updates.
    void SetUpDevice() {
        LONG wanted[] = {1, 2, kTriggerTrack, kLoadingTrack};
        db.reset(new MediaDatabase(&callback, Address().c_str()));
        db->Attach(true, wanted, 4);
        worker = WorkerOf(Address());
        ASSERT_NE(worker, nullptr);
        device->Reply(Next(kOpTrackList), TrackList({1, 2, kTriggerTrack, kLoadingTrack}));
        const std::map<WORD, std::vector<Clip>> lists = {
            {1, {{1, 100, 200, 0}, {2, 300, 400, 0}, {3, 500, 600, 0}}},
            {2, {{11, 100, 200, 0}, {12, 300, 400, 0}}},
            {kTriggerTrack, {{21, 100, 200, 0}}},
        };
        for (size_t i = 0; i < lists.size(); ++i) {
            testing::ScriptedRequest request = Next(kOpFileInfo);
            ASSERT_TRUE(request);
            const auto list = lists.find(static_cast<WORD>(request.number));
            ASSERT_NE(list, lists.end()) << request.number;
            VeltoOutputStream records;
            for (const Clip& clip : list->second)
                AppendFileInfo(records, clip.begin, clip.end, clip.id);
            device->Reply(request, records);
        }
        loading = Next(kOpFileInfo);
        ASSERT_TRUE(loading);
        ASSERT_EQ(loading.number, kLoadingTrack);
        Probe();
        callback.Reset();
    }

    // Answers the loading track's request (which the worker resends only after seconds) and
    // waits until its recordings are in.
    void FinishLoading() {
        const char* line = "Track[0003] Received 1 recording clips";
        const size_t before = CountOf(worker, "ProcessReplyFileInfo", line);
        VeltoOutputStream records;
        AppendFileInfo(records, 100, 200, 31);
        device->Reply(loading, records);
        ASSERT_TRUE(WaitForLine(worker, "ProcessReplyFileInfo", line, before + 1));
        Probe();
    }

    // Hands a message to the worker as the protocol client does.
    void Inject(DWORD opcode, WORD number, const VeltoOutputStream& payload) {
        VeltoHeader header;
        header.opcode = opcode;
        header.number = number;
        VeltoInputStream stream;
        stream.assign(payload.data(), static_cast<int>(payload.size()));
        worker->Receive(header, stream);
    }

    void Inject(const Message& message) {
        VeltoOutputStream payload;
        if (!message.reload) {
            payload.writeULong(message.begin);
            payload.writeULong(message.end);
            payload.writeULong(message.flags);
            payload.writeULong(message.id);
        }
        Inject(message.reload ? kMsgReloadTrack : kMsgRecordingChanged, message.track, payload);
    }

    // A message of no known opcode, which the worker logs and drops; queued behind others, its
    // line tells that they have been handled.
    DWORD InjectProbe() {
        const DWORD opcode = kMsgProbeBase + static_cast<DWORD>(++probes);
        Inject(opcode, 0, VeltoOutputStream());
        return opcode;
    }
    void AwaitProbe(DWORD opcode) {
        char line[80];
        snprintf(line, sizeof(line), "Received message for unexpected opcode [0x%8.8X]",
                 static_cast<unsigned>(opcode));
        ASSERT_TRUE(WaitForLine(worker, "ProcessMessage", line));
    }
    void Probe() { AwaitProbe(InjectProbe()); }

    // The trigger's change: the trigger track's own recording as it is.
    void InjectTrigger() { Inject(Change(kTriggerTrack, 100, 200, 21)); }

    // Each message handled on its own: a probe behind each, awaited before the next.
    void ApplyOneByOne(const std::vector<Message>& messages) {
        InjectTrigger();
        Probe();
        for (const Message& message : messages) {
            Inject(message);
            Probe();
        }
    }

    // Every message waiting before the worker takes the first: queued from the host callback
    // of the trigger's change, while the worker is inside it.
    void ApplyAsBurst(const std::vector<Message>& messages) {
        std::atomic<DWORD> last(0);
        const DWORD expected = kMsgProbeBase + static_cast<DWORD>(probes) + 1;
        callback.OnTrigger([&] {
            for (const Message& message : messages) Inject(message);
            last = InjectProbe();
        });
        InjectTrigger();
        AwaitProbe(expected);
        callback.OnTrigger(nullptr);
        ASSERT_EQ(last.load(), expected);
        Probe();
    }

    std::map<WORD, std::vector<Clip>> Caches() {
        std::map<WORD, std::vector<Clip>> caches;
        for (WORD number : {WORD(1), WORD(2), kTriggerTrack, kLoadingTrack}) {
            Track out;
            if (db->FindTrack(number, out)) caches[number] = ClipsOf(out);
        }
        return caches;
    }

    CountingCallback callback;
    std::unique_ptr<MediaDatabase> db;
    mdb::DeviceSearch* worker = nullptr;
    testing::ScriptedRequest loading;
    std::atomic<int> probes{0};
};

struct BurstCase {
    const char* what;
    std::vector<Message> messages;
    int mostForTrack1;  // the host's calls for track 1 the burst may cost
};

// The cache after a burst is the cache after the same messages one at a time, and the host
// hears of each track once per burst (twice where a message in between must see the changes
// before it, or where a record of zero times is followed by more changes of the track).
TEST_F(RecordingBurstTest, ABurstEndsAsTheMessagesOneAtATimeWithOneCallPerTrack) {
    const BurstCase cases[] = {
        {"one recording changed again and again",
         {Change(1, 300, 410, 2), Change(1, 300, 420, 2), Change(1, 290, 430, 2)},
         1},
        {"different recordings and a new one",
         {Change(1, 100, 150, 1), Change(1, 300, 420, 2), Change(1, 700, 800, 5)},
         1},
        {"a recording changed, then given zero times, then changed again",
         {Change(1, 300, 450, 2), Change(1, 0, 0, 2), Change(1, 350, 480, 2)},
         2},
        {"a recording changed, then dropped by zero times before 2000",
         {Change(1, 300, 450, 2), Change(1, 0, 0, 2, kHourBehind), Change(1, 100, 120, 1)},
         2},
        {"a new recording changed again before its track was updated",
         {Change(1, 900, 950, 40), Change(1, 150, 980, 40), Change(1, 120, 130, 41)},
         3},
        {"recordings added out of order, two with one begin",
         {Change(1, 700, 800, 5), Change(1, 250, 260, 6), Change(1, 700, 750, 7),
          Change(1, 250, 270, 6), Change(1, 50, 60, 8)},
         1},
        {"a recording moved, then one added where the move decides its place",
         {Change(1, 350, 400, 2), Change(1, 320, 330, 9)},
         2},
        {"recordings moved, none added",
         {Change(1, 350, 400, 2), Change(1, 550, 560, 1), Change(1, 360, 400, 2)},
         1},
        {"records without identifier: one widens a recording, one of an end before its begin "
         "added again and again",
         {Change(1, 150, 250, kNoId), Change(1, 5000, 4000, kNoId), Change(1, 5000, 4000, kNoId),
          Change(1, 160, 270, kNoId)},
         1},
        {"several tracks interleaved",
         {Change(1, 100, 150, 1), Change(2, 300, 450, 12), Change(1, 300, 420, 2),
          Change(2, 100, 110, 11), Change(1, 100, 160, 1), Change(2, 500, 600, 13)},
         1},
        {"a track the device does not have",
         {Change(7, 100, 200, 1), Change(1, 300, 420, 2), Change(7, 100, 300, 1)},
         1},
        {"a track whose recordings are still loading",
         {Change(kLoadingTrack, 100, 200, 31), Change(1, 300, 420, 2),
          Change(kLoadingTrack, 100, 250, 31)},
         1},
        {"a reload between two changes of the track",
         {Change(1, 300, 450, 2), Reload(1), Change(1, 300, 480, 2), Change(2, 100, 300, 11)},
         2},
    };
    for (const BurstCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::map<WORD, std::vector<Clip>> expected;
        {
            device.reset(new testing::ScriptedDevice(UniqueName("burst")));
            ASSERT_NO_FATAL_FAILURE(SetUpDevice());
            ApplyOneByOne(c.messages);
            ASSERT_NO_FATAL_FAILURE(FinishLoading());
            expected = Caches();
            db.reset();
        }
        device.reset(new testing::ScriptedDevice(UniqueName("burst")));
        ASSERT_NO_FATAL_FAILURE(SetUpDevice());
        ApplyAsBurst(c.messages);
        EXPECT_LE(callback.CallsFor(1), c.mostForTrack1);
        EXPECT_LE(callback.CallsFor(2), 1);
        EXPECT_EQ(callback.CallsFor(7), 0);
        EXPECT_EQ(callback.CallsFor(kLoadingTrack), 0);
        ASSERT_NO_FATAL_FAILURE(FinishLoading());
        EXPECT_EQ(Caches(), expected);
        EXPECT_EQ(expected[kLoadingTrack], std::vector<Clip>({{31, 100, 200, 0}}));
        db.reset();
    }
}

// A long burst for one track costs one host call, whatever its length, and the cache holds the
// last change; a reload in the middle of one splits it in two.
TEST_F(RecordingBurstTest, ALongBurstForOneTrackCostsOneCall) {
    struct Case {
        int count;
        bool reloadHalfWay;
        int calls;
    };
    const Case cases[] = {{2, false, 1}, {1000, false, 1}, {1000, true, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + (c.reloadHalfWay ? " with a reload" : ""));
        device.reset(new testing::ScriptedDevice(UniqueName("long")));
        ASSERT_NO_FATAL_FAILURE(SetUpDevice());
        // No request stays out: one that times out is a reply, which ends the worker's drain of
        // the messages, and a long burst may outlast the time-out on a slow machine.
        ASSERT_NO_FATAL_FAILURE(FinishLoading());
        callback.Reset();
        std::vector<Message> messages;
        for (int i = 0; i < c.count; ++i) {
            if (c.reloadHalfWay && i == c.count / 2) messages.push_back(Reload(1));
            messages.push_back(Change(1, 300, 401 + static_cast<DWORD>(i), 2));
        }
        ApplyAsBurst(messages);
        EXPECT_EQ(callback.CallsFor(1), c.calls);
        const std::vector<Clip> last = {
            {1, 100, 200, 0}, {2, 300, 400 + static_cast<ULONG>(c.count), 0}, {3, 500, 600, 0}};
        EXPECT_EQ(Caches()[1], last);
        db.reset();
    }
}

}  // namespace
}  // namespace test
}  // namespace velto
