// VeltoClient: a cheap handle on the connection its copies share.
#include "framework/velto_client.h"

#include "platform/velto/connection.h"

namespace velto {

VeltoClient::VeltoClient(const char* address, ULONG, USHORT)
    : connection_(std::make_shared<client::Connection>(address)) {}

VeltoClient::VeltoClient(const VeltoClient& other) = default;

VeltoClient& VeltoClient::operator=(const VeltoClient& other) = default;

VeltoClient::~VeltoClient() = default;

void VeltoClient::resetRequestState() {
    requestTag_ = 0;
    requestNumber_ = 0;
}

int VeltoClient::sendRequest(int timeoutMs, ULONG opcode, VeltoOutputStream& payload,
                             VeltoCallback callback, void* context) {
    // Once submitted, the callback may delete this copy: everything needed is taken first,
    // and the local reference keeps the connection alive until the call returns.
    const std::shared_ptr<client::Connection> connection = connection_;
    client::ConnectionCore& core = connection->core();
    const uint32_t id = core.reserveRequestId();
    requestTag_ = id;
    core.submit(id, timeoutMs, opcode, requestNumber_, payload.data(), payload.size(), callback,
                context);
    return 0;
}

void VeltoClient::subscribeMessageCallback(VeltoCallback callback, void* context,
                                           const ULONG* opcodes, int count) {
    connection_->core().subscribe(callback, context, opcodes, count);
}

void VeltoClient::unregisterCallback(VeltoCallback, void* context) {
    const std::shared_ptr<client::Connection> connection = connection_;
    connection->core().unregister(context);
}

}  // namespace velto
