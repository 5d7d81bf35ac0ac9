#include "mdb-watch/watch_session.h"

#include <stdio.h>

#include <algorithm>
#include <memory>

#include "mdb-watch/cache_reading.h"
#include "mdb-watch/device_reach.h"
#include "mdb-watch/password_source.h"
#include "mdb-watch/track_snapshot.h"

namespace mdbwatch {

namespace {

// How often the loop looks at the device when nothing wakes it: for Ctrl-C, the time-out and
// the elapsed time on the status line.
constexpr std::chrono::milliseconds kTick(100);
// The device is looked at no more often than this, however busy the callback is.
constexpr std::chrono::milliseconds kMinPollInterval(40);

// How long until the device may be looked at again; at least a millisecond.
std::chrono::milliseconds UntilNextLook(std::chrono::steady_clock::time_point lastLook,
                                        std::chrono::steady_clock::time_point now) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(lastLook + kMinPollInterval - now);
    return std::max(left, std::chrono::milliseconds(1));
}

bool IsFailure(velto::mdb::Status status) {
    return status == velto::mdb::StatusError || status == velto::mdb::StatusNoAccess;
}

}  // namespace

WatchSession::WatchSession(const SessionSettings& settings, WatchOutput* output)
    : settings_(settings), output_(output), start_(std::chrono::steady_clock::now()) {
    filter_.all = settings.report.allTracks;
    filter_.numbers = settings.report.filter;
}

WatchReport WatchSession::Run(std::string* address) {
    WatchReport report = settings_.report;
    output_->Begin(report);

    // The callback outlives the database: the library never destroys it and calls it until
    // the database is gone.
    WatchCallback callback(report.hwVersion, settings_.follow);
    std::unique_ptr<velto::mdb::MediaDatabase> database(
        new velto::mdb::MediaDatabase(&callback, address->c_str()));
    WipeString(address);

    // The filter -1 stands for every track.
    std::vector<LONG> numbers;
    if (filter_.all) {
        numbers.push_back(-1);
    } else {
        numbers.assign(filter_.numbers.begin(), filter_.numbers.end());
    }
    database->Attach(report.updates, numbers.data(), static_cast<ULONG>(numbers.size()));

    const bool limited = settings_.timeoutSeconds > 0;
    const auto deadline = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                       std::chrono::duration<double>(settings_.timeoutSeconds));
    bool completed = false;
    bool interrupted = false;
    Poll poll;
    std::vector<TrackSnapshot> cache;
    uint64_t seen = 0;
    std::chrono::steady_clock::time_point lastPoll;
    // A change came while the last look at the device was too recent: the next look is due
    // when the interval ends, not a whole tick later.
    bool lookOwed = false;

    while (true) {
        CallbackTally tally = callback.WaitForChange(
            seen, lookOwed ? UntilNextLook(lastPoll, std::chrono::steady_clock::now()) : kTick);
        if (tally.sequence != seen) lookOwed = true;
        seen = tally.sequence;
        if (settings_.follow && DeliverEvents(callback) > 0 && completed) {
            // Those who draw the whole cache draw it anew.
            cache = ReadCache(*database);
            FillReport(poll, cache, &report);
            output_->CacheChanged(report);
        }

        auto now = std::chrono::steady_clock::now();
        if (now - lastPoll >= kMinPollInterval) {
            lastPoll = now;
            lookOwed = false;
            poll = PollDevice(*database, tally);
            if (settings_.follow) WaitForDevice(*database, &poll.progress);
            if (!completed) output_->Progress(poll.progress);
            if (!settings_.follow && IsFailure(database->GetStatus())) break;
            if (!completed && poll.deviceDone) {
                // The device list says done; the cache has the last word.
                cache = ReadCache(*database);
                if (CacheComplete(filter_, poll.deviceTracks, cache)) {
                    completed = true;
                    if (!settings_.follow) break;
                    FillReport(poll, cache, &report);
                    report.outcome = Outcome::kComplete;
                    report.loadedAfter = report.elapsed;
                    output_->Loaded(report, poll.progress);
                }
            }
        }
        if (settings_.interrupted && settings_.interrupted()) {
            interrupted = true;
            break;
        }
        if (limited && std::chrono::steady_clock::now() >= deadline) break;
    }

    if (settings_.follow) DeliverEvents(callback);
    velto::mdb::Status finalStatus = database->GetStatus();
    if (!completed || settings_.follow) cache = ReadCache(*database);
    FillReport(poll, cache, &report);
    report.hasStatus = true;
    report.deviceStatus = finalStatus;
    if (IsFailure(finalStatus) && (settings_.follow || !completed)) {
        report.outcome =
            finalStatus == velto::mdb::StatusError ? Outcome::kError : Outcome::kNoAccess;
        report.reason = FailureReason(*database, finalStatus, &report.failure);
    } else if (completed) {
        report.outcome = Outcome::kComplete;
    } else if (interrupted) {
        report.outcome = Outcome::kInterrupted;
        report.reason = "Ctrl-C came before the wanted tracks completed";
    } else {
        report.outcome = Outcome::kTimeout;
        char text[96];
        snprintf(text, sizeof text, "the wanted tracks did not complete within %g second%s",
                 settings_.timeoutSeconds, settings_.timeoutSeconds == 1 ? "" : "s");
        report.reason = text;
    }

    // Detaching empties the cache and waits for any callback in progress; destroying the last
    // database of the address stops the device's worker thread.
    callback.Close();
    database->Detach();
    database.reset();

    output_->Finish(report, poll.progress);
    return report;
}

WatchSession::Poll WatchSession::PollDevice(velto::mdb::MediaDatabase& database,
                                            const CallbackTally& tally) {
    Poll poll;
    // The device's own list, with each track's state; unknown until the device is ready.
    poll.deviceListKnown = ReadDeviceTracks(database, &poll.deviceTracks);
    // GetTrackCount and GetTrackReadyCount are read without a lock while the worker writes
    // them; what the callback saw serves instead.
    LoadCounts counts = CountLoad(filter_, poll.deviceListKnown, poll.deviceTracks, tally.tracks,
                                  tally.completeTracks);
    poll.deviceDone = poll.deviceListKnown && counts.deviceDone &&
                      database.GetStatus() == velto::mdb::StatusReady;

    poll.progress.hasStatus = tally.hasStatus;
    poll.progress.deviceStatus = tally.status;
    poll.progress.known = counts.known;
    poll.progress.wanted = counts.wanted;
    poll.progress.ready = counts.ready;
    poll.progress.complete = counts.complete;
    poll.progress.recordings = tally.recordings;
    poll.progress.events = tally.events;
    poll.progress.elapsed = Elapsed();
    return poll;
}

void WatchSession::WaitForDevice(velto::mdb::MediaDatabase& database, LoadProgress* progress) {
    velto::mdb::Status status = database.GetStatus();
    velto::mdb::FailureReason why;
    bool failed = database.GetFailureReason(why);
    if (failed) why.text[sizeof why.text - 1] = '\0';
    if (IsFailure(status) && failed && DeviceNotUp(why.code)) {
        // The library searches again after its back-off; the watch goes on.
        waiting_ = why.text;
    } else if (!waiting_.empty() &&
               (status == velto::mdb::StatusReady || !failed || IsFailure(status))) {
        // A good reply cleared the failure, or the device answered with one of its own.
        waiting_.clear();
        output_->DeviceUp(Elapsed());
    }
    progress->waiting = waiting_;
}

std::vector<TrackSnapshot> WatchSession::ReadCache(velto::mdb::MediaDatabase& database) {
    const WatchReport& shown = settings_.report;
    return ReadShownCache(database, shown.range, shown.gaps, shown.minGapMillis);
}

void WatchSession::FillReport(const Poll& poll, std::vector<TrackSnapshot> cache,
                              WatchReport* report) {
    report->hasStatus = poll.progress.hasStatus;
    report->deviceStatus = poll.progress.deviceStatus;
    report->deviceTracks = poll.deviceListKnown ? static_cast<int>(poll.deviceTracks.size()) : -1;
    report->missingTracks =
        poll.deviceListKnown ? MissingTracks(filter_, poll.deviceTracks) : std::vector<uint32_t>();
    report->elapsed = Elapsed();
    report->tracks = std::move(cache);
}

size_t WatchSession::DeliverEvents(WatchCallback& callback) {
    size_t changed = 0;
    size_t dropped = 0;
    std::vector<WatchEvent> events = callback.TakeEvents(&dropped);
    for (const WatchEvent& event : events) {
        if (event.kind == WatchEvent::Kind::kStatus) {
            output_->Status(event.elapsed, event.status);
        } else {
            output_->Content(event.elapsed, event.change);
            ++changed;
        }
    }
    if (dropped > 0) output_->Dropped(dropped);
    return changed + dropped;
}

std::string WatchSession::FailureReason(velto::mdb::MediaDatabase& database,
                                        velto::mdb::Status status, velto::mdb::FailureCode* code) {
    std::string reason = status == velto::mdb::StatusNoAccess
                             ? "the device refused the address or the authorization level"
                             : "the device reported an error or could not be reached";
    velto::mdb::FailureReason why;
    *code = velto::mdb::FailureNone;
    if (!database.GetFailureReason(why)) return reason;
    why.text[sizeof why.text - 1] = '\0';
    *code = why.code;
    reason = why.text;
    reason += FailureHint(why.code);
    return reason;
}

double WatchSession::Elapsed() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

}  // namespace mdbwatch
