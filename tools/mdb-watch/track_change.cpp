/*
 * Compares each new copy of a track with the one held from before and reports the difference.
 * Update builds the keys of the events, lets the two comparisons fill one TrackChange and only
 * then replaces the held copy. Both comparisons first try a cheap test for the usual case and
 * match record by record only when it fails.
 */
#include "mdb-watch/track_change.h"

#include <algorithm>
#include <set>

namespace mdbwatch {

namespace {

// Leaves out `modified`, since a reload sets it on records that are otherwise the same. The id is
// left to the callers, who pair the records by it.
bool SameRecording(const RecordingSnapshot& a, const RecordingSnapshot& b) {
    return a.begin.seconds == b.begin.seconds && a.begin.milliseconds == b.begin.milliseconds &&
           a.end.seconds == b.end.seconds && a.end.milliseconds == b.end.milliseconds &&
           a.encoding == b.encoding && a.flags == b.flags && a.utcOffset == b.utcOffset;
}

}  // namespace

TrackChange ChangeTracker::Update(const TrackSnapshot& now) {
    TrackChange change;
    change.track = now;
    change.track.recordings.clear();
    change.track.events.clear();
    change.recordingCount = now.recordings.size();
    change.eventCount = now.events.size();

    std::vector<EventKey> events;
    events.reserve(now.events.size());
    for (const EventSnapshot& event : now.events) {
        // An event is recognised by id, begin and type. Its end is not part of the key, so an
        // event that differs only there counts as already known.
        events.emplace_back(event.id, event.begin.seconds, event.begin.milliseconds, event.type);
    }
    // Creates an empty entry for a number not met before; compared with that, all records come out
    // as added.
    Known& known = tracks_[now.number];
    CompareRecordings(known, now, &change);
    CompareEvents(known, events, now, &change);
    // Must follow both comparisons, which read the old lists through `known`; the keys are moved
    // away here as well.
    known.recordings = now.recordings;
    known.events = std::move(events);
    return change;
}

void ChangeTracker::CompareRecordings(const Known& known, const TrackSnapshot& now,
                                      TrackChange* change) {
    // Most reports (a page of events, a change elsewhere) leave the recordings as they were.
    if (known.recordings.size() == now.recordings.size() &&
        std::equal(known.recordings.begin(), known.recordings.end(), now.recordings.begin(),
                   [](const RecordingSnapshot& a, const RecordingSnapshot& b) {
                       return a.id == b.id && SameRecording(a, b);
                   })) {
        return;
    }
    // The pointers lead into `known.recordings`, which must stay unchanged while this map is in
    // use.
    std::map<uint32_t, std::vector<const RecordingSnapshot*>> before;
    for (const RecordingSnapshot& recording : known.recordings) {
        before[recording.id].push_back(&recording);
    }
    std::map<uint32_t, size_t> seen;
    for (const RecordingSnapshot& recording : now.recordings) {
        // Counts from 0 how often the id came up so far. With 7, 7, 9 held and 7, 7, 7 now, the
        // third 7 has occurrence 2 while only two are held, so it is added.
        size_t occurrence = seen[recording.id]++;
        auto match = before.find(recording.id);
        if (match == before.end() || occurrence >= match->second.size()) {
            change->recordingsAdded.push_back(recording);
        } else if (!SameRecording(*match->second[occurrence], recording)) {
            change->recordingsChanged.push_back(recording);
        }
    }
    // The same count over the old list, against the totals that `seen` has by now: the 9 of that
    // example is not there and is reported as removed. Had 7, 7 become a single 7, the second
    // would be removed.
    std::map<uint32_t, size_t> kept;
    for (const RecordingSnapshot& recording : known.recordings) {
        size_t occurrence = kept[recording.id]++;
        auto current = seen.find(recording.id);
        if (current == seen.end() || occurrence >= current->second) {
            change->recordingsRemoved.push_back(recording.id);
        }
    }
}

void ChangeTracker::CompareEvents(const Known& known, const std::vector<EventKey>& now,
                                  const TrackSnapshot& track, TrackChange* change) {
    // Events are appended; only a full reload of the track replaces them.
    if (now.size() >= known.events.size() &&
        std::equal(known.events.begin(), known.events.end(), now.begin())) {
        // `now` and `track.events` run in parallel, so the length of the old list is the index of
        // the first new event: with 3 held and 5 now, those at 3 and 4 are added.
        change->eventsAdded.assign(track.events.begin() + known.events.size(), track.events.end());
        return;
    }
    // A multiset, because equal keys can occur more than once and each old event may account for
    // just one new one. What remains at the end is not reported, as a TrackChange has no place for
    // removed events.
    std::multiset<EventKey> remaining(known.events.begin(), known.events.end());
    for (size_t i = 0; i < now.size(); ++i) {
        auto match = remaining.find(now[i]);
        if (match != remaining.end()) {
            // Erasing by iterator takes out a single entry; erasing by key would drop all equal
            // ones and make the next duplicate look new.
            remaining.erase(match);
        } else {
            change->eventsAdded.push_back(track.events[i]);
        }
    }
}

}  // namespace mdbwatch
