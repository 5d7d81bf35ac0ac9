// The facade: binding to the device database, attaching, detaching and the host's readers.
#include <velto/mdb/media_database.h>

#include <string.h>

#include "framework/lock.h"
#include "framework/object_address.h"
#include "framework/quarl_log.h"
#include "mdb/device/device_database.h"
#include "mdb/device/media_database_attachment.h"
#include "mdb/relaxed_counter.h"

namespace velto {
namespace mdb {

namespace {

const char* const kClassName = "MediaDatabase";

// Rejects a null address before anything else happens.
ClientCallback* CheckedCallback(ClientCallback* callback, const char* address) {
    if (address == NULL) throw "Invalid URL";
    return callback;
}

}  // namespace

#define MDB_LOG(function, ...)                                                                   \
    Quarl_Log::GetInstancePtr()->LogMessageEx(kClassName, function, ObjectAddress(this).c_str(), \
                                              3, __VA_ARGS__)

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
    if (attachment != NULL) {
        MDB_LOG("Attach", "Attach refused: velto::mdb::MediaDatabase is attached already");
        return;
    }
    MDB_LOG("Attach", "Attach to velto::mdb::DeviceDatabase for %d Tracks, updates: %d",
            static_cast<int>(count), attachUpdates ? 1 : 0);
    updates = attachUpdates;
    if (count != 0 && trackNumbers != NULL) {
        filter = new LONG[count];
        memcpy(filter, trackNumbers, count * sizeof(LONG));
        filterCount = count;
    }
    // The device database stores the new attachment in `attachment` itself, under its attach
    // lock, so that its worker never finds this object attached before the field is set.
    device->Attach(this);
}

void MediaDatabase::Detach() {
    if (attachment == NULL) return;
    MDB_LOG("Detach", "Detach from velto::mdb::DeviceDatabase and clean-up!");
    attachment->Detach();
    attachment = NULL;
    ReleaseCache();
    delete[] filter;
    filter = NULL;
    filterCount = 0;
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
    MediaDatabaseAttachment* current = attachment;
    if (current == NULL) return false;
    ScopedLock lock(current->CacheLock());
    if (current->GetMediaDatabase() == NULL || index >= trackCount) return false;
    out = *tracks[index];
    return true;
}

bool MediaDatabase::FindTrack(unsigned int number, Track& out) {
    MediaDatabaseAttachment* current = attachment;
    if (current == NULL) return false;
    ScopedLock lock(current->CacheLock());
    if (current->GetMediaDatabase() == NULL) return false;
    Track* track = FindTrack(number);
    if (track == NULL) return false;
    out = *track;
    return true;
}

void MediaDatabase::ResetModified(ULONG number) {
    MediaDatabaseAttachment* current = attachment;
    if (current == NULL) return;
    ScopedLock lock(current->CacheLock());
    if (current->GetMediaDatabase() == NULL) return;
    Track* track = FindTrack(number);
    if (track != NULL) track->ResetModified();
}

void MediaDatabase::Notify(Status status) {
    if (callback != NULL) callback->StatusUpdate(status);
}

Track* MediaDatabase::FindTrack(unsigned int number) {
    return attachment == NULL ? NULL : attachment->Index().Find(number);
}

}  // namespace mdb
}  // namespace velto
