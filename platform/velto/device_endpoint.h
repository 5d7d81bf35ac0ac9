// The device side of the protocol: what a device (the simulator, or a test script) implements
// to be reached by clients, in process ("inproc:NAME") or over TCP.
//
// The same endpoint serves both transports: a transport decodes what a client sent, calls the
// endpoint on one of the transport's threads, and carries back what the endpoint answers.
#ifndef VELTO_PLATFORM_VELTO_DEVICE_ENDPOINT_H
#define VELTO_PLATFORM_VELTO_DEVICE_ENDPOINT_H

#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace velto {
namespace server {

// One request as the device receives it.
struct DeviceRequest {
    uint32_t requestId = 0;  // the transport's identifier of the exchange; echo it in the reply
    uint32_t opcode = 0;
    uint16_t number = 0;
    std::vector<uint8_t> payload;
};

// One reply: a good one (replyKind 0), or a device error (replyKind 6, whose first payload
// octet is the error code). Reply kind 255 with a client error is the client's own failure; only
// the in-process transport carries it from a device, so that test scripts can stand in for the
// client's failures without waiting for them. Over TCP it is never sent.
struct DeviceReply {
    uint32_t requestId = 0;
    uint32_t opcode = 0;
    uint8_t replyKind = 0;
    uint16_t number = 0;
    uint32_t clientError = 0;
    std::vector<uint8_t> payload;
};

// One connected client, as seen from the device. Thread-safe: replies and messages may be sent
// from any thread, also after the session closed (they are then dropped).
class DeviceSession {
public:
    virtual ~DeviceSession() = default;
    virtual void reply(const DeviceReply& reply) = 0;
    virtual void sendMessage(uint32_t opcode, uint16_t number,
                             const std::vector<uint8_t>& payload) = 0;
    // Ends the connection as a dropped link would; the client sees the connection drop.
    virtual void close() = 0;
    // Raw bytes straight onto the link, for fault injection (corrupt frames). Transports that
    // carry no bytes (in process) may ignore it.
    virtual void sendRawBytes(const std::vector<uint8_t>& bytes) = 0;
    virtual bool isOpen() const = 0;
    // The user name the client logged in with ("" without a login).
    virtual std::string user() const = 0;
};

// Implemented by a device. Called on the transport's threads; calls for one session come one
// at a time, in arrival order. A device that closes the session from within onSessionOpened
// refuses the connection: the client sees a failed attempt (and tries again later), not a
// drop; onSessionClosed still follows.
class DeviceEndpoint {
public:
    virtual ~DeviceEndpoint() = default;

    // The secret of `user`, which the transport checks the client's login against; false when
    // the user is unknown. A device without credentials accepts every user with an empty one
    // (and clients that give no login).
    virtual bool lookupCredentials(const std::string& user, std::string* secret) = 0;

    virtual void onSessionOpened(const std::shared_ptr<DeviceSession>& session) = 0;
    virtual void onRequest(const std::shared_ptr<DeviceSession>& session,
                           const DeviceRequest& request) = 0;
    virtual void onSessionClosed(const std::shared_ptr<DeviceSession>& session) = 0;
};

// In-process devices, reached by clients at "inproc:NAME". Registering a name that is taken
// replaces the earlier device. Thread-safe.
void RegisterInprocDevice(const std::string& name, std::shared_ptr<DeviceEndpoint> endpoint);
void UnregisterInprocDevice(const std::string& name);

}  // namespace server
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_DEVICE_ENDPOINT_H
