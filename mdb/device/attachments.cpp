// Attaching media databases to the worker, and passing states and changes to all of them.
#include <velto/mdb/media_database.h>

#include "framework/lock.h"
#include "framework/object_address.h"
#include "mdb/device/device_search.h"
#include "mdb/device/device_track.h"
#include "mdb/device/media_database_attachment.h"

namespace velto {
namespace mdb {

MediaDatabaseAttachment* DeviceSearch::AttachMediaDatabase(MediaDatabase* database) {
    ScopedLock lock(&attachLock);
    MediaDatabaseAttachment* attachment = new MediaDatabaseAttachment(database);
    attachment->AddRef();  // the caller's
    // Stored before the worker can see the entry: the host's callbacks for the new attachment
    // may read the database, and its readers find their lock through this field.
    database->attachment = attachment;
    pendingAttachments.push_back(attachment);
    attachment->AddRef();  // the pending list's
    SetEvent(events[EVENT_ATTACH]);
    return attachment;
}

void DeviceSearch::AttachMediaDatabaseInt() {
    ScopedLock lock(&attachLock);
    while (!pendingAttachments.empty()) {
        MediaDatabaseAttachment* attachment = pendingAttachments.front();
        ScopedLock attachmentLock(attachment->CacheLock());
        MediaDatabase* database = attachment->GetMediaDatabase();
        if (database != NULL) {
            // Take the first free slot, or append.
            bool placed = false;
            for (MediaDatabaseAttachment*& slot : attachments) {
                if (slot->GetMediaDatabase() == NULL) {
                    attachment->AddRef();
                    MediaDatabaseAttachment* replaced = slot;
                    slot = attachment;
                    replaced->Release();
                    placed = true;
                    break;
                }
            }
            if (!placed) {
                attachments.push_back(attachment);
                attachment->AddRef();
            }

            ScopedLock tracks(&trackLock);
            for (DeviceTrack* track : deviceTracks) database->CreateTrack(track);
            for (DeviceTrack* track : deviceTracks) {
                if (database->UpdateTrack(track, 0) && track->GetStatus() == StatusReady) {
                    QueueRequest(track);
                }
            }
            Log("AttachMediaDatabaseInt",
                "Calling velto::mdb::MediaDatabase::Notify for the new MediaDatabase at [0x%s]",
                ObjectAddress(database).c_str());
            database->Notify(state);
        }
        pendingAttachments.pop_front();
        attachmentLock.Unlock();
        attachment->Release();
    }
}

void DeviceSearch::NotifyAll() {
    for (MediaDatabaseAttachment* attachment : attachments) {
        ScopedLock lock(attachment->CacheLock());
        MediaDatabase* database = attachment->GetMediaDatabase();
        if (database != NULL) database->Notify(state);
    }
}

void DeviceSearch::UpdateAll(DeviceTrack* track, int mode) {
    for (MediaDatabaseAttachment* attachment : attachments) {
        ScopedLock lock(attachment->CacheLock());
        MediaDatabase* database = attachment->GetMediaDatabase();
        if (database != NULL) database->UpdateTrack(track, mode);
    }
    // The marks are part of the Track that host threads copy under trackLock.
    ScopedLock lock(&trackLock);
    track->ResetModified();
}

}  // namespace mdb
}  // namespace velto
