#include "mdb-watch/fleet_watch.h"

#include <velto/mdb/media_database.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "mdb-watch/cache_reading.h"
#include "mdb-watch/device_reach.h"
#include "mdb-watch/kind_probe.h"
#include "mdb-watch/password_source.h"
#include "mdb-watch/watch_callback.h"

namespace mdbwatch {

namespace {

typedef std::chrono::steady_clock Clock;

// How often the devices are looked at; a device whose callback reported nothing is looked at
// once a second all the same (for a state the library sets without a call).
constexpr std::chrono::milliseconds kTick(20);
constexpr std::chrono::milliseconds kQuietLook(1000);
// With follow, a device's content is read again at most this often, however busy it is.
constexpr std::chrono::milliseconds kMinReadInterval(1000);
// With follow, a device whose kind could not be asked (it was down) is asked again then.
constexpr std::chrono::seconds kProbeAgain(10);
constexpr std::chrono::milliseconds kProgressInterval(100);
// With a rolling range, every complete device's row is taken anew this often, so that a quiet
// device's share follows the window.
constexpr std::chrono::minutes kRollingRefresh(5);

bool IsFailure(velto::mdb::Status status) {
    return status == velto::mdb::StatusError || status == velto::mdb::StatusNoAccess;
}

FleetState StateOfFailure(velto::mdb::Status status, velto::mdb::FailureCode code) {
    if (DeviceNotUp(code) || code == velto::mdb::FailureAddressInvalid) return FleetState::kDown;
    if (status == velto::mdb::StatusNoAccess || code == velto::mdb::FailureLoginRefused) {
        return FleetState::kNoAccess;
    }
    return FleetState::kError;
}

// A device's callback, owned by the watch: final, so that deleting it through its own type is
// sound although the library's ClientCallback has no virtual destructor.
class MemberCallback final : public WatchCallback {
public:
    using WatchCallback::WatchCallback;
};

}  // namespace

struct FleetWatch::Member {
    FleetMemberSettings device;
    FleetRow row;
    enum class Phase { kProbing, kWatching, kDone };
    Phase phase = Phase::kProbing;
    bool probeQueued = false;
    Clock::time_point probeAgainAt;
    std::unique_ptr<MemberCallback> callback;
    std::unique_ptr<velto::mdb::MediaDatabase> database;
    uint64_t seen = 0;
    bool completed = false;
    bool listed = false;  // the device's track list was known once: it has tracks to show
    bool readOwed = false;
    Clock::time_point lastLook;
    Clock::time_point lastRead;
};

// The kind probes, run a few at a time on threads of their own, which wait for work until
// the watch ends. The queue and the results are guarded by `mutex`; a probe reads nothing
// else of the watch but its own address.
struct FleetWatch::Probes {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<size_t> queue;                                 // member indices; guarded by mutex
    std::vector<std::pair<size_t, KindProbeResult>> results;  // guarded by mutex
    bool stopping = false;                                    // guarded by mutex
    std::atomic<bool> stop{false};
    std::vector<std::string> addresses;  // per member, written before the threads start
    std::function<bool()> interrupted;
    bool limited = false;
    Clock::time_point deadline;
    std::vector<std::thread> threads;

    void Start(size_t count) {
        for (size_t i = 0; i < count; ++i) threads.emplace_back([this] { Serve(); });
    }

    void Queue(size_t index) {
        std::lock_guard<std::mutex> lock(mutex);
        queue.push_back(index);
        work.notify_one();
    }

    void Serve() {
        while (true) {
            size_t index;
            {
                std::unique_lock<std::mutex> lock(mutex);
                work.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping) return;
                index = queue.front();
                queue.pop_front();
            }
            KindProbeSettings settings;
            settings.limited = limited;
            settings.deadline = deadline;
            settings.interrupted = [this] { return stop.load() || (interrupted && interrupted()); };
            KindProbeResult result;
            try {
                result = FindDeviceKind(addresses[index], settings);
            } catch (const std::exception& e) {
                // No exception may end the thread (and the process): the device is reported.
                result.verdict = KindProbeResult::Verdict::kFailed;
                result.reason = std::string("the kind could not be asked: ") + e.what();
            }
            std::lock_guard<std::mutex> lock(mutex);
            results.emplace_back(index, std::move(result));
        }
    }

    void Join() {
        stop.store(true);
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
            work.notify_all();
        }
        for (std::thread& thread : threads) thread.join();
        threads.clear();
    }
};

FleetWatch::FleetWatch(FleetSettings settings) : settings_(std::move(settings)) {}

FleetWatch::~FleetWatch() {
    for (Member* member : members_) delete member;
}

void FleetWatch::StartWatch(Member& member) {
    member.phase = Member::Phase::kWatching;
    member.row.kindKnown = true;
    member.row.kind = KindOfHwVersion(member.device.hwVersion);
    member.callback.reset(new MemberCallback(member.device.hwVersion, false));
    member.database.reset(
        new velto::mdb::MediaDatabase(member.callback.get(), member.device.libraryAddress.c_str()));
    WipeString(&member.device.libraryAddress);
    std::vector<LONG> numbers;
    if (settings_.filter.all) {
        numbers.push_back(-1);
    } else {
        numbers.assign(settings_.filter.numbers.begin(), settings_.filter.numbers.end());
    }
    member.database->Attach(settings_.updates, numbers.data(), static_cast<ULONG>(numbers.size()));
}

void FleetWatch::ReadRow(Member& member) {
    member.lastRead = Clock::now();
    member.readOwed = false;
    TimeRange range = settings_.rollingRange ? settings_.rollingRange() : settings_.range;
    SummarizeCache(ReadShownCache(*member.database, range, true, settings_.minGapMillis), range,
                   settings_.perTrackGaps, &member.row);
}

void FleetWatch::Finish(Member& member, FleetState state, const std::string& reason,
                        bool summarized) {
    member.row.state = state;
    member.row.reason = reason;
    WipeString(&member.device.libraryAddress);
    if (member.database) {
        if (member.listed && !summarized) ReadRow(member);
        member.callback->Close();
        member.database->Detach();
        member.database.reset();
    }
    member.phase = Member::Phase::kDone;
    if (changed) changed(member.row);
}

void FleetWatch::Look(Member& member, bool follow) {
    const auto now = Clock::now();
    CallbackTally tally = member.callback->Tally();
    const bool news = tally.sequence != member.seen;
    if (!news && !member.readOwed && now - member.lastLook < kQuietLook) return;
    member.seen = tally.sequence;
    member.lastLook = now;

    velto::mdb::MediaDatabase& database = *member.database;
    velto::mdb::Status status = database.GetStatus();
    if (IsFailure(status)) {
        velto::mdb::FailureReason why;
        std::string reason = status == velto::mdb::StatusNoAccess
                                 ? "the device refused the address or the authorization level"
                                 : "the device reported an error";
        velto::mdb::FailureCode code = velto::mdb::FailureNone;
        if (database.GetFailureReason(why)) {
            why.text[sizeof why.text - 1] = '\0';
            reason = why.text;
            code = why.code;
        }
        FleetState state = StateOfFailure(status, code);
        member.row.failure = code;
        if (!follow) {
            Finish(member, state, reason);
            return;
        }
        // The library searches again after its back-off; the page shows why meanwhile.
        member.completed = false;
        if (member.row.state != state || member.row.reason != reason) {
            member.row.state = state;
            member.row.reason = reason;
            if (changed) changed(member.row);
        }
        return;
    }

    if (!member.completed) {
        std::vector<DeviceTrackState> tracks;
        bool listKnown = ReadDeviceTracks(database, &tracks);
        member.listed |= listKnown;
        LoadCounts counts =
            CountLoad(settings_.filter, listKnown, tracks, tally.tracks, tally.completeTracks);
        if (listKnown && counts.deviceDone && status == velto::mdb::StatusReady) {
            const TimeRange range =
                settings_.rollingRange ? settings_.rollingRange() : settings_.range;
            std::vector<TrackSnapshot> cache =
                ReadShownCache(database, range, true, settings_.minGapMillis);
            if (CacheComplete(settings_.filter, tracks, cache)) {
                member.completed = true;
                member.lastRead = now;
                member.readOwed = false;
                SummarizeCache(cache, range, settings_.perTrackGaps, &member.row);
                member.row.reason.clear();
                member.row.failure = velto::mdb::FailureNone;
                if (!follow) {
                    Finish(member, FleetState::kComplete, std::string(), true);
                    return;
                }
                member.row.state = FleetState::kComplete;
                if (changed) changed(member.row);
                return;
            }
        }
        if (member.row.state != FleetState::kLoading) {
            // It came back, or it answers for the first time.
            member.row.state = FleetState::kLoading;
            member.row.reason.clear();
            member.row.failure = velto::mdb::FailureNone;
            if (changed) changed(member.row);
        }
        return;
    }

    // Complete and followed: a change of content is read once the interval allows.
    if (news) member.readOwed = true;
    if (member.readOwed && now - member.lastRead >= kMinReadInterval) {
        ReadRow(member);
        if (changed) changed(member.row);
    }
}

FleetProgress FleetWatch::Progress() const {
    FleetProgress progress;
    progress.devices = members_.size();
    for (const Member* member : members_) {
        if (member->row.state == FleetState::kComplete) {
            ++progress.complete;
        } else if (member->row.state != FleetState::kLoading) {
            ++progress.failed;
        }
    }
    progress.elapsed = Elapsed();
    return progress;
}

double FleetWatch::Elapsed() const {
    return std::chrono::duration<double>(Clock::now() - start_).count();
}

std::vector<FleetRow> FleetWatch::Run() {
    start_ = Clock::now();
    const bool limited = settings_.timeoutSeconds > 0;
    const Clock::time_point deadline =
        start_ + std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(settings_.timeoutSeconds));

    Probes probes;
    probes.interrupted = settings_.interrupted;
    probes.limited = limited;
    probes.deadline = deadline;
    probes.addresses.resize(settings_.devices.size());
    size_t asked = 0;
    for (size_t i = 0; i < settings_.devices.size(); ++i) {
        Member* member = new Member;
        members_.push_back(member);
        member->device = settings_.devices[i];
        WipeString(&settings_.devices[i].libraryAddress);
        member->row.index = i;
        member->row.address = member->device.display;
        if (!member->device.hwGiven) {
            probes.addresses[i] = member->device.libraryAddress;
            member->probeQueued = true;
            probes.queue.push_back(i);
            ++asked;
        }
    }
    probes.Start(std::min(asked, settings_.probeThreads));
    for (Member* member : members_) {
        if (member->device.hwGiven) StartWatch(*member);
    }

    bool interrupted = false;
    Clock::time_point lastProgress;
    Clock::time_point lastRefresh = start_;
    while (true) {
        std::vector<std::pair<size_t, KindProbeResult>> found;
        {
            std::lock_guard<std::mutex> lock(probes.mutex);
            found.swap(probes.results);
        }
        for (auto& result : found) {
            Member& member = *members_[result.first];
            member.probeQueued = false;
            const KindProbeResult& answer = result.second;
            switch (answer.verdict) {
                case KindProbeResult::Verdict::kFound:
                    member.device.hwVersion = HwVersionOf(answer.kind);
                    WipeString(&probes.addresses[result.first]);
                    StartWatch(member);
                    break;
                case KindProbeResult::Verdict::kNoneAnswered:
                    Finish(member, FleetState::kUnknownKind,
                           "the device answered none of the kinds' first requests (" +
                               answer.reason + ")");
                    break;
                case KindProbeResult::Verdict::kFailed: {
                    FleetState state = StateOfFailure(velto::mdb::StatusError, answer.code);
                    member.row.failure = answer.code;
                    if (settings_.follow && state == FleetState::kDown) {
                        member.probeAgainAt = Clock::now() + kProbeAgain;
                        if (member.row.state != state || member.row.reason != answer.reason) {
                            member.row.state = state;
                            member.row.reason = answer.reason;
                            if (changed) changed(member.row);
                        }
                    } else {
                        Finish(member, state, answer.reason);
                    }
                    break;
                }
                case KindProbeResult::Verdict::kTimeout:
                case KindProbeResult::Verdict::kInterrupted:
                    // The watch's own end comes with it; the row is set there.
                    break;
            }
        }

        const auto now = Clock::now();
        if (settings_.rollingRange && now - lastRefresh >= kRollingRefresh) {
            lastRefresh = now;
            for (Member* member : members_) member->readOwed |= member->completed;
        }
        bool allDone = true;
        for (Member* member : members_) {
            switch (member->phase) {
                case Member::Phase::kProbing:
                    allDone = false;
                    if (!member->probeQueued && settings_.follow && now >= member->probeAgainAt) {
                        probes.Queue(member->row.index);
                        member->probeQueued = true;
                    }
                    break;
                case Member::Phase::kWatching:
                    allDone = false;
                    Look(*member, settings_.follow);
                    break;
                case Member::Phase::kDone:
                    break;
            }
        }
        if (progress && now - lastProgress >= kProgressInterval) {
            lastProgress = now;
            progress(Progress());
        }
        if (allDone && !settings_.follow) break;
        if (settings_.interrupted && settings_.interrupted()) {
            interrupted = true;
            break;
        }
        if (limited && Clock::now() >= deadline) break;
        std::this_thread::sleep_for(kTick);
    }
    probes.Join();
    for (std::string& address : probes.addresses) WipeString(&address);

    // What has not completed ends with the watch; a device that failed keeps its reason.
    const FleetState end = interrupted ? FleetState::kInterrupted : FleetState::kTimeout;
    const std::string why = interrupted ? "interrupted before the device completed"
                                        : "the device did not complete within the time-out";
    for (Member* member : members_) {
        if (member->phase == Member::Phase::kDone) continue;
        const FleetState state = member->row.state;
        if (state == FleetState::kComplete) {
            Finish(*member, state, std::string());
        } else if (state == FleetState::kLoading) {
            Finish(*member, end, why);
        } else {
            Finish(*member, state, member->row.reason);
        }
    }
    if (progress) progress(Progress());
    std::vector<FleetRow> rows;
    for (const Member* member : members_) rows.push_back(member->row);
    return rows;
}

}  // namespace mdbwatch
