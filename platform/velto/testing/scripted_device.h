// A device whose every answer a test writes: it receives the client's requests through the real
// protocol client and in-process transport, and the test decides what comes back.
//
//   velto::testing::ScriptedDevice dev("engine-test");
//   velto::VeltoClient client(dev.address().c_str(), 0, 0);
//   ...  // the code under test sends a request
//   velto::testing::ScriptedRequest req = dev.NextRequest();
//   ASSERT_TRUE(req);
//   EXPECT_EQ(req.opcode, 0xD0070C30u);
//   dev.Reply(req, payloadBytes);          // or ReplyDeviceError, ReplyClientError, nothing
//   dev.SendMessage(0x091E0C30, bytes);    // a device message to every connected client
//   dev.DropConnection();                  // the clients see the connection drop
//
// The device registers itself as "inproc:NAME" on construction and withdraws on destruction.
// endpoint() serves the same device over TCP (velto::server::TcpDeviceServer).
//
// Thread-safe: every method may be called from any thread. Requests wait in arrival order
// until a test takes them with NextRequest; requests an auto-reply rule answers are counted but
// not queued.
#ifndef VELTO_PLATFORM_VELTO_TESTING_SCRIPTED_DEVICE_H
#define VELTO_PLATFORM_VELTO_TESTING_SCRIPTED_DEVICE_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/velto_streams.h"
#include "platform/velto/device_endpoint.h"

namespace velto {
namespace testing {

// One request the device received; false when none arrived in time.
struct ScriptedRequest {
    std::shared_ptr<server::DeviceSession> session;
    uint32_t requestId = 0;
    uint32_t opcode = 0;
    uint16_t number = 0;
    std::vector<uint8_t> payload;

    explicit operator bool() const { return session != nullptr; }
};

class ScriptedDevice {
public:
    // Answers a request and returns true, or returns false to queue it for NextRequest.
    typedef std::function<bool(ScriptedDevice& device, const ScriptedRequest& request)> AutoReply;

    // A device without credentials: every client gets in.
    explicit ScriptedDevice(const std::string& name);
    // A device with one user; clients must log in as `user` with `password`.
    ScriptedDevice(const std::string& name, const std::string& user, const std::string& password);
    ~ScriptedDevice();
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // "inproc:NAME", or "user:password@inproc:NAME" for a device with credentials.
    std::string address() const;
    const std::string& name() const { return name_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    std::shared_ptr<server::DeviceEndpoint> endpoint() const;

    // The oldest request not taken yet, waiting up to `timeoutMs` for one.
    ScriptedRequest NextRequest(int timeoutMs = 5000);
    // Waits until `count` requests have arrived in all (taken or not).
    bool WaitForRequestCount(int count, int timeoutMs = 5000);
    int RequestCount() const;
    // Requests that arrived and were not taken yet.
    int QueuedRequestCount() const;

    // A good reply (replyKind 0 unless given), with the request's opcode and number.
    void Reply(const ScriptedRequest& request, const std::vector<uint8_t>& payload = {},
               uint8_t replyKind = 0);
    void Reply(const ScriptedRequest& request, const VeltoOutputStream& payload,
               uint8_t replyKind = 0);
    // A device error: reply kind 6, first payload octet `code`, then `rest`.
    void ReplyDeviceError(const ScriptedRequest& request, uint8_t code,
                          const std::vector<uint8_t>& rest = {});
    // The client's own failure (reply kind 255), e.g. kClientErrorInvalidAddress. In process
    // only: over TCP such a reply is never sent and the request times out.
    void ReplyClientError(const ScriptedRequest& request, uint32_t clientError);
    // Any reply; its requestId is taken from `request`.
    void SendReply(const ScriptedRequest& request, server::DeviceReply reply);

    // A device message to every open session.
    void SendMessage(uint32_t opcode, const std::vector<uint8_t>& payload = {},
                     uint16_t number = 0);
    void SendMessage(uint32_t opcode, const VeltoOutputStream& payload, uint16_t number = 0);
    // Closes every open session; clients see the connection drop and reconnect.
    void DropConnection();
    // While set, connection attempts fail as with a device that is off.
    void SetRefuseConnections(bool refuse);
    // Rule for answering requests as they arrive (null: queue them all).
    void SetAutoReply(AutoReply rule);

    int OpenSessionCount() const;
    // Sessions ever opened.
    int SessionCount() const;
    // Waits until exactly `count` sessions are open.
    bool WaitForOpenSessions(int count, int timeoutMs = 5000);

private:
    class Endpoint;

    const std::string name_;
    const std::string user_;
    const std::string password_;
    const std::shared_ptr<Endpoint> endpoint_;
};

}  // namespace testing
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_TESTING_SCRIPTED_DEVICE_H
