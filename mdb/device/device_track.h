// DeviceTrack: the device database's own record of one track of the device.
//
// It is at once a Track (number, name, encoding, line, address, status) and the request that
// fetches the track's recordings, so the worker queues the track itself. The recordings live in
// a RecordingStore (mdb/device/recording_store.h), in begin order; the events in a list of
// their own, ordered by begin with those of one moment in order of arrival. The Track part's
// arrays stay empty; its change lists point into the store and the event list: the records
// changed since the track was last applied to the caches.
//
// Threading: created, changed and deleted on the worker thread only. Host threads read the
// Track part (never the lists) under the worker's track lock. Receive (of the request part)
// runs on a protocol client thread and touches only the request part.
#ifndef VELTO_MDB_DEVICE_DEVICE_TRACK_H
#define VELTO_MDB_DEVICE_DEVICE_TRACK_H

#include <stdint.h>

#include <iterator>
#include <list>
#include <unordered_map>
#include <vector>

#include <velto/mdb/event.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/track.h>

#include "mdb/device/carried_identifiers.h"
#include "mdb/device/file_info_request.h"
#include "mdb/device/node_pool.h"
#include "mdb/device/recording_store.h"

namespace velto {
namespace mdb {

// The number of code units of a track name, its terminating zero included.
const int kTrackNameLength = 260;

class DeviceTrack : public Track, public FileInfoRequest {
public:
    typedef RecordingStore::RecordingList RecordingList;
    typedef std::list<Event*, PoolAllocator<Event*>> EventList;

    // The worker and the decoders fill the track's fields directly.
    using Track::address;
    using Track::encoding;
    using Track::id;
    using Track::line;
    using Track::name;
    using Track::status;

    DeviceTrack(ULONG number, HANDLE replyEvent);
    ~DeviceTrack() override;

    // Takes ownership of a recording from NewRecording, or of one made with `new`, which is
    // copied into a node of the track and deleted (also when the copy throws). A recording
    // without identifier (0xFFFFFFFF) is numbered from the process-wide counter; one that would
    // lie wholly before 2000 in local time is not kept. Throws std::bad_alloc.
    void InsertRecording(Recording* recording);
    // A default recording in a node of the track's own pool, to be handed to InsertRecording,
    // which puts that node in its place without a copy. Throws std::bad_alloc.
    Recording* NewRecording();
    // InsertRecording of a copy of `recording`: the way to insert a recording read elsewhere.
    // Throws std::bad_alloc.
    void InsertCopy(const Recording& recording);
    // Makes room for `count` more recordings in the pool, before a reply of as many is read.
    // Throws std::bad_alloc.
    void ReserveRecordings(size_t count) { store.Reserve(count); }
    // Takes ownership. Puts the event after every event that does not begin later; one without
    // identifier (0) is numbered from the process-wide counter.
    void InsertEvent(Event* event);
    // Takes the events of one page of an event reply, each into its place as InsertEvent does,
    // except that at each moment the first as many events identical to one the track holds
    // (same begin, end and type) as it holds are repeats and deleted: the rows that a page
    // lists again from the page before, or that a change notice's request lists again. Owns
    // every event of `page` from the call on and empties it, also when it throws. Returns the
    // number of events taken.
    size_t MergeEventPage(std::vector<Event*>& page);
    // Applies one changed recording announced by the device, also to a track without
    // recordings; writes the identifier it settled on back into recording.id. A record with an
    // identifier replaces the recording of that identifier, or is added. One without (a
    // recorder's change notice) belongs to its SpanHolder, whose end it moves later, never
    // earlier; with no holder it is a recording of its own. True when the track changed.
    // Repeated merges of one drain find the recording by identifier through an index built on
    // the first few lookups, kept up to date by every change of the list, and dropped by
    // ResetModified and ClearRecordings: a track at rest holds no index.
    bool MergeRecording(Recording& recording);
    // The first recording of the list with identifier `id`, or NULL; as MergeRecording finds it.
    const Recording* FindRecording(DWORD id) const;
    // The recording that a record without identifier beginning at `begin` belongs to: the last
    // in the list that does not begin later, when it begins at `begin` or ends after it; NULL
    // when the record begins at or after that one's end, or before every recording.
    const Recording* SpanHolder(const DateTime& begin) const;
    void ClearRecordings();
    void ClearEvents();

    // Fills a cache track in full, or merges the marked changes into it. UpdateTo tells
    // whether the merge added to the cache track's list of changed recordings.
    void CopyTo(Track& target);
    bool UpdateTo(Track& target);
    // Marks a cache track complete when this track is complete and the cache track is not:
    // true when it did.
    bool CompleteTo(Track& target) const;
    // Tells the cache holding `target` that the track changed, which hands its host a copy.
    static void AnnounceChange(Track& target) { target.ContentModified(); }
    // Copies the track's own changing fields (name, encoding, status) into a cache track,
    // leaving its records alone.
    void UpdateFieldsTo(Track& target);
    // Replaces a cache track's records and its own fields by the track's, in one pass over
    // both. A record that the cache already holds with the same identifier and values keeps
    // its mark; new and changed records are marked. True when a record was new, changed or
    // gone; the cache track is then marked modified. A failed allocation throws std::bad_alloc
    // and changes nothing.
    bool RefillTo(Track& target);

    // Gives the track the identifiers its records had in the previous search. Call before the
    // first record arrives.
    void CarryIdentifiers(TrackIdentifiers identifiers);
    // The identifiers to carry into the next search: those the library gave this track's
    // records and, while the track has not been filled in this search, those it was handed and
    // has not used, so that a failed refill loses none. Throws std::bad_alloc.
    TrackIdentifiers KeptIdentifiers() const;

    // Clears the change marks once every cache has received the changes.
    void ResetModified();

    // Marks the track loading (unless it is complete) and sends the file information request.
    void Send(VeltoClient* deviceClient) override;

    // Whether the track's content has come, so that a change the device announces is merged
    // into it at once: it is complete (also without recordings: the change is its first, merged
    // at the cost of the message rather than the whole recording asked for again), or it holds
    // recordings while its events still load. A track still waiting for its content leaves the
    // change to the reply that brings it.
    bool HoldsContent() const { return status == StatusComplete || RecordingListSize() > 0; }
    size_t RecordingListSize() const { return store.Size(); }
    size_t EventListSize() const { return eventList.size(); }
    RecordingList Recordings() const { return store.Recordings(); }

    // The bytes of the list node that holds one recording (0 before the first recording).
    size_t RecordingNodeSize() const { return store.NodeSize(); }
    const EventList& Events() const { return eventList; }

private:
    typedef RecordingStore::Position Position;
    typedef EventList::iterator EventPosition;

    // Numbers and marks a recording about to be inserted and applies the local-time rule:
    // false when it lies wholly before 2000 and is not kept.
    bool Admit(Recording& recording);
    // InsertRecording of the unplaced node at `node`; `listed` tells that the recording may
    // already be listed as changed, so that a recording which is not kept stays valid until
    // the lists are emptied.
    void Insert(Position node, bool listed);
    // The marked recordings of the store in order, read off the change list when that names a
    // single recording; false when the store must be walked instead.
    bool MarkedByTheirList(std::vector<Recording*>* marked) const;
    // Numbers a recording that arrived without an identifier: the identifier a recording of the
    // same begin had in the previous search, or the next of the process-wide counter.
    void NumberRecording(Recording& recording);
    // Numbers, marks and lists `event` before `at`. Throws std::bad_alloc with nothing changed.
    void TakeEvent(Event* event, EventPosition at);

    // The nodes of the event list; declared first, so that they outlive the list.
    NodePool eventNodes;
    RecordingStore store;
    EventList eventList;  // owned, in begin order
    // The previous search's identifiers not yet handed out again.
    TrackIdentifiers carried;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_DEVICE_TRACK_H
