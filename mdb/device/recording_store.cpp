#include "mdb/device/recording_store.h"

#include <atomic>
#include <new>

namespace velto {
namespace mdb {

namespace {

// The recordings stepped over by lookups, in every store.
std::atomic<uint64_t> lookupVisits(0);

// Lookups by identifier a store answers by walking its order before it builds an index: a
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

}  // namespace

RecordingStore::RecordingStore(RecordList<Recording>* changes)
    : changes(changes),
      blank(),
      ordered(PoolAllocator<Recording>(&pool)),
      retired(PoolAllocator<Recording>(&pool)),
      unplaced(PoolAllocator<Recording>(&pool)),
      deferred(PoolAllocator<Recording>(&pool)),
      neighboursOutOfOrder(0),
      indexed(false),
      lookups(0) {}

uint64_t RecordingStore::LookupVisits() { return lookupVisits.load(std::memory_order_relaxed); }

Recording* RecordingStore::NewRecording() {
    unplaced.emplace_back(blank);
    return &unplaced.back();
}

bool RecordingStore::FindUnplaced(const Recording* recording, Position* node) {
    // Most often the recording NewRecording handed out last.
    for (Position at = unplaced.end(); at != unplaced.begin();) {
        --at;
        if (&*at == recording) {
            *node = at;
            return true;
        }
    }
    return false;
}

void RecordingStore::Drop(Position node, bool listed) {
    if (!listed) {
        unplaced.erase(node);
        return;
    }
    // A merged recording may still be listed as changed, so it is freed only when the changes
    // have been taken; out of the order, it is out of the index too.
    if (indexed) {
        const auto entry = byId.find(node->id);
        if (entry != byId.end() && !entry->second.several && entry->second.node == node) {
            byId.erase(entry);
        }
    }
    retired.splice(retired.end(), unplaced, node);
}

// Place's rules, with the copy made straight in the node where it goes: a copy into an
// unplaced node spliced by Place made decoding a reply about a fifth slower (decode_bench).
void RecordingStore::Add(const Recording& recording) {
    const TimeKey key = BeginKeyOf(recording);
    Position node;
    if (neighboursOutOfOrder == 0 && deferredKeys.empty() &&
        (ordered.empty() || BeginKeyOf(ordered.back()) <= key)) {
        // A device sends a track in begin order: straight into a node at the end.
        ordered.push_back(recording);
        node = std::prev(ordered.end());
    } else if (neighboursOutOfOrder == 0) {
        // Straight into a deferred node, with room for its key made first.
        if (deferredKeys.size() == deferredKeys.capacity()) {
            deferredKeys.reserve(2 * deferredKeys.size() + 16);
        }
        deferred.push_back(recording);
        node = std::prev(deferred.end());
        deferredKeys.push_back(Keyed<Position>{key, node});
    } else {
        unplaced.push_back(recording);
        Place(std::prev(unplaced.end()));
        return;
    }
    Index(node);
    changes->Append(&*node);
}

void RecordingStore::Place(Position node) {
    const TimeKey key = BeginKeyOf(*node);
    if (neighboursOutOfOrder == 0) {
        if (deferredKeys.empty() && (ordered.empty() || BeginKeyOf(ordered.back()) <= key)) {
            // Not earlier than the last one (a device sends a track in begin order): its place
            // is the end, where it goes at once.
            ordered.splice(ordered.end(), unplaced, node);
        } else {
            deferredKeys.push_back(Keyed<Position>{key, node});
            deferred.splice(deferred.end(), unplaced, node);
        }
    } else {
        // Out of order the place depends on every recording before it: walk from the front.
        Position at = ordered.begin();
        while (at != ordered.end() && BeginKeyOf(*at) <= key) ++at;
        ordered.splice(at, unplaced, node);
    }
    Index(node);
    changes->Append(&*node);
}

void RecordingStore::PlaceDeferred() const {
    if (deferredKeys.empty()) return;
    // Devices send a track in begin order or newest first: then the deferred keys are the
    // order already, read forwards or backwards. Anything else is sorted where it stands.
    bool rising = true;
    bool falling = true;
    for (size_t i = 1; i < deferredKeys.size() && (rising || falling); ++i) {
        rising = rising && deferredKeys[i - 1].key <= deferredKeys[i].key;
        falling = falling && deferredKeys[i - 1].key > deferredKeys[i].key;
    }
    if (!rising && !falling) {
        // The only step that can fail, before anything has moved.
        StableSortByKey(deferredKeys);
        rising = true;
    }
    const size_t count = deferredKeys.size();
    auto nth = [&](size_t k) -> const Keyed<Position>& {
        return rising ? deferredKeys[k] : deferredKeys[count - 1 - k];
    };

    // Forwards from the first recording that begins later than the earliest deferred one,
    // sought from both ends of the order at once (a recording of zero times goes to the front,
    // a device's new ones to the end); each node moves from the deferred list into its place
    // without a copy.
    const TimeKey earliest = nth(0).key;
    uint64_t visited = 0;
    Position at = ordered.end();
    for (Position front = ordered.begin();; ++front, ++visited) {
        if (at == ordered.begin() || BeginKeyOf(*std::prev(at)) <= earliest) break;
        if (BeginKeyOf(*front) > earliest) {
            at = front;
            break;
        }
        --at;
    }
    for (size_t placed = 0; placed < count; ++placed) {
        const Keyed<Position>& next = nth(placed);
        for (; at != ordered.end() && BeginKeyOf(*at) <= next.key; ++at) ++visited;
        ordered.splice(at, deferred, next.value);
    }
    deferredKeys.clear();
    lookupVisits.fetch_add(visited, std::memory_order_relaxed);
}

size_t RecordingStore::OutOfOrder(Position before, Position after) const {
    return BeginKeyOf(*after) < BeginKeyOf(*before) ? 1 : 0;
}

void RecordingStore::Unplace(Position position) {
    const bool first = position == ordered.begin();
    const bool last = std::next(position) == ordered.end();
    if (!first) neighboursOutOfOrder -= OutOfOrder(std::prev(position), position);
    if (!last) neighboursOutOfOrder -= OutOfOrder(position, std::next(position));
    if (!first && !last) {
        neighboursOutOfOrder += OutOfOrder(std::prev(position), std::next(position));
    }
    unplaced.splice(unplaced.end(), ordered, position);
}

void RecordingStore::Overwrite(Position position, const Recording& recording) {
    const bool first = position == ordered.begin();
    const bool last = std::next(position) == ordered.end();
    if (!first) neighboursOutOfOrder -= OutOfOrder(std::prev(position), position);
    if (!last) neighboursOutOfOrder -= OutOfOrder(position, std::next(position));
    *position = recording;
    if (!first) neighboursOutOfOrder += OutOfOrder(std::prev(position), position);
    if (!last) neighboursOutOfOrder += OutOfOrder(position, std::next(position));
}

RecordingStore::Position RecordingStore::Find(DWORD id) const {
    PlaceDeferred();
    if (!indexed && ++lookups > kLookupsBeforeIndex) {
        try {
            byId.reserve(ordered.size());
            indexed = true;
            for (Position node = ordered.begin(); node != ordered.end(); ++node) Index(node);
        } catch (const std::bad_alloc&) {
            // Walked instead, until a later burst tries again.
            DropIndex();
        }
        lookupVisits.fetch_add(ordered.size(), std::memory_order_relaxed);
    }
    if (indexed) {
        const auto found = byId.find(id);
        if (found == byId.end()) return ordered.end();
        if (!found->second.several) return found->second.node;
    }
    uint64_t visited = 0;
    Position node = ordered.begin();
    for (; node != ordered.end(); ++node) {
        ++visited;
        if (node->id == id) break;
    }
    lookupVisits.fetch_add(visited, std::memory_order_relaxed);
    return node;
}

void RecordingStore::IndexNode(Position node) const {
    try {
        const auto added = byId.emplace(node->id, Indexed{node, false});
        if (!added.second && added.first->second.node != node) added.first->second.several = true;
    } catch (const std::bad_alloc&) {
        DropIndex();
    }
}

void RecordingStore::DropIndex() const {
    std::unordered_map<DWORD, Indexed>().swap(byId);
    indexed = false;
    lookups = 0;
}

RecordingStore::Position RecordingStore::HolderOf(const DateTime& begin) const {
    PlaceDeferred();
    // From the back: a change most often concerns the newest recordings. The first recording
    // that does not begin later than the record decides: it holds the record when the record
    // begins where it begins or before its end; otherwise the record begins at or after that
    // recording's end, and so after every recording before it that keeps the begin order.
    uint64_t visited = 0;
    Position holder = ordered.end();
    for (Position it = ordered.end(); it != ordered.begin();) {
        --it;
        ++visited;
        if (Later(it->begin, begin)) continue;
        if (!Later(begin, it->begin) || Later(it->end, begin)) holder = it;
        break;
    }
    lookupVisits.fetch_add(visited, std::memory_order_relaxed);
    return holder;
}

bool RecordingStore::IsRetired(const Recording* recording) const {
    for (const Recording& gone : retired) {
        if (&gone == recording) return true;
    }
    return false;
}

void RecordingStore::ChangesTaken() {
    // Unlisted from the index when they were retired.
    retired.clear();
    // A burst of changes is over.
    DropIndex();
}

void RecordingStore::Clear() {
    DropIndex();
    ordered.clear();
    deferred.clear();
    deferredKeys.clear();
    neighboursOutOfOrder = 0;
    retired.clear();
}

}  // namespace mdb
}  // namespace velto
