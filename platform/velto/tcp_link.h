// The TCP transport of the protocol client: a Link over one TCP connection, speaking the wire
// format of docs/wire-format.md.
//
// The link resolves the host (addresses are used as they are; names through the system's
// resolver, except names under the reserved domain "invalid", which fail at once), connects,
// logs in with the challenge-response of login_proof.h and then carries requests, replies and
// messages. It runs on the threads all connections share (io_pool.h), on a strand of its own
// on which every listener call comes; a handler that throws ends the link like a broken
// connection. A name is resolved on the resolver's helper thread (host_resolver.h), so that a
// slow name delays no handler of another link, and a link closed meanwhile does not wait for
// it. Failures before the login completes: a name
// that does not resolve is kHostNotFound; a connection the host refuses kConnectionRefused; no
// route, or no connection within the handshake time-out, kUnreachable; a user name too long to
// send, a refusal by the device, a version it does not speak or a device that cannot prove it
// knows the password kRefused; a device that took the connection and did not complete the
// login within the handshake time-out kNoAnswer; anything else (bad frames, a peer that
// closes) kTransient. Once up, an error, a bad frame
// or a peer that closes ends the link with onLinkDown. A message 0x00110020 from the device is
// dropped: only the client says that its link dropped.
#ifndef VELTO_PLATFORM_VELTO_TCP_LINK_H
#define VELTO_PLATFORM_VELTO_TCP_LINK_H

#include <chrono>
#include <memory>

#include "platform/velto/address.h"
#include "platform/velto/io_pool.h"
#include "platform/velto/link.h"

namespace velto {
namespace client {

constexpr std::chrono::milliseconds kHandshakeTimeout(10000);
// Bytes waiting to be written; a link whose peer does not read them is dropped.
constexpr size_t kMaxQueuedWrite = 64 * 1024 * 1024;

struct TcpLinkTiming {
    // From the start of the attempt to the device's Welcome.
    std::chrono::milliseconds handshake = kHandshakeTimeout;
};

class TcpLink : public Link {
public:
    // Holds a lease on the shared threads, so starts them if need be: throws std::system_error
    // when they cannot be started and std::bad_alloc.
    TcpLink(const Address& address, uint64_t id, LinkListener* listener);
    TcpLink(const Address& address, uint64_t id, LinkListener* listener,
            const TcpLinkTiming& timing);
    ~TcpLink() override;

    void open() override;
    void send(OutboundRequest&& request) override;
    void close() override;

private:
    class Impl;
    const std::unique_ptr<IoLease> lease_;
    const std::shared_ptr<Impl> impl_;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_TCP_LINK_H
