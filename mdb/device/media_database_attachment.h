// MediaDatabaseAttachment: the reference-counted link between one MediaDatabase and the worker
// of its device database. Its critical section is also the lock of that database's cache: the
// worker holds it for every call into the database, and the database's readers take it too.
//
// The database's `attachment` field names the attachment it is attached through. The field is
// guarded by a small lock of its own (striped by the database's address), held only to read or
// write the field and take a reference: never while taking another lock or calling anything,
// so it ranks after every other lock and a callback may reach it from any lock the worker
// holds. A host thread reads the cache like this: take a reference on the field's attachment
// (HeldAttachment), take its critical section, check that the database is still attached
// through it, read, and release both.
//
// Threading: any thread. `database` is guarded by the critical section and cleared for good
// by ClearDatabase; the reference count is atomic, so that taking a reference never waits for
// the worker. A Release that destroys the attachment is never made while its critical section
// is held.
#ifndef VELTO_MDB_DEVICE_MEDIA_DATABASE_ATTACHMENT_H
#define VELTO_MDB_DEVICE_MEDIA_DATABASE_ATTACHMENT_H

#include <atomic>

#include "mdb/cache_index.h"
#include "mdb/merge_mode.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {

class DeviceTrack;
class MediaDatabase;

class MediaDatabaseAttachment : public CRITICAL_SECTION {
public:
    explicit MediaDatabaseAttachment(MediaDatabase* database);
    virtual ~MediaDatabaseAttachment();

    // Both return the count before the change; Release destroys at the last reference.
    int AddRef();
    int Release();

    // Under the critical section: clears the database for good when it is `expected`; false
    // when it was cleared already. Afterwards no worker call into the database runs or
    // starts.
    bool ClearDatabase(MediaDatabase* expected);
    MediaDatabase* GetMediaDatabase();

    CRITICAL_SECTION* CacheLock() { return this; }
    // The attached database's cache index; guarded by CacheLock.
    CacheIndex& Index() { return index; }

    // Stores `attachment` in the database's field, with a reference for it, unless the field
    // names an attachment already (the database is attached, or a Detach has not finished):
    // then false and nothing changes.
    static bool Claim(MediaDatabase* database, MediaDatabaseAttachment* attachment);
    // Clears the database's field if it still names `attachment`, and drops the field's
    // reference.
    static void Unclaim(MediaDatabase* database, MediaDatabaseAttachment* attachment);

    // The work of MediaDatabase::Attach and Detach (defined with the facade, in
    // mdb/media_database.cpp), telling what it did, which the C interface reports.
    // AttachDatabase: false when refused (attached already, or a Detach on another thread has
    // not finished; logged); an exception (std::bad_alloc) leaves the database as it was.
    // DetachDatabase: false when it ended no attachment.
    static bool AttachDatabase(MediaDatabase* database, bool updates, LONG* trackNumbers,
                               ULONG count);
    static bool DetachDatabase(MediaDatabase* database);
    // Whether the database is attached, as its readers find it.
    static bool IsAttached(MediaDatabase* database);
    // The work of MediaDatabase::UpdateTrack (defined with the merge, in mdb/cache_merge.cpp),
    // which the worker calls directly, under the cache lock: merges the device track into the
    // database's cache track of the same number and hands the host a copy when it changed
    // (after a page that more pages follow, only as mdb/paged_update.h says). True if it merged.
    static bool MergeTrack(MediaDatabase* database, DeviceTrack* track, MergeMode mode,
                           MorePages pages);

private:
    friend class HeldAttachment;

    MediaDatabaseAttachment(const MediaDatabaseAttachment&) = delete;
    MediaDatabaseAttachment& operator=(const MediaDatabaseAttachment&) = delete;

    // The attachment the database's field names, with a reference for the caller, or null.
    static MediaDatabaseAttachment* Acquire(MediaDatabase* database);
    // Ends `attachment` of `database` unless it has ended already: clears it for good, frees
    // the cache and the filter, and unclaims the field. False when it had ended.
    static bool EndAttachment(MediaDatabase* database, MediaDatabaseAttachment* attachment);

    std::atomic<LONG> refCount;
    MediaDatabase* database;  // guarded by the critical section
    CacheIndex index;
};

// A reference on the attachment a database's field names, for the length of a block; null
// when the database is not attached. Declare it before any guard of the attachment's critical
// section, so that the guard is left before the reference goes.
class HeldAttachment {
public:
    explicit HeldAttachment(MediaDatabase* database)
        : attachment(MediaDatabaseAttachment::Acquire(database)) {}
    ~HeldAttachment() {
        if (attachment != NULL) attachment->Release();
    }
    HeldAttachment(const HeldAttachment&) = delete;
    HeldAttachment& operator=(const HeldAttachment&) = delete;

    MediaDatabaseAttachment* get() const { return attachment; }
    MediaDatabaseAttachment* operator->() const { return attachment; }

private:
    MediaDatabaseAttachment* const attachment;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_MEDIA_DATABASE_ATTACHMENT_H
