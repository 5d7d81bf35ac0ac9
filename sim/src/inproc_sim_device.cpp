/*
 * Ties the in-process registration of a simulated device to one object's lifetime: the constructor
 * registers it under a name and the destructor takes that name out again.
 */
#include "sim/inproc_sim_device.h"

namespace velto {
namespace sim {

InprocSimDevice::InprocSimDevice(const std::string& name, const Scenario& scenario)
    : name_(name), device_(SimDevice::Create(scenario)) {
    server::RegisterInprocDevice(name_, device_);
}

InprocSimDevice::~InprocSimDevice() { server::UnregisterInprocDevice(name_); }

std::string InprocSimDevice::Address(const std::string& login) const {
    // An empty login leaves out the "@" too: name "d" gives "inproc:d", and with login "u" it
    // gives "u@inproc:d".
    return (login.empty() ? std::string() : login + "@") + "inproc:" + name_;
}

}  // namespace sim
}  // namespace velto
