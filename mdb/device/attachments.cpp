// Attaching media databases to the worker, and passing states and changes to all of them.
//
// Every call into a database may reach the host, whose callback may detach that database (and
// attach it again) before it returns: after each such call the worker checks that the database
// is still attached through the attachment it serves before it touches the database again. The
// worker holds a reference on that attachment (the lists' references), so the check is sound.
#include <exception>

#include <velto/mdb/media_database.h>

#include "framework/lock.h"
#include "framework/object_address.h"
#include "mdb/device/device_search.h"
#include "mdb/device/device_track.h"
#include "mdb/device/media_database_attachment.h"

namespace velto {
namespace mdb {

namespace {

// Puts `attachment` in the first free slot of `attachments` (an entry whose database
// detached), or at the end; the list holds one reference on each entry.
void TakeSlot(std::list<MediaDatabaseAttachment*>& attachments,
              MediaDatabaseAttachment* attachment) {
    attachment->AddRef();
    for (MediaDatabaseAttachment*& slot : attachments) {
        if (slot->GetMediaDatabase() == NULL) {
            MediaDatabaseAttachment* replaced = slot;
            slot = attachment;
            replaced->Release();
            return;
        }
    }
    attachments.push_back(attachment);
}

// Calls `serve` with the database of every attachment, under that attachment's cache lock. A
// database whose call throws (its host callback, an allocation) keeps none of the others from
// theirs: the first exception goes on once every database has been served.
template <typename Serve>
void ServeEachDatabase(const std::list<MediaDatabaseAttachment*>& attachments, Serve serve) {
    std::exception_ptr failure;
    for (MediaDatabaseAttachment* attachment : attachments) {
        try {
            ScopedLock lock(attachment->CacheLock());
            MediaDatabase* database = attachment->GetMediaDatabase();
            if (database != NULL) serve(database);
        } catch (...) {
            if (!failure) failure = std::current_exception();
        }
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace

void DeviceSearch::AttachMediaDatabase(MediaDatabaseAttachment* attachment) {
    ScopedLock lock(&attachLock);
    pendingAttachments.push_back(attachment);
    attachment->AddRef();  // the pending list's
    SetEvent(events[EVENT_ATTACH]);
}

void DeviceSearch::AttachMediaDatabaseInt() {
    // The attachments pending when the pass began, taken whole under attachLock: a host thread
    // that attaches must not wait for the host's callbacks below. One queued meanwhile (a
    // callback that attaches its database again) sets the event again and is served in the
    // next pass, after that pass has looked at the clock and the due work.
    std::list<MediaDatabaseAttachment*> serving;
    {
        ScopedLock lock(&attachLock);
        serving.swap(pendingAttachments);
    }
    try {
        while (!serving.empty()) {
            // The list's reference passes to ServeAttachment.
            MediaDatabaseAttachment* attachment = serving.front();
            serving.pop_front();
            ServeAttachment(attachment);
        }
    } catch (...) {
        // What was not served waits for the next pass, ahead of what came meanwhile.
        ScopedLock lock(&attachLock);
        pendingAttachments.splice(pendingAttachments.begin(), serving);
        SetEvent(events[EVENT_ATTACH]);
        throw;
    }
}

void DeviceSearch::ServeAttachment(MediaDatabaseAttachment* attachment) {
    // Released however the attachment ends, a callback or an allocation that throws included.
    struct Reference {
        MediaDatabaseAttachment* attachment;
        ~Reference() { attachment->Release(); }
    } reference{attachment};
    // The slots' locks are looked at before this attachment's is taken: a callback that
    // attaches its database again takes the new lock while the worker holds the old one.
    if (attachment->GetMediaDatabase() != NULL) TakeSlot(attachments, attachment);
    ScopedLock attachmentLock(attachment->CacheLock());
    MediaDatabase* database = attachment->GetMediaDatabase();
    if (database == NULL) return;
    // The worker alone changes the device track list: it reads it without trackLock, which
    // host threads take to copy tracks and which must not be held while the host is called.
    for (DeviceTrack* track : deviceTracks) database->CreateTrack(track);
    for (DeviceTrack* track : deviceTracks) {
        const bool merged =
            MediaDatabaseAttachment::MergeTrack(database, track, kMergeNewRecords, MorePages::kNo);
        if (attachment->GetMediaDatabase() != database) return;
        if (merged && track->GetStatus() == StatusReady) QueueRequest(track);
    }
    Log("AttachMediaDatabaseInt",
        "Calling velto::mdb::MediaDatabase::Notify for the new MediaDatabase at [0x%s]",
        ObjectAddress(database).c_str());
    database->Notify(state);
}

void DeviceSearch::NotifyAll() {
    ServeEachDatabase(attachments, [this](MediaDatabase* database) { database->Notify(state); });
}

void DeviceSearch::UpdateAll(DeviceTrack* track, MergeMode mode, MorePages pages) {
    std::exception_ptr failure;
    try {
        ServeEachDatabase(attachments, [track, mode, pages](MediaDatabase* database) {
            MediaDatabaseAttachment::MergeTrack(database, track, mode, pages);
        });
    } catch (...) {
        // Every cache that could take the marks has taken them; the failure goes on to the
        // worker loop, whose new search rebuilds the cache that failed.
        failure = std::current_exception();
    }
    {
        // The marks are part of the Track that host threads copy under trackLock.
        ScopedLock lock(&trackLock);
        track->ResetModified();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace mdb
}  // namespace velto
