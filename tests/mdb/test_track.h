// A Track whose protected members the tests reach, with helpers to build records.
#ifndef VELTO_TESTS_MDB_TEST_TRACK_H
#define VELTO_TESTS_MDB_TEST_TRACK_H

#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/track.h>

#include <vector>

#include "mdb/record_list.h"

namespace velto {
namespace mdb {

// The using-declaration for operator= lets a plain Track be assigned to a TestTrack, as the
// self-assignment test does through a Track reference. Without it the derived class's own implicit
// assignment would hide the one in Track.
class TestTrack : public Track {
public:
    using Track::operator=;
    using Track::AddEvent;
    using Track::AllocEvents;
    using Track::AllocRecordings;
    using Track::ResetModified;
    using Track::SetMediaDatabase;
    using Track::UpdateRecording;

    using Track::address;
    using Track::encoding;
    using Track::eventCapacity;
    using Track::eventCount;
    using Track::events;
    using Track::id;
    using Track::line;
    using Track::mediaDatabase;
    using Track::modified;
    using Track::modifiedEvents;
    using Track::modifiedRecordings;
    using Track::name;
    using Track::recordingCount;
    using Track::recordings;
    using Track::size;
    using Track::status;

    // Takes a snapshot of the pointers in list order, not copies of the records. The pointers go
    // stale once the track frees or replaces its array.
    std::vector<Recording*> MarkedRecordings() const {
        return std::vector<Recording*>(modifiedRecordings->begin(), modifiedRecordings->end());
    }
    std::vector<Event*> MarkedEvents() const {
        return std::vector<Event*>(modifiedEvents->begin(), modifiedEvents->end());
    }

    // The ids of the recordings in array order, and of the records the lists refer to.
    std::vector<DWORD> RecordingIds() const {
        std::vector<DWORD> ids;
        for (int i = 0; i < recordingCount; ++i) ids.push_back(recordings[i].id);
        return ids;
    }
    std::vector<DWORD> EventIds() const {
        std::vector<DWORD> ids;
        for (int i = 0; i < eventCount; ++i) ids.push_back(events[i].id);
        return ids;
    }
    // Reads each id through the list's pointer, so every listed record must still be alive. The
    // result is in list order, which tests compare with the array order from RecordingIds.
    std::vector<DWORD> MarkedRecordingIds() const {
        std::vector<DWORD> ids;
        for (const Recording* recording : *modifiedRecordings) ids.push_back(recording->id);
        return ids;
    }
    std::vector<DWORD> MarkedEventIds() const {
        std::vector<DWORD> ids;
        for (const Event* event : *modifiedEvents) ids.push_back(event->id);
        return ids;
    }

    // Whether every list entry points into this track's own arrays.
    bool MarksPointIntoArrays() const {
        // Empty lists pass, since there is no entry to reject.
        for (const Recording* recording : MarkedRecordings()) {
            if (!Contains(recordings, recordingCount, recording)) return false;
        }
        for (const Event* event : MarkedEvents()) {
            if (!Contains(events, eventCount, event)) return false;
        }
        return true;
    }

private:
    // Compares addresses, not contents, so a copy with equal fields does not count as contained.
    // Testing each element for equality also avoids ordering pointers that may belong to different
    // arrays.
    template <class Record>
    static bool Contains(const Record* array, int count, const Record* record) {
        for (int i = 0; i < count; ++i) {
            if (&array[i] == record) return true;
        }
        return false;
    }
};

inline Recording MakeRecording(DWORD id, DWORD begin, DWORD end, bool modified = true) {
    Recording recording;
    recording.id = id;
    recording.begin = DateTime(begin);
    recording.end = DateTime(end);
    recording.modified = modified;
    recording.encoding = 1;
    // Derived from the id so that fields mixed up between two records show: id 1 gives 16, id 3
    // gives 48.
    recording.flags = id * 16;
    recording.utcOffset = 900;
    return recording;
}

inline Event MakeEvent(DWORD id, DWORD begin, bool modified = true) {
    Event event;
    event.id = id;
    event.type = EventTypeCode448;
    event.begin = DateTime(begin);
    // The end follows from the begin, so an event made with begin 120 ends at 125.
    event.end = DateTime(begin + 5);
    event.modified = modified;
    return event;
}

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_TESTS_MDB_TEST_TRACK_H
