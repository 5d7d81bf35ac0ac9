// A simulated device registered for in-process clients ("inproc:NAME") for as long as this
// object lives: for integration tests and for tools that embed a device.
//
//   velto::sim::InprocSimDevice device("demo", velto::sim::BuiltinScenario("recorder"));
//   velto::VeltoClient client(device.Address().c_str(), 0, 0);
//   ... device->Counters(), device->ChangeRecorder(...), device.hwVersion() ...
//
// Thread-safe as SimDevice is. A later registration of the same name replaces this one; the
// destructor withdraws the name either way.
#ifndef VELTO_SIM_INPROC_SIM_DEVICE_H
#define VELTO_SIM_INPROC_SIM_DEVICE_H

#include <memory>
#include <string>

#include "sim/sim_device.h"

namespace velto {
namespace sim {

class InprocSimDevice {
public:
    // Throws ScenarioError when the scenario cannot be served.
    InprocSimDevice(const std::string& name, const Scenario& scenario);
    ~InprocSimDevice();
    InprocSimDevice(const InprocSimDevice&) = delete;
    InprocSimDevice& operator=(const InprocSimDevice&) = delete;

    // "inproc:NAME", or "LOGIN@inproc:NAME" (LOGIN being "user" or "user:secret").
    std::string Address(const std::string& login = "") const;
    const std::string& name() const { return name_; }
    uint32_t hwVersion() const { return device_->hwVersion(); }

    SimDevice& operator*() const { return *device_; }
    SimDevice* operator->() const { return device_.get(); }
    const std::shared_ptr<SimDevice>& device() const { return device_; }

private:
    const std::string name_;
    const std::shared_ptr<SimDevice> device_;
};

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_INPROC_SIM_DEVICE_H
