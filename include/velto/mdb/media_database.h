// MediaDatabase: a host's cache of one device's tracks, recordings and events.
//
// A host makes one object per interest in one device address. All objects that name the same
// address share one device database: one connection and one worker thread, which fills every
// attached cache according to its own track filter and reports through the ClientCallback.
//
// Threading: any host thread may call any member at any time, also while other threads call
// members of the same object (Detach and Attach included) and from inside a callback (see
// ClientCallback for which members a callback may call).
// - GetStatus, GetTrackCount, GetTrackReadyCount and GetTracks never wait for a callback to
//   return: they take no lock that the worker holds while it calls the host.
// - GetTrack, FindTrack, ResetModified and Detach take the cache lock, which the worker holds
//   while it fills and merges this cache and while it calls this object's callback: they wait
//   until such a call has returned. A reader that races a Detach finds the cache either whole
//   or detached, never half freed.
// - Attach only queues the attachment for the worker and returns.
// Construction and destruction take the process-wide registry lock only to find, register or
// unregister the device database, never while they wait for a thread. Destroying the last
// object of an address on a host thread waits until that device's worker thread has ended (it
// does not wait for a host name that is still being resolved); from inside a callback it
// waits for nothing (see the destructor).
#ifndef VELTO_MDB_MEDIA_DATABASE_H
#define VELTO_MDB_MEDIA_DATABASE_H

#include <velto/mdb/client_callback.h>
#include <velto/mdb/export.h>
#include <velto/mdb/failure_reason.h>
#include <velto/mdb/status.h>
#include <velto/mdb/time_query.h>
#include <velto/mdb/track.h>
#include <velto/mdb/track_info.h>
#include <velto/win32_types.h>

namespace velto {
namespace mdb {

class CacheQueries;
class DeviceDatabase;
class DeviceSearch;
class DeviceTrack;
class MediaDatabaseAttachment;

class VELTOMDB_API MediaDatabase {
public:
    // Binds the object to the device database of `address` ("[user[:password]@]host[:port]"),
    // creating it (and asking callback->GetHwVersion()) when the address has none yet. A null
    // address throws the text "Invalid URL" as a char*, which catch (char*) and
    // catch (const char*) both catch. `callback` may be null.
    MediaDatabase(ClientCallback* callback, const char* address);
    // Detaches (see Detach) and releases the device database: once it returns, no callback of
    // this object runs or starts. A callback may destroy its own database (see ClientCallback
    // for which others); the rest of that callback must not use the object, and when it was
    // the last database of its address the device's worker ends on its own once the callback
    // has returned.
    virtual ~MediaDatabase();

    // Asks the device database to fill and maintain this cache. `trackNumbers`/`count` is the
    // track filter (-1 stands for every track; null or 0 sets none: every track is then cached
    // without recordings). `updates`: whether changes after a track's first fill are merged.
    // Returns at once; the worker fills the cache and then calls StatusUpdate. A second Attach
    // while attached, or while a Detach on another thread has not finished, is refused
    // (logged; nothing changes).
    void Attach(bool updates, LONG* trackNumbers, ULONG count);
    // Ends the attachment and empties the cache; the object may be attached again. Waits for a
    // callback of this object in progress on the worker (unless called from inside it); once it
    // has returned, no callback for the ended attachment starts.
    void Detach();

    // The device database's state, read without a lock.
    Status GetStatus();
    // The number of cached tracks, and of those counted ready; read without a lock.
    unsigned int GetTrackCount();
    unsigned int GetTrackReadyCount();

    // The device's own track list, whatever this object's filter: -1 unless the device database
    // is StatusReady, otherwise the number of device tracks; when `out` is not null each device
    // track is copied into out[0], out[1], ... The caller must size `out` for the count, which
    // can grow between a sizing call and a copying call: prefer the overload below.
    int GetTracks(Track* out);
    // As above, but copies at most `capacity` tracks; returns the device's track count, which
    // may exceed `capacity`.
    int GetTracks(Track* out, unsigned int capacity);

    // Copies tracks[index] into `out`; false when not attached or out of range.
    bool GetTrack(unsigned int index, Track& out);
    // Copies the cached track with this track number into `out`; false when not attached or
    // when no cached track has the number.
    bool FindTrack(unsigned int number, Track& out);
    // Clears the change marks of the cached track with this number.
    void ResetModified(ULONG number);

    // Why the device database is not ready: the reason of the last reply that failed a
    // request (see FailureReason), kept until a good reply clears it. Copies it into `out` and
    // returns true; returns false with out.code FailureNone when no failure is recorded.
    bool GetFailureReason(FailureReason& out);
    // The code of GetFailureReason alone.
    FailureCode GetFailureCode();

    // ---- Load state and time queries of the cache (media_database_queries.cpp) ----
    // Each of these takes the cache lock, as GetTrack does (it waits for a callback of this
    // object in progress, and may be called from inside one), reads the cached track in place
    // and copies only what it returns. None copies the track. A failed allocation (of a
    // time index) throws std::bad_alloc, as the track copies do; the cache stays as it was.
    //
    // Load state. GetTrackReadyCount (read without a lock) counts each cached track that is
    // complete and, for a database attached without a filter, each track it holds without
    // recordings (counted from when it is made). So GetTrackReadyCount() == GetTrackCount() means
    // that every cached track is complete only for a database attached with a filter; without one
    // it holds from the first track on. GetTrackCompleteCount counts the cached tracks that are
    // StatusComplete, that is whose recordings (and events) of the running search have arrived;
    // with a filter GetTrackCompleteCount() == GetTrackCount() says that every wanted track the
    // device has is loaded (a wanted number the device does not have is never cached). A new search
    // offers each track again: it leaves the complete count, its records kept, until its
    // refill of that search has arrived. Without a filter no track of this database is loaded
    // for it: the count is that of the tracks another database of the device loads. 0 when
    // not attached.
    unsigned int GetTrackCompleteCount();
    // The fields and counts of the cached track with this number, without its records; false
    // when not attached or when no cached track has the number (`out` untouched).
    bool FindTrackInfo(unsigned int number, TrackInfo& out);

    // Time queries on the cached track with this number (time_query.h says how times, ranges
    // and overlaps are read). Each costs O(log n + k) for the k records it visits; the first
    // query after the track changed builds the track's time index, O(n) (O(n log n) when its
    // records are out of begin order). The result -1: not attached, or no cached track has the
    // number.
    //
    // The recordings that overlap [from, to), in order of their earlier time (equal times in
    // the track's order): the first min(count, capacity) are copied into `out` (null: none
    // is), their `modified` flags as the cache has them. Returns the count,
    // which may exceed `capacity`, and may differ from a call before if the track changed
    // since: a caller that sized `out` by a first call compares again.
    int GetRecordingsIn(unsigned int number, DateTime from, DateTime to, Recording* out,
                        unsigned int capacity);
    // The events that overlap [from, to), likewise.
    int GetEventsIn(unsigned int number, DateTime from, DateTime to, Event* out,
                    unsigned int capacity);
    // What lies at `at` (see RecordingsAt); false when not attached or not cached (`out`
    // untouched), true otherwise, also when the track has no recordings.
    bool FindRecordingsAt(unsigned int number, DateTime at, RecordingsAt& out);
    // The stretches of [from, to) that no recording covers, of at least `minimumGapMillis`
    // (and of some length), in time order: the first min(count, capacity) into `gaps` (null:
    // none is); `coverage`, when not null, gets the recorded share and the gap
    // count. Returns the gap count, or -1. A range of no length has no gaps and share 0.
    int GetGaps(unsigned int number, DateTime from, DateTime to, long long minimumGapMillis,
                TimeSpan* gaps, unsigned int capacity, Coverage* coverage);

protected:
    friend class CacheQueries;
    friend class DeviceSearch;
    friend class MediaDatabaseAttachment;
    friend class Track;

    // Calls callback->StatusUpdate(status) when a callback is set.
    void Notify(Status status);
    // Whether the filter names `number` (an entry -1 names every number).
    bool InTrackList(ULONG number);
    // The first cached track with this number, or null.
    Track* FindTrack(unsigned int number);
    // Adds a cache track for a new device track; true if this cache wants its recordings.
    bool CreateTrack(DeviceTrack* track);
    // Merges a device track into the cached track of the same number; true if it merged.
    // mode 0: first fill or new records; 1: a changed recording; 2: a full replacement.
    bool UpdateTrack(DeviceTrack* track, int mode);
    // Hands the host a copy of a changed cache track.
    void ContentModified(Track* track);

private:
    MediaDatabase(const MediaDatabase&) = delete;
    MediaDatabase& operator=(const MediaDatabase&) = delete;

    void ReleaseCache();

    ULONG trackCount;
    ULONG readyCount;
    Track** tracks;
    bool updates;
    ULONG filterCount;
    LONG* filter;
    ClientCallback* callback;
    DeviceDatabase* device;
    MediaDatabaseAttachment* attachment;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_MEDIA_DATABASE_H
