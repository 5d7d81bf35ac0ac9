// The connection that all copies of one VeltoClient share.
//
// Connection is the handle the copies hold; the work is done by a ConnectionCore, which lives
// on while its dispatcher still has work queued on the shared threads, so that the last copy
// may be deleted from inside one of its own callbacks.
#ifndef VELTO_PLATFORM_VELTO_CONNECTION_H
#define VELTO_PLATFORM_VELTO_CONNECTION_H

#include <memory>

#include "framework/velto_client.h"
#include "platform/velto/connection_core.h"
#include "platform/velto/transport.h"

namespace velto {
namespace client {

class Connection {
public:
    explicit Connection(const char* address)
        : core_(ConnectionCore::Create(address, &MakeTransportLink)) {}
    // Ends the connection: see ConnectionCore::shutdown.
    ~Connection() { core_->shutdown(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ConnectionCore& core() { return *core_; }

private:
    const std::shared_ptr<ConnectionCore> core_;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_CONNECTION_H
