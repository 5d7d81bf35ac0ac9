#include "mdb/device/media_database_attachment.h"

#include <stdint.h>

#include <velto/mdb/media_database.h>

#include "framework/lock.h"

namespace velto {
namespace mdb {

namespace {

const size_t kFieldStripes = 16;

// The lock of a database's `attachment` field: one of a few, chosen by the database's address,
// so that hosts reading many databases rarely meet on one.
Lock& FieldLock(const MediaDatabase* database) {
    static Lock stripes[kFieldStripes];
    const uintptr_t address = reinterpret_cast<uintptr_t>(database);
    // Dividing by the pointer size drops address bits that alignment keeps at zero: with 8-byte
    // pointers, 0x1040 gives stripe 8 and 0x1048 stripe 9.
    return stripes[(address / sizeof(void*)) % kFieldStripes];
}

}  // namespace

// The count starts at 0, so the first AddRef makes the first owner.
MediaDatabaseAttachment::MediaDatabaseAttachment(MediaDatabase* attached)
    : refCount(0), database(attached) {
    InitializeCriticalSection(this);
}

MediaDatabaseAttachment::~MediaDatabaseAttachment() { DeleteCriticalSection(this); }

int MediaDatabaseAttachment::AddRef() { return refCount.fetch_add(1); }

int MediaDatabaseAttachment::Release() {
    // Kept in a local because the object may be gone before the return.
    const LONG old = refCount.fetch_sub(1);
    if (old <= 1) delete this;
    return old;
}

bool MediaDatabaseAttachment::ClearDatabase(MediaDatabase* expected) {
    ScopedLock lock(this);
    if (database == NULL || database != expected) return false;
    database = NULL;
    return true;
}

MediaDatabase* MediaDatabaseAttachment::GetMediaDatabase() {
    ScopedLock lock(this);
    return database;
}

bool MediaDatabaseAttachment::Claim(MediaDatabase* database, MediaDatabaseAttachment* attachment) {
    ScopedLock lock(&FieldLock(database));
    if (database->attachment != NULL) return false;
    attachment->AddRef();
    database->attachment = attachment;
    return true;
}

void MediaDatabaseAttachment::Unclaim(MediaDatabase* database,
                                      MediaDatabaseAttachment* attachment) {
    {
        ScopedLock lock(&FieldLock(database));
        if (database->attachment != attachment) return;
        database->attachment = NULL;
    }
    // Outside the block, since this may destroy the attachment and the field lock must not be held
    // then.
    attachment->Release();
}

bool MediaDatabaseAttachment::IsAttached(MediaDatabase* database) {
    HeldAttachment current(database);
    return current.get() != NULL && current->GetMediaDatabase() == database;
}

MediaDatabaseAttachment* MediaDatabaseAttachment::Acquire(MediaDatabase* database) {
    ScopedLock lock(&FieldLock(database));
    MediaDatabaseAttachment* attachment = database->attachment;
    // Counted before the lock is left; otherwise Unclaim could drop the last reference in between.
    if (attachment != NULL) attachment->AddRef();
    return attachment;
}

}  // namespace mdb
}  // namespace velto
