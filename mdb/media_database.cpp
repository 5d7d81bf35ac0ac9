// The facade: binding to the device database, attaching, detaching and the host's readers.
#include <velto/mdb/media_database.h>

#include <string.h>

#include <memory>

#include "framework/lock.h"
#include "framework/object_address.h"
#include "framework/quarl_log.h"
#include "mdb/device/device_database.h"
#include "mdb/device/media_database_attachment.h"
#include "mdb/invalid_url.h"
#include "mdb/relaxed_counter.h"

namespace velto {
namespace mdb {

namespace {

const char* const kClassName = "MediaDatabase";

// Rejects a null address before anything else happens.
ClientCallback* CheckedCallback(ClientCallback* callback, const char* address) {
    if (address == NULL) ThrowInvalidUrl();
    return callback;
}

}  // namespace

#define MDB_LOG_OF(object, function, ...)                                                          \
    Quarl_Log::GetInstancePtr()->LogMessageEx(kClassName, function, ObjectAddress(object).c_str(), \
                                              3, __VA_ARGS__)
#define MDB_LOG(function, ...) MDB_LOG_OF(this, function, __VA_ARGS__)

MediaDatabase::MediaDatabase(ClientCallback* clientCallback, const char* address)
    : trackCount(0),
      readyCount(0),
      tracks(NULL),
      updates(false),
      filterCount(0),
      filter(NULL),
      callback(CheckedCallback(clientCallback, address)),
      device(NULL),
      attachment(NULL) {
    // Whatever stands in front of the last "@" is a login and never reaches a log; a password
    // may itself hold "@".
    const char* host = strrchr(address, '@');
    if (host != NULL) {
        MDB_LOG("MediaDatabase", "Constructing velto::mdb::MediaDatabase for %s", host);
    } else {
        MDB_LOG("MediaDatabase", "Constructing velto::mdb::MediaDatabase");
    }

    device = DeviceDatabase::FindDeviceDatabase(address);
    if (device == NULL) {
        // Without a callback there is nobody to ask: the word 0 selects a partition device.
        const ULONG hardwareVersion = callback != NULL ? callback->GetHwVersion() : 0;
        device = new DeviceDatabase(address, hardwareVersion);
        DeviceDatabase::RegisterDeviceDatabase(device);
    }
}

MediaDatabase::~MediaDatabase() {
    MDB_LOG("~MediaDatabase", "Destroying velto::mdb::MediaDatabase");
    Detach();
    device->Release();
    device = NULL;
}

void MediaDatabase::Attach(bool attachUpdates, LONG* trackNumbers, ULONG count) {
    MediaDatabaseAttachment::AttachDatabase(this, attachUpdates, trackNumbers, count);
}

void MediaDatabase::Detach() { MediaDatabaseAttachment::DetachDatabase(this); }

bool MediaDatabaseAttachment::AttachDatabase(MediaDatabase* database, bool attachUpdates,
                                             LONG* trackNumbers, ULONG count) {
    std::unique_ptr<LONG[]> numbers;
    if (count != 0 && trackNumbers != NULL) {
        numbers.reset(new LONG[count]);
        memcpy(numbers.get(), trackNumbers, count * sizeof(LONG));
    }
    MediaDatabaseAttachment* created = new MediaDatabaseAttachment(database);
    created->AddRef();
    struct CallReference {
        MediaDatabaseAttachment* attachment;
        ~CallReference() { attachment->Release(); }
    } reference{created};
    bool claimed = false;
    {
        // The filter belongs to the new attachment's cache: written under its lock, so that a
        // Detach on another thread, which finds the attachment once it is claimed, waits.
        ScopedLock lock(created->CacheLock());
        claimed = Claim(database, created);
        if (claimed) {
            database->updates = attachUpdates;
            database->filterCount = numbers ? count : 0;
            database->filter = numbers.release();
        }
    }
    if (!claimed) {
        MDB_LOG_OF(database, "Attach",
                   "Attach refused: velto::mdb::MediaDatabase is attached already");
        return false;
    }
    try {
        MDB_LOG_OF(database, "Attach",
                   "Attach to velto::mdb::DeviceDatabase for %d Tracks, updates: %d",
                   static_cast<int>(count), attachUpdates ? 1 : 0);
        database->device->Attach(created);
    } catch (...) {
        // The worker never got the attachment: the database is left detached, as it was.
        EndAttachment(database, created);
        throw;
    }
    return true;
}

bool MediaDatabaseAttachment::DetachDatabase(MediaDatabase* database) {
    HeldAttachment current(database);
    if (current.get() == NULL) return false;
    MDB_LOG_OF(database, "Detach", "Detach from velto::mdb::DeviceDatabase and clean-up!");
    return EndAttachment(database, current.get());
}

bool MediaDatabaseAttachment::EndAttachment(MediaDatabase* database,
                                            MediaDatabaseAttachment* attachment) {
    bool ended = false;
    {
        // Re-entrant: from inside a callback the worker holds this lock already. Once the
        // database is cleared under it, no worker call into this object runs or starts.
        ScopedLock lock(attachment->CacheLock());
        ended = attachment->ClearDatabase(database);
        if (ended) {
            database->ReleaseCache();
            delete[] database->filter;
            database->filter = NULL;
            database->filterCount = 0;
        }
    }
    if (ended) Unclaim(database, attachment);
    return ended;
}

void MediaDatabase::ReleaseCache() {
    for (ULONG i = 0; i < trackCount; ++i) delete tracks[i];
    delete[] tracks;
    tracks = NULL;
    StoreRelaxed(trackCount, 0u);
    StoreRelaxed(readyCount, 0u);
}

Status MediaDatabase::GetStatus() { return device->GetStatus(); }

unsigned int MediaDatabase::GetTrackCount() { return LoadRelaxed(trackCount); }

unsigned int MediaDatabase::GetTrackReadyCount() { return LoadRelaxed(readyCount); }

int MediaDatabase::GetTracks(Track* out) { return device->GetTracks(out); }

int MediaDatabase::GetTracks(Track* out, unsigned int capacity) {
    return device->GetTracks(out, capacity);
}

bool MediaDatabase::GetTrack(unsigned int index, Track& out) {
    HeldAttachment current(this);
    if (current.get() == NULL) return false;
    ScopedLock lock(current->CacheLock());
    if (current->GetMediaDatabase() != this || index >= trackCount) return false;
    out = *tracks[index];
    return true;
}

bool MediaDatabase::FindTrack(unsigned int number, Track& out) {
    HeldAttachment current(this);
    if (current.get() == NULL) return false;
    ScopedLock lock(current->CacheLock());
    if (current->GetMediaDatabase() != this) return false;
    Track* track = current->Index().Find(number);
    if (track == NULL) return false;
    out = *track;
    return true;
}

void MediaDatabase::ResetModified(ULONG number) {
    HeldAttachment current(this);
    if (current.get() == NULL) return;
    ScopedLock lock(current->CacheLock());
    if (current->GetMediaDatabase() != this) return;
    Track* track = current->Index().Find(number);
    if (track != NULL) track->ResetModified();
}

void MediaDatabase::Notify(Status status) {
    if (callback != NULL) callback->StatusUpdate(status);
}

Track* MediaDatabase::FindTrack(unsigned int number) {
    // Called by the worker while this database is attached and the worker holds its cache lock:
    // no other thread writes the field meanwhile (an Attach is refused, a Detach waits for the
    // lock), so it is read without the field's lock.
    return attachment == NULL ? NULL : attachment->Index().Find(number);
}

}  // namespace mdb
}  // namespace velto
