// The media database against the in-process simulated device ("inproc:NAME"), for every device
// kind: caches of different track filters on one address, the device's changes reaching all of
// them, databases attached, detached and destroyed while the worker runs, and the change marks
// of a host that does not acknowledge them. Nothing goes over a network.
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <velto/mdb/media_database.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "reliability/cache_check.h"
#include "reliability/fault_scenarios.h"
#include "reliability/host_view.h"
#include "reliability/reliability_fixture.h"
#include "reliability/sim_rig.h"
#include "reliability/watching_host.h"
#include "sim/file_info_payloads.h"
#include "sim/inproc_sim_device.h"
#include "sim/opcodes.h"
#include "sim/sim_time.h"

namespace velto {
namespace reliability {
namespace {

typedef std::vector<watchtest::ExpectedTrack> ExpectedTracks;

const sim::SimTime kMinute = 60 * sim::kMillisPerSecond;

bool Names(const std::vector<LONG>& filter, ULONG number) {
    for (LONG entry : filter) {
        if (entry == -1 || static_cast<ULONG>(entry) == number) return true;
    }
    return false;
}

// A WatchingHost that also keeps every copy of a track it is handed, answers ContentModified as
// the test says, and can hold the worker inside its next ContentModified call, so that the test
// acts while the worker is known to be busy.
class KeepingHost : public WatchingHost {
public:
    explicit KeepingHost(ULONG hwVersion) : WatchingHost(hwVersion) {}

    bool ContentModified(mdb::Track& track) override {
        HoldIfAsked();
        std::shared_ptr<mdb::Track> copy = std::make_shared<mdb::Track>(track);
        bool answer = true;
        {
            std::lock_guard<std::mutex> hold(keepMutex_);
            copies_.push_back(copy);
            answer = answer_;
        }
        // Kept first: the base wakes the waiters.
        WatchingHost::ContentModified(track);
        return answer;
    }

    void SetAnswer(bool answer) {
        std::lock_guard<std::mutex> hold(keepMutex_);
        answer_ = answer;
    }
    void HoldNext() {
        std::lock_guard<std::mutex> hold(keepMutex_);
        holdNext_ = true;
    }
    // Waits until the worker is held inside ContentModified.
    bool WaitHeld() {
        std::unique_lock<std::mutex> hold(keepMutex_);
        return heldChanged_.wait_for(hold, kBound, [&] { return held_; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(keepMutex_);
        holdNext_ = false;
        held_ = false;
        heldChanged_.notify_all();
    }

    size_t CopyCount() const {
        std::lock_guard<std::mutex> hold(keepMutex_);
        return copies_.size();
    }
    // The copies of track `number` handed over since the `from`-th copy of any track.
    std::vector<std::shared_ptr<mdb::Track>> CopiesFrom(size_t from, ULONG number) const {
        std::lock_guard<std::mutex> hold(keepMutex_);
        std::vector<std::shared_ptr<mdb::Track>> found;
        for (size_t i = from; i < copies_.size(); ++i) {
            if (copies_[i]->GetId() == number) found.push_back(copies_[i]);
        }
        return found;
    }
    // The last copy of track `number`, or null.
    std::shared_ptr<mdb::Track> LastCopy(ULONG number) const {
        const std::vector<std::shared_ptr<mdb::Track>> all = CopiesFrom(0, number);
        return all.empty() ? nullptr : all.back();
    }
    std::set<ULONG> CopiedNumbers() const {
        std::lock_guard<std::mutex> hold(keepMutex_);
        std::set<ULONG> numbers;
        for (const std::shared_ptr<mdb::Track>& copy : copies_) numbers.insert(copy->GetId());
        return numbers;
    }

private:
    void HoldIfAsked() {
        std::unique_lock<std::mutex> hold(keepMutex_);
        if (!holdNext_) return;
        holdNext_ = false;
        held_ = true;
        heldChanged_.notify_all();
        // Bounded: a test that fails while the worker is held must not hang its teardown.
        heldChanged_.wait_for(hold, kBound, [&] { return !held_; });
        held_ = false;
    }

    mutable std::mutex keepMutex_;
    std::condition_variable heldChanged_;
    std::vector<std::shared_ptr<mdb::Track>> copies_;  // guarded by keepMutex_
    bool answer_ = true;                               // guarded by keepMutex_
    bool holdNext_ = false;                            // guarded by keepMutex_
    bool held_ = false;                                // guarded by keepMutex_
};

// How a cache attached without track numbers differs from the device: it must hold every device
// track once, without recordings or events, complete (another cache here wants every track),
// and count each ready once.
std::string UnfilteredDifference(mdb::MediaDatabase& database, const ExpectedTracks& expected) {
    std::ostringstream diff;
    std::set<ULONG> device;
    for (const watchtest::ExpectedTrack& want : expected) device.insert(want.number);
    std::set<ULONG> cached;
    const unsigned int count = database.GetTrackCount();
    for (unsigned int i = 0; i < count; ++i) {
        mdb::Track track;
        if (!database.GetTrack(i, track)) {
            diff << "GetTrack fails at " << i << " of " << count << "; ";
            break;
        }
        const ULONG number = track.GetId();
        if (!cached.insert(number).second) diff << "track " << number << " is cached twice; ";
        if (device.count(number) == 0) diff << "track " << number << " is not on the device; ";
        if (track.GetRecordingCount() != 0 || track.GetEventCount() != 0) {
            diff << "track " << number << " holds " << track.GetRecordingCount()
                 << " recordings and " << track.GetEventCount() << " events; ";
        }
        if (track.GetStatus() != mdb::StatusComplete) {
            diff << "track " << number << " in status " << track.GetStatus() << "; ";
        }
    }
    for (ULONG number : device) {
        if (cached.count(number) == 0) diff << "track " << number << " missing; ";
    }
    if (diff.str().empty() && database.GetTrackReadyCount() != count) {
        diff << database.GetTrackReadyCount() << " tracks counted ready of " << count << "; ";
    }
    return diff.str();
}

// How two copies of a track differ in their status and records.
std::string RecordDifference(mdb::Track& got, mdb::Track& want) {
    std::ostringstream diff;
    if (got.GetStatus() != want.GetStatus()) {
        diff << "status " << got.GetStatus() << " for " << want.GetStatus() << "; ";
    }
    if (got.GetRecordingCount() != want.GetRecordingCount() ||
        got.GetEventCount() != want.GetEventCount()) {
        diff << got.GetRecordingCount() << " recordings and " << got.GetEventCount()
             << " events for " << want.GetRecordingCount() << " and " << want.GetEventCount();
        return diff.str();
    }
    for (int i = 0; i < got.GetRecordingCount(); ++i) {
        mdb::Recording& a = got.GetRecordings()[i];
        mdb::Recording& b = want.GetRecordings()[i];
        if (a.GetId() != b.GetId() || TimeText(a.GetBegin()) != TimeText(b.GetBegin()) ||
            TimeText(a.GetEnd()) != TimeText(b.GetEnd())) {
            diff << "recording " << i << " begins " << TimeText(a.GetBegin()) << " for "
                 << TimeText(b.GetBegin()) << "; ";
            break;
        }
    }
    for (int i = 0; i < got.GetEventCount(); ++i) {
        mdb::Event& a = got.GetEvents()[i];
        mdb::Event& b = want.GetEvents()[i];
        if (TimeText(a.GetBegin()) != TimeText(b.GetBegin()) || a.GetType() != b.GetType()) {
            diff << "event " << i << " at " << TimeText(a.GetBegin()) << " for "
                 << TimeText(b.GetBegin()) << "; ";
            break;
        }
    }
    return diff.str();
}

// One host's database, as HostView makes it but with a KeepingHost; a database attached without
// track numbers is held to UnfilteredDifference.
class KeptView {
public:
    KeptView(const std::string& address, unsigned long hwVersion) : host_(hwVersion) {
        host_.ForbidThread(std::this_thread::get_id());
        database_.reset(new mdb::MediaDatabase(&host_, address.c_str()));
        host_.Bind(database_.get(), true);
    }
    ~KeptView() { Close(); }
    KeptView(const KeptView&) = delete;
    KeptView& operator=(const KeptView&) = delete;

    void Attach(const std::vector<LONG>& filter) {
        filter_ = filter;
        host_.Rearm();
        std::vector<LONG> numbers = filter;
        database_->Attach(true, numbers.empty() ? nullptr : numbers.data(),
                          static_cast<ULONG>(numbers.size()));
    }
    // Destroys the database within kTeardownBound (a held worker is let go first) and reports
    // what the host found wrong as test failures. Idempotent.
    void Close() {
        if (closed_) return;
        closed_ = true;
        host_.Release();
        mdb::MediaDatabase* database = database_.release();
        FinishWithin("destroying a MediaDatabase", kTeardownBound, [database] { delete database; });
        host_.MarkDetached();
        std::ostringstream all;
        for (const std::string& fault : host_.Faults()) all << "\n  " << fault;
        EXPECT_TRUE(all.str().empty()) << Describe() << ": the host found:" << all.str();
    }

    mdb::MediaDatabase& db() { return *database_; }
    KeepingHost& host() { return host_; }
    const std::vector<LONG>& filter() const { return filter_; }

    // "" when the device database is ready and the cache holds exactly what `expected` gives
    // for this filter, each track counted ready once; otherwise the difference.
    std::string Difference(const ExpectedTracks& expected) {
        const mdb::Status status = database_->GetStatus();
        if (status != mdb::StatusReady)
            return "device database in status " + std::to_string(status);
        if (filter_.empty()) return UnfilteredDifference(*database_, expected);
        std::string diff = CacheDifference(*database_, expected, filter_);
        if (diff.empty() && database_->GetTrackReadyCount() != database_->GetTrackCount()) {
            diff = std::to_string(database_->GetTrackReadyCount()) + " tracks counted ready of " +
                   std::to_string(database_->GetTrackCount());
        }
        return diff;
    }
    std::string WaitForContent(const std::function<ExpectedTracks()>& expected) {
        std::string last;
        const bool same = host_.WaitUntil(
            [&] {
                last = Difference(expected());
                return last.empty();
            },
            kBound);
        return same ? "" : last;
    }

    // What the copies handed to the host got wrong: a copy of a track the filter leaves out, or
    // a cached track whose last copy is not the track as the cache holds it now.
    std::string CopyFault() {
        std::ostringstream fault;
        for (ULONG number : host_.CopiedNumbers()) {
            if (!Names(filter_, number)) fault << "a copy of track " << number << "; ";
        }
        if (filter_.empty()) return fault.str();
        const unsigned int count = database_->GetTrackCount();
        for (unsigned int i = 0; i < count; ++i) {
            mdb::Track cached;
            if (!database_->GetTrack(i, cached)) break;
            const std::shared_ptr<mdb::Track> last = host_.LastCopy(cached.GetId());
            if (!last) {
                fault << "no copy of track " << cached.GetId() << "; ";
                continue;
            }
            const std::string diff = RecordDifference(*last, cached);
            if (!diff.empty()) fault << "the last copy of track " << cached.GetId() << ": " << diff;
        }
        return fault.str();
    }

    std::string Describe() const {
        if (filter_.empty()) return "the cache without track numbers";
        std::string text = "the cache for";
        for (LONG number : filter_) text += " " + std::to_string(number);
        return text;
    }

private:
    KeepingHost host_;
    std::unique_ptr<mdb::MediaDatabase> database_;
    std::vector<LONG> filter_;
    bool closed_ = false;
};

// The next clip of a track: after its last clip (on a fixed day when it has none), in whole
// seconds as partition and track-list devices send them, with the last clip's UTC offset.
sim::SimClip NextClip(const sim::SimDevice& device, uint32_t number, uint32_t id) {
    sim::SimTrack track;
    device.FindTrack(number, &track);
    sim::SimClip clip;
    clip.id = id;
    clip.begin = track.clips.empty() ? sim::TimeFromCivil(sim::CivilTime{2024, 3, 9, 0, 0, 0, 0})
                                     : track.clips.back().end + 5 * kMinute;
    clip.end = clip.begin + 20 * kMinute;
    if (!track.clips.empty()) {
        clip.flags = track.clips.back().flags;
        clip.utcOffset = track.clips.back().utcOffset;
    }
    return clip;
}

// What a change marks: the begins of recordings and of events, as the cache writes them.
struct Marks {
    std::set<std::string> recordings;
    std::set<std::string> events;

    void Add(const Marks& other) {
        recordings.insert(other.recordings.begin(), other.recordings.end());
        events.insert(other.events.begin(), other.events.end());
    }
    bool operator==(const Marks& other) const {
        return recordings == other.recordings && events == other.events;
    }
};

void PrintTo(const Marks& marks, std::ostream* out) {
    *out << "recordings {";
    for (const std::string& begin : marks.recordings) *out << " " << begin;
    *out << " } events {";
    for (const std::string& begin : marks.events) *out << " " << begin;
    *out << " }";
}

Marks MarksOf(mdb::Track& track) {
    Marks marks;
    for (int i = 0; i < track.GetRecordingCount(); ++i) {
        mdb::Recording& recording = track.GetRecordings()[i];
        if (recording.IsModified()) marks.recordings.insert(TimeText(recording.GetBegin()));
    }
    for (int i = 0; i < track.GetEventCount(); ++i) {
        mdb::Event& event = track.GetEvents()[i];
        if (event.IsModified()) marks.events.insert(TimeText(event.GetBegin()));
    }
    return marks;
}

// A recorder announces a new clip of recording `number` with `events` events in it.
bool NoticeOfNewClip(sim::SimDevice& device, uint32_t number, int events, Marks* marks) {
    const sim::SimClip clip = NextClip(device, number, sim::kNoClipId);
    std::vector<sim::SimEvent> added;
    for (int i = 0; i < events; ++i) {
        sim::SimEvent event;
        event.time = clip.begin + (i + 1) * kMinute;
        event.code = i % 2 == 0 ? 448 : 451;
        added.push_back(event);
        if (marks != nullptr) marks->events.insert(sim::FormatIsoTime(event.time));
    }
    if (marks != nullptr) marks->recordings.insert(sim::FormatIsoTime(clip.begin));
    return device.ChangeRecorder(number, {clip}, added);
}

// A partition or track-list device announces a new clip of track `number`.
bool NewClip(sim::SimDevice& device, uint32_t number, uint32_t id, Marks* marks) {
    const sim::SimClip clip = NextClip(device, number, id);
    if (marks != nullptr) marks->recordings.insert(sim::FormatIsoTime(clip.begin));
    return device.ChangeClip(number, clip);
}

// A partition or track-list device announces that a clip of track `number` (the first or the
// last) ends `by` later.
bool MovedEnd(sim::SimDevice& device, uint32_t number, bool first, sim::SimTime by, Marks* marks) {
    sim::SimTrack track;
    if (!device.FindTrack(number, &track) || track.clips.empty()) return false;
    sim::SimClip clip = first ? track.clips.front() : track.clips.back();
    clip.end += by;
    if (marks != nullptr) marks->recordings.insert(sim::FormatIsoTime(clip.begin));
    return device.ChangeClip(number, clip);
}

struct Change {
    const char* name;
    std::function<bool(sim::SimDevice&)> apply;
    bool restarts;  // a new search follows
    // Set for a change the caches do not take before the next search: the worker's line (its
    // function and how the message begins) that shows it handled the change.
    const char* keptFunction;
    const char* keptLine;
};

// The changes every cache must follow, in order, on the built-in device of `kind`. The filters
// of the tests name 2 and 4 (partition and track-list devices) or 17 and 19 (recorders). One
// change is kept out of the caches until the next search: a reload whose reply holds no clips
// (it clears nothing). A recording without clips takes the notice of its first one.
std::vector<Change> ChangesOf(sim::DeviceKind kind) {
    if (kind == sim::DeviceKind::kRecorder) {
        return {
            {"a notice of a new clip with an event",
             [](sim::SimDevice& d) { return NoticeOfNewClip(d, 17, 1, nullptr); }, false, nullptr,
             nullptr},
            {"a notice for a recording the filter leaves out",
             [](sim::SimDevice& d) { return NoticeOfNewClip(d, 18, 1, nullptr); }, false, nullptr,
             nullptr},
            {"a notice for a recording without clips",
             [](sim::SimDevice& d) { return NoticeOfNewClip(d, 19, 2, nullptr); }, false, nullptr,
             nullptr},
            {"the device's restart after a notice",
             [](sim::SimDevice& d) {
                 if (!NoticeOfNewClip(d, 18, 1, nullptr)) return false;
                 d.Restart();
                 return true;
             },
             true, nullptr, nullptr},
        };
    }
    return {
        {"a recording-changed message: a clip ends later",
         [](sim::SimDevice& d) { return MovedEnd(d, 1, false, 10 * kMinute, nullptr); }, false,
         nullptr, nullptr},
        {"a recording-changed message: a new clip",
         [](sim::SimDevice& d) { return NewClip(d, 2, 900, nullptr); }, false, nullptr, nullptr},
        {"a reload message: the clips replaced",
         [](sim::SimDevice& d) {
             std::vector<sim::SimClip> clips;
             sim::SimClip clip;
             clip.begin = sim::TimeFromCivil(sim::CivilTime{2024, 3, 10, 6, 0, 0, 0});
             for (uint32_t id = 910; id < 913; ++id) {
                 clip.id = id;
                 clip.end = clip.begin + 20 * kMinute;
                 clips.push_back(clip);
                 clip.begin = clip.end + kMinute;
             }
             return d.ReloadTrack(4, clips, true);
         },
         false, nullptr, nullptr},
        {"a reload message: a clip added",
         [](sim::SimDevice& d) { return d.ReloadTrack(1, {NextClip(d, 1, 920)}, false); }, false,
         nullptr, nullptr},
        {"a reload message whose reply holds no clips",
         [](sim::SimDevice& d) { return d.ReloadTrack(4, {}, true); }, false,
         "ProcessReplyFileInfo", "Track[0004] NO PAYLOAD"},
        {"the device's restart after a change",
         [](sim::SimDevice& d) {
             if (!NewClip(d, 2, 930, nullptr)) return false;
             d.Restart();
             return true;
         },
         true, nullptr, nullptr},
    };
}

struct KindCase {
    const char* name;          // a built-in device, run without its script
    std::vector<LONG> two;     // two of its track numbers, for a filter
    uint32_t firstRequest;     // the request that begins a search
    const char* subscription;  // the worker's log line when it subscribes to the messages
};

void PrintTo(const KindCase& kind, std::ostream* out) { *out << kind.name; }

const KindCase kKinds[] = {
    {"partition", {2, 4}, sim::kOpPartitionList, "Registering for 4 messages"},
    {"trackList", {2, 4}, sim::kOpTrackList, "Registering for 4 messages"},
    {"recorder", {17, 19}, sim::kOpRecorderQuery, "Registering for 3 messages"},
};

class InprocEndToEndTest : public ReliabilityTest, public ::testing::WithParamInterface<KindCase> {
protected:
    InprocEndToEndTest() : shape_(QuietBuiltin(GetParam().name)) {}

    // The name of this test's device.
    std::string DeviceName(const char* test) const {
        return std::string("e2e-") + test + "-" + GetParam().name;
    }
    // The device's content now, as a cache for every track must hold it.
    ExpectedTracks Expected(const sim::InprocSimDevice& device) const {
        return ExpectedNow(shape_, *device);
    }
    // The device's messages reach the worker only once it has subscribed.
    void AwaitSubscription() {
        ASSERT_TRUE(
            log.WaitFor("DeviceSearch", "RegisterForMessages", GetParam().subscription, 1, kBound));
    }

    // The worker's lines of `function` that begin with `prefix`.
    size_t LinesBeginning(const char* function, const char* prefix) const {
        return CountLines(log.Lines(), function, prefix);
    }
    bool WaitForLines(const char* function, const char* prefix, size_t count) const {
        return log.WaitUntil(
            [&](const std::vector<test::CapturedLine>& lines) {
                return CountLines(lines, function, prefix) >= count;
            },
            kBound);
    }

    const sim::Scenario shape_;

private:
    static size_t CountLines(const std::vector<test::CapturedLine>& lines, const char* function,
                             const char* prefix) {
        size_t count = 0;
        for (const test::CapturedLine& line : lines) {
            count += line.className == "DeviceSearch" && line.functionName == function &&
                     line.message.compare(0, strlen(prefix), prefix) == 0;
        }
        return count;
    }
};

// Three databases of one address, attached for every track, for the tracks `two` names and
// without track numbers.
struct ThreeCaches {
    ThreeCaches(const sim::InprocSimDevice& device, const std::vector<LONG>& wantedTwo)
        : every(device.Address(), device.hwVersion()),
          two(device.Address(), device.hwVersion()),
          none(device.Address(), device.hwVersion()) {
        every.Attach(kAllTracks);
        two.Attach(wantedTwo);
        none.Attach({});
    }

    std::vector<KeptView*> All() { return {&every, &two, &none}; }

    KeptView every;
    KeptView two;
    KeptView none;
};

// Three caches of one address, for every track, for two tracks and without track numbers: each
// ends with what its filter asks for, the hosts are told the state and handed a copy of every
// wanted track as it ended, and one worker thread makes all the calls.
TEST_P(InprocEndToEndTest, ThreeFiltersFillTheirCaches) {
    const KindCase& c = GetParam();
    sim::InprocSimDevice device(DeviceName("fill"), shape_);
    auto expected = [&] { return Expected(device); };
    ThreeCaches caches(device, c.two);
    const std::vector<KeptView*> views = caches.All();
    for (KeptView* view : views) EXPECT_EQ(view->WaitForContent(expected), "") << view->Describe();
    ASSERT_TRUE(WorkerBarrier(device.Address(), device.hwVersion()));

    const ExpectedTracks now = expected();
    std::set<std::thread::id> threads;
    for (KeptView* view : views) {
        SCOPED_TRACE(view->Describe());
        EXPECT_EQ(view->Difference(now), "");
        EXPECT_EQ(view->CopyFault(), "");
        EXPECT_EQ(view->db().GetTracks(nullptr, 0), static_cast<int>(now.size()));
        EXPECT_GE(view->host().StatusCount(mdb::StatusReady), 1u);
        EXPECT_EQ(view->host().LastStatus(), mdb::StatusReady);
        const std::set<std::thread::id> own = view->host().CallbackThreads();
        threads.insert(own.begin(), own.end());
    }
    EXPECT_EQ(caches.every.db().GetTrackCount(), now.size());
    EXPECT_EQ(caches.two.db().GetTrackCount(), 2u);
    EXPECT_EQ(caches.none.db().GetTrackCount(), now.size());
    EXPECT_GE(caches.two.host().ContentCalls(), 2u);
    EXPECT_EQ(caches.none.host().ContentCalls(), 0u);
    EXPECT_EQ(threads.size(), 1u) << "the callbacks of one address came from several threads";
}

// Recording-changed and reload messages, recorder change notices and the device's restart: after
// each, every cache holds the device's new content exactly, and a restart is a new search.
TEST_P(InprocEndToEndTest, ChangesReachEveryCache) {
    const KindCase& c = GetParam();
    sim::InprocSimDevice device(DeviceName("changes"), shape_);
    auto expected = [&] { return Expected(device); };
    ThreeCaches caches(device, c.two);
    const std::vector<KeptView*> views = caches.All();
    for (KeptView* view : views) ASSERT_EQ(view->WaitForContent(expected), "") << view->Describe();
    AwaitSubscription();
    if (HasFatalFailure()) return;

    for (const Change& change : ChangesOf(device->kind())) {
        SCOPED_TRACE(change.name);
        std::vector<size_t> searching;
        for (KeptView* view : views) {
            searching.push_back(view->host().StatusCount(mdb::StatusSearching));
        }
        const uint64_t searches = device->Counters().Received(c.firstRequest);
        const ExpectedTracks before = expected();
        const bool kept = change.keptFunction != nullptr;
        const size_t handled = kept ? LinesBeginning(change.keptFunction, change.keptLine) : 0;
        ASSERT_TRUE(change.apply(*device));
        if (kept) {
            ASSERT_TRUE(WaitForLines(change.keptFunction, change.keptLine, handled + 1));
            ASSERT_TRUE(WorkerBarrier(device.Address(), device.hwVersion()));
            for (KeptView* view : views)
                EXPECT_EQ(view->Difference(before), "") << view->Describe();
            continue;
        }
        if (change.restarts) {
            ASSERT_TRUE(device->WaitFor(
                [&](const sim::SimCounters& counters) {
                    return counters.Received(c.firstRequest) > searches;
                },
                kBound));
            // Told the new search: until it ends the caches cannot match.
            for (size_t i = 0; i < searching.size(); ++i) {
                KeepingHost& host = views[i]->host();
                EXPECT_TRUE(host.WaitUntil(
                    [&] { return host.StatusCount(mdb::StatusSearching) > searching[i]; }, kBound))
                    << views[i]->Describe();
            }
        }
        for (KeptView* view : views) {
            EXPECT_EQ(view->WaitForContent(expected), "") << view->Describe();
        }
        if (HasFailure()) return;
    }

    ASSERT_TRUE(WorkerBarrier(device.Address(), device.hwVersion()));
    const ExpectedTracks now = expected();
    for (KeptView* view : views) {
        SCOPED_TRACE(view->Describe());
        EXPECT_EQ(view->Difference(now), "");
        EXPECT_EQ(view->CopyFault(), "");
    }
    // Idle: the device tracks are the only requests alive.
    EXPECT_EQ(LiveRequests() - LiveRequestsAtStart(), static_cast<long>(now.size()));
}

// Databases attached and detached while the worker loads and while it is held inside a host's
// callback, one destroyed before the worker could serve its attachment: none is called after
// its Detach returned, the one destroyed is never called, the others end with the device's
// content, and a detached database attached again fills anew.
TEST_P(InprocEndToEndTest, AttachAndDetachWhileTheWorkerRuns) {
    const KindCase& c = GetParam();
    const bool recorder = shape_.kind == sim::DeviceKind::kRecorder;
    const uint32_t wanted = static_cast<uint32_t>(c.two[0]);
    sim::InprocSimDevice device(DeviceName("attach"), shape_);
    const std::string address = device.Address();
    const unsigned long hwVersion = device.hwVersion();
    auto expected = [&] { return Expected(device); };
    uint32_t nextId = 950;
    auto change = [&] {
        return recorder ? NoticeOfNewClip(*device, wanted, 1, nullptr)
                        : NewClip(*device, wanted, nextId++, nullptr);
    };

    KeptView holder(address, hwVersion);
    HostView two(address, hwVersion);
    HostView again(address, hwVersion);
    holder.Attach(kAllTracks);
    two.Attach(c.two);
    // While the first search runs: detached at once, attached again.
    again.Attach(kAllTracks);
    again.Detach();
    EXPECT_EQ(again.db().GetTrackCount(), 0u);
    again.Attach(c.two);
    {
        HostView gone(address, hwVersion);
        gone.Attach(kAllTracks);
    }
    ASSERT_EQ(holder.WaitForContent(expected), "");
    ASSERT_EQ(two.WaitForContent(expected), "");
    ASSERT_EQ(again.WaitForContent(expected), "");
    AwaitSubscription();
    if (HasFatalFailure()) return;

    // The worker is held inside the holder's ContentModified for a change of a wanted track.
    holder.host().HoldNext();
    ASSERT_TRUE(change());
    ASSERT_TRUE(holder.host().WaitHeld());
    size_t callsOfDestroyed = 0;
    {
        HostView destroyed(address, hwVersion);
        destroyed.Attach(kAllTracks);
        destroyed.Close();
        callsOfDestroyed = destroyed.host().Callbacks();
    }
    EXPECT_EQ(callsOfDestroyed, 0u)
        << "a database destroyed before the worker served its attachment was called";
    HostView pending(address, hwVersion);
    pending.Attach(c.two);
    two.Detach();
    EXPECT_EQ(two.db().GetTrackCount(), 0u);
    mdb::Track found;
    EXPECT_FALSE(two.db().FindTrack(wanted, found));
    holder.host().Release();

    EXPECT_EQ(holder.WaitForContent(expected), "");
    EXPECT_EQ(again.WaitForContent(expected), "");
    EXPECT_EQ(pending.WaitForContent(expected), "");
    EXPECT_EQ(two.db().GetTrackCount(), 0u);
    two.Attach(c.two);
    EXPECT_EQ(two.WaitForContent(expected), "");

    // Made and destroyed right after Attach while the next change is on its way.
    ASSERT_TRUE(change());
    for (int i = 0; i < 4; ++i) {
        HostView brief(address, hwVersion);
        brief.Attach(i % 2 == 0 ? kAllTracks : c.two);
    }
    EXPECT_EQ(holder.WaitForContent(expected), "");
    HostView* views[] = {&two, &again, &pending};
    for (HostView* view : views) EXPECT_EQ(view->WaitForContent(expected), "");
    ASSERT_TRUE(WorkerBarrier(address, hwVersion));
    const ExpectedTracks now = expected();
    EXPECT_EQ(holder.Difference(now), "");
    for (HostView* view : views) EXPECT_EQ(CacheDifference(view->db(), now, view->filter()), "");
}

// A host whose ContentModified answers false keeps the change marks: each copy it is handed,
// and its cache, hold the records of every change since it last acknowledged, until it resets
// them itself; a host of the same address that acknowledges sees each change marked once.
TEST_P(InprocEndToEndTest, UnacknowledgedMarksAccumulate) {
    const KindCase& c = GetParam();
    const bool recorder = shape_.kind == sim::DeviceKind::kRecorder;
    const uint32_t number = static_cast<uint32_t>(c.two[0]);
    sim::InprocSimDevice device(DeviceName("marks"), shape_);
    auto expected = [&] { return Expected(device); };
    KeptView keeper(device.Address(), device.hwVersion());
    KeptView acker(device.Address(), device.hwVersion());
    keeper.Attach({static_cast<LONG>(number)});
    acker.Attach(kAllTracks);
    ASSERT_EQ(keeper.WaitForContent(expected), "");
    ASSERT_EQ(acker.WaitForContent(expected), "");
    AwaitSubscription();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(WorkerBarrier(device.Address(), device.hwVersion()));

    // Acknowledged so far: nothing is marked.
    mdb::Track cached;
    ASSERT_TRUE(keeper.db().FindTrack(number, cached));
    EXPECT_EQ(MarksOf(cached), Marks());
    keeper.host().SetAnswer(false);

    // A new clip, a changed clip (recorders: another new clip), then, once the host reset the
    // marks itself, a new clip again.
    Marks kept;
    for (int step = 0; step < 3; ++step) {
        SCOPED_TRACE("change " + std::to_string(step + 1));
        if (step == 2) {
            keeper.db().ResetModified(number);
            ASSERT_TRUE(keeper.db().FindTrack(number, cached));
            EXPECT_EQ(MarksOf(cached), Marks());
            EXPECT_FALSE(cached.IsModified());
            kept = Marks();
        }
        const size_t ackedFrom = acker.host().CopyCount();
        Marks added;
        if (recorder) {
            ASSERT_TRUE(NoticeOfNewClip(*device, number, 1, &added));
        } else if (step == 1) {
            ASSERT_TRUE(MovedEnd(*device, number, true, -kMinute, &added));
        } else {
            ASSERT_TRUE(NewClip(*device, number, 940 + static_cast<uint32_t>(step), &added));
        }
        kept.Add(added);
        ASSERT_EQ(keeper.WaitForContent(expected), "");
        ASSERT_EQ(acker.WaitForContent(expected), "");

        const std::shared_ptr<mdb::Track> last = keeper.host().LastCopy(number);
        ASSERT_TRUE(last != nullptr);
        EXPECT_EQ(MarksOf(*last), kept);
        EXPECT_TRUE(last->IsModified());
        ASSERT_TRUE(keeper.db().FindTrack(number, cached));
        EXPECT_EQ(MarksOf(cached), kept);
        EXPECT_TRUE(cached.IsModified());

        Marks seen;
        for (const std::shared_ptr<mdb::Track>& copy : acker.host().CopiesFrom(ackedFrom, number)) {
            seen.Add(MarksOf(*copy));
        }
        EXPECT_EQ(seen, added);
    }
}

INSTANTIATE_TEST_SUITE_P(Inproc, InprocEndToEndTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<KindCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
}  // namespace reliability
}  // namespace velto
