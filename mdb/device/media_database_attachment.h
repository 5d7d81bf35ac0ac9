// MediaDatabaseAttachment: the reference-counted link between one MediaDatabase and the worker
// of its device database. Its critical section is also the lock of that database's cache: the
// worker holds it for every call into the database, and the database's readers take it too.
//
// Threading: any thread; refCount and database are guarded by the critical section. A Release
// that destroys the attachment is never made while its critical section is held.
#ifndef VELTO_MDB_DEVICE_MEDIA_DATABASE_ATTACHMENT_H
#define VELTO_MDB_DEVICE_MEDIA_DATABASE_ATTACHMENT_H

#include "mdb/cache_index.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {

class MediaDatabase;

class MediaDatabaseAttachment : public CRITICAL_SECTION {
public:
    explicit MediaDatabaseAttachment(MediaDatabase* database);
    virtual ~MediaDatabaseAttachment();

    // Both return the count before the change; Release destroys at the last reference.
    int AddRef();
    int Release();

    // Clears the database for good and drops the database's reference. Called once, by
    // MediaDatabase::Detach; afterwards no worker call into the database runs or starts.
    void Detach();
    MediaDatabase* GetMediaDatabase();

    CRITICAL_SECTION* CacheLock() { return this; }
    // The attached database's cache index; guarded by CacheLock.
    CacheIndex& Index() { return index; }

private:
    MediaDatabaseAttachment(const MediaDatabaseAttachment&) = delete;
    MediaDatabaseAttachment& operator=(const MediaDatabaseAttachment&) = delete;

    LONG refCount;
    MediaDatabase* database;
    CacheIndex index;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_MEDIA_DATABASE_ATTACHMENT_H
