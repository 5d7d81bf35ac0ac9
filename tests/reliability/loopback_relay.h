// A TCP relay on 127.0.0.1 between the library and a device server, for the fault tests: it
// keeps every byte that crosses in either direction, can take the device off the network and
// bring it back, and can end a connection in the middle of a reply frame.
//
// The device's bytes pass on as they come; the relay follows their frames (docs/wire-format.md)
// so that a cut falls exactly where the test asks for it.
//
// Threading: one thread of its own runs every connection; every public member may be called
// from any thread (also from a device's transport thread) and returns once the relay has done
// what it was asked.
#ifndef VELTO_TESTS_RELIABILITY_LOOPBACK_RELAY_H
#define VELTO_TESTS_RELIABILITY_LOOPBACK_RELAY_H

#include <stddef.h>
#include <stdint.h>

#include <chrono>
#include <memory>
#include <vector>

namespace velto {
namespace reliability {

class RelayCore;

class LoopbackRelay {
public:
    // Listens on 127.0.0.1 at a free port and connects each client to 127.0.0.1:upstreamPort.
    explicit LoopbackRelay(uint16_t upstreamPort);
    ~LoopbackRelay();
    LoopbackRelay(const LoopbackRelay&) = delete;
    LoopbackRelay& operator=(const LoopbackRelay&) = delete;

    uint16_t port() const;
    // Where later connections go (a device that came back on another port).
    void SetUpstream(uint16_t upstreamPort);

    // The device goes off the network: every connection is closed, and until Up() a new one is
    // closed as soon as it is accepted.
    void Down();
    void Up();

    // The next reply frame of `opcode` from the device is passed on only up to `keepBytes` of
    // its bytes (length field included); then both sides of its connection are closed. A
    // `keepBytes` beyond the frame is taken as half of it.
    void CutNextReply(uint32_t opcode, size_t keepBytes);
    // Waits until an armed cut has happened.
    bool WaitForCut(std::chrono::milliseconds bound);

    // Every byte the library sent, and every byte the device sent, so far.
    std::vector<uint8_t> ClientBytes() const;
    std::vector<uint8_t> DeviceBytes() const;
    // Connections accepted so far, those closed on arrival included.
    size_t Accepted() const;
    // Waits until `count` connections have been accepted in all.
    bool WaitForAccepted(size_t count, std::chrono::milliseconds bound);

private:
    std::shared_ptr<RelayCore> core_;
};

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_LOOPBACK_RELAY_H
