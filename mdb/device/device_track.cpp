#include "mdb/device/device_track.h"

#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <velto/mdb/status.h>

#include "mdb/begin_key.h"
#include "mdb/record_list.h"
#include "mdb/stable_key_sort.h"

namespace velto {
namespace mdb {

namespace {

const DWORD kNoRecordingId = 0xFFFFFFFF;
const DWORD kAssignedIdBit = 0x80000000;

// Identifiers for records that arrive without one, shared by every track of every device.
std::atomic<DWORD> nextRecordingId(0);
std::atomic<DWORD> nextEventId(0);

// Strictly later: seconds first, then milliseconds.
bool Later(const DateTime& candidate, const DateTime& than) {
    if (candidate.seconds != than.seconds) return candidate.seconds > than.seconds;
    return candidate.milliseconds > than.milliseconds;
}

}  // namespace

DeviceTrack::DeviceTrack(ULONG number, HANDLE replyEvent)
    : Track(),
      FileInfoRequest(static_cast<WORD>(number), replyEvent),
      store(modifiedRecordings),
      eventList(PoolAllocator<Event*>(&eventNodes)) {
    id = number;
    status = StatusSearching;
}

DeviceTrack::~DeviceTrack() {
    ClearEvents();
    ClearRecordings();
}

void DeviceTrack::Send(VeltoClient* deviceClient) {
    if (status != StatusComplete) status = StatusLoading;
    FileInfoRequest::Send(deviceClient);
}

Recording* DeviceTrack::NewRecording() { return store.NewRecording(); }

void DeviceTrack::InsertRecording(Recording* recording) {
    Position node;
    if (store.FindUnplaced(recording, &node)) {
        Insert(node, false);
        return;
    }
    // Made elsewhere: copied into a node, and deleted however the copy ends.
    const std::unique_ptr<Recording> made(recording);
    InsertCopy(*made);
}

void DeviceTrack::NumberRecording(Recording& recording) {
    if (recording.id != kNoRecordingId) return;
    recording.id = TrackIdentifiers::Take(carried.recordings, recording.begin);
    if (recording.id == 0) recording.id = nextRecordingId++ | kAssignedIdBit;
}

void DeviceTrack::CarryIdentifiers(TrackIdentifiers identifiers) {
    carried = std::move(identifiers);
}

TrackIdentifiers DeviceTrack::KeptIdentifiers() const {
    TrackIdentifiers kept;
    for (const Recording* recording : Recordings()) {
        TrackIdentifiers::Add(kept.recordings, recording->begin, recording->id);
    }
    for (const Event* event : eventList)
        TrackIdentifiers::Add(kept.events, event->begin, event->id);
    if (status != StatusComplete) {
        TrackIdentifiers::AddUnused(kept.recordings, carried.recordings);
        TrackIdentifiers::AddUnused(kept.events, carried.events);
    }
    TrackIdentifiers::Seal(kept.recordings);
    TrackIdentifiers::Seal(kept.events);
    return kept;
}

bool DeviceTrack::Admit(Recording& recording) {
    NumberRecording(recording);
    recording.modified = true;
    const LONGLONG localBegin =
        static_cast<LONGLONG>(static_cast<DWORD>(recording.begin.seconds)) + recording.utcOffset;
    const LONGLONG localEnd =
        static_cast<LONGLONG>(static_cast<DWORD>(recording.end.seconds)) + recording.utcOffset;
    if (localBegin < 0) {
        // Wholly before 2000 in local time: not kept.
        if (localEnd < 0) return false;
        recording.begin =
            DateTime(static_cast<ULONG>(-static_cast<LONGLONG>(recording.utcOffset)), 0);
    }
    return true;
}

void DeviceTrack::Insert(Position node, bool listed) {
    if (Admit(*node)) {
        store.Place(node);
    } else {
        store.Drop(node, listed);
    }
}

void DeviceTrack::InsertCopy(const Recording& recording) {
    Recording copy(recording);
    if (!Admit(copy)) return;
    store.Add(copy);
}

void DeviceTrack::TakeEvent(Event* event, EventPosition at) {
    modifiedEvents->Reserve(1);
    eventList.insert(at, event);
    if (event->id == 0) event->id = TrackIdentifiers::Take(carried.events, event->begin);
    if (event->id == 0) event->id = nextEventId++ | kAssignedIdBit;
    event->modified = true;
    modifiedEvents->Append(event);
}

void DeviceTrack::InsertEvent(Event* event) {
    // Events come in time order nearly always: their place is found from the back.
    const TimeKey key = KeyOfTime(event->begin);
    EventPosition at = eventList.end();
    while (at != eventList.begin() && KeyOfTime((*std::prev(at))->begin) > key) --at;
    TakeEvent(event, at);
}

size_t DeviceTrack::MergeEventPage(std::vector<Event*>& page) {
    size_t next = 0;
    size_t taken = 0;
    std::vector<Keyed<Event*>> sorted;
    try {
        sorted.reserve(page.size());
        for (Event* event : page) sorted.push_back(Keyed<Event*>{KeyOfTime(event->begin), event});
        page.clear();
        StableSortByKey(sorted);
        if (sorted.empty()) return 0;

        // The track's events from the page's first moment on, met in one walk with the page.
        EventPosition at = eventList.end();
        while (at != eventList.begin() && KeyOfTime((*std::prev(at))->begin) >= sorted[0].key) {
            --at;
        }
        while (next < sorted.size()) {
            const TimeKey moment = sorted[next].key;
            while (at != eventList.end() && KeyOfTime((*at)->begin) < moment) ++at;
            // What tells the events of one moment apart: their end and their type.
            std::map<std::pair<TimeKey, int>, size_t> held;
            for (; at != eventList.end() && KeyOfTime((*at)->begin) == moment; ++at) {
                ++held[std::make_pair(KeyOfTime((*at)->end), static_cast<int>((*at)->type))];
            }
            for (; next < sorted.size() && sorted[next].key == moment; ++next) {
                Event* event = sorted[next].value;
                const auto repeat =
                    held.find(std::make_pair(KeyOfTime(event->end), static_cast<int>(event->type)));
                if (repeat != held.end() && repeat->second > 0) {
                    --repeat->second;
                    delete event;
                    continue;
                }
                TakeEvent(event, at);
                ++taken;
            }
        }
    } catch (...) {
        // Whatever was not taken yet belongs to nobody else.
        for (Event* event : page) delete event;
        page.clear();
        for (size_t i = next; i < sorted.size(); ++i) delete sorted[i].value;
        throw;
    }
    return taken;
}

const Recording* DeviceTrack::FindRecording(DWORD id) const {
    const Position found = store.Find(id);
    return found == store.None() ? NULL : &*found;
}

const Recording* DeviceTrack::SpanHolder(const DateTime& begin) const {
    const Position holder = store.HolderOf(begin);
    return holder == store.None() ? NULL : &*holder;
}

bool DeviceTrack::MergeRecording(Recording& recording) {
    const bool zero = recording.begin.seconds == 0 && recording.end.seconds == 0;

    if (recording.id != kNoRecordingId) {
        const Position it = store.Find(recording.id);
        if (it != store.None()) {
            Recording* match = &*it;
            // Listed without fail once it has left its place.
            modifiedRecordings->Reserve(1);
            if (zero) store.Unplace(it);
            if (!match->modified) modifiedRecordings->Append(match);
            if (zero) {
                *match = recording;
            } else {
                store.Overwrite(it, recording);
            }
            match->modified = true;
            // Listed as changed by now: kept valid even if it is not put back. The node keeps
            // its index entry wherever it goes.
            if (zero) Insert(it, true);
            recording.id = match->id;
            return true;
        }
    } else {
        const Position holder = store.HolderOf(recording.begin);
        if (holder != store.None()) {
            Recording& candidate = *holder;
            recording.id = candidate.id;
            // The record says what the recording holds by now (its events, say): it never
            // takes away from it.
            if (!Later(recording.end, candidate.end)) return false;
            candidate.end = recording.end;
            if (!candidate.modified) {
                modifiedRecordings->Reserve(1);
                candidate.modified = true;
                modifiedRecordings->Append(&candidate);
            }
            return true;
        }
    }

    Recording copy(recording);
    copy.modified = true;
    // Numbered first: the copy is not kept if it falls wholly before 2000.
    NumberRecording(copy);
    recording.id = copy.id;
    InsertCopy(copy);
    return true;
}

void DeviceTrack::ClearRecordings() {
    modifiedRecordings->Clear();
    store.Clear();
}

void DeviceTrack::ClearEvents() {
    modifiedEvents->Clear();
    for (Event* event : eventList) delete event;
    eventList.clear();
}

void DeviceTrack::ResetModified() {
    Track::ResetModified();
    store.ChangesTaken();
}

bool DeviceTrack::MarkedByTheirList(std::vector<Recording*>* marked) const {
    // A marked recording of the list is always listed, and a listed one stays marked until
    // the reset; so when the entries name one recording, that is the marked one, if it is
    // still in the list. More than one would need their order in the list.
    const size_t kFewEntries = 8;
    if (modifiedRecordings->Empty()) return true;
    if (modifiedRecordings->Size() > kFewEntries) return false;
    Recording* only = *modifiedRecordings->begin();
    for (Recording* listed : *modifiedRecordings) {
        if (listed != only) return false;
    }
    if (!only->modified) return false;
    if (store.IsRetired(only)) return true;
    marked->push_back(only);
    return true;
}

void DeviceTrack::CopyTo(Track& target) {
    const RecordingList listed = store.Recordings();
    target = static_cast<const Track&>(*this);

    target.AllocRecordings(static_cast<int>(listed.size()));
    target.modifiedRecordings->Reserve(listed.size());
    int index = 0;
    for (const Recording* recording : listed) {
        Recording& copy = target.recordings[index++];
        copy = *recording;
        copy.modified = true;
        target.modifiedRecordings->Append(&copy);
    }

    target.AllocEvents(static_cast<int>(eventList.size()));
    target.modifiedEvents->Reserve(eventList.size());
    index = 0;
    for (const Event* event : eventList) {
        Event& copy = target.events[index++];
        copy = *event;
        copy.modified = true;
        target.modifiedEvents->Append(&copy);
    }
}

void DeviceTrack::UpdateFieldsTo(Track& target) {
    for (int i = 0; i < kTrackNameLength; ++i) {
        target.name[i] = name[i];
        if (name[i] == 0) break;
    }
    target.encoding = encoding;
    target.status = status;
}

bool DeviceTrack::CompleteTo(Track& target) const {
    if (status != StatusComplete || target.status == StatusComplete) return false;
    target.status = StatusComplete;
    return true;
}

bool DeviceTrack::UpdateTo(Track& target) {
    const size_t recordingMarks = target.modifiedRecordings->Size();
    UpdateFieldsTo(target);

    const RecordingList listed = store.Recordings();
    std::vector<Recording*> marked;
    if (!MarkedByTheirList(&marked)) {
        for (Recording* recording : listed) {
            if (recording->modified) marked.push_back(recording);
        }
    }
    target.UpdateRecordings(marked.data(), marked.size());

    // Events are marked only when taken in and unmarked all together, so the marked ones are
    // exactly those listed, in the order of their marking.
    std::vector<Event*> events;
    events.reserve(modifiedEvents->Size());
    for (Event* event : *modifiedEvents) {
        if (event->modified) events.push_back(event);
    }
    target.AddEvents(events.data(), events.size());
    return target.modifiedRecordings->Size() != recordingMarks;
}

}  // namespace mdb
}  // namespace velto
