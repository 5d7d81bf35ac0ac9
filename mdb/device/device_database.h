// DeviceDatabase: the one object per device address that all MediaDatabase objects of that
// address share. It owns the protocol client of the device and its worker.
//
// Threading: reference counts change under the process-wide registry lock. The last Release
// unregisters the object under that lock and destroys it after leaving it: on a host thread it
// stops and joins the worker thread; on a worker thread of the library (from inside a host
// callback) it only tells the device's worker to stop, and the worker destroys the object on
// its own thread once stopped.
#ifndef VELTO_MDB_DEVICE_DEVICE_DATABASE_H
#define VELTO_MDB_DEVICE_DEVICE_DATABASE_H

#include <string>

#include <velto/mdb/failure_reason.h>
#include <velto/mdb/status.h>
#include <velto/mdb/track.h>

#include "framework/velto_client.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {

class DeviceSearch;
class MediaDatabaseAttachment;

class DeviceDatabase {
public:
    // Throws "Invalid URL" (a char*) for a null address. Starts the worker at once.
    DeviceDatabase(const char* address, DWORD hardwareVersion);
    virtual ~DeviceDatabase();

    int AddRef();
    // Returns the count before the decrement; the last reference unregisters and destroys (see
    // above).
    int Release();

    // Queues a database's new attachment, which its `attachment` field names already, for the
    // worker.
    void Attach(MediaDatabaseAttachment* attachment);
    Status GetStatus();
    int GetTracks(Track* out);
    int GetTracks(Track* out, unsigned int capacity);
    // Why the device database is not ready: false when no failure is recorded. Any thread.
    bool GetFailureReason(FailureReason& out);

    // The state as the worker sees it. Worker thread only: the worker alone writes the state,
    // so it reads it without the state lock.
    Status WorkerStatus() const;

    const std::string& Address() const { return address; }
    DeviceSearch* Search() const { return search; }

    // The registry: a live device database with exactly this address text, referenced for the
    // caller, or null; and the registration of a new one.
    static DeviceDatabase* FindDeviceDatabase(const char* address);
    static void RegisterDeviceDatabase(DeviceDatabase* database);

private:
    DeviceDatabase(const DeviceDatabase&) = delete;
    DeviceDatabase& operator=(const DeviceDatabase&) = delete;

    std::string address;
    LONG refCount;
    VeltoClient client;
    DeviceSearch* search;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_DEVICE_DATABASE_H
