// VeltoClient: a cheap handle on the connection its copies share.
#include "framework/velto_client.h"

#include <new>

#include "platform/velto/connection.h"

namespace velto {

namespace {

// A client without memory for its connection fails every request at once.
std::shared_ptr<client::Connection> MakeConnection(const char* address) {
    try {
        return std::make_shared<client::Connection>(address);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

}  // namespace

VeltoClient::VeltoClient(const char* address, ULONG, USHORT)
    : connection_(MakeConnection(address)) {}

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
    if (connection == nullptr) {
        requestTag_ = 0;
        if (callback == nullptr) return 0;
        VeltoHeader header;
        header.opcode = opcode;
        header.replyKind = kReplyKindClientError;
        header.number = requestNumber_;
        header.clientError = kClientErrorCouldNotStart;
        VeltoInputStream empty;
        try {
            callback(context, header, empty);
        } catch (...) {
        }
        return 0;
    }
    client::ConnectionCore& core = connection->core();
    const uint32_t id = core.reserveRequestId();
    requestTag_ = id;
    core.submit(id, timeoutMs, opcode, requestNumber_, payload.data(), payload.size(), callback,
                context);
    return 0;
}

void VeltoClient::subscribeMessageCallback(VeltoCallback callback, void* context,
                                           const ULONG* opcodes, int count) {
    if (connection_ != nullptr) connection_->core().subscribe(callback, context, opcodes, count);
}

void VeltoClient::unregisterCallback(VeltoCallback, void* context) {
    const std::shared_ptr<client::Connection> connection = connection_;
    if (connection != nullptr) connection->core().unregister(context);
}

}  // namespace velto
