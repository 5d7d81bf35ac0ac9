#include "mdb-watch/cache_reading.h"

#include <algorithm>

#include "mdb-watch/coverage.h"

namespace mdbwatch {

namespace {

// More tracks than any device lists.
constexpr unsigned int kMaxCachedTracks = 1u << 20;
// A track that grows between every sizing call and its copy is read as the last copy found it.
constexpr int kReadAttempts = 8;

// A time of the tool as the library's queries take it: beyond the last whole second the
// milliseconds carry the rest, so that one past the last millisecond stays itself.
velto::mdb::DateTime QueryTime(long long millis) {
    const long long lastSecond = 0xFFFFFFFFLL * 1000;
    if (millis >= lastSecond) {
        return velto::mdb::DateTime(0xFFFFFFFFu, static_cast<USHORT>(millis - lastSecond));
    }
    return DateTimeOf(millis);
}

// Runs a query `read(out, capacity)` that answers its count (or -1) until what it found fits;
// false when the track is not cached.
template <class Record, class Read>
bool ReadAll(Read read, std::vector<Record>* records) {
    records->clear();
    for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
        const unsigned int capacity = static_cast<unsigned int>(records->size());
        const int count = read(records->empty() ? nullptr : records->data(), capacity);
        if (count < 0) return false;
        const size_t found = static_cast<size_t>(count);
        if (found <= capacity || attempt + 1 == kReadAttempts) {
            records->resize(std::min(found, static_cast<size_t>(capacity)));
            return true;
        }
        records->resize(found);
    }
    return true;
}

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

std::vector<TrackSnapshot> ReadCachedTracks(velto::mdb::MediaDatabase& database,
                                            const TimeRange& range) {
    if (!range.Active()) return ReadCachedTracks(database);
    const velto::mdb::DateTime from = QueryTime(range.from);
    const velto::mdb::DateTime to = QueryTime(range.to);
    std::vector<TrackSnapshot> cache;
    for (unsigned int i = 0; i < kMaxCachedTracks; ++i) {
        velto::mdb::Track track;
        if (!database.GetTrack(i, track)) break;
        TrackSnapshot snapshot = HeaderOf(track);
        std::vector<velto::mdb::Recording> recordings;
        std::vector<velto::mdb::Event> events;
        const bool cached =
            ReadAll(
                [&](velto::mdb::Recording* out, unsigned int capacity) {
                    return database.GetRecordingsIn(snapshot.number, from, to, out, capacity);
                },
                &recordings) &&
            ReadAll(
                [&](velto::mdb::Event* out, unsigned int capacity) {
                    return database.GetEventsIn(snapshot.number, from, to, out, capacity);
                },
                &events);
        if (!cached) continue;  // detached meanwhile
        for (velto::mdb::Recording& recording : recordings) {
            snapshot.recordings.push_back(SnapshotOf(recording));
        }
        for (velto::mdb::Event& event : events) snapshot.events.push_back(SnapshotOf(event));
        cache.push_back(std::move(snapshot));
    }
    return cache;
}

void ReadCoverage(velto::mdb::MediaDatabase& database, long long from, long long to,
                  long long minimumGap, std::vector<TrackSnapshot>* tracks) {
    const velto::mdb::DateTime begin = QueryTime(from);
    const velto::mdb::DateTime end = QueryTime(to);
    for (TrackSnapshot& track : *tracks) {
        track.coverage = TrackCoverage();
        velto::mdb::Coverage coverage;
        std::vector<velto::mdb::TimeSpan> gaps;
        const bool cached = ReadAll(
            [&](velto::mdb::TimeSpan* out, unsigned int capacity) {
                return database.GetGaps(track.number, begin, end, minimumGap, out, capacity,
                                        &coverage);
            },
            &gaps);
        if (!cached) continue;
        track.coverage.recorded = coverage.recordedMillis;
        track.coverage.share = coverage.share;
        for (const velto::mdb::TimeSpan& span : gaps) {
            Gap gap;
            gap.begin = MillisOf(span.begin);
            gap.end = MillisOf(span.end);
            track.coverage.gaps.push_back(gap);
        }
    }
}

std::vector<TrackSnapshot> ReadShownCache(velto::mdb::MediaDatabase& database,
                                          const TimeRange& range, bool gaps, long long minimumGap) {
    std::vector<TrackSnapshot> cache = ReadCachedTracks(database, range);
    long long from = 0;
    long long to = 0;
    if (gaps && CoverageSpan(cache, range, &from, &to)) {
        ReadCoverage(database, from, to, minimumGap, &cache);
    }
    return cache;
}

}  // namespace mdbwatch
