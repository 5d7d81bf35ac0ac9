#include "framework/request_response.h"

#include <thread>

#include "framework/empty_payload.h"

namespace velto {

RequestResponse::RequestResponse(DWORD opcode, HANDLE replyEvent)
    : CObjectInfo("RequestResponse"),
      refCount(0),
      sendCount(0),
      client(nullptr),
      replyEvent(replyEvent),
      delivering(false) {
    header.opcode = opcode;
}

RequestResponse::~RequestResponse() { WithdrawReply(); }

void RequestResponse::WithdrawReply() {
    // Whoever takes the copy out of `client` owns it: here, or CompleteReply on the replying
    // thread. If the reply took it, it touches nothing of this object afterwards; if this
    // takes it, unregisterCallback returns only once no Receive of this request runs or can
    // start.
    VeltoClient* copy = client.exchange(nullptr, std::memory_order_acq_rel);
    if (!copy) {
        // The reply took the copy; its Receive may still be signalling replyEvent, which the
        // worker closes once every request is gone. Only that signal and the return are left.
        while (delivering.load(std::memory_order_acquire)) std::this_thread::yield();
        return;
    }
    copy->unregisterCallback(nullptr, static_cast<Callback*>(this));
    delete copy;
}

void RequestResponse::DeliverReply(void* context, VeltoHeader& header, VeltoInputStream& stream) {
    RequestResponse* request = static_cast<RequestResponse*>(static_cast<Callback*>(context));
    // Set before the Receive can free the copy, so that whoever finds the copy gone also finds
    // the delivery marked; cleared as the last touch of the request.
    request->delivering.store(true, std::memory_order_relaxed);
    try {
        request->Receive(header, stream);
    } catch (...) {
        request->delivering.store(false, std::memory_order_release);
        throw;
    }
    request->delivering.store(false, std::memory_order_release);
}

void RequestResponse::Receive(VeltoHeader& header, VeltoInputStream& stream) {
    this->header = header;
    // The reply's own buffer is kept: nothing is copied or allocated, so nothing can fail here.
    if (stream.available() > 0) payload.takeUnread(stream);
    CompleteReply();
}

void RequestResponse::SettleAsUnstored() {
    payload.allocBuffer(0);
    header.replyKind = kReplyKindClientError;
    header.clientError = kClientErrorOutOfMemory;
}

void RequestResponse::CompleteReply() {
    const HANDLE event = replyEvent;
    delete client.exchange(nullptr, std::memory_order_acq_rel);
    if (event) SetEvent(event);
}

void RequestResponse::Transmit(VeltoClient* deviceClient, VeltoOutputStream& payload) {
    VeltoClient* copy = client.load(std::memory_order_acquire);
    if (!copy) {
        if (!deviceClient) return;
        copy = new VeltoClient(*deviceClient);
        copy->resetRequestState();
        client.store(copy, std::memory_order_release);
    }
    copy->setRequestNumber(header.number);
    ++sendCount;
    copy->sendRequest(kReplyTimeoutMs, header.opcode, payload, &RequestResponse::DeliverReply,
                      static_cast<Callback*>(this));
}

void RequestResponse::Send(VeltoClient* deviceClient) { Transmit(deviceClient, EmptyPayload()); }

void RequestResponse::AddRef() { ++refCount; }

void RequestResponse::Release() {
    if (--refCount != 0) return;
    // Withdrawn before any destructor runs, so that no reply races the subclass's teardown.
    WithdrawReply();
    delete this;
}

}  // namespace velto
