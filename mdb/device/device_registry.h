// The process-wide registry of live device databases.
#ifndef VELTO_MDB_DEVICE_DEVICE_REGISTRY_H
#define VELTO_MDB_DEVICE_DEVICE_REGISTRY_H

#include "framework/lock.h"

namespace velto {
namespace mdb {

class DeviceDatabase;

// Guards the list and every device database's reference count. Re-entrant.
Lock& RegistryLock();

// Removes the first entry that is `database`. Called with the registry lock held.
void UnregisterDeviceDatabase(DeviceDatabase* database);

// The number of registered device databases (for tests and diagnostics).
int RegisteredDeviceDatabaseCount();

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_DEVICE_REGISTRY_H
