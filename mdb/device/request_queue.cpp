#include "mdb/device/request_queue.h"

#include <new>

#include "framework/request_response.h"
#include "framework/velto_client.h"
#include "mdb/device/work_meter.h"

namespace velto {
namespace mdb {

RequestQueue::RequestQueue()
    : limit(kLimit),
      dropped(0),
      sendSignalled(false),
      sendDue(false),
      sendEvent(NULL),
      workerThreadId(0) {}

bool RequestQueue::Push(RequestResponse* request) {
    bool refused = false;
    {
        ScopedLock guard(&lock);
        if (members.count(request) != 0) return true;
        if (requests.size() >= limit) {
            ++dropped;
        } else if (Append(request)) {
            request->sendCount = 0;
            request->AddRef();
            MeterRequestQueued(requests.size());
            WakeLocked();
            return true;
        } else {
            refused = true;
        }
    }
    // A new request nobody holds goes now; a device track stays in its list. The worker
    // reports the loss: the next pass for one beyond the bound, its loop for a refusal.
    request->AddRef();
    request->Release();
    if (refused) throw std::bad_alloc();
    return false;
}

bool RequestQueue::Append(RequestResponse* request) {
    try {
        members.insert(request);
    } catch (const std::bad_alloc&) {
        return false;
    }
    try {
        requests.push_back(request);
    } catch (const std::bad_alloc&) {
        members.erase(request);
        return false;
    }
    return true;
}

RequestResponse* RequestQueue::Front(bool take) {
    ScopedLock guard(&lock);
    if (requests.empty()) return NULL;
    RequestResponse* head = requests.front();
    if (take) {
        requests.pop_front();
        members.erase(head);
    }
    return head;
}

void RequestQueue::PushFront(RequestResponse* request) {
    ScopedLock guard(&lock);
    members.insert(request);
    try {
        requests.push_front(request);
    } catch (...) {
        members.erase(request);
        throw;
    }
}

bool RequestQueue::Contains(RequestResponse* request) {
    ScopedLock guard(&lock);
    return members.count(request) != 0;
}

void RequestQueue::Clear(VeltoClient* client) {
    ScopedLock guard(&lock);
    while (!requests.empty()) {
        RequestResponse* request = requests.front();
        requests.pop_front();
        members.erase(request);
        // The context of a pending reply is the request's Callback part (see Transmit).
        if (request->sendCount != 0) {
            client->unregisterCallback(NULL, static_cast<Callback*>(request));
        }
        request->Release();
    }
}

void RequestQueue::Limit(DWORD newLimit) {
    ScopedLock guard(&lock);
    limit = newLimit;
}

DWORD RequestQueue::TakeDropped() {
    ScopedLock guard(&lock);
    const DWORD count = dropped;
    dropped = 0;
    return count;
}

void RequestQueue::Wake() {
    ScopedLock guard(&lock);
    WakeLocked();
}

void RequestQueue::WakeLocked() {
    if (workerThreadId.load(std::memory_order_relaxed) == GetCurrentThreadId()) {
        sendDue = true;
        return;
    }
    // Set once until the worker takes it: a second SetEvent would only cost a kernel call.
    if (sendSignalled) return;
    sendSignalled = true;
    SetEvent(sendEvent);
}

bool RequestQueue::TakeSendDue() {
    const bool due = sendDue;
    sendDue = false;
    return due;
}

void RequestQueue::TakeSignal() {
    {
        ScopedLock guard(&lock);
        sendSignalled = false;
        ResetEvent(sendEvent);
    }
    sendDue = false;
}

}  // namespace mdb
}  // namespace velto
