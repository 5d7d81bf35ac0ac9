#include <velto/mdb/track.h>

#include <algorithm>
#include <climits>
#include <iterator>
#include <memory>
#include <new>

#include "mdb/record_copy.h"
#include "mdb/record_list.h"
#include "mdb/track_event_capacity.h"

namespace velto {
namespace mdb {

Track::Track()
    : id(0),
      size(0),
      encoding(0),
      name(),
      line(0),
      address(0),
      recordingCount(0),
      recordings(nullptr),
      eventCount(0),
      eventCapacity(0),
      events(nullptr),
      status(StatusSearching),
      modified(false),
      mediaDatabase(nullptr),
      modifiedRecordings(nullptr),
      modifiedEvents(nullptr) {
    std::unique_ptr<RecordList<Recording>> recordingMarks(new RecordList<Recording>);
    modifiedEvents = new RecordList<Event>;
    modifiedRecordings = recordingMarks.release();
}

// Delegating makes this a complete object before the assignment, so that the destructor
// frees the lists when the assignment throws.
Track::Track(const Track& other) : Track() { *this = other; }

Track::~Track() {
    AllocRecordings(0);
    AllocEvents(0);
    delete modifiedRecordings;
    delete modifiedEvents;
}

const Track& Track::operator=(const Track& other) {
    if (this == &other) return *this;

    // Copy the arrays first: a failed allocation then leaves this track as it was.
    std::unique_ptr<Recording[]> newRecordings(
        NewRecordArray(other.recordings, static_cast<std::size_t>(other.recordingCount),
                       static_cast<std::size_t>(other.recordingCount)));
    std::unique_ptr<Event[]> newEvents(
        NewRecordArray(other.events, static_cast<std::size_t>(other.eventCount),
                       static_cast<std::size_t>(other.eventCapacity)));

    id = other.id;
    size = other.size;
    encoding = other.encoding;
    std::copy(std::begin(other.name), std::end(other.name), std::begin(name));
    line = other.line;
    address = other.address;
    status = other.status;
    modified = other.modified;

    AllocRecordings(0);
    AllocEvents(0);
    recordingCount = other.recordingCount;
    recordings = newRecordings.release();
    eventCount = other.eventCount;
    eventCapacity = other.eventCapacity;
    events = newEvents.release();
    return *this;
}

ULONG Track::GetId() { return id; }

USHORT Track::GetSize() { return size; }

USHORT Track::GetEncoding() { return encoding; }

USHORT Track::GetName(USHORT* buffer) {
    if (buffer == nullptr) return 0;
    // Stops one short of the end, so that a name without its zero still ends in the buffer.
    const std::size_t last = sizeof name / sizeof name[0] - 1;
    std::size_t i = 0;
    for (; i < last && name[i] != 0; ++i) buffer[i] = name[i];
    buffer[i] = 0;
    return 0;
}

USHORT Track::GetLine() { return line; }

ULONG Track::GetAddress() { return address; }

Status Track::GetStatus() { return status; }

bool Track::IsModified() { return modified; }

int Track::GetRecordingCount() { return recordingCount; }

Recording* Track::GetRecordings() { return recordings; }

int Track::GetEventCount() { return eventCount; }

Event* Track::GetEvents() { return events; }

void Track::AllocRecordings(int n) {
    if (recordings != nullptr) {
        modifiedRecordings->Clear();
        delete[] recordings;
        recordings = nullptr;
        recordingCount = 0;
    }
    // Counted only once allocated, so that a failed allocation leaves an empty track.
    if (n != 0) recordings = NewRecordArray<Recording>(static_cast<std::size_t>(n));
    recordingCount = n;
}

void Track::AllocEvents(int n) {
    // A negative size never exceeds the capacity. The array must exist to be kept: after
    // AllocEvents(0) the capacity stays but the array is gone.
    if (n < 0 || (n != 0 && n <= eventCapacity && events != nullptr)) return;
    if (events != nullptr) {
        modifiedEvents->Clear();
        delete[] events;
        events = nullptr;
    }
    eventCount = 0;
    if (n == 0) return;
    const int capacity = EventCapacityFor(eventCapacity, n);
    events = NewRecordArray<Event>(static_cast<std::size_t>(capacity));
    eventCapacity = capacity;
    eventCount = n;
}

void Track::SetMediaDatabase(MediaDatabase* db) { mediaDatabase = db; }

}  // namespace mdb
}  // namespace velto
