#include "mdb/device/device_registry.h"

#include <string.h>

#include <list>

#include "mdb/device/device_database.h"

namespace velto {
namespace mdb {

namespace {

// Made on first use (the first MediaDatabase) and left to the process's end, so that no host
// object destroyed late during unloading finds the registry gone.
std::list<DeviceDatabase*>& DeviceDatabases() {
    static std::list<DeviceDatabase*>* databases = new std::list<DeviceDatabase*>();
    return *databases;
}

}  // namespace

Lock& RegistryLock() {
    static Lock* registryLock = new Lock();
    return *registryLock;
}

DeviceDatabase* DeviceDatabase::FindDeviceDatabase(const char* address) {
    if (address == NULL) return NULL;
    const size_t length = strlen(address);
    ScopedLock lock(&RegistryLock());
    for (DeviceDatabase* database : DeviceDatabases()) {
        const std::string& candidate = database->Address();
        if (candidate.size() == length && memcmp(candidate.data(), address, length) == 0) {
            database->AddRef();
            return database;
        }
    }
    return NULL;
}

void DeviceDatabase::RegisterDeviceDatabase(DeviceDatabase* database) {
    ScopedLock lock(&RegistryLock());
    DeviceDatabases().push_back(database);
}

void UnregisterDeviceDatabase(DeviceDatabase* database) {
    ScopedLock lock(&RegistryLock());
    std::list<DeviceDatabase*>& databases = DeviceDatabases();
    for (auto it = databases.begin(); it != databases.end(); ++it) {
        if (*it == database) {
            databases.erase(it);
            return;
        }
    }
}

int RegisteredDeviceDatabaseCount() {
    ScopedLock lock(&RegistryLock());
    return static_cast<int>(DeviceDatabases().size());
}

}  // namespace mdb
}  // namespace velto
