// RecordingStore: the recordings of one device track, in begin order (recordings of one begin
// in the order they came), each in a list node of the store's own pool.
//
// A recording lies in its list node itself (two links and the recording, 48 bytes on a 32-bit
// build) and stays at its address until it is freed, so the track's list of changed
// recordings, which the store adds every recording it places to, can point into it.
//
// What it holds besides the order:
//  - the unplaced recordings: handed out by NewRecording and not placed yet, or taken out of
//    the order on their way to another place;
//  - the deferred recordings: arrivals that begin earlier than the last recording while the
//    order holds. They wait, and every reader first puts them all in at once, in begin order,
//    in linear time whatever the order they came in (PlaceDeferred);
//  - the retired recordings: taken out of the order and not kept, but maybe still listed as
//    changed, so they stay valid until the changes have been taken (ChangesTaken);
//  - an index by identifier, built once a burst of lookups has begun and dropped when the
//    changes are taken: a store at rest holds none.
// A recording overwritten in place with a new begin may break the order: the store counts the
// neighbours out of order, and while there are any, a recording is placed by a walk from the
// front instead.
//
// Threading: none of its own; it belongs to one device track, used on the worker thread.
#ifndef VELTO_MDB_DEVICE_RECORDING_STORE_H
#define VELTO_MDB_DEVICE_RECORDING_STORE_H

#include <stddef.h>
#include <stdint.h>

#include <iterator>
#include <list>
#include <unordered_map>
#include <vector>

#include <velto/mdb/date_time.h>
#include <velto/mdb/recording.h>

#include "mdb/begin_key.h"
#include "mdb/device/node_pool.h"
#include "mdb/record_list.h"
#include "mdb/stable_key_sort.h"

namespace velto {
namespace mdb {

class RecordingStore {
public:
    // The nodes that hold the recordings.
    typedef std::list<Recording, PoolAllocator<Recording>> Nodes;
    typedef Nodes::iterator Position;

    // The recordings of the order in order, each read as its address.
    class RecordingList {
    public:
        template <class Base>
        class Iterator {
        public:
            typedef std::bidirectional_iterator_tag iterator_category;
            typedef Recording* value_type;
            typedef ptrdiff_t difference_type;
            typedef Recording* const* pointer;
            typedef Recording* reference;

            Iterator() : at() {}
            explicit Iterator(Base base) : at(base) {}
            Recording* operator*() const { return const_cast<Recording*>(&*at); }
            Iterator& operator++() {
                ++at;
                return *this;
            }
            Iterator operator++(int) {
                Iterator before = *this;
                ++at;
                return before;
            }
            Iterator& operator--() {
                --at;
                return *this;
            }
            Iterator operator--(int) {
                Iterator before = *this;
                --at;
                return before;
            }
            bool operator==(const Iterator& other) const { return at == other.at; }
            bool operator!=(const Iterator& other) const { return at != other.at; }

        private:
            Base at;
        };
        typedef Iterator<Nodes::const_iterator> const_iterator;
        typedef const_iterator iterator;
        typedef std::reverse_iterator<const_iterator> const_reverse_iterator;
        typedef const_reverse_iterator reverse_iterator;

        explicit RecordingList(const Nodes& listed) : nodes(&listed) {}
        const_iterator begin() const { return const_iterator(nodes->begin()); }
        const_iterator end() const { return const_iterator(nodes->end()); }
        const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
        const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }
        Recording* front() const { return *begin(); }
        Recording* back() const { return *std::prev(end()); }
        size_t size() const { return nodes->size(); }
        bool empty() const { return nodes->empty(); }

    private:
        const Nodes* nodes;
    };

    // `changes` (not owned) is the list of changed recordings that every placed recording is
    // added to.
    explicit RecordingStore(RecordList<Recording>* changes);

    // The recordings stepped over to find a recording (by identifier or by time) or the place
    // of deferred ones, in every store of the process; an index built counts the recordings it
    // holds. What a burst of changes costs, for tests and benchmarks.
    static uint64_t LookupVisits();

    // The recordings in order, and their number (the deferred ones placed first).
    size_t Size() const {
        PlaceDeferred();
        return ordered.size();
    }
    RecordingList Recordings() const {
        PlaceDeferred();
        return RecordingList(ordered);
    }
    // The position that names no recording of the order: what Find and HolderOf return when
    // they find none.
    Position None() const { return ordered.end(); }

    // Makes room for `count` more recordings in the pool. Throws std::bad_alloc.
    void Reserve(size_t count) { pool.Reserve(count); }
    // The bytes of the list node that holds one recording (0 before the first recording).
    size_t NodeSize() const { return pool.NodeSize(); }

    // A default recording in an unplaced node. Throws std::bad_alloc.
    Recording* NewRecording();
    // The unplaced node of `recording`, searched from the newest; false when it is none.
    bool FindUnplaced(const Recording* recording, Position* node);
    // Puts an unplaced recording in its place after every recording that does not begin later
    // (or defers it), indexes it and adds it to the changes. The changes must have room.
    void Place(Position unplaced);
    // An unplaced recording that is not kept: freed, or retired when `listed` tells that it may
    // be listed as changed; out of the index either way.
    void Drop(Position unplaced, bool listed);
    // Place of a copy of `recording`, made straight in the node where it goes. Throws
    // std::bad_alloc with nothing changed.
    void Add(const Recording& recording);

    // The recording of `id` first in the order, or None().
    Position Find(DWORD id) const;
    // The last recording of the order that does not begin later than `begin`, when it begins
    // at `begin` or ends after it; None() when there is no such recording or `begin` is at or
    // after that recording's end.
    Position HolderOf(const DateTime& begin) const;

    // Takes a recording out of the order, unplaced; it is not freed.
    void Unplace(Position position);
    // Writes a changed recording over the one at `position`, which keeps its place.
    void Overwrite(Position position, const Recording& recording);
    // Whether `recording` is retired.
    bool IsRetired(const Recording* recording) const;

    // The changes have been taken: frees the retired recordings and drops the index.
    void ChangesTaken();
    // Frees every recording but the unplaced ones.
    void Clear();

private:
    // Puts `node` in the index, if there is one.
    void Index(Position node) const {
        if (indexed) IndexNode(node);
    }
    void IndexNode(Position node) const;
    void DropIndex() const;
    // Puts the deferred recordings into the order, each where Place would have put it.
    void PlaceDeferred() const;
    // 1 if `after` begins earlier than `before`, its neighbour in front.
    size_t OutOfOrder(Position before, Position after) const;

    // The nodes of every list; declared first, so that it outlives them.
    NodePool pool;
    RecordList<Recording>* const changes;
    // What NewRecording copies: a copy is plain, the default constructor a call per recording.
    const Recording blank;
    // Kept in order before every use (the const readers included), so that it always reads as
    // if every recording had been put in its place when it came.
    mutable Nodes ordered;
    Nodes retired;
    Nodes unplaced;
    // The deferred recordings' nodes, in the order they came, and their keys (in the same
    // order). Into an order that holds each goes after everything that does not begin later,
    // so they can all go in at once, in begin order (equal begins in the order they came).
    mutable Nodes deferred;
    mutable std::vector<Keyed<Position>> deferredKeys;

    // The order holds exactly when no neighbours are out of order.
    size_t neighboursOutOfOrder;

    // The index of the order by identifier: the node of each identifier, or none where several
    // recordings share it (those are found by walking the order).
    struct Indexed {
        Position node;
        bool several;
    };
    mutable std::unordered_map<DWORD, Indexed> byId;
    mutable bool indexed;
    // Lookups by identifier since the index was last dropped.
    mutable size_t lookups;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_RECORDING_STORE_H
