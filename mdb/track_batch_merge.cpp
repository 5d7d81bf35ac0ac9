// Merging many records into a cache track at once, with exactly the result of merging them one
// by one (track_merge.cpp) but with the arrays rebuilt at most once.
//
// One by one, a recording finds the first element with its id; if both its times are 0 the
// element moves to the front, otherwise it is updated in place; a recording with a new id is
// inserted before the first element that begins later. The batch runs the same steps on
// numbers that stand for the elements ("nodes": 0 to n - 1 the array's, then the new ones in
// the order of their insertion), and builds the array at the end:
//  - ids never change and a move to the front keeps the first element of an id the first, so
//    the element each recording finds follows from the ids alone;
//  - without new recordings only the moves change the order: the moved elements, the latest
//    move first, then the others as they were;
//  - new recordings into an array in begin order, with no move and no begin changed in place,
//    keep the array in begin order throughout: the result is a merge of the two sorted runs;
//  - anything else replays the steps on a BeginOrderTree.
// Into an empty track a batch of distinct ids is only inserts: it is sorted by begin and
// copied, with none of the bookkeeping above.
// The modified flags follow the steps exactly, the odd one included: a moved element takes the
// flag that the front element had, OR the incoming one.
#include <velto/mdb/track.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "mdb/begin_key.h"
#include "mdb/begin_order_tree.h"
#include "mdb/record_copy.h"
#include "mdb/record_list.h"
#include "mdb/stable_key_sort.h"
#include "mdb/track_event_capacity.h"

namespace velto {
namespace mdb {

namespace {

typedef BeginOrderTree::Key Key;
static_assert(std::is_same<Key, TimeKey>::value, "the tree orders by the begin key");

// Batches this small are merged one by one: there is nothing to gain.
constexpr size_t kOneByOne = 4;
constexpr int kNone = BeginOrderTree::kNone;

bool BothTimesZero(const Recording& recording) {
    return recording.begin.seconds == 0 && recording.end.seconds == 0;
}

// What the merge knows of one element it touches: one per distinct id of the batch.
struct Slot {
    int node;                // kNone until the element is found or inserted
    const Recording* value;  // the recording last merged into it
    int lastMove;            // the step that last moved it to the front, or kNone
    bool flag;               // its modified flag as the steps leave it
};

enum class StepKind { kUpdate, kMoveToFront, kInsert };

struct Step {
    int slot;
    StepKind kind;
};

// The merge of one batch: first planned without touching the track, then applied.
class RecordingBatch {
public:
    RecordingBatch(Recording* array, int count, Recording* const* incoming, size_t steps)
        : array_(array),
          n_(count),
          incoming_(incoming),
          steps_(steps),
          inserted_(0),
          moves_(false),
          beginChanged_(false) {}

    // Works out the order, the flags and the new marks. Throws std::bad_alloc.
    void Plan() {
        Classify();
        if (inserted_ == 0) {
            PlanMoves();
        } else if (!moves_ && !beginChanged_ && ArrayInBeginOrder()) {
            PlanSortedMerge();
        } else {
            PlanOnTree();
        }
    }

    int Total() const { return n_ + inserted_; }
    bool OrderChanged() const { return !order_.empty(); }
    size_t MarksAdded() const { return appended_.size(); }

    // Writes the merged elements to `target`, which holds Total() elements (it may be the
    // array itself when nothing was inserted), re-points the marks and appends the new ones.
    // `scratch` holds n elements when the array is reordered in place. Cannot fail once the
    // marks have room.
    void Apply(Recording* target, Recording* scratch, RecordList<Recording>& marks) {
        for (int index : found_) {
            const Slot& slot = slots_[index];
            CopyRecord(array_[slot.node], *slot.value);
            array_[slot.node].modified = slot.flag;
        }
        if (OrderChanged()) {
            const Recording* from = array_;
            if (target == array_) {
                for (int k = 0; k < n_; ++k) CopyRecord(scratch[k], array_[k]);
                from = scratch;
            }
            for (int p = 0; p < Total(); ++p) {
                const int node = order_[static_cast<size_t>(p)];
                if (node < n_) {
                    CopyRecord(target[p], from[node]);
                } else {
                    const Slot& slot = slots_[newSlots_[static_cast<size_t>(node - n_)]];
                    CopyRecord(target[p], *slot.value);
                    target[p].modified = slot.flag;
                }
            }
            const std::vector<int>& position = position_;
            marks.Relocate(array_, static_cast<size_t>(n_), target,
                           [&position](size_t k) { return static_cast<size_t>(position[k]); });
        }
        for (int index : appended_) {
            const int node = slots_[index].node;
            marks.Append(&target[OrderChanged() ? position_[static_cast<size_t>(node)] : node]);
        }
    }

private:
    // Which element each step finds, and which steps insert.
    void Classify() {
        // The batch and the array, each sorted by id (equal ids in their order), are joined:
        // one slot per id of the batch, holding the first element of the array with that id.
        std::vector<Keyed<int>> batch(steps_.size());
        for (size_t j = 0; j < steps_.size(); ++j) {
            batch[j] = Keyed<int>{incoming_[j]->id, static_cast<int>(j)};
        }
        StableSortByKey(batch);
        std::vector<Keyed<int>> held(static_cast<size_t>(n_));
        for (int k = 0; k < n_; ++k) held[static_cast<size_t>(k)] = Keyed<int>{array_[k].id, k};
        StableSortByKey(held);

        size_t h = 0;
        for (size_t i = 0; i < batch.size();) {
            const uint64_t id = batch[i].key;
            const int index = static_cast<int>(slots_.size());
            for (; i < batch.size() && batch[i].key == id; ++i) {
                steps_[static_cast<size_t>(batch[i].value)].slot = index;
            }
            while (h < held.size() && held[h].key < id) ++h;
            Slot slot{kNone, nullptr, kNone, false};
            if (h < held.size() && held[h].key == id) {
                slot.node = held[h].value;
                slot.value = &array_[slot.node];
                slot.flag = array_[slot.node].modified;
                found_.push_back(index);
                if (slot.node == 0) frontSlot_ = index;
            }
            slots_.push_back(slot);
        }

        for (size_t j = 0; j < steps_.size(); ++j) {
            Slot& slot = slots_[steps_[j].slot];
            const Recording& recording = *incoming_[j];
            if (slot.node == kNone) {
                slot.node = n_ + inserted_++;
                newSlots_.push_back(steps_[j].slot);
                steps_[j].kind = StepKind::kInsert;
            } else if (BothTimesZero(recording)) {
                steps_[j].kind = StepKind::kMoveToFront;
                moves_ = true;
            } else {
                if (BeginKeyOf(recording) != BeginKeyOf(*slot.value)) beginChanged_ = true;
                steps_[j].kind = StepKind::kUpdate;
            }
            slot.value = &recording;
        }
    }

    bool ArrayInBeginOrder() const {
        for (int k = 1; k < n_; ++k) {
            if (BeginKeyOf(array_[k]) < BeginKeyOf(array_[k - 1])) return false;
        }
        return true;
    }

    // A found element that was not marked is listed when the incoming recording is.
    void MarkFound(int index, bool incoming) {
        if (!slots_[index].flag && incoming) appended_.push_back(index);
    }

    void PlanMoves() {
        // The element in front: node 0 until something moves there.
        int front = frontSlot_;
        for (size_t j = 0; j < steps_.size(); ++j) {
            const int index = steps_[j].slot;
            Slot& slot = slots_[index];
            const bool incoming = incoming_[j]->modified;
            MarkFound(index, incoming);
            if (steps_[j].kind == StepKind::kUpdate) {
                slot.flag = slot.flag || incoming;
            } else {
                const bool frontFlag = front >= 0 ? slots_[front].flag : array_[0].modified;
                slot.flag = frontFlag || incoming;
                slot.lastMove = static_cast<int>(j);
                front = index;
            }
        }
        if (!moves_) return;

        std::vector<std::pair<int, int>> moved;  // (last move, node)
        std::vector<char> isMoved(static_cast<size_t>(n_), 0);
        for (const Slot& slot : slots_) {
            if (slot.lastMove == kNone) continue;
            moved.emplace_back(slot.lastMove, slot.node);
            isMoved[static_cast<size_t>(slot.node)] = 1;
        }
        std::sort(moved.begin(), moved.end(), std::greater<std::pair<int, int>>());
        order_.reserve(static_cast<size_t>(n_));
        for (const std::pair<int, int>& entry : moved) order_.push_back(entry.second);
        for (int k = 0; k < n_; ++k) {
            if (!isMoved[static_cast<size_t>(k)]) order_.push_back(k);
        }
        FillPositions();
    }

    void PlanSortedMerge() {
        for (size_t j = 0; j < steps_.size(); ++j) {
            const int index = steps_[j].slot;
            Slot& slot = slots_[index];
            const bool incoming = incoming_[j]->modified;
            if (steps_[j].kind == StepKind::kInsert) {
                slot.flag = incoming;
                appended_.push_back(index);
            } else {
                MarkFound(index, incoming);
                slot.flag = slot.flag || incoming;
            }
        }

        // New elements by begin, those of equal begin in the order of their insertion; each
        // goes after every element of the array that does not begin later.
        std::vector<Keyed<int>> added(static_cast<size_t>(inserted_));
        for (int t = 0; t < inserted_; ++t) {
            const Slot& slot = slots_[newSlots_[static_cast<size_t>(t)]];
            added[static_cast<size_t>(t)] = Keyed<int>{BeginKeyOf(*slot.value), n_ + t};
        }
        StableSortByKey(added);
        order_.reserve(static_cast<size_t>(Total()));
        size_t t = 0;
        for (int k = 0; k < n_; ++k) {
            const Key key = BeginKeyOf(array_[k]);
            while (t < added.size() && added[t].key < key) order_.push_back(added[t++].value);
            order_.push_back(k);
        }
        while (t < added.size()) order_.push_back(added[t++].value);
        FillPositions();
    }

    void PlanOnTree() {
        BeginOrderTree tree(Total());
        {
            std::vector<Key> keys(static_cast<size_t>(n_));
            for (int k = 0; k < n_; ++k) keys[static_cast<size_t>(k)] = BeginKeyOf(array_[k]);
            tree.Build(keys.data(), n_);
        }
        // The slot of every node that has one, to read the front element's flag.
        std::vector<int> slotOf(static_cast<size_t>(Total()), -1);
        for (size_t i = 0; i < slots_.size(); ++i) {
            slotOf[static_cast<size_t>(slots_[i].node)] = static_cast<int>(i);
        }

        for (size_t j = 0; j < steps_.size(); ++j) {
            const int index = steps_[j].slot;
            Slot& slot = slots_[index];
            const Recording& recording = *incoming_[j];
            const bool incoming = recording.modified;
            const Key key = BeginKeyOf(recording);
            switch (steps_[j].kind) {
                case StepKind::kUpdate:
                    MarkFound(index, incoming);
                    slot.flag = slot.flag || incoming;
                    tree.SetKey(slot.node, key);
                    break;
                case StepKind::kMoveToFront: {
                    MarkFound(index, incoming);
                    const int front = tree.First();
                    const int frontSlot = slotOf[static_cast<size_t>(front)];
                    const bool frontFlag =
                        frontSlot >= 0 ? slots_[frontSlot].flag : array_[front].modified;
                    slot.flag = frontFlag || incoming;
                    tree.MoveToFront(slot.node, key);
                    break;
                }
                case StepKind::kInsert:
                    tree.Insert(slot.node, key, tree.FirstLater(key));
                    slot.flag = incoming;
                    appended_.push_back(index);
                    break;
            }
        }
        order_ = tree.InOrder();
        FillPositions();
    }

    void FillPositions() {
        position_.resize(static_cast<size_t>(Total()));
        for (size_t p = 0; p < order_.size(); ++p) {
            position_[static_cast<size_t>(order_[p])] = static_cast<int>(p);
        }
    }

    Recording* const array_;
    const int n_;
    Recording* const* const incoming_;
    std::vector<Slot> slots_;
    std::vector<Step> steps_;
    int inserted_;
    bool moves_;
    bool beginChanged_;
    int frontSlot_ = -1;         // the slot of element 0, if the batch finds it
    std::vector<int> found_;     // the slots of the array's elements that the batch finds
    std::vector<int> newSlots_;  // the slot of node n + t, for the new elements t
    std::vector<int> appended_;  // slots whose element gets a new mark, in the order of marking
    std::vector<int> order_;     // the nodes in their final order; empty: unchanged
    std::vector<int> position_;  // the final index of each node, when the order changed
};

// The merge of a batch of events: each, in the order of the batch, goes after the last element
// that does not begin later, found from the back (events come in time order nearly always).
// With S(j) the earliest begin of the array's elements j to n - 1, an incoming event goes
// before the first element j whose S(j) is later than its begin, and those that go before the
// same element are in begin order, equal begins in the order of the batch: so the result is a
// merge of the batch, sorted, with the array, and only the array's elements from the first j
// whose S(j) is later than the batch's earliest begin move.
// A new element takes the incoming flag; one that went to the end when it came (an append)
// ORs in the flag of the slot it took, as assignment does.
class EventBatch {
public:
    EventBatch(const Event* array, int count, int capacity, Event* const* incoming, size_t steps)
        : array_(array),
          n_(count),
          capacity_(capacity),
          incoming_(incoming),
          steps_(steps),
          first_(count) {}

    // Works out the order and the flags. Throws std::bad_alloc.
    void Plan() {
        std::vector<Keyed<int>> sorted(steps_);
        for (size_t t = 0; t < steps_; ++t) {
            sorted[t] = Keyed<int>{BeginKeyOf(*incoming_[t]), static_cast<int>(t)};
        }
        StableSortByKey(sorted);
        const Key earliest = sorted.front().key;

        std::vector<Key> suffixMin;
        Key least = 0;
        while (first_ > 0) {
            const Key key = BeginKeyOf(array_[first_ - 1]);
            const Key next = first_ == n_ || key < least ? key : least;
            if (next <= earliest) break;
            least = next;
            suffixMin.push_back(least);
            --first_;
        }
        // suffixMin holds S(n - 1) down to S(first_).
        order_.reserve(static_cast<size_t>(n_ - first_) + steps_);
        size_t s = 0;
        for (int j = first_; j < n_; ++j) {
            const Key bound = suffixMin[static_cast<size_t>(n_ - 1 - j)];
            while (s < steps_ && sorted[s].key < bound) order_.push_back(n_ + sorted[s++].value);
            order_.push_back(j);
        }
        while (s < steps_) order_.push_back(n_ + sorted[s++].value);

        position_.resize(order_.size());
        for (size_t p = 0; p < order_.size(); ++p) {
            position_[static_cast<size_t>(order_[p] - first_)] = first_ + static_cast<int>(p);
        }

        // The last element is the latest that went to the end, or the array's last.
        flags_.resize(steps_);
        lastAfter_.resize(steps_);
        int last = n_ - 1;
        Key tail = last >= 0 ? BeginKeyOf(array_[last]) : 0;
        for (size_t t = 0; t < steps_; ++t) {
            const Key key = BeginKeyOf(*incoming_[t]);
            bool flag = incoming_[t]->modified;
            if (last < 0 || tail <= key) {
                const int slot = n_ + static_cast<int>(t);
                if (array_ != nullptr && slot < capacity_) flag = flag || array_[slot].modified;
                tail = key;
                last = n_ + static_cast<int>(t);
            }
            flags_[t] = flag ? 1 : 0;
            lastAfter_[t] = last;
        }
    }

    // Writes the merged elements to `target`: the array itself, or a new one of enough room.
    // Cannot fail.
    void Apply(Event* target) const {
        if (target != array_) {
            for (int k = 0; k < first_; ++k) CopyRecord(target[k], array_[k]);
        }
        // From the back: an element of the array only moves up, so in place every element is
        // read before its slot is written.
        for (size_t p = order_.size(); p-- > 0;) {
            const int node = order_[p];
            Event& element = target[static_cast<size_t>(first_) + p];
            if (node < n_) {
                CopyRecord(element, array_[node]);
            } else {
                const size_t t = static_cast<size_t>(node - n_);
                CopyRecord(element, *incoming_[t]);
                element.modified = flags_[t] != 0;
            }
        }
    }

    // Where an entry of the change list that referred to slot k of the old array refers now.
    // One by one, a slot beyond the used ones holds, once it is used, the last element, which
    // the entry follows from then on; a slot beyond the new count keeps its place.
    size_t NewIndex(size_t k) const {
        if (k < static_cast<size_t>(first_)) return k;
        if (k < static_cast<size_t>(n_)) return PositionOf(static_cast<int>(k));
        const size_t t = k - static_cast<size_t>(n_);
        if (t < steps_) return PositionOf(lastAfter_[t]);
        return k;
    }
    size_t IndexOfIncoming(size_t t) const { return PositionOf(n_ + static_cast<int>(t)); }

private:
    size_t PositionOf(int node) const {
        if (node < first_) return static_cast<size_t>(node);
        return static_cast<size_t>(position_[static_cast<size_t>(node - first_)]);
    }

    const Event* const array_;
    const int n_;
    const int capacity_;
    Event* const* const incoming_;
    const size_t steps_;
    int first_;                   // the first element of the array that may move
    std::vector<int> order_;      // the nodes from first_ on in their final order
    std::vector<int> position_;   // the final index of each node from first_ on
    std::vector<char> flags_;     // the flag of each new element
    std::vector<int> lastAfter_;  // the last node after each step
};

// Whether the ids are all different; sorts them. Throws std::bad_alloc.
bool DistinctIds(std::vector<Keyed<int>>& ids) {
    bool rising = true;
    for (size_t j = 1; j < ids.size() && rising; ++j) rising = ids[j - 1].key < ids[j].key;
    if (rising) return true;
    StableSortByKey(ids);
    for (size_t j = 1; j < ids.size(); ++j) {
        if (ids[j].key == ids[j - 1].key) return false;
    }
    return true;
}

}  // namespace

bool Track::FillFromBatch(Recording* const* incoming, size_t count) {
    // Each incoming record is read once, copied in the order of the batch: the records are
    // apart on the heap, the copies side by side, so the checks below read the copies. A new
    // element takes the incoming flag (a default element's flag OR it).
    modifiedRecordings->Reserve(count);
    std::unique_ptr<Recording[]> filled(AllocateRecords<Recording>(count));
    bool idsRising = true;
    bool inOrder = true;
    CopyRecord(filled[0], *incoming[0]);
    for (size_t j = 1; j < count; ++j) {
        CopyRecord(filled[j], *incoming[j]);
        idsRising = idsRising && filled[j - 1].id < filled[j].id;
        inOrder = inOrder && BeginKeyOf(filled[j - 1]) <= BeginKeyOf(filled[j]);
    }
    if (!idsRising) {
        std::vector<Keyed<int>> ids(count);
        for (size_t j = 0; j < count; ++j) ids[j] = Keyed<int>{filled[j].id, static_cast<int>(j)};
        if (!DistinctIds(ids)) return false;
    }

    // Each recording is inserted after every one that does not begin later: the batch in begin
    // order, equal begins in the order of the batch, each marked in the order of the batch.
    if (!inOrder) {
        std::vector<Keyed<int>> byBegin(count);
        for (size_t j = 0; j < count; ++j) {
            byBegin[j] = Keyed<int>{BeginKeyOf(filled[j]), static_cast<int>(j)};
        }
        StableSortByKey(byBegin);
        std::vector<int> position(count);
        for (size_t p = 0; p < count; ++p) position[byBegin[p].value] = static_cast<int>(p);
        std::unique_ptr<Recording[]> sorted(AllocateRecords<Recording>(count));
        for (size_t p = 0; p < count; ++p) CopyRecord(sorted[p], filled[byBegin[p].value]);
        for (size_t j = 0; j < count; ++j) modifiedRecordings->Append(&sorted[position[j]]);
        filled = std::move(sorted);
    } else {
        modifiedRecordings->AppendArray(filled.get(), count);
    }
    delete[] recordings;
    recordings = filled.release();
    recordingCount = static_cast<int>(count);
    modified = true;
    return true;
}

void Track::UpdateRecordings(Recording* const* incoming, size_t count) {
    if (count <= kOneByOne) {
        for (size_t i = 0; i < count; ++i) UpdateRecording(*incoming[i]);
        return;
    }
    if (count > static_cast<size_t>(INT_MAX - recordingCount)) throw std::bad_alloc();
    if (recordingCount == 0 && FillFromBatch(incoming, count)) return;

    RecordingBatch batch(recordings, recordingCount, incoming, count);
    batch.Plan();
    modifiedRecordings->Reserve(batch.MarksAdded());
    // Apply writes every element of both: a batch that inserts also orders the whole array.
    std::unique_ptr<Recording[]> grown;
    std::unique_ptr<Recording[]> scratch;
    if (batch.Total() != recordingCount) {
        grown.reset(AllocateRecords<Recording>(static_cast<size_t>(batch.Total())));
    } else if (batch.OrderChanged()) {
        scratch.reset(AllocateRecords<Recording>(static_cast<size_t>(recordingCount)));
    }

    Recording* target = grown ? grown.get() : recordings;
    batch.Apply(target, scratch.get(), *modifiedRecordings);
    if (grown) {
        delete[] recordings;
        recordings = grown.release();
        recordingCount = batch.Total();
    }
    modified = true;
}

void Track::AddEvents(Event* const* incoming, size_t count) {
    if (count == 0) return;
    if (count > static_cast<size_t>(INT_MAX - eventCount)) throw std::bad_alloc();
    const int n = eventCount;
    const int needed = n + static_cast<int>(count);
    // One by one, the capacity grows each time the array is full.
    const int capacity = EventCapacityOneByOne(eventCapacity, needed);
    modifiedEvents->Reserve(count);
    EventBatch batch(events, n, eventCapacity, incoming, count);
    batch.Plan();

    // One by one, the array is rebuilt whenever it is full, or at its first event when it is
    // missing: the elements beyond the old capacity are then fresh.
    const bool rebuilt = events == nullptr || needed > eventCapacity;
    Event* target = events;
    if (rebuilt) {
        target = AllocateRecords<Event>(static_cast<size_t>(capacity));
        FillDefaultRecords(target, static_cast<size_t>(needed), static_cast<size_t>(capacity));
    }
    batch.Apply(target);
    if (events != nullptr) {
        modifiedEvents->Relocate(events, static_cast<size_t>(eventCapacity), target,
                                 [&batch](size_t k) { return batch.NewIndex(k); });
    }
    for (size_t t = 0; t < count; ++t) modifiedEvents->Append(&target[batch.IndexOfIncoming(t)]);
    if (rebuilt) {
        delete[] events;
        events = target;
        eventCapacity = capacity;
    }
    eventCount = needed;
    modified = true;
}

}  // namespace mdb
}  // namespace velto
