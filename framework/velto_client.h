// The protocol client through which the library reaches a device.
//
// A VeltoClient names a device by its address and shares one connection among all its copies;
// a copy is cheap and carries only its per-request state. Replies and messages are delivered
// on the client's own threads, never on the caller's, with one exception: a client whose
// threads cannot be started fails each request with client error 0x109 on the caller's
// thread, inside sendRequest.
#ifndef VELTO_FRAMEWORK_VELTO_CLIENT_H
#define VELTO_FRAMEWORK_VELTO_CLIENT_H

#include <memory>

#include "framework/velto_header.h"
#include "framework/velto_streams.h"
#include "platform/platform.h"

namespace velto {

// Called on a thread of the client; header and stream are valid only during the call.
typedef void (*VeltoCallback)(void* context, VeltoHeader& header, VeltoInputStream& stream);

namespace client {
class Connection;
}

class VeltoClient {
public:
    // `address`: "[user[:password]@]host[:port]" (TCP) or "inproc:NAME" (a device registered
    // in this process). The two numbers are reserved and passed as 0. An address that cannot
    // be used is reported on each request as kClientErrorInvalidAddress.
    VeltoClient(const char* address, ULONG reserved, USHORT reservedShort);
    VeltoClient(const VeltoClient& other);
    VeltoClient& operator=(const VeltoClient& other);
    ~VeltoClient();

    // Clears the per-request state of this copy (its tag and its request number).
    void resetRequestState();
    void setRequestNumber(WORD number) { requestNumber_ = number; }
    WORD requestNumber() const { return requestNumber_; }

    // Sends a request with this copy's request number. The callback is called exactly once,
    // with the reply or with a client error (kClientErrorTimeout after `timeoutMs`). The client
    // does not touch this copy after that call returns; the callback may delete it.
    int sendRequest(int timeoutMs, ULONG opcode, VeltoOutputStream& payload,
                    VeltoCallback callback, void* context);

    // Device messages whose opcode is in `opcodes` reach `callback`. A repeated subscription of
    // the same context replaces its opcode list.
    void subscribeMessageCallback(VeltoCallback callback, void* context, const ULONG* opcodes,
                                  int count);

    // Removes every pending reply and subscription of `context` (the callback argument is
    // ignored). Returns only when none of its callbacks is running or can still start.
    void unregisterCallback(VeltoCallback callback, void* context);

private:
    std::shared_ptr<client::Connection> connection_;
    DWORD requestTag_ = 0;
    WORD requestNumber_ = 0;
};

}  // namespace velto

#endif  // VELTO_FRAMEWORK_VELTO_CLIENT_H
