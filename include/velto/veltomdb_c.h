/* The C interface of the media database library.
 *
 * The same library as the C++ classes of <velto/mdb/media_database.h>, reached through plain C
 * functions, so that hosts built with any compiler or written in any language that calls C can
 * use it. The header compiles as C89, C99 and C++. Every function is __cdecl on Windows and
 * exported by its name; handles are opaque; no C++ type or exception crosses the interface.
 *
 * A host creates one database per interest in one device address, with its callbacks; attaches
 * it with a track filter; reads the state, the track counts, the device's track list and copies
 * of cached tracks; and destroys it when done:
 *
 *     VeltoMdb* db;
 *     int all = -1;
 *     if (VeltoMdbCreate("user:secret@192.0.2.10:7701", 0x10000000u, &callbacks, &db) == 0) {
 *         VeltoMdbAttach(db, 1, &all, 1);
 *         ... the callbacks arrive; VeltoMdbFindTrack and VeltoMdbCopyTrack read the cache ...
 *         VeltoMdbDestroy(db);
 *     }
 *
 * Threading: any host thread may call any function. The callbacks run on the device's worker
 * thread while it holds the database's cache lock, as the C++ ClientCallback does: they may call
 * this database's readers (the lock is re-entrant) and may destroy this database or another of
 * its address (one of another address only when it is not attached, since destroying detaches,
 * which waits for that device's callbacks), but must not create a database; they should copy
 * what they need and return. Destroying a database on a host thread waits for a callback of it
 * in progress, and destroying the last database of an address until that device's worker
 * thread has ended. A host thread that holds a lock of its own which a callback also takes must
 * not call VeltoMdbDetach, VeltoMdbDestroy or a reader that takes the cache lock (each says so)
 * meanwhile: it would wait for the callback, and the callback for the lock.
 *
 * Callbacks: VeltoMdbCreate copies the VeltoMdbCallbacks structure, not what it points to. The
 * two functions and `user` must stay valid until VeltoMdbDestroy of that database has returned
 * (a .NET host keeps its delegates reachable, in a static field for instance, that long). Once
 * VeltoMdbDetach has returned, no callback for the ended attachment starts (a new attachment
 * brings new ones); once VeltoMdbDestroy has returned, none of the database starts. Called from
 * inside a callback of the same database, neither waits for that callback, which runs on to
 * its end; no other starts. A callback must return normally: no exception, longjmp or other
 * unwinding may leave it into the library, whatever the host's language. A C++ host built with
 * the same compiler family as the library whose callback throws anyway: the exception passes
 * through the library's frames to the worker, which catches it, reports
 * VELTOMDB_STATUS_ERROR and, after its back-off, searches again and fills the cache anew, with
 * its callbacks. Any other unwinding (a
 * longjmp, a managed runtime's exception) leaves the library's locks held and is undefined: a
 * callback catches whatever its own code may throw.
 *
 * Texts: every char text the library takes or gives is UTF-8 and zero-terminated: the address
 * (its user name and password reach the device as these bytes; its host is an IPv4 address, an
 * IPv6 address in brackets or a name that the system resolves as it is given), the name in
 * VeltoMdbTrackInfo.nameUtf8 (an unpaired surrogate of the UTF-16 name becomes U+FFFD), the
 * failure text and the version text (both ASCII). VeltoMdbTrackInfo.name is the name as the
 * device sent it, UTF-16 code units in the host's byte order, zero-terminated.
 *
 * Errors: every function that can fail returns a VeltoMdbResult, VELTOMDB_OK (0) on success and
 * a negative code otherwise; outputs are written only as each function says. No C++ exception
 * leaves a function: besides the results each function names, every function that returns a
 * VeltoMdbResult (except VeltoMdbGetTrackCounts, which cannot fail once its handle is found)
 * answers VELTOMDB_ERROR_OUT_OF_MEMORY when an allocation fails and VELTOMDB_ERROR_INTERNAL on
 * any other unexpected failure; its outputs are then not to be read.
 *
 * Handles and misuse: a handle is valid from VeltoMdbCreate until VeltoMdbDestroy. The library
 * looks every handle up among those it gave out, so a call with a null handle, one never given
 * out or one already destroyed answers VELTOMDB_ERROR_ARGUMENT and writes nothing, and a second
 * VeltoMdbDestroy does nothing, instead of using freed memory. That is a safety net, not a way
 * to test a handle: once a later VeltoMdbCreate returns a handle at the same address, the old
 * one names the new database; and a call that races the destruction of its handle on another
 * thread is undefined. A null pointer where a function needs one (each says which may be null)
 * and a null buffer with a non-zero capacity answer VELTOMDB_ERROR_ARGUMENT. A buffer shorter
 * than the capacity given, or a pointer that is not null but does not point at writable memory
 * of its structure, is undefined: the library cannot check it. The library does not detect the
 * calls a callback must not make (creating a database; from inside a callback of one address,
 * reading, detaching or destroying an attached database of another address): they can make two
 * devices' workers wait for each other for ever. */
#ifndef VELTO_VELTOMDB_C_H
#define VELTO_VELTOMDB_C_H

#include <velto/log.h>
#include <velto/mdb/export.h>
#include <velto/mdb/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. */
typedef int VeltoMdbResult;
enum {
    VELTOMDB_OK = 0,
    VELTOMDB_ERROR_ARGUMENT = -1,         /* a null handle or pointer where one is required */
    VELTOMDB_ERROR_NOT_READY = -2,        /* the device's track list is not complete */
    VELTOMDB_ERROR_NOT_ATTACHED = -3,     /* the database has no attachment */
    VELTOMDB_ERROR_NOT_FOUND = -4,        /* no cached track with that number or index */
    VELTOMDB_ERROR_BUFFER_TOO_SMALL = -5, /* the counts written tell the sizes needed */
    VELTOMDB_ERROR_OUT_OF_MEMORY = -6,    /* the library could not allocate */
    VELTOMDB_ERROR_ALREADY_ATTACHED = -7, /* Attach on an attached database */
    VELTOMDB_ERROR_INTERNAL = -8          /* an unexpected failure inside the library */
};

/* States of a database (VeltoMdbGetStatus, the status callback) and of a track. */
enum {
    VELTOMDB_STATUS_DISCONNECTED = 0, /* database: the connection dropped */
    VELTOMDB_STATUS_SEARCHING = 1,    /* database: a search is under way; track: details due */
    VELTOMDB_STATUS_READY = 2,        /* database: the track list is complete; track: listed */
    VELTOMDB_STATUS_LOADING = 3,      /* track: its recordings are requested */
    VELTOMDB_STATUS_NO_ACCESS = 4,    /* database: address or login refused; cache disabled */
    VELTOMDB_STATUS_COMPLETE = 5,     /* track: its recordings are loaded */
    VELTOMDB_STATUS_ERROR = 6         /* database: a request failed; see VeltoMdbGetFailure */
};

/* Failure codes of VeltoMdbFailure; the same values as velto::mdb::FailureCode. */
enum {
    VELTOMDB_FAILURE_NONE = 0,
    VELTOMDB_FAILURE_ADDRESS_INVALID = 1,    /* the address text could not be parsed */
    VELTOMDB_FAILURE_HOST_NOT_FOUND = 2,     /* the host name does not resolve */
    VELTOMDB_FAILURE_CONNECTION_REFUSED = 3, /* the device refused the connection */
    VELTOMDB_FAILURE_UNREACHABLE = 4,        /* the connection could not be made in time */
    VELTOMDB_FAILURE_LOGIN_REFUSED = 5,      /* the device refused the credentials */
    VELTOMDB_FAILURE_DEVICE_ERROR = 6,       /* the device answered a request with an error */
    VELTOMDB_FAILURE_RETRIES_EXCEEDED = 7,   /* a request timed out or was deferred every time */
    VELTOMDB_FAILURE_WRONG_DEVICE_KIND = 8,  /* the device refused the first request of its kind */
    VELTOMDB_FAILURE_CONNECTION_LOST = 9,    /* the connection dropped during a request */
    VELTOMDB_FAILURE_OUT_OF_MEMORY = 10,     /* a reply could not be stored */
    VELTOMDB_FAILURE_CLIENT_ERROR = 11       /* another protocol client error */
};

/* A database; opaque. */
typedef struct VeltoMdb VeltoMdb;

/* A point in time: seconds since 2000-01-01 00:00:00 (UTC as the library fills it) and the
 * milliseconds within that second. */
typedef struct VeltoMdbTime {
    unsigned int seconds;
    unsigned int milliseconds;
} VeltoMdbTime;

/* The fields of one track. `recordingCount` and `eventCount` are the sizes VeltoMdbCopyTrack
 * needs for this track. */
typedef struct VeltoMdbTrackInfo {
    unsigned int number;         /* the track number */
    int status;                  /* VELTOMDB_STATUS_* */
    unsigned int encoding;       /* 1 MPEG-2, 4 MPEG-4, 0 unspecified; recorders may add 0x400 */
    unsigned int line;           /* the source's video line; for a partition, its number */
    unsigned int address;        /* the source's IPv4 address, network byte order; 0 if none */
    int modified;                /* non-zero: records changed since the marks were cleared */
    unsigned int recordingCount; /* number of recordings */
    unsigned int eventCount;     /* number of events */
    unsigned short name[260];    /* the display name, UTF-16, zero-terminated */
    char nameUtf8[780];          /* the same name in UTF-8, zero-terminated */
} VeltoMdbTrackInfo;

/* One recorded clip of a track. */
typedef struct VeltoMdbRecording {
    unsigned int id; /* the device's identifier; bit 31 set: given by the library */
    VeltoMdbTime begin;
    VeltoMdbTime end;
    unsigned int encoding; /* the track's encoding when the clip was received */
    unsigned int flags;    /* the device's flag word of the clip; 0 on recorders */
    int utcOffset;         /* the clip's local time minus UTC, seconds; 0 on recorders */
    int modified;          /* non-zero: added or changed since the marks were cleared */
} VeltoMdbRecording;

/* One event logged against a track. */
typedef struct VeltoMdbEvent {
    unsigned int id;
    unsigned int type; /* 1..4 recorder codes 448, 451, 2342, 450; 65535 any other; 0 none */
    VeltoMdbTime begin;
    VeltoMdbTime end;
    int modified;
} VeltoMdbEvent;

/* Why a database is not ready. */
typedef struct VeltoMdbFailure {
    int code;            /* VELTOMDB_FAILURE_* */
    unsigned int opcode; /* the failed request's opcode; 0 when not tied to a request */
    unsigned int detail; /* the device's error code, the number of sends or the client error */
    char text[128];      /* a short English text, zero-terminated */
} VeltoMdbFailure;

/* The structures' sizes, the same on 32-bit and 64-bit builds (every member is 4 bytes wide or
 * an array of such, so no packing is involved; the library asserts them when it is built):
 * VeltoMdbTime 8, VeltoMdbTrackInfo 1332, VeltoMdbRecording 36, VeltoMdbEvent 28,
 * VeltoMdbFailure 140, VeltoMdbSpan 16, VeltoMdbRecordingsAt 120 bytes. VeltoMdbCallbacks holds
 * three pointers: 12 bytes on 32-bit builds, 24 on 64-bit ones. */

/* A stretch of time [begin, end): a gap of VeltoMdbGetGaps. */
typedef struct VeltoMdbSpan {
    VeltoMdbTime begin;
    VeltoMdbTime end;
} VeltoMdbSpan;

/* What lies at a moment of a track (VeltoMdbFindRecordingsAt). When a recording covers the
 * moment only `covering` is set; otherwise `before` and `after` are, where the track has them.
 * Those not set are zero. */
typedef struct VeltoMdbRecordingsAt {
    int covered;   /* non-zero: `covering` is, of the recordings that cover the moment, the one
                      that begins last (equal begins: the last in the track's order) */
    int hasBefore; /* non-zero: `before` is the recording that ends last before the moment */
    int hasAfter;  /* non-zero: `after` is the first recording that begins after the moment */
    VeltoMdbRecording covering;
    VeltoMdbRecording before;
    VeltoMdbRecording after;
} VeltoMdbRecordingsAt;

/* The callbacks of a database; each may be null. They run on the worker thread, one at a time
 * per device, and must stay valid until VeltoMdbDestroy has returned (see the top).
 * on_status: the database's state; called when the attachment is complete, at every state
 *   change and after every good reply, so the same value often arrives many times in a row.
 * on_track: a cached track changed; `track` holds its fields (valid during the call only); its
 *   recordings and events can be copied with VeltoMdbCopyTrack from inside the call. Return
 *   non-zero when the change is taken in: the library then clears the track's change marks. */
typedef struct VeltoMdbCallbacks {
    void(VELTOMDB_CALL* on_status)(void* user, VeltoMdb* database, int status);
    int(VELTOMDB_CALL* on_track)(void* user, VeltoMdb* database, const VeltoMdbTrackInfo* track);
    void* user; /* passed to both unchanged */
} VeltoMdbCallbacks;

/* The version text of the loaded library ("0.1.0"), ASCII, in static storage; never null.
 * Needs no database and never fails. */
VELTOMDB_API const char* VELTOMDB_CALL VeltoMdbGetLibraryVersion(void);

/* Creates a database for `address` ("[user[:password]@]host[:port]") and stores its handle in
 * *out. All databases of one address share one connection and one worker; the first one made
 * for an address fixes the device's kind with `hardwareVersion` (0: partition device; top four
 * bits 1: recorder; top four bits 15 with 0xFC in bits 15..8: track-list device). `callbacks`
 * may be null; the structure is copied (what it points to is not: see the top). OK with the
 * handle in *out; OUT_OF_MEMORY or INTERNAL with *out null; ARGUMENT for a null address or out,
 * and then *out is not written. An address that does not parse is not refused here: the
 * database ends in VELTOMDB_STATUS_NO_ACCESS, and VeltoMdbGetFailure says
 * VELTOMDB_FAILURE_ADDRESS_INVALID with the reason. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbCreate(const char* address,
                                                         unsigned int hardwareVersion,
                                                         const VeltoMdbCallbacks* callbacks,
                                                         VeltoMdb** out);
/* Detaches and destroys the database; null, and a handle not live (see the top), are ignored.
 * Once it returns no callback of the database runs or starts, and the callbacks and `user` may
 * be freed. From inside a callback (see the top for which databases) it waits
 * for no thread: the rest of the callback must not use the handle, and when it was the last
 * database of its address the device's worker ends on its own once the callback has
 * returned. */
VELTOMDB_API void VELTOMDB_CALL VeltoMdbDestroy(VeltoMdb* database);

/* Asks the device to fill and maintain the cache: `trackNumbers`/`count` is the filter of the
 * tracks whose recordings and events are followed (-1 stands for every track; null or 0 sets
 * none); `updates` non-zero merges changes after a track's first fill. Returns at once; the
 * worker fills the cache and then calls on_status. ALREADY_ATTACHED when the database is
 * attached, or while a VeltoMdbDetach of it on another thread has not returned: nothing changes
 * then. `trackNumbers` may be null (no filter); the filter is copied. OUT_OF_MEMORY leaves it
 * detached. ARGUMENT. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbAttach(VeltoMdb* database, int updates,
                                                         const int* trackNumbers,
                                                         unsigned int count);
/* Ends the attachment and empties the cache; the database may be attached again. Waits for a
 * callback of this database in progress (unless called from inside it); once it has returned,
 * no callback for the ended attachment starts. OK; NOT_ATTACHED when it was not attached (or
 * another thread's VeltoMdbDetach ended the attachment first); ARGUMENT. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbDetach(VeltoMdb* database);

/* The database's state (VELTOMDB_STATUS_*) into *status, read without a lock: it never waits
 * for a callback. OK, also when not attached; ARGUMENT for a null status. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbGetStatus(VeltoMdb* database, int* status);
/* The number of cached tracks and of those counted ready (see the load state below), each read
 * without a lock: it never waits for a callback, and the two may be a moment apart. Either
 * pointer may be null. OK (both 0 when not attached); ARGUMENT only for a handle that is not
 * live, and then nothing is written. It allocates nothing and cannot fail otherwise. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbGetTrackCounts(VeltoMdb* database,
                                                                 unsigned int* cached,
                                                                 unsigned int* ready);
/* The device's own track list, whatever this database's filter: *count gets the number of
 * device tracks, and the first min(count, capacity) of them are copied into `out` (which may be
 * null when capacity is 0). NOT_READY unless the database is VELTOMDB_STATUS_READY (*count 0);
 * BUFFER_TOO_SMALL when the device has more tracks than `capacity` (then `out` is filled);
 * ARGUMENT for a null count or a null `out` with a capacity. Never waits for a callback. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbGetDeviceTracks(VeltoMdb* database,
                                                                  VeltoMdbTrackInfo* out,
                                                                  unsigned int capacity,
                                                                  unsigned int* count);

/* The fields of the cached track at `index` (0 .. cached count - 1, in order of creation) into
 * *info, under the cache lock (it waits for a callback in progress). OK; NOT_ATTACHED; NOT_FOUND
 * for an index past the end; ARGUMENT for a null info. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbGetTrack(VeltoMdb* database, unsigned int index,
                                                           VeltoMdbTrackInfo* info);
/* The fields of the cached track with this number; info->recordingCount and info->eventCount
 * are the sizes VeltoMdbCopyTrack needs. Under the cache lock, as VeltoMdbGetTrack. OK;
 * NOT_ATTACHED; NOT_FOUND when no cached track has the number; ARGUMENT for a null info. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbFindTrack(VeltoMdb* database, unsigned int number,
                                                            VeltoMdbTrackInfo* info);
/* One consistent copy of the cached track with this number: its fields into *info (may be
 * null), its first min(count, capacity) recordings into `recordings` and events into `events`
 * (each may be null when its capacity is 0). info's counts, or *recordingCount and *eventCount when
 * info is null and they are not, tell the numbers the track has. BUFFER_TOO_SMALL when either
 * capacity is below its count (what fits is copied, and the counts are written); OK;
 * NOT_ATTACHED, NOT_FOUND (nothing written); ARGUMENT for a null buffer with a capacity. Under
 * the cache lock, as VeltoMdbGetTrack. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbCopyTrack(
    VeltoMdb* database, unsigned int number, VeltoMdbTrackInfo* info, VeltoMdbRecording* recordings,
    unsigned int recordingCapacity, unsigned int* recordingCount, VeltoMdbEvent* events,
    unsigned int eventCapacity, unsigned int* eventCount);
/* Clears the change marks of the cached track with this number, under the cache lock. OK, also
 * when no cached track has the number (nothing changes); NOT_ATTACHED; ARGUMENT. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbResetModified(VeltoMdb* database,
                                                                unsigned int number);

/* Why the database is not ready: the reason of the last reply that failed a request, kept until
 * a good reply clears it, into *failure (code VELTOMDB_FAILURE_NONE and an empty text when
 * there is none). Never waits for a callback. OK, also when not attached; ARGUMENT for a null
 * failure. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbGetFailure(VeltoMdb* database,
                                                             VeltoMdbFailure* failure);

/* ---- Load state and time queries of the cache ----
 * Each of these takes the database's cache lock, as VeltoMdbCopyTrack does (it waits for a
 * callback of this database in progress, and may be called from inside one), reads the cached
 * track in place and copies only what it returns: none copies the track.
 *
 * Load state. The ready count of VeltoMdbGetTrackCounts counts each cached track that is
 * complete and, for a database attached without a filter, each track it holds without
 * recordings (from when it is made). So ready == cached means that every cached track is
 * complete only for a database attached with a filter; without one it holds from the first
 * track on. */

/* The number of cached tracks that are VELTOMDB_STATUS_COMPLETE, whose recordings (and events)
 * of the running search have arrived, into *complete. With a filter, complete == cached says
 * that every wanted track the device has is loaded (a wanted number the device does not have
 * is never cached). A new search offers each track again: it leaves the count, its records
 * kept, until its refill of that search has arrived. Without a filter no track is loaded for
 * this database: the count is that of the tracks another database of the device loads. OK, 0
 * when not attached; ARGUMENT for a null complete. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbGetCompleteCount(VeltoMdb* database,
                                                                   unsigned int* complete);

/* Time queries on the cached track with this number. A time is read as milliseconds
 * (seconds * 1000 + milliseconds; a length such as minimumGap likewise). A record lies from the
 * earlier to the later of its begin and end. A range is [from, to): a record overlaps it when
 * it begins before `to` and ends after `from`, a record of no length when its instant is in
 * the range; a range of no length (to <= from) holds nothing. A time's milliseconds may exceed
 * 999 ({0xFFFFFFFF, 1000} is one past the last millisecond: the end of a range that reaches the
 * end of time). A record covers a moment when it
 * begins at or before it and ends after it, or is of no length at it. Each query costs O(log n + k)
 * for the k records it visits; the first one after the track changed builds the track's time index,
 * O(n) (O(n log n) when its records are out of begin order). Errors of all four: ARGUMENT (a null
 * database or time or count, or a null buffer with a capacity), NOT_ATTACHED, NOT_FOUND (no cached
 * track with the number), OUT_OF_MEMORY; then nothing is written. */

/* The recordings that overlap [*from, *to), in order of their earlier time (equal times in the
 * track's order): *count gets their number and the first min(count, capacity) are copied into
 * `out`, their `modified` flags as the cache has them. BUFFER_TOO_SMALL when count > capacity
 * (what fits is copied). Each call is one consistent reading: when the track changed since a
 * sizing call, *count tells the new number. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbGetRecordingsIn(
    VeltoMdb* database, unsigned int number, const VeltoMdbTime* from, const VeltoMdbTime* to,
    VeltoMdbRecording* out, unsigned int capacity, unsigned int* count);
/* The events that overlap [*from, *to), likewise. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbGetEventsIn(
    VeltoMdb* database, unsigned int number, const VeltoMdbTime* from, const VeltoMdbTime* to,
    VeltoMdbEvent* out, unsigned int capacity, unsigned int* count);
/* What lies at *at (see VeltoMdbRecordingsAt) into *out; OK also when the track has no
 * recordings (then nothing is set). */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL VeltoMdbFindRecordingsAt(VeltoMdb* database,
                                                                   unsigned int number,
                                                                   const VeltoMdbTime* at,
                                                                   VeltoMdbRecordingsAt* out);
/* The stretches of [*from, *to) that no recording covers, each at least *minimumGap long (and
 * of some length), in time order: *count gets their number and the first min(count, capacity)
 * are copied into `gaps`; *recorded (a length; may be null) gets how much of the range some
 * recording covers and *share (may be null) that as a share of the range's length, 0 for a
 * range of no length, which has no gaps. BUFFER_TOO_SMALL when count > capacity. */
VELTOMDB_API VeltoMdbResult VELTOMDB_CALL
VeltoMdbGetGaps(VeltoMdb* database, unsigned int number, const VeltoMdbTime* from,
                const VeltoMdbTime* to, const VeltoMdbTime* minimumGap, VeltoMdbSpan* gaps,
                unsigned int capacity, unsigned int* count, VeltoMdbTime* recorded, double* share);

#ifdef __cplusplus
}
#endif

#endif /* VELTO_VELTOMDB_C_H */
