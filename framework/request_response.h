// One request to the device and, once answered, the holder of its reply.
//
// A request is reference counted (0 at construction); the Release that brings the count to 0
// deletes it through its most derived class. Every request, of whatever subclass, is counted
// in the object table as "RequestResponse".
//
// States, told by `client` and `sendCount`:
//   new       client null, sendCount 0
//   sent      client set, sendCount >= 1; the protocol client will call Receive once
//   answered  client null, sendCount >= 1; header and payload hold the reply, replyEvent set
// Transmit leads from new or answered to sent, Receive from sent to answered.
//
// Threading: made, sent, counted, released and destroyed on the device worker thread only;
// Receive runs on a thread of the protocol client. There is no lock: the reply members are
// written before replyEvent is signalled, and the worker reads them only after waiting for
// it. Destroying a request that awaits its reply withdraws its callback first; destroying one
// whose reply is still being delivered waits until that Receive has returned, so nothing a
// Receive touches (the request, replyEvent) is freed or closed under it.
#ifndef VELTO_FRAMEWORK_REQUEST_RESPONSE_H
#define VELTO_FRAMEWORK_REQUEST_RESPONSE_H

#include <atomic>

#include "framework/callback.h"
#include "framework/object_table.h"
#include "framework/response.h"
#include "framework/velto_client.h"
#include "platform/platform.h"

namespace velto {

class RequestResponse : public Callback, public Response, public CObjectInfo {
public:
    // The reply time-out of every send, in milliseconds.
    static constexpr int kReplyTimeoutMs = 5000;

    // `opcode` goes into header.opcode; `replyEvent` (may be null) is signalled after each
    // stored reply and must outlive the request. The creator or a subclass writes
    // header.number.
    RequestResponse(DWORD opcode, HANDLE replyEvent);
    RequestResponse(const RequestResponse&) = delete;
    RequestResponse& operator=(const RequestResponse&) = delete;

    // Stores the reply: the whole header, and the payload when the reply carries bytes (a
    // reply without any keeps the payload held before); frees the client copy; signals
    // replyEvent. The payload is the bytes of `stream` not yet read, taken over without a copy
    // (`stream` is left empty), so storing it cannot fail. An override that copies what it
    // cannot store settles with SettleAsUnstored, whatever throws.
    void Receive(VeltoHeader& header, VeltoInputStream& stream) override;
    // Sends the request with `payload` through this request's own copy of `deviceClient`,
    // made now unless the request already holds one, and counts the send.
    virtual void Transmit(VeltoClient* deviceClient, VeltoOutputStream& payload);
    // Sends the request; the base sends the empty payload.
    virtual void Send(VeltoClient* deviceClient);

    // Withdraws a pending reply from the protocol client, then frees the client copy.
    ~RequestResponse() override;

    void AddRef();
    // Deletes the request when the count reaches 0; a reply still awaited is withdrawn first.
    void Release();

    SHORT refCount;
    LONG sendCount;  // sends since the request was last queued
    // This request's own copy of the device's client while a reply is awaited, else null.
    // Atomic because the replying thread takes it while a destructor may be withdrawing it.
    std::atomic<VeltoClient*> client;
    HANDLE replyEvent;

protected:
    // The last step of every Receive, also of a subclass's own: frees the client copy and
    // signals replyEvent. The worker takes the reply as answered once the copy is gone; the
    // request outlives the Receive all the same (see DeliverReply).
    void CompleteReply();
    // For a reply that cannot be stored (an allocation that failed): the payload is emptied and
    // the header becomes a client failure, kClientErrorOutOfMemory, which the worker judges like
    // any other failed reply instead of waiting for the reply for good.
    void SettleAsUnstored();

private:
    // The callback handed to the protocol client: Receive, marked as being delivered from
    // before it starts until after it returns.
    static void DeliverReply(void* context, VeltoHeader& header, VeltoInputStream& stream);
    // Takes the client copy, withdraws its pending reply and frees it; when the reply took the
    // copy, waits until its delivery has returned.
    void WithdrawReply();

    // Set while DeliverReply runs Receive. Written by the replying thread only.
    std::atomic<bool> delivering;
};

}  // namespace velto

#endif  // VELTO_FRAMEWORK_REQUEST_RESPONSE_H
