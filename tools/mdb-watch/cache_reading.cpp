#include "mdb-watch/cache_reading.h"

#include <algorithm>

namespace mdbwatch {

namespace {

// More tracks than any device lists.
constexpr unsigned int kMaxCachedTracks = 1u << 20;

}  // namespace

bool ReadDeviceTracks(velto::mdb::MediaDatabase& database, std::vector<DeviceTrackState>* tracks) {
    tracks->clear();
    int count = database.GetTracks(nullptr, 0);
    if (count < 0) return false;
    std::vector<velto::mdb::Track> copies(static_cast<size_t>(count));
    int again = database.GetTracks(copies.data(), static_cast<unsigned int>(copies.size()));
    if (again < 0) return false;
    size_t copied = std::min(copies.size(), static_cast<size_t>(again));
    for (size_t i = 0; i < copied; ++i) {
        DeviceTrackState state;
        state.number = copies[i].GetId();
        state.status = copies[i].GetStatus();
        tracks->push_back(state);
    }
    return static_cast<size_t>(again) == copied;
}

std::vector<TrackSnapshot> ReadCachedTracks(velto::mdb::MediaDatabase& database) {
    std::vector<TrackSnapshot> cache;
    for (unsigned int i = 0; i < kMaxCachedTracks; ++i) {
        velto::mdb::Track track;
        if (!database.GetTrack(i, track)) break;
        cache.push_back(SnapshotOf(track));
    }
    return cache;
}

}  // namespace mdbwatch
