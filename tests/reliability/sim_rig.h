// A simulated device as the fault tests reach it: a SimDevice served by a TcpDeviceServer on
// 127.0.0.1, behind a LoopbackRelay through which the library connects, so that the test can
// fault the device (its fault plan), its replies (a rewrite) and the link (the relay).
//
// Threading: the device and the relay are thread-safe; construct and destroy the rig on one
// thread, after the MediaDatabases that use it are gone.
#ifndef VELTO_TESTS_RELIABILITY_SIM_RIG_H
#define VELTO_TESTS_RELIABILITY_SIM_RIG_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/velto/tcp_device_server.h"
#include "reliability/loopback_relay.h"
#include "reliability/rewriting_endpoint.h"
#include "sim/scenario.h"
#include "sim/sim_device.h"
#include "watch/expected_cache.h"

namespace velto {
namespace reliability {

class SimRig {
public:
    explicit SimRig(sim::Scenario scenario, ReplyRewrite rewrite = nullptr);
    ~SimRig();
    SimRig(const SimRig&) = delete;
    SimRig& operator=(const SimRig&) = delete;

    sim::SimDevice& device() { return *device_; }
    LoopbackRelay& relay() { return *relay_; }
    bool listening() const { return server_->listening(); }

    // The library's address of the device: "127.0.0.1:PORT" of the relay, with `login`
    // ("user" or "user:password") in front when given.
    std::string Address(const std::string& login = "") const;
    // "127.0.0.1:PORT" of the server itself, without the relay.
    std::string DirectAddress() const;
    unsigned long hwVersion() const { return device_->hwVersion(); }
    // The device sends a message of its own to every open session (SimDevice::SendMessage,
    // reached from here because Windows' headers turn that name into a macro).
    void Announce(uint32_t opcode, uint16_t number, const std::vector<uint8_t>& payload);

    // The device stops: every session closes, and its port refuses connections until Start.
    // As a simulator process that ends and is started again: Start serves a new device of
    // `scenario` on the same port (directly: a rewrite given at construction is not kept)
    // and starts its script at once; false when the port could not be taken again. The rig's
    // thread only; the previous device() is gone after Stop.
    void Stop();
    bool Start(sim::Scenario scenario);

    // The cache a host that wants every track must end with: the device's content now.
    std::vector<watchtest::ExpectedTrack> Expected() const;

private:
    sim::Scenario scenario_;
    std::shared_ptr<sim::SimDevice> device_;
    std::unique_ptr<server::TcpDeviceServer> server_;
    std::unique_ptr<LoopbackRelay> relay_;
    uint16_t port_ = 0;  // the server's, kept while it is stopped
};

// The device's content as the scenario `shape` names it (kind and track numbers), with each
// track as `device` holds it now.
std::vector<watchtest::ExpectedTrack> ExpectedNow(const sim::Scenario& shape,
                                                  const sim::SimDevice& device);

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_SIM_RIG_H
