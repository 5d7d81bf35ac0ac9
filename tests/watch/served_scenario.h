// A simulated device served on 127.0.0.1 for the length of a test.
#ifndef VELTO_TESTS_WATCH_SERVED_SCENARIO_H
#define VELTO_TESTS_WATCH_SERVED_SCENARIO_H

#include <memory>
#include <string>

#include "platform/velto/tcp_device_server.h"
#include "sim/sim_device.h"

namespace watchtest {

// Creates a simulated device from a scenario and serves it over TCP on the loopback address until
// destruction. The device is declared first because the server's initializer reads it. Check
// listening() before using HostPort(), which reports the server's own port number.
class ServedScenario {
public:
    explicit ServedScenario(const velto::sim::Scenario& scenario)
        : device_(velto::sim::SimDevice::Create(scenario)), server_(device_, "127.0.0.1", 0) {}
    ~ServedScenario() { server_.stop(); }

    bool listening() const { return server_.listening(); }
    std::string HostPort() const { return "127.0.0.1:" + std::to_string(server_.port()); }
    velto::sim::SimDevice& device() { return *device_; }

private:
    std::shared_ptr<velto::sim::SimDevice> device_;
    velto::server::TcpDeviceServer server_;
};

}  // namespace watchtest

#endif  // VELTO_TESTS_WATCH_SERVED_SCENARIO_H
