#include "reliability/cache_check.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <sstream>

namespace velto {
namespace reliability {

namespace {

// An entry of -1 anywhere in the filter matches every number, and an empty filter matches none.
// With {101, 4242}, 101 is wanted and 102 is not.
bool Wanted(const std::vector<LONG>& filter, uint32_t number) {
    for (LONG entry : filter) {
        if (entry == -1 || static_cast<uint32_t>(entry) == number) return true;
    }
    return false;
}

// The cache's tracks by number, copied through GetTrack; a number seen twice is reported.
std::map<uint32_t, std::unique_ptr<mdb::Track>> ReadCache(mdb::MediaDatabase& database,
                                                          std::ostringstream* faults) {
    std::map<uint32_t, std::unique_ptr<mdb::Track>> tracks;
    const unsigned int count = database.GetTrackCount();
    for (unsigned int i = 0; i < count; ++i) {
        std::unique_ptr<mdb::Track> track(new mdb::Track());
        // The count was taken before the loop, so a cache that shrinks meanwhile ends the copy
        // early instead of adding an unfilled track.
        if (!database.GetTrack(i, *track)) break;
        const uint32_t number = track->GetId();
        // The fault goes into the caller's stream because the map keeps one track per number: the
        // later copy replaces the earlier one.
        if (tracks.count(number) != 0) *faults << "track " << number << " is cached twice; ";
        tracks[number] = std::move(track);
    }
    return tracks;
}

}  // namespace

std::string TimeText(mdb::DateTime time) {
    // The form "2024-03-04T00:00:00.000" has 23 characters, which leaves one for the terminator.
    char text[24];
    time.Format(text);
    return text;
}

std::string TrackFault(mdb::Track& track, bool ordered) {
    std::ostringstream fault;
    const int recordings = track.GetRecordingCount();
    const int events = track.GetEventCount();
    if (recordings < 0) fault << "track " << track.GetId() << ": recording count " << recordings;
    if (events < 0) fault << "track " << track.GetId() << ": event count " << events;
    if (recordings > 0 && track.GetRecordings() == nullptr) {
        fault << "track " << track.GetId() << ": " << recordings << " recordings, no array";
    }
    if (events > 0 && track.GetEvents() == nullptr) {
        fault << "track " << track.GetId() << ": " << events << " events, no array";
    }
    // The loop below indexes the array, so a missing array has to return here.
    if (!fault.str().empty()) return fault.str();

    std::set<ULONG> ids;
    mdb::Recording* array = track.GetRecordings();
    for (int i = 0; i < recordings; ++i) {
        // insert().second is false when the identifier is already in the set, that is, when an
        // earlier recording of this track had it.
        if (!ids.insert(array[i].GetId()).second) {
            fault << "track " << track.GetId() << ": recording id 0x" << std::hex
                  << array[i].GetId() << std::dec << " twice";
            return fault.str();
        }
        if (ordered && i > 0) {
            mdb::DateTime previous = array[i - 1].GetBegin();
            mdb::DateTime begin = array[i].GetBegin();
            // Only a strictly earlier begin is a fault; two recordings that begin at the same time
            // pass.
            if (begin < previous) {
                fault << "track " << track.GetId() << ": recording " << i << " begins "
                      << TimeText(begin) << ", before " << TimeText(previous);
                return fault.str();
            }
        }
    }
    return "";
}

std::string CacheFault(mdb::MediaDatabase& database, bool ordered, bool stable) {
    std::ostringstream fault;
    const unsigned int count = database.GetTrackCount();
    const unsigned int ready = database.GetTrackReadyCount();
    std::set<uint32_t> numbers;
    // Declared outside the loop because its final value, the number of tracks read, is checked
    // against the count afterwards.
    unsigned int read = 0;
    for (; read < count; ++read) {
        mdb::Track track;
        // Without `stable` this is no fault, since tracks may have gone since the count was taken.
        if (!database.GetTrack(read, track)) break;
        if (!numbers.insert(track.GetId()).second) {
            fault << "track " << track.GetId() << " is cached twice; ";
        }
        const std::string trackFault = TrackFault(track, ordered);
        if (!trackFault.empty()) fault << trackFault << "; ";
        // On a changing cache the track could go between GetTrack and FindTrack, so the two are
        // compared only when it is held still.
        if (stable) {
            mdb::Track found;
            if (!database.FindTrack(track.GetId(), found) || found.GetId() != track.GetId()) {
                fault << "FindTrack(" << track.GetId() << ") misses a cached track; ";
            }
        }
    }
    if (stable) {
        mdb::Track beyond;
        if (read != count) fault << "GetTrack fails at " << read << " of " << count << "; ";
        // Indexes run from 0 to count - 1, so reading at count itself must fail.
        if (database.GetTrack(count, beyond)) fault << "GetTrack(" << count << ") succeeds; ";
        if (ready > count) fault << ready << " ready of " << count << " tracks; ";
    }
    return fault.str();
}

std::string CacheDifference(mdb::MediaDatabase& database,
                            const std::vector<watchtest::ExpectedTrack>& expected,
                            const std::vector<LONG>& filter) {
    std::ostringstream diff;
    std::map<uint32_t, std::unique_ptr<mdb::Track>> cached = ReadCache(database, &diff);
    std::set<uint32_t> wanted;
    for (const watchtest::ExpectedTrack& want : expected) {
        if (!Wanted(filter, want.number)) continue;
        wanted.insert(want.number);
        auto found = cached.find(want.number);
        if (found == cached.end()) {
            diff << "track " << want.number << " missing; ";
            continue;
        }
        mdb::Track& track = *found->second;
        if (track.GetStatus() != mdb::StatusComplete) {
            diff << "track " << want.number << " in status " << track.GetStatus() << "; ";
            continue;
        }
        const std::string fault = TrackFault(track, true);
        if (!fault.empty()) diff << fault << "; ";
        if (track.GetRecordingCount() != static_cast<int>(want.recordings.size())) {
            diff << "track " << want.number << ": " << track.GetRecordingCount()
                 << " recordings, the device has " << want.recordings.size();
            // Where they part: the first recording of the device the cache does not hold there.
            for (size_t r = 0; r < want.recordings.size(); ++r) {
                const bool held =
                    r < static_cast<size_t>(track.GetRecordingCount()) &&
                    TimeText(track.GetRecordings()[r].GetBegin()) == want.recordings[r].begin &&
                    TimeText(track.GetRecordings()[r].GetEnd()) == want.recordings[r].end;
                if (held) continue;
                diff << " (from " << want.recordings[r].begin << " - " << want.recordings[r].end
                     << " on)";
                break;
            }
            diff << "; ";
            continue;
        }
        for (size_t r = 0; r < want.recordings.size(); ++r) {
            mdb::Recording& got = track.GetRecordings()[r];
            const watchtest::ExpectedRecording& clip = want.recordings[r];
            const bool idOk =
                clip.libraryId ? (got.GetId() & 0x80000000u) != 0 : got.GetId() == clip.id;
            if (!idOk || TimeText(got.GetBegin()) != clip.begin ||
                TimeText(got.GetEnd()) != clip.end) {
                diff << "track " << want.number << " recording " << r << ": id 0x" << std::hex
                     << got.GetId() << std::dec << " " << TimeText(got.GetBegin()) << " - "
                     << TimeText(got.GetEnd()) << ", the device has " << clip.begin << " - "
                     << clip.end << "; ";
                break;
            }
        }
        if (track.GetEventCount() != static_cast<int>(want.events.size())) {
            diff << "track " << want.number << ": " << track.GetEventCount()
                 << " events, the device has " << want.events.size();
            for (size_t e = 0; e < want.events.size(); ++e) {
                if (e < static_cast<size_t>(track.GetEventCount()) &&
                    TimeText(track.GetEvents()[e].GetBegin()) == want.events[e].begin) {
                    continue;
                }
                diff << " (from the event at " << want.events[e].begin << " on)";
                break;
            }
            diff << "; ";
            continue;
        }
        for (size_t e = 0; e < want.events.size(); ++e) {
            mdb::Event& got = track.GetEvents()[e];
            if (TimeText(got.GetBegin()) != want.events[e].begin ||
                static_cast<unsigned int>(got.GetType()) != want.events[e].type) {
                diff << "track " << want.number << " event " << e << ": "
                     << TimeText(got.GetBegin()) << ", the device has " << want.events[e].begin
                     << "; ";
                break;
            }
        }
    }
    for (const auto& entry : cached) {
        if (wanted.count(entry.first) == 0) diff << "track " << entry.first << " not wanted; ";
    }
    return diff.str();
}

}  // namespace reliability
}  // namespace velto
