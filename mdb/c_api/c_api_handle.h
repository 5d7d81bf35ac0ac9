// The object behind a VeltoMdb handle of the C interface: a MediaDatabase and the callback
// that turns its C++ calls into the host's C function pointers.
#ifndef VELTO_MDB_C_API_C_API_HANDLE_H
#define VELTO_MDB_C_API_C_API_HANDLE_H

#include <velto/mdb/client_callback.h>
#include <velto/mdb/media_database.h>
#include <velto/veltomdb_c.h>

namespace velto {
namespace mdb {

// Forwards the worker's calls to the host's C callbacks; the hardware version is the word the
// host passed at creation.
class CApiCallback : public ClientCallback {
public:
    CApiCallback(VeltoMdb* handle, const VeltoMdbCallbacks* callbacks, ULONG hardwareVersion);

    ULONG GetHwVersion() override;
    void StatusUpdate(Status status) override;
    bool ContentModified(Track& track) override;

private:
    VeltoMdb* handle;
    VeltoMdbCallbacks callbacks;
    ULONG hardwareVersion;
};

// The result of a cache reader that found no track: NOT_FOUND while attached, NOT_ATTACHED
// otherwise.
VeltoMdbResult MissingTrack(VeltoMdb* database);

}  // namespace mdb
}  // namespace velto

struct VeltoMdb {
    VeltoMdb(const VeltoMdbCallbacks* callbacks, unsigned int hardwareVersion)
        : callback(this, callbacks, hardwareVersion), database(nullptr) {}

    velto::mdb::CApiCallback callback;
    // Owned; outlived by callback. Whether it is attached is the library's to say: the handle
    // keeps no copy of that state.
    velto::mdb::MediaDatabase* database;
};

#endif  // VELTO_MDB_C_API_C_API_HANDLE_H
