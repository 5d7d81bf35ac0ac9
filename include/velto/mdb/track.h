// One recording track of a device, with its recordings and events.
//
// A Track is a storage partition, a camera source or one recording of a recorder. Each
// MediaDatabase keeps one Track per cached track and hands hosts copies of them; hosts read
// the copies through the public accessors and may allocate Track objects themselves, so the
// fields, their order and their widths are part of the exported interface (580 bytes on the
// 32-bit Windows target). The recording array holds exactly GetRecordingCount() elements,
// the event array GetEventCount() used elements; both belong to the track and stay valid
// until the track changes or dies.
//
// Added or changed records carry their `modified` flag and are listed in the track's
// modification lists until ResetModified. The lists are heap objects of a type internal to the
// library; a copy of a track has the same records and flags but empty lists and no cache.
//
// Threading: no locks of its own. A cache's tracks are guarded by the lock of that cache's
// attachment and changed only on its device's worker thread; copies handed to a host belong to
// the host.
#ifndef VELTO_MDB_TRACK_H
#define VELTO_MDB_TRACK_H

#include <stddef.h>

#include <velto/mdb/event.h>
#include <velto/mdb/export.h>
#include <velto/mdb/recording.h>
#include <velto/mdb/status.h>
#include <velto/win32_types.h>

namespace velto {
namespace mdb {

class MediaDatabase;
class DeviceTrack;
template <class Record>
class RecordList;

class VELTOMDB_API Track {
public:
    // An empty track of number 0 in StatusSearching, with empty modification lists.
    Track();
    // Deep copies of the other track's arrays, records' flags included, but neither its cache
    // nor its modification lists. A failed allocation throws std::bad_alloc.
    Track(const Track& other);
    virtual ~Track();

    // Copies the fields and deep copies of the arrays (capacity included), keeping this
    // track's cache and emptying its modification lists. Assigning a track to itself changes
    // nothing. A failed allocation throws std::bad_alloc and leaves this track unchanged.
    const Track& operator=(const Track& other);

    ULONG GetId();
    USHORT GetSize();
    USHORT GetEncoding();
    // Copies the name and its terminating zero into `buffer`, which must hold 260 code units.
    // Returns 0.
    USHORT GetName(USHORT* buffer);
    USHORT GetLine();
    ULONG GetAddress();
    Status GetStatus();
    bool IsModified();
    int GetRecordingCount();
    Recording* GetRecordings();
    int GetEventCount();
    Event* GetEvents();

protected:
    friend class MediaDatabase;
    friend class DeviceTrack;

    // Frees the recordings (emptying their modification list when there were any) and
    // allocates `n` default recordings.
    void AllocRecordings(int n);
    // Makes room for `n` events and sets the event count to `n`. Does nothing when an array of
    // at least `n` events exists; otherwise frees the array (emptying its modification list)
    // and, unless `n` is 0, allocates a new one, its capacity `n` rounded up to 256 or twice
    // the old capacity, whichever is more.
    void AllocEvents(int n);
    void SetMediaDatabase(MediaDatabase* db);

    // Merges one recording: a known id is updated in place (or moved to the front when both
    // its times are 0); a new one is inserted after every recording that does not begin later.
    void UpdateRecording(Recording& recording);
    // Merges one event: it goes after the last event that does not begin later (so events of
    // one moment stay in order of arrival), the array growing by 256 when it is full.
    void AddEvent(Event& event);
    // The same as UpdateRecording and AddEvent for each record in turn, with the same arrays,
    // flags and modification lists as the result, but with the arrays rebuilt at most once.
    // The records must not be this track's own. A failed allocation throws std::bad_alloc; the
    // track is then unchanged (a batch of up to four recordings is merged one by one, and keeps
    // those merged before the failure).
    void UpdateRecordings(Recording* const* incoming, size_t count);
    void AddEvents(Event* const* incoming, size_t count);
    // UpdateRecordings into a track without recordings, when the batch's ids are all
    // different; false (and nothing changed) when they are not.
    bool FillFromBatch(Recording* const* incoming, size_t count);
    // Clears the flags of the listed records, empties both lists and clears `modified`.
    void ResetModified();
    // Tells the cache holding this track that the track changed.
    void ContentModified();

    // The track number: partition ID, 16-bit track number or recorder recording number.
    DWORD id;
    // 0 on every track the library builds.
    WORD size;
    // 1 MPEG-2, 4 MPEG-4, 0 unspecified; recorder tracks may add 0x400.
    WORD encoding;
    // Display name in UTF-16, zero-terminated.
    WORD name[260];
    // Video line (input) of the source; for a partition, the partition ID.
    WORD line;
    // IPv4 address of the source in network byte order; 0 for partitions.
    DWORD address;
    int recordingCount;
    // Exactly recordingCount elements; null when there are none.
    Recording* recordings;
    int eventCount;
    int eventCapacity;
    // eventCapacity elements, the first eventCount in use; may be null with eventCapacity kept.
    Event* events;
    Status status;
    // A record of the track was added or changed since the last reset.
    bool modified;
    // The cache that holds the track; not owned; null for copies and device tracks.
    MediaDatabase* mediaDatabase;
    // The records marked since the last reset, in the order in which they were marked.
    RecordList<Recording>* modifiedRecordings;
    RecordList<Event>* modifiedEvents;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_TRACK_H
