// The C interface: creating, attaching, detaching and destroying a database, its state and
// counts, its failure reason, the library version.
#include <velto/mdb/version.h>
#include <velto/veltomdb_c.h>

#include "mdb/c_api/c_api_guard.h"
#include "mdb/c_api/c_api_handle.h"
#include "mdb/c_api/c_api_live_handles.h"
#include "mdb/c_api/c_api_records.h"
#include "mdb/device/media_database_attachment.h"

namespace velto {
namespace mdb {

// Copies the host's callback structure, so the host need not keep it alive, and treats a null one
// as having no callbacks. The handle is still being constructed when it arrives here, so it may
// only be stored, not used.
CApiCallback::CApiCallback(VeltoMdb* handle, const VeltoMdbCallbacks* callbacks,
                           ULONG hardwareVersion)
    : handle(handle), hardwareVersion(hardwareVersion) {
    if (callbacks != nullptr) {
        this->callbacks = *callbacks;
    } else {
        this->callbacks.on_status = nullptr;
        this->callbacks.on_track = nullptr;
        this->callbacks.user = nullptr;
    }
}

ULONG CApiCallback::GetHwVersion() { return hardwareVersion; }

void CApiCallback::StatusUpdate(Status status) {
    if (callbacks.on_status != nullptr) {
        callbacks.on_status(callbacks.user, handle, static_cast<int>(status));
    }
}

// Without a host callback the answer is false; otherwise any nonzero result counts as true. The
// info lives on this stack frame, so the host must copy what it wants to keep before returning.
bool CApiCallback::ContentModified(Track& track) {
    if (callbacks.on_track == nullptr) return false;
    VeltoMdbTrackInfo info;
    ToTrackInfo(track, &info);
    return callbacks.on_track(callbacks.user, handle, &info) != 0;
}

}  // namespace mdb
}  // namespace velto

using velto::mdb::Guarded;
using velto::mdb::IsLiveHandle;
using velto::mdb::MediaDatabaseAttachment;

extern "C" {

const char* VELTOMDB_CALL VeltoMdbGetLibraryVersion(void) {
    return velto::mdb::GetLibraryVersion();
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbCreate(const char* address, unsigned int hardwareVersion,
                                            const VeltoMdbCallbacks* callbacks, VeltoMdb** out) {
    if (address == nullptr || out == nullptr) return VELTOMDB_ERROR_ARGUMENT;
    *out = nullptr;
    return Guarded([&]() -> VeltoMdbResult {
        VeltoMdb* handle = new VeltoMdb(callbacks, hardwareVersion);
        try {
            handle->database = new velto::mdb::MediaDatabase(&handle->callback, address);
        } catch (...) {
            delete handle;
            throw;
        }
        try {
            velto::mdb::AddLiveHandle(handle);
        } catch (...) {
            delete handle->database;
            delete handle;
            throw;
        }
        *out = handle;
        return VELTOMDB_OK;
    });
}

void VELTOMDB_CALL VeltoMdbDestroy(VeltoMdb* database) {
    // Taken back first: from now on every call with this handle is refused, a second destroy
    // included.
    if (!velto::mdb::RemoveLiveHandle(database)) return;
    Guarded([&]() -> VeltoMdbResult {
        delete database->database;
        database->database = nullptr;
        delete database;
        return VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbAttach(VeltoMdb* database, int updates,
                                            const int* trackNumbers, unsigned int count) {
    if (!IsLiveHandle(database)) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        // The filter is copied; LONG and int are both 32-bit on every target.
        static_assert(sizeof(LONG) == sizeof(int), "the filter's entries are 32-bit");
        const bool attached = MediaDatabaseAttachment::AttachDatabase(
            database->database, updates != 0,
            reinterpret_cast<LONG*>(const_cast<int*>(trackNumbers)),
            trackNumbers == nullptr ? 0 : count);
        return attached ? VELTOMDB_OK : VELTOMDB_ERROR_ALREADY_ATTACHED;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbDetach(VeltoMdb* database) {
    if (!IsLiveHandle(database)) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        const bool detached = MediaDatabaseAttachment::DetachDatabase(database->database);
        return detached ? VELTOMDB_OK : VELTOMDB_ERROR_NOT_ATTACHED;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetStatus(VeltoMdb* database, int* status) {
    if (!IsLiveHandle(database) || status == nullptr) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        *status = static_cast<int>(database->database->GetStatus());
        return VELTOMDB_OK;
    });
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetTrackCounts(VeltoMdb* database, unsigned int* cached,
                                                    unsigned int* ready) {
    if (!IsLiveHandle(database)) return VELTOMDB_ERROR_ARGUMENT;
    if (cached != nullptr) *cached = database->database->GetTrackCount();
    if (ready != nullptr) *ready = database->database->GetTrackReadyCount();
    return VELTOMDB_OK;
}

VeltoMdbResult VELTOMDB_CALL VeltoMdbGetFailure(VeltoMdb* database, VeltoMdbFailure* failure) {
    if (!IsLiveHandle(database) || failure == nullptr) return VELTOMDB_ERROR_ARGUMENT;
    return Guarded([&]() -> VeltoMdbResult {
        velto::mdb::FailureReason reason;
        database->database->GetFailureReason(reason);
        velto::mdb::ToFailure(reason, failure);
        return VELTOMDB_OK;
    });
}

}  // extern "C"
