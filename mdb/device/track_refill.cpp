// Refilling a cache track from its device track after a new search, in one pass: the records
// that the cache already holds the same keep their place in the change list and their mark,
// so a search that finds nothing new changes nothing the host can see.
#include <climits>
#include <functional>
#include <memory>
#include <new>
#include <unordered_map>
#include <vector>

#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>

#include "mdb/device/device_track.h"
#include "mdb/record_copy.h"
#include "mdb/record_list.h"
#include "mdb/track_event_capacity.h"

namespace velto {
namespace mdb {

namespace {

constexpr int kNone = -1;

bool SameTime(const DateTime& a, const DateTime& b) {
    return a.seconds == b.seconds && a.milliseconds == b.milliseconds;
}

bool SameRecord(const Event& a, const Event& b) {
    return a.id == b.id && a.type == b.type && SameTime(a.begin, b.begin) && SameTime(a.end, b.end);
}

bool SameRecord(const Recording& a, const Recording& b) {
    return SameRecord(static_cast<const Event&>(a), static_cast<const Event&>(b)) &&
           a.encoding == b.encoding && a.flags == b.flags && a.utcOffset == b.utcOffset;
}

// The replacement of one record array: planned without touching the track, then committed.
template <class Record>
class ArrayRefill {
public:
    // `held`/`count`: the cache's array; `incoming`: the device track's records in order.
    ArrayRefill(const Record* held, int count, const std::vector<const Record*>& incoming)
        : held_(held), count_(count), incoming_(incoming), changed_(false) {}

    // Matches every incoming record to the first held record of its identifier. Throws
    // std::bad_alloc.
    void Plan() {
        std::unordered_map<DWORD, int> firstById;
        firstById.reserve(static_cast<size_t>(count_));
        for (int k = 0; k < count_; ++k) firstById.emplace(held_[k].id, k);
        match_.assign(incoming_.size(), kNone);
        std::vector<char> taken(static_cast<size_t>(count_), 0);
        size_t matched = 0;
        for (size_t j = 0; j < incoming_.size(); ++j) {
            typename std::unordered_map<DWORD, int>::const_iterator found =
                firstById.find(incoming_[j]->id);
            if (found == firstById.end() || taken[static_cast<size_t>(found->second)]) {
                changed_ = true;
                continue;
            }
            const int k = found->second;
            taken[static_cast<size_t>(k)] = 1;
            ++matched;
            match_[j] = k;
            if (static_cast<size_t>(k) != j || !SameRecord(held_[k], *incoming_[j])) {
                changed_ = true;
            }
        }
        if (matched != static_cast<size_t>(count_)) changed_ = true;  // some are gone
    }

    bool Changed() const { return changed_; }

    // Fills `fresh` (incoming.size() elements) and works out the new change list: the entries
    // of records still there keep their order, then the records marked now, in array order.
    void Build(Record* fresh, const RecordList<Record>& marks, std::vector<Record*>* listed) {
        for (size_t j = 0; j < incoming_.size(); ++j) {
            CopyRecord(fresh[j], *incoming_[j]);
            const int k = match_[j];
            fresh[j].modified =
                k == kNone || !SameRecord(held_[k], *incoming_[j]) || held_[k].modified;
        }
        std::vector<int> placeOf(static_cast<size_t>(count_), kNone);
        for (size_t j = 0; j < incoming_.size(); ++j) {
            if (match_[j] != kNone) placeOf[static_cast<size_t>(match_[j])] = static_cast<int>(j);
        }
        const std::less<const Record*> before;
        std::vector<char> listedAlready(incoming_.size(), 0);
        for (Record* entry : marks) {
            if (before(entry, held_) || !before(entry, held_ + count_)) continue;
            const int j = placeOf[static_cast<size_t>(entry - held_)];
            if (j == kNone || listedAlready[static_cast<size_t>(j)]) continue;
            listedAlready[static_cast<size_t>(j)] = 1;
            listed->push_back(&fresh[j]);
        }
        for (size_t j = 0; j < incoming_.size(); ++j) {
            if (fresh[j].modified && !listedAlready[j]) listed->push_back(&fresh[j]);
        }
    }

private:
    const Record* const held_;
    const int count_;
    const std::vector<const Record*>& incoming_;
    std::vector<int> match_;  // the held index of each incoming record, or kNone
    bool changed_;
};

}  // namespace

bool DeviceTrack::RefillTo(Track& target) {
    const RecordingList listed = store.Recordings();
    const std::vector<const Recording*> recordings(listed.begin(), listed.end());
    const std::vector<const Event*> events(eventList.begin(), eventList.end());
    if (recordings.size() > static_cast<size_t>(INT_MAX) ||
        events.size() > static_cast<size_t>(INT_MAX)) {
        throw std::bad_alloc();
    }

    ArrayRefill<Recording> recordingRefill(target.recordings, target.recordingCount, recordings);
    recordingRefill.Plan();
    ArrayRefill<Event> eventRefill(target.events, target.eventCount, events);
    eventRefill.Plan();

    // Everything that can fail is done before the track changes.
    std::unique_ptr<Recording[]> freshRecordings;
    std::vector<Recording*> listedRecordings;
    if (recordingRefill.Changed()) {
        if (!recordings.empty()) freshRecordings.reset(new Recording[recordings.size()]);
        listedRecordings.reserve(recordings.size());
        recordingRefill.Build(freshRecordings.get(), *target.modifiedRecordings, &listedRecordings);
        target.modifiedRecordings->Reserve(listedRecordings.size());
    }
    std::unique_ptr<Event[]> freshEvents;
    std::vector<Event*> listedEvents;
    int eventCapacity = target.eventCapacity;
    if (eventRefill.Changed()) {
        eventCapacity = EventCapacityFor(target.eventCapacity, static_cast<int>(events.size()));
        if (eventCapacity > 0) freshEvents.reset(new Event[static_cast<size_t>(eventCapacity)]);
        listedEvents.reserve(events.size());
        eventRefill.Build(freshEvents.get(), *target.modifiedEvents, &listedEvents);
        target.modifiedEvents->Reserve(listedEvents.size());
    }

    target.id = id;
    target.size = Track::size;
    target.line = line;
    target.address = address;
    UpdateFieldsTo(target);
    if (recordingRefill.Changed()) {
        delete[] target.recordings;
        target.recordings = freshRecordings.release();
        target.recordingCount = static_cast<int>(recordings.size());
        target.modifiedRecordings->Clear();
        for (Recording* entry : listedRecordings) target.modifiedRecordings->Append(entry);
    }
    if (eventRefill.Changed()) {
        delete[] target.events;
        target.events = freshEvents.release();
        target.eventCapacity = eventCapacity;
        target.eventCount = static_cast<int>(events.size());
        target.modifiedEvents->Clear();
        for (Event* entry : listedEvents) target.modifiedEvents->Append(entry);
    }
    const bool changed = recordingRefill.Changed() || eventRefill.Changed();
    if (changed) target.modified = true;
    return changed;
}

}  // namespace mdb
}  // namespace velto
