// A TCP server that makes a DeviceEndpoint reachable by protocol clients at
// "[user[:password]@]host:port", speaking the wire format of docs/wire-format.md.
//
//   velto::server::TcpDeviceServer server(endpoint, "127.0.0.1", 0);  // 0: any free port
//   if (!server.listening()) ...;
//   client address: "127.0.0.1:" + std::to_string(server.port())
//
// The server checks each client's login against endpoint->lookupCredentials before it hands
// the session to the endpoint, and a session the endpoint closes from within onSessionOpened
// refuses the connection. All calls into the endpoint come on the server's one thread, in
// arrival order per session. Replies of kind 255 are never sent (the client's request times
// out). Bad input from a client (malformed or oversized frames, frames out of turn, no login
// within the handshake time-out, a backlog of unread output) ends that session only. The
// login costs the same keyed hash for known and unknown users. The listening socket reuses its
// address, so that a server can listen again at once on the port of one that stopped.
//
// Thread-safe. stop() (also run by the destructor) closes the listener and every session,
// calling onSessionClosed for each open one, and waits for the thread; it must not be called
// from within a call into the endpoint.
#ifndef VELTO_PLATFORM_VELTO_TCP_DEVICE_SERVER_H
#define VELTO_PLATFORM_VELTO_TCP_DEVICE_SERVER_H

#include <stdint.h>

#include <memory>
#include <string>

#include "platform/velto/device_endpoint.h"

namespace velto {
namespace server {

class TcpServerCore;

class TcpDeviceServer {
public:
    // The bounds of what clients may hold (docs/RELIABILITY.md states them and their tests).
    struct Options {
        int handshakeTimeoutMs = 5000;  // from accepting to a completed login
        // Logged-in sessions. A login beyond closes the logged-in session idle the longest, if
        // one has been idle for idleSessionMs; otherwise the new connection is closed.
        int maxSessions = 64;
        int idleSessionMs = 60000;
        // Connections that have not completed the login; connections beyond are closed at once.
        // They never count against maxSessions.
        int maxPendingLogins = 16;
        size_t maxQueuedBytes = 64 * 1024 * 1024;  // unwritten output per session
        // Bytes held for incomplete frames across all sessions; when a read takes the total
        // beyond, the session holding the most is closed. Before its login a session accepts
        // only login-sized frames.
        size_t maxBufferedBytes = 64 * 1024 * 1024;
    };

    // Binds `bindAddress` (a numeric IPv4 or IPv6 address) and `port` (0: a free one) and
    // starts serving; see listening().
    TcpDeviceServer(std::shared_ptr<DeviceEndpoint> endpoint, const std::string& bindAddress,
                    uint16_t port);
    TcpDeviceServer(std::shared_ptr<DeviceEndpoint> endpoint, const std::string& bindAddress,
                    uint16_t port, const Options& options);
    ~TcpDeviceServer();
    TcpDeviceServer(const TcpDeviceServer&) = delete;
    TcpDeviceServer& operator=(const TcpDeviceServer&) = delete;

    // False when the address could not be bound; the server then does nothing.
    bool listening() const;
    // The bound port (the chosen one when 0 was asked for); 0 when not listening.
    uint16_t port() const;
    // Why binding failed ("" when listening).
    std::string error() const;
    void stop();

private:
    std::shared_ptr<TcpServerCore> impl_;
};

}  // namespace server
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_TCP_DEVICE_SERVER_H
