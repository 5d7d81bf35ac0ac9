#include "mdb/device/device_track.h"

#include <atomic>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include <velto/mdb/status.h>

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

// The recordings stepped over by lookups, in every track.
std::atomic<uint64_t> lookupVisits(0);

// Lookups by identifier a track answers by walking its list before it builds an index: a
// single change costs no index, a burst one index for all its changes.
const size_t kLookupsBeforeIndex = 8;

// A recording lies in its list node: two links and the recording.
static_assert(sizeof(void*) != 4 || 2 * sizeof(void*) + sizeof(Recording) <= 48,
              "a device track holds a recording in 48 bytes on a 32-bit build");

// Strictly later: seconds first, then milliseconds.
bool Later(const DateTime& candidate, const DateTime& than) {
    if (candidate.seconds != than.seconds) return candidate.seconds > than.seconds;
    return candidate.milliseconds > than.milliseconds;
}

// A time as one number ordered like the times: seconds, then milliseconds.
unsigned long long TimeKey(const DateTime& time) {
    return (static_cast<unsigned long long>(time.seconds) << 16) | time.milliseconds;
}

unsigned long long KeyOf(const Recording& recording) {
    return (static_cast<unsigned long long>(recording.begin.seconds) << 16) |
           recording.begin.milliseconds;
}

}  // namespace

DeviceTrack::DeviceTrack(ULONG number, HANDLE replyEvent)
    : Track(),
      FileInfoRequest(static_cast<WORD>(number), replyEvent),
      blank(),
      recordingList(PoolAllocator<Recording>(&recordingNodes)),
      eventList(PoolAllocator<Event*>(&eventNodes)),
      discarded(PoolAllocator<Recording>(&recordingNodes)),
      loose(PoolAllocator<Recording>(&recordingNodes)),
      staging(PoolAllocator<Recording>(&recordingNodes)),
      descents(0),
      indexed(false),
      lookups(0) {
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

Recording* DeviceTrack::NewRecording() {
    loose.emplace_back(blank);
    return &loose.back();
}

void DeviceTrack::InsertRecording(Recording* recording) {
    // Most often the recording NewRecording handed out last.
    for (Position node = loose.end(); node != loose.begin();) {
        --node;
        if (&*node == recording) {
            Insert(node, false);
            return;
        }
    }
    // Made elsewhere: copied into a node, and deleted however the copy ends.
    const std::unique_ptr<Recording> made(recording);
    InsertCopy(*made);
}

uint64_t DeviceTrack::LookupVisits() { return lookupVisits.load(std::memory_order_relaxed); }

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
        Place(node);
        return;
    }
    if (!listed) {
        loose.erase(node);
        return;
    }
    // A merged recording may still be listed as changed, so it is freed only when the change
    // lists are emptied; out of the list, it is out of the index too.
    if (indexed) {
        const auto entry = byId.find(node->id);
        if (entry != byId.end() && !entry->second.several && entry->second.node == node) {
            byId.erase(entry);
        }
    }
    discarded.splice(discarded.end(), loose, node);
}

// Place's rules, with the copy made straight in the node where it goes: a copy into a loose node
// spliced by Place made decoding a reply about a fifth slower (decode_bench).
void DeviceTrack::InsertCopy(const Recording& recording) {
    Recording copy(recording);
    if (!Admit(copy)) return;
    const BeginKey key = KeyOf(copy);
    Position node;
    if (descents == 0 && pending.empty() &&
        (recordingList.empty() || KeyOf(recordingList.back()) <= key)) {
        // A device sends a track in begin order: straight into a node at the end.
        recordingList.push_back(copy);
        node = std::prev(recordingList.end());
    } else if (descents == 0) {
        // Straight into a node of the staging list, with room for its entry made first.
        if (pending.size() == pending.capacity()) pending.reserve(2 * pending.size() + 16);
        staging.push_back(copy);
        node = std::prev(staging.end());
        pending.push_back(Keyed<Position>{key, node});
    } else {
        loose.push_back(copy);
        Place(std::prev(loose.end()));
        return;
    }
    Index(node);
    modifiedRecordings->Append(&*node);
}

void DeviceTrack::Place(Position node) {
    const BeginKey key = KeyOf(*node);
    if (descents == 0) {
        if (pending.empty() && (recordingList.empty() || KeyOf(recordingList.back()) <= key)) {
            // Not earlier than the last one (a device sends a track in begin order): its place
            // is the end, where it goes at once.
            recordingList.splice(recordingList.end(), loose, node);
        } else {
            pending.push_back(Keyed<Position>{key, node});
            staging.splice(staging.end(), loose, node);
        }
    } else {
        // Out of order the place depends on every recording before it: walk from the front.
        Position at = recordingList.begin();
        while (at != recordingList.end() && KeyOf(*at) <= key) ++at;
        recordingList.splice(at, loose, node);
    }
    Index(node);
    modifiedRecordings->Append(&*node);
}

void DeviceTrack::Settle() const {
    if (pending.empty()) return;
    // Devices send a track in begin order or newest first: then the pending vector is the
    // order already, read forwards or backwards. Anything else is sorted where it stands.
    bool rising = true;
    bool falling = true;
    for (size_t i = 1; i < pending.size() && (rising || falling); ++i) {
        rising = rising && pending[i - 1].key <= pending[i].key;
        falling = falling && pending[i - 1].key > pending[i].key;
    }
    if (!rising && !falling) {
        // The only step that can fail, before anything has moved.
        StableSortByKey(pending);
        rising = true;
    }
    const size_t count = pending.size();
    auto nth = [&](size_t k) -> const Keyed<Position>& {
        return rising ? pending[k] : pending[count - 1 - k];
    };

    // Forwards from the first recording that begins later than the earliest pending one,
    // sought from both ends of the list at once (a recording of zero times goes to the front,
    // a device's new ones to the end); each node moves from the staging list into its place
    // without a copy.
    const BeginKey earliest = nth(0).key;
    uint64_t visited = 0;
    Position at = recordingList.end();
    for (Position front = recordingList.begin();; ++front, ++visited) {
        if (at == recordingList.begin() || KeyOf(*std::prev(at)) <= earliest) break;
        if (KeyOf(*front) > earliest) {
            at = front;
            break;
        }
        --at;
    }
    for (size_t placed = 0; placed < count; ++placed) {
        const Keyed<Position>& next = nth(placed);
        for (; at != recordingList.end() && KeyOf(*at) <= next.key; ++at) ++visited;
        recordingList.splice(at, staging, next.value);
    }
    pending.clear();
    lookupVisits.fetch_add(visited, std::memory_order_relaxed);
}

size_t DeviceTrack::Descent(Position before, Position after) const {
    return KeyOf(*after) < KeyOf(*before) ? 1 : 0;
}

void DeviceTrack::Unlink(Position position) {
    const bool first = position == recordingList.begin();
    const bool last = std::next(position) == recordingList.end();
    if (!first) descents -= Descent(std::prev(position), position);
    if (!last) descents -= Descent(position, std::next(position));
    if (!first && !last) descents += Descent(std::prev(position), std::next(position));
    loose.splice(loose.end(), recordingList, position);
}

void DeviceTrack::Overwrite(Position position, const Recording& recording) {
    const bool first = position == recordingList.begin();
    const bool last = std::next(position) == recordingList.end();
    if (!first) descents -= Descent(std::prev(position), position);
    if (!last) descents -= Descent(position, std::next(position));
    *position = recording;
    if (!first) descents += Descent(std::prev(position), position);
    if (!last) descents += Descent(position, std::next(position));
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
    const unsigned long long key = TimeKey(event->begin);
    EventPosition at = eventList.end();
    while (at != eventList.begin() && TimeKey((*std::prev(at))->begin) > key) --at;
    TakeEvent(event, at);
}

size_t DeviceTrack::MergeEventPage(std::vector<Event*>& page) {
    size_t next = 0;
    size_t taken = 0;
    std::vector<Keyed<Event*>> sorted;
    try {
        sorted.reserve(page.size());
        for (Event* event : page) sorted.push_back(Keyed<Event*>{TimeKey(event->begin), event});
        page.clear();
        StableSortByKey(sorted);
        if (sorted.empty()) return 0;

        // The track's events from the page's first moment on, met in one walk with the page.
        EventPosition at = eventList.end();
        while (at != eventList.begin() && TimeKey((*std::prev(at))->begin) >= sorted[0].key) {
            --at;
        }
        while (next < sorted.size()) {
            const unsigned long long moment = sorted[next].key;
            while (at != eventList.end() && TimeKey((*at)->begin) < moment) ++at;
            // What tells the events of one moment apart: their end and their type.
            std::map<std::pair<unsigned long long, int>, size_t> held;
            for (; at != eventList.end() && TimeKey((*at)->begin) == moment; ++at) {
                ++held[std::make_pair(TimeKey((*at)->end), static_cast<int>((*at)->type))];
            }
            for (; next < sorted.size() && sorted[next].key == moment; ++next) {
                Event* event = sorted[next].value;
                const auto repeat =
                    held.find(std::make_pair(TimeKey(event->end), static_cast<int>(event->type)));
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

DeviceTrack::Position DeviceTrack::Find(DWORD id) const {
    Settle();
    if (!indexed && ++lookups > kLookupsBeforeIndex) {
        try {
            byId.reserve(recordingList.size());
            indexed = true;
            for (Position node = recordingList.begin(); node != recordingList.end(); ++node) {
                Index(node);
            }
        } catch (const std::bad_alloc&) {
            // Walked instead, until a later burst tries again.
            DropIndex();
        }
        lookupVisits.fetch_add(recordingList.size(), std::memory_order_relaxed);
    }
    if (indexed) {
        const auto found = byId.find(id);
        if (found == byId.end()) return recordingList.end();
        if (!found->second.several) return found->second.node;
    }
    uint64_t visited = 0;
    Position node = recordingList.begin();
    for (; node != recordingList.end(); ++node) {
        ++visited;
        if (node->id == id) break;
    }
    lookupVisits.fetch_add(visited, std::memory_order_relaxed);
    return node;
}

void DeviceTrack::IndexNode(Position node) const {
    try {
        const auto added = byId.emplace(node->id, Indexed{node, false});
        if (!added.second && added.first->second.node != node) added.first->second.several = true;
    } catch (const std::bad_alloc&) {
        DropIndex();
    }
}

void DeviceTrack::DropIndex() const {
    std::unordered_map<DWORD, Indexed>().swap(byId);
    indexed = false;
    lookups = 0;
}

const Recording* DeviceTrack::FindRecording(DWORD id) const {
    const Position found = Find(id);
    return found == recordingList.end() ? NULL : &*found;
}

DeviceTrack::Position DeviceTrack::HolderOf(const DateTime& begin) const {
    Settle();
    // From the back: a change most often concerns the newest recordings. The first recording
    // that does not begin later than the record decides: it holds the record when the record
    // begins where it begins or before its end; otherwise the record begins at or after that
    // recording's end, and so after every recording before it that keeps the begin order.
    uint64_t visited = 0;
    Position holder = recordingList.end();
    for (Position it = recordingList.end(); it != recordingList.begin();) {
        --it;
        ++visited;
        if (Later(it->begin, begin)) continue;
        if (!Later(begin, it->begin) || Later(it->end, begin)) holder = it;
        break;
    }
    lookupVisits.fetch_add(visited, std::memory_order_relaxed);
    return holder;
}

const Recording* DeviceTrack::SpanHolder(const DateTime& begin) const {
    const Position holder = HolderOf(begin);
    return holder == recordingList.end() ? NULL : &*holder;
}

bool DeviceTrack::MergeRecording(Recording& recording) {
    Settle();
    const bool zero = recording.begin.seconds == 0 && recording.end.seconds == 0;

    if (recording.id != kNoRecordingId) {
        const Position it = Find(recording.id);
        if (it != recordingList.end()) {
            Recording* match = &*it;
            // Listed without fail once it has left its place.
            modifiedRecordings->Reserve(1);
            if (zero) Unlink(it);
            if (!match->modified) modifiedRecordings->Append(match);
            if (zero) {
                *match = recording;
            } else {
                Overwrite(it, recording);
            }
            match->modified = true;
            // Listed as changed by now: kept valid even if it is not put back. The node keeps
            // its index entry wherever it goes.
            if (zero) Insert(it, true);
            recording.id = match->id;
            return true;
        }
    } else {
        const Position holder = HolderOf(recording.begin);
        if (holder != recordingList.end()) {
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
    DropIndex();
    recordingList.clear();
    staging.clear();
    pending.clear();
    descents = 0;
    FreeDiscarded();
}

void DeviceTrack::ClearEvents() {
    modifiedEvents->Clear();
    for (Event* event : eventList) delete event;
    eventList.clear();
}

void DeviceTrack::ResetModified() {
    Track::ResetModified();
    FreeDiscarded();
    // The caches have the changes: a burst of them is over.
    DropIndex();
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
    for (const Recording& gone : discarded) {
        if (&gone == only) return true;
    }
    marked->push_back(only);
    return true;
}

void DeviceTrack::FreeDiscarded() {
    // Unlisted from the index when they were discarded.
    discarded.clear();
}

void DeviceTrack::CopyTo(Track& target) {
    Settle();
    target = static_cast<const Track&>(*this);

    target.AllocRecordings(static_cast<int>(recordingList.size()));
    target.modifiedRecordings->Reserve(recordingList.size());
    int index = 0;
    for (const Recording& recording : recordingList) {
        Recording& copy = target.recordings[index++];
        copy = recording;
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

    Settle();
    std::vector<Recording*> recordings;
    if (!MarkedByTheirList(&recordings)) {
        for (Recording& recording : recordingList) {
            if (recording.modified) recordings.push_back(&recording);
        }
    }
    target.UpdateRecordings(recordings.data(), recordings.size());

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
