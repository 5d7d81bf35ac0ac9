// The table of in-process devices.
#include "platform/velto/inproc_registry.h"

#include <map>
#include <mutex>

namespace velto {
namespace server {

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<DeviceEndpoint>> devices;  // guarded by mutex
};

// Never destroyed: client threads may still look devices up while static objects go away.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

}  // namespace

void RegisterInprocDevice(const std::string& name, std::shared_ptr<DeviceEndpoint> endpoint) {
    Registry& registry = TheRegistry();
    // Declared before the lock, so it is destroyed after the mutex is released: if this was the
    // last reference, the old endpoint's destructor runs unlocked and may itself use the registry
    // without deadlock.
    std::shared_ptr<DeviceEndpoint> replaced;
    std::lock_guard<std::mutex> lock(registry.mutex);
    std::shared_ptr<DeviceEndpoint>& slot = registry.devices[name];
    // For a new name, operator[] has just made a null slot, so `replaced` stays null.
    replaced.swap(slot);
    slot = std::move(endpoint);
}

void UnregisterInprocDevice(const std::string& name) {
    Registry& registry = TheRegistry();
    // Outlives the lock for the same reason as `replaced` in RegisterInprocDevice.
    std::shared_ptr<DeviceEndpoint> removed;
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.devices.find(name);
    if (it == registry.devices.end()) return;
    removed = std::move(it->second);
    registry.devices.erase(it);
}

std::shared_ptr<DeviceEndpoint> LookupInprocDevice(const std::string& name) {
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> lock(registry.mutex);
    auto it = registry.devices.find(name);
    // The returned pointer is copied under the lock; the caller's share keeps the endpoint alive
    // even if it is unregistered right afterwards.
    return it == registry.devices.end() ? nullptr : it->second;
}

}  // namespace server
}  // namespace velto
