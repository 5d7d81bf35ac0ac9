/*
 * Pure functions over values the caller has gathered: they keep no state between calls and ask the
 * device nothing. CountLoad and CacheComplete both choose tracks through TrackFilter::Takes, so
 * their verdicts cover the same tracks. MissingTracks goes the other way, from the filter's
 * numbers to the device list.
 */
#include "mdb-watch/load_state.h"

#include <algorithm>
#include <map>
#include <set>

namespace mdbwatch {

bool TrackFilter::Takes(uint32_t number) const {
    if (all) return true;
    for (int32_t wanted : numbers) {
        // The sign check comes before the cast, since -1 would turn into 4294967295 and could
        // match a track of that number.
        if (wanted >= 0 && static_cast<uint32_t>(wanted) == number) return true;
    }
    return false;
}

LoadCounts CountLoad(const TrackFilter& filter, bool deviceListKnown,
                     const std::vector<DeviceTrackState>& deviceTracks, size_t reportedTracks,
                     size_t reportedComplete) {
    LoadCounts counts;
    if (!deviceListKnown) {
        // Only wanted tracks are reported, each listed by the device.
        counts.known = reportedTracks;
        counts.wanted = reportedTracks;
        counts.ready = reportedTracks;
        // Capped so that complete never exceeds ready. On this path deviceDone stays false, even
        // when both are equal.
        counts.complete = std::min(reportedComplete, reportedTracks);
        return counts;
    }
    counts.known = deviceTracks.size();
    for (const DeviceTrackState& track : deviceTracks) {
        if (!filter.Takes(track.number)) continue;
        ++counts.wanted;
        switch (track.status) {
            case velto::mdb::StatusReady:
            case velto::mdb::StatusLoading:
                ++counts.ready;
                break;
            case velto::mdb::StatusComplete:
                ++counts.ready;
                ++counts.complete;
                break;
            default:
                break;
        }
    }
    // Also true for 0 of 0, when the filter takes no device track.
    counts.deviceDone = counts.complete == counts.wanted;
    return counts;
}

std::vector<uint32_t> MissingTracks(const TrackFilter& filter,
                                    const std::vector<DeviceTrackState>& deviceTracks) {
    std::vector<uint32_t> missing;
    if (filter.all) return missing;
    std::set<uint32_t> present;
    for (const DeviceTrackState& track : deviceTracks) present.insert(track.number);
    for (int32_t number : filter.numbers) {
        // A number listed twice is reported twice: {7, 7, 2} against tracks 1 and 2 gives {7, 7}.
        if (number >= 0 && present.count(static_cast<uint32_t>(number)) == 0) {
            missing.push_back(static_cast<uint32_t>(number));
        }
    }
    return missing;
}

bool CacheComplete(const TrackFilter& filter, const std::vector<DeviceTrackState>& deviceTracks,
                   const std::vector<TrackSnapshot>& cache) {
    std::map<uint32_t, velto::mdb::Status> firstOfNumber;
    // emplace leaves an existing key alone, so the first entry of a number wins.
    for (const TrackSnapshot& entry : cache) firstOfNumber.emplace(entry.number, entry.status);
    for (const DeviceTrackState& track : deviceTracks) {
        if (!filter.Takes(track.number)) continue;
        auto cached = firstOfNumber.find(track.number);
        if (cached == firstOfNumber.end() || cached->second != velto::mdb::StatusComplete) {
            return false;
        }
    }
    return true;
}

}  // namespace mdbwatch
