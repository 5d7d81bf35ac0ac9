#include "reliability/sim_rig.h"

#include <utility>

namespace velto {
namespace reliability {

SimRig::SimRig(sim::Scenario scenario, ReplyRewrite rewrite)
    : scenario_(scenario), device_(sim::SimDevice::Create(std::move(scenario))) {
    std::shared_ptr<server::DeviceEndpoint> endpoint = device_;
    if (rewrite) endpoint = std::make_shared<RewritingEndpoint>(device_, std::move(rewrite));
    server_.reset(new server::TcpDeviceServer(endpoint, "127.0.0.1", 0));
    port_ = server_->port();
    relay_.reset(new LoopbackRelay(port_));
}

SimRig::~SimRig() {
    // Teardown runs from the outside in: the relay forwards to the server's port, so it goes
    // first.
    relay_.reset();
    server_.reset();
}

std::string SimRig::Address(const std::string& login) const {
    const std::string host = "127.0.0.1:" + std::to_string(relay_->port());
    return login.empty() ? host : login + "@" + host;
}

void SimRig::Announce(uint32_t opcode, uint16_t number, const std::vector<uint8_t>& payload) {
    device_->SendMessage(opcode, number, payload);
}

void SimRig::Stop() {
    if (!server_) return;
    port_ = server_->port();
    server_.reset();
    device_.reset();
}

bool SimRig::Start(sim::Scenario scenario) {
    Stop();
    device_ = sim::SimDevice::Create(std::move(scenario));
    server_.reset(new server::TcpDeviceServer(device_, "127.0.0.1", port_));
    device_->StartScript();
    return server_->listening();
}

std::string SimRig::DirectAddress() const { return "127.0.0.1:" + std::to_string(port_); }

std::vector<watchtest::ExpectedTrack> SimRig::Expected() const {
    return ExpectedNow(scenario_, *device_);
}

std::vector<watchtest::ExpectedTrack> ExpectedNow(const sim::Scenario& shape,
                                                  const sim::SimDevice& device) {
    sim::Scenario now = shape;
    for (sim::SimTrack& track : now.tracks) device.FindTrack(track.number, &track);
    return watchtest::ExpectedCache(now);
}

}  // namespace reliability
}  // namespace velto
