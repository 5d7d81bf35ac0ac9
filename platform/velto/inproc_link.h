// The in-process transport: a Link to a DeviceEndpoint registered with RegisterInprocDevice.
//
// Each link has a serial queue of its own on the threads all connections share (io_pool.h), on
// which every call into the endpoint for its session runs, in order: lookupCredentials,
// onSessionOpened, onRequest..., onSessionClosed (the last may run on the thread that closes
// the link, which waits for it).
// What the endpoint answers through its DeviceSession reaches the listener on the thread that
// answers. A reply of kind 255 carries its client error to the client unchanged.
//
// A device that closes the session from within onSessionOpened refuses the connection: the
// client sees a failed attempt, not a drop. An unknown name, an unknown user or a wrong password
// fail the attempt as refused.
#ifndef VELTO_PLATFORM_VELTO_INPROC_LINK_H
#define VELTO_PLATFORM_VELTO_INPROC_LINK_H

#include <memory>

#include "platform/velto/address.h"
#include "platform/velto/device_endpoint.h"
#include "platform/velto/io_pool.h"
#include "platform/velto/link.h"

namespace velto {
namespace client {

struct InprocChannel;
class InprocSession;
class SerialQueue;

class InprocLink : public Link {
public:
    // Holds a lease on the shared threads: throws std::system_error when they cannot be
    // started and std::bad_alloc.
    InprocLink(const Address& address, uint64_t id, LinkListener* listener);
    ~InprocLink() override;

    void open() override;
    void send(OutboundRequest&& request) override;
    void close() override;

private:
    void handshake();

    const std::unique_ptr<IoLease> lease_;
    const Address address_;
    std::shared_ptr<InprocChannel> channel_;
    std::shared_ptr<InprocSession> session_;
    std::shared_ptr<server::DeviceEndpoint> endpoint_;
    std::shared_ptr<SerialQueue> device_;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_INPROC_LINK_H
