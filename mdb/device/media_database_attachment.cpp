#include "mdb/device/media_database_attachment.h"

#include "framework/lock.h"

namespace velto {
namespace mdb {

MediaDatabaseAttachment::MediaDatabaseAttachment(MediaDatabase* attached)
    : refCount(0), database(attached) {
    InitializeCriticalSection(this);
}

MediaDatabaseAttachment::~MediaDatabaseAttachment() { DeleteCriticalSection(this); }

int MediaDatabaseAttachment::AddRef() {
    ScopedLock lock(this);
    return refCount++;
}

int MediaDatabaseAttachment::Release() {
    ScopedLock lock(this);
    const LONG old = refCount--;
    if (refCount < 1) {
        lock.Unlock();
        delete this;
    }
    return old;
}

void MediaDatabaseAttachment::Detach() {
    bool wasSet = false;
    {
        ScopedLock lock(this);
        wasSet = database != NULL;
        database = NULL;
    }
    if (wasSet) Release();
}

MediaDatabase* MediaDatabaseAttachment::GetMediaDatabase() {
    ScopedLock lock(this);
    return database;
}

}  // namespace mdb
}  // namespace velto
