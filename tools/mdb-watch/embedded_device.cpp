/*
 * Runs a simulated device behind a TCP server on a loopback port that the system picks. Start
 * builds both, and Address and HwVersion then read from them; before a successful Start they
 * return an empty text and 0. Destruction stops the server first.
 */
#include "mdb-watch/embedded_device.h"

#include "platform/velto/tcp_device_server.h"
#include "sim/builtin_scenarios.h"
#include "sim/scenario_loader.h"
#include "sim/sim_device.h"

namespace mdbwatch {

struct EmbeddedDevice::Served {
    std::shared_ptr<velto::sim::SimDevice> device;
    std::unique_ptr<velto::server::TcpDeviceServer> server;
};

EmbeddedDevice::EmbeddedDevice() = default;

EmbeddedDevice::~EmbeddedDevice() {
    if (served_ && served_->server) served_->server->stop();
}

bool EmbeddedDevice::Start(const std::string& scenario, std::string* error) {
    // Built aside and moved into served_ only once the server listens, so a failed Start leaves
    // the member as it was.
    std::unique_ptr<Served> served(new Served);
    try {
        served->device = velto::sim::SimDevice::Create(velto::sim::BuiltinScenario(scenario));
    } catch (const velto::sim::ScenarioError& e) {
        *error = e.what();
        return false;
    }
    served->server.reset(new velto::server::TcpDeviceServer(served->device, "127.0.0.1", 0));
    if (!served->server->listening()) {
        *error = "cannot serve the simulated device on 127.0.0.1: " + served->server->error();
        return false;
    }
    served_ = std::move(served);
    return true;
}

std::string EmbeddedDevice::Address() const {
    if (!served_) return "";
    return "127.0.0.1:" + std::to_string(served_->server->port());
}

uint32_t EmbeddedDevice::HwVersion() const { return served_ ? served_->device->hwVersion() : 0; }

}  // namespace mdbwatch
