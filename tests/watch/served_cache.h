// Tracks of known content in a library cache, so that the tool's readers can be checked on what
// the library's range and gap queries answer: the tracks are served by a simulated device on
// 127.0.0.1 (a track-list device, which keeps the clips' identifiers and any track number; a
// recorder when the tracks hold events) and a MediaDatabase attached for all of them waits until
// every one is complete.
//
// A recorder gives its clips and events identifiers of its own: Read puts the snapshots'
// identifiers back by their times, so that a test names records as its fixture does.
#ifndef VELTO_TESTS_WATCH_SERVED_CACHE_H
#define VELTO_TESTS_WATCH_SERVED_CACHE_H

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>

#include <stdint.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "mdb-watch/cache_reading.h"
#include "mdb-watch/time_range.h"
#include "mdb-watch/track_snapshot.h"
#include "watch/served_scenario.h"

namespace watchtest {

class ServedCache : private velto::mdb::ClientCallback {
public:
    explicit ServedCache(const std::vector<mdbwatch::TrackSnapshot>& tracks)
        : wanted_(tracks.size()) {
        velto::sim::Scenario scenario;
        bool events = false;
        for (const mdbwatch::TrackSnapshot& track : tracks) events |= !track.events.empty();
        recorder_ = events;
        scenario.kind =
            events ? velto::sim::DeviceKind::kRecorder : velto::sim::DeviceKind::kTrackList;
        hwVersion_ = velto::sim::DefaultHwVersion(scenario.kind);
        for (const mdbwatch::TrackSnapshot& track : tracks) {
            velto::sim::SimTrack served;
            served.number = track.number;
            served.name = track.name;
            served.site = "Site";
            served.camera = track.name;
            for (const mdbwatch::RecordingSnapshot& recording : track.recordings) {
                velto::sim::SimClip clip;
                // A device keeps one clip per identifier: a fixture that names none gets one.
                clip.id = recording.id != 0 ? recording.id
                                            : static_cast<uint32_t>(served.clips.size() + 1);
                clip.begin = mdbwatch::MillisOf(recording.begin);
                clip.end = mdbwatch::MillisOf(recording.end);
                served.clips.push_back(clip);
                clipIds_[{clip.begin, clip.end}] = recording.id;
            }
            for (const mdbwatch::EventSnapshot& event : track.events) {
                velto::sim::SimEvent mark;
                mark.time = mdbwatch::MillisOf(event.begin);
                mark.code = 448;
                served.events.push_back(mark);
                eventIds_[mark.time] = event.id;
            }
            scenario.tracks.push_back(served);
        }
        velto::sim::NormalizeScenario(&scenario);
        served_.reset(new ServedScenario(scenario));
        database_.reset(new velto::mdb::MediaDatabase(this, served_->HostPort().c_str()));
        LONG every = -1;
        database_->Attach(true, &every, 1);
        // Generous: a few tracks load in well under a second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (true) {
            uint64_t seen;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen = signals_;
            }
            if (Loaded()) break;
            std::unique_lock<std::mutex> lock(mutex_);
            if (!changed_.wait_until(lock, deadline, [&] { return signals_ != seen; })) break;
        }
    }
    ~ServedCache() { database_.reset(); }

    // Whether every track is complete. Asked without mutex_, which the callbacks take while
    // the worker holds the cache lock that the complete count waits for.
    bool Loaded() {
        return database_->GetStatus() == velto::mdb::StatusReady &&
               database_->GetTrackCount() == wanted_ &&
               database_->GetTrackCompleteCount() == wanted_;
    }
    velto::mdb::MediaDatabase& database() { return *database_; }

    // The cache as mdb-watch shows it (ReadShownCache), with the fixture's identifiers.
    std::vector<mdbwatch::TrackSnapshot> Read(const mdbwatch::TimeRange& range, bool gaps = false,
                                              long long minimumGap = 1000) {
        std::vector<mdbwatch::TrackSnapshot> tracks =
            mdbwatch::ReadShownCache(*database_, range, gaps, minimumGap);
        if (!recorder_) return tracks;
        for (mdbwatch::TrackSnapshot& track : tracks) {
            for (mdbwatch::RecordingSnapshot& recording : track.recordings) {
                recording.id = clipIds_[{mdbwatch::MillisOf(recording.begin),
                                         mdbwatch::MillisOf(recording.end)}];
            }
            for (mdbwatch::EventSnapshot& event : track.events) {
                event.id = eventIds_[mdbwatch::MillisOf(event.begin)];
            }
        }
        return tracks;
    }

private:
    ULONG GetHwVersion() override { return hwVersion_; }
    void StatusUpdate(velto::mdb::Status) override { Signal(); }
    bool ContentModified(velto::mdb::Track&) override {
        Signal();
        return true;
    }
    void Signal() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++signals_;
        changed_.notify_all();
    }

    size_t wanted_;
    bool recorder_ = false;
    ULONG hwVersion_ = 0;
    std::map<std::pair<long long, long long>, uint32_t> clipIds_;
    std::map<long long, uint32_t> eventIds_;
    std::unique_ptr<ServedScenario> served_;
    std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t signals_ = 0;
    std::unique_ptr<velto::mdb::MediaDatabase> database_;
};

}  // namespace watchtest

#endif  // VELTO_TESTS_WATCH_SERVED_CACHE_H
