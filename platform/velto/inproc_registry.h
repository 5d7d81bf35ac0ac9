// The process-wide table of in-process devices behind RegisterInprocDevice.
#ifndef VELTO_PLATFORM_VELTO_INPROC_REGISTRY_H
#define VELTO_PLATFORM_VELTO_INPROC_REGISTRY_H

#include <memory>
#include <string>

#include "platform/velto/device_endpoint.h"

namespace velto {
namespace server {

// The device registered under `name`, or null. Thread-safe.
std::shared_ptr<DeviceEndpoint> LookupInprocDevice(const std::string& name);

}  // namespace server
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_INPROC_REGISTRY_H
