// Merging single records into a cache track, and clearing its change marks.
//
// Each step that shifts or reallocates an array re-points the modification list in the same
// step, so that every entry keeps referring to the same record.
#include <velto/mdb/track.h>

#include <climits>
#include <cstddef>
#include <new>

#include "mdb/record_copy.h"
#include "mdb/record_list.h"
#include "mdb/track_event_capacity.h"

namespace velto {
namespace mdb {

namespace {

int FindRecording(const Recording* recordings, int count, DWORD id) {
    for (int i = 0; i < count; ++i) {
        if (recordings[i].id == id) return i;
    }
    return -1;
}

// The number of leading recordings that do not begin later than `begin`.
int InsertionIndex(Recording* recordings, int count, DateTime& begin) {
    int p = 0;
    while (p < count && !(recordings[p].begin > begin)) ++p;
    return p;
}

// Moves recordings 0 to i - 1 up by one place; recording 0 keeps its old values.
void ShiftToFront(Recording* recordings, int i, RecordList<Recording>& marks) {
    for (int k = i; k > 0; --k) CopyRecord(recordings[k], recordings[k - 1]);
    const std::size_t moved = static_cast<std::size_t>(i);
    marks.Relocate(recordings, moved + 1, recordings,
                   [moved](std::size_t k) { return k == moved ? 0 : k + 1; });
}

// A new array of count + 1 recordings with a default one at `p`; frees the old array.
Recording* OpenSlot(Recording* recordings, int count, int p, RecordList<Recording>& marks) {
    if (count == INT_MAX) throw std::bad_alloc();
    Recording* grown = AllocateRecords<Recording>(static_cast<std::size_t>(count) + 1);
    for (int k = 0; k < p; ++k) CopyRecord(grown[k], recordings[k]);
    FillDefaultRecords(grown, static_cast<std::size_t>(p), static_cast<std::size_t>(p) + 1);
    for (int k = p; k < count; ++k) CopyRecord(grown[k + 1], recordings[k]);
    const std::size_t slot = static_cast<std::size_t>(p);
    marks.Relocate(recordings, static_cast<std::size_t>(count), grown,
                   [slot](std::size_t k) { return k < slot ? k : k + 1; });
    delete[] recordings;
    return grown;
}

// Seconds, then milliseconds.
bool BeginsLater(const Event& a, const Event& b) {
    if (a.begin.seconds != b.begin.seconds) return a.begin.seconds > b.begin.seconds;
    return a.begin.milliseconds > b.begin.milliseconds;
}

// An array of `capacity` events holding the `count` used ones; frees the old array of
// `oldCapacity`.
Event* Regrow(Event* events, int oldCapacity, int count, int capacity, RecordList<Event>& marks) {
    Event* grown =
        NewRecordArray(events, static_cast<std::size_t>(count), static_cast<std::size_t>(capacity));
    marks.Relocate(events, static_cast<std::size_t>(oldCapacity), grown,
                   [](std::size_t k) { return k; });
    delete[] events;
    return grown;
}

}  // namespace

void Track::UpdateRecording(Recording& recording) {
    // A copy, in case the argument lives in the array that moves below.
    Recording incoming = recording;
    // Room for the one entry this may add, so that nothing fails once the array changes.
    modifiedRecordings->Reserve(1);

    const int i = FindRecording(recordings, recordingCount, incoming.id);
    if (i >= 0) {
        if (!recordings[i].modified && incoming.modified) {
            modifiedRecordings->Append(&recordings[i]);
        }
        if (incoming.begin.seconds == 0 && incoming.end.seconds == 0) {
            ShiftToFront(recordings, i, *modifiedRecordings);
            recordings[0] = incoming;
        } else {
            recordings[i] = incoming;
        }
    } else {
        const int p = InsertionIndex(recordings, recordingCount, incoming.begin);
        recordings = OpenSlot(recordings, recordingCount, p, *modifiedRecordings);
        ++recordingCount;
        recordings[p] = incoming;
        modifiedRecordings->Append(&recordings[p]);
    }
    modified = true;
}

void Track::AddEvent(Event& event) {
    const Event incoming = event;
    modifiedEvents->Reserve(1);

    // After AllocEvents(0) the capacity stays while the array is gone: rebuild it at that
    // capacity rather than write through a null array.
    if (events == nullptr || eventCount >= eventCapacity) {
        int capacity = eventCapacity;
        if (eventCount >= capacity) {
            if (capacity == INT_MAX) throw std::bad_alloc();
            capacity = EventCapacityFor(capacity, eventCount + 1);
        }
        events = Regrow(events, eventCapacity, eventCount, capacity, *modifiedEvents);
        eventCapacity = capacity;
    }
    // After the last event that does not begin later, found from the back: events come in
    // time order nearly always.
    int p = eventCount;
    while (p > 0 && BeginsLater(events[p - 1], incoming)) --p;
    if (p == eventCount) {
        events[p] = incoming;
    } else {
        // A new element in the middle: it takes exactly the incoming values.
        for (int k = eventCount; k > p; --k) CopyRecord(events[k], events[k - 1]);
        const std::size_t slot = static_cast<std::size_t>(p);
        modifiedEvents->Relocate(events, static_cast<std::size_t>(eventCount), events,
                                 [slot](std::size_t k) { return k < slot ? k : k + 1; });
        CopyRecord(events[p], incoming);
    }
    modifiedEvents->Append(&events[p]);
    ++eventCount;
    modified = true;
}

void Track::ResetModified() {
    modifiedRecordings->ResetMarks();
    modifiedEvents->ResetMarks();
    modified = false;
}

}  // namespace mdb
}  // namespace velto
