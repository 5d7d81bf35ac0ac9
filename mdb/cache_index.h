// CacheIndex: a media database's cache tracks by number, which of them its ready count holds,
// which await their refill after a new search, what the host was last handed of each, and the
// room in its track array.
//
// The cache keeps its tracks in a plain array that hosts' readers index; the index beside it
// lets the worker find a track and add one in constant time however many tracks the device has.
// The first track of a number is the one found, as a walk of the array would find it.
//
// Threading: guarded by the cache lock of the attachment that owns it.
#ifndef VELTO_MDB_CACHE_INDEX_H
#define VELTO_MDB_CACHE_INDEX_H

#include <memory>
#include <unordered_map>

#include <velto/mdb/track.h>

#include "mdb/time_index.h"

namespace velto {
namespace mdb {

class CacheIndex {
public:
    CacheIndex() : capacity(0) {}

    Track* Find(ULONG number) const {
        std::unordered_map<ULONG, Entry>::const_iterator found = byNumber.find(number);
        return found == byNumber.end() ? NULL : found->second.track;
    }
    // Keeps an earlier track of the same number. May throw std::bad_alloc.
    void Add(ULONG number, Track* track) {
        byNumber.emplace(number, Entry{track, false, false, 0, false});
    }

    // Whether the track of `number` is in the database's ready count: set and cleared here
    // so that no track is counted twice. Both return whether the mark changed.
    bool MarkReady(ULONG number) { return SetMark(number, true); }
    bool UnmarkReady(ULONG number) { return SetMark(number, false); }

    // Whether the track of `number` keeps its records from an earlier search until the first
    // fill of the running one replaces them.
    bool AwaitsRefill(ULONG number) const {
        std::unordered_map<ULONG, Entry>::const_iterator found = byNumber.find(number);
        return found != byNumber.end() && found->second.awaitsRefill;
    }
    void SetAwaitsRefill(ULONG number, bool awaits) {
        std::unordered_map<ULONG, Entry>::iterator found = byNumber.find(number);
        if (found != byNumber.end()) found->second.awaitsRefill = awaits;
    }

    // The event count of the track of `number` when the host was last handed a copy of it (0
    // before the first), and whether a change merged since has not been passed on yet
    // (paged_update.h).
    int EventsAtHostCall(ULONG number) const {
        std::unordered_map<ULONG, Entry>::const_iterator found = byNumber.find(number);
        return found == byNumber.end() ? 0 : found->second.eventsAtHostCall;
    }
    bool HostCallDeferred(ULONG number) const {
        std::unordered_map<ULONG, Entry>::const_iterator found = byNumber.find(number);
        return found != byNumber.end() && found->second.hostCallDeferred;
    }
    void DeferHostCall(ULONG number) {
        std::unordered_map<ULONG, Entry>::iterator found = byNumber.find(number);
        if (found != byNumber.end()) found->second.hostCallDeferred = true;
    }
    void HostCalled(ULONG number, int events) {
        std::unordered_map<ULONG, Entry>::iterator found = byNumber.find(number);
        if (found == byNumber.end()) return;
        found->second.eventsAtHostCall = events;
        found->second.hostCallDeferred = false;
    }

    // The time indexes of the track of `number` (time_index.h), made on the first query and
    // dropped by every merge into the track, so that the worker never pays for them: the first
    // query after a change builds anew.
    struct TimeIndexes {
        TimeIndex recordings;
        TimeIndex events;
    };
    TimeIndexes& TimeIndexesOf(ULONG number) {  // may throw std::bad_alloc
        std::unique_ptr<TimeIndexes>& held = timeIndexes[number];
        if (!held) held.reset(new TimeIndexes());
        return *held;
    }
    void TrackChanged(ULONG number) { timeIndexes.erase(number); }

    // How many track pointers the array has room for.
    ULONG Capacity() const { return capacity; }
    void SetCapacity(ULONG room) { capacity = room; }

private:
    struct Entry {
        Track* track;
        bool ready;
        bool awaitsRefill;
        int eventsAtHostCall;
        bool hostCallDeferred;
    };

    bool SetMark(ULONG number, bool ready) {
        std::unordered_map<ULONG, Entry>::iterator found = byNumber.find(number);
        if (found == byNumber.end() || found->second.ready == ready) return false;
        found->second.ready = ready;
        return true;
    }

    std::unordered_map<ULONG, Entry> byNumber;
    std::unordered_map<ULONG, std::unique_ptr<TimeIndexes>> timeIndexes;
    ULONG capacity;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_CACHE_INDEX_H
