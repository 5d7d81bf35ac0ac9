// RequestQueue: the requests a device worker sends, one at a time, in the order they came.
//
// The head is the request that is out (or goes out next); each queued request holds one
// reference, which Front(true) hands to the caller. The queue is bounded: a request beyond the
// bound is dropped and counted, and the worker reports the loss. A request that stands in the
// queue is queued once however often it is asked for. The queue also wakes the worker to serve
// it: on the worker's own thread by a flag the worker checks before it waits, from any other
// thread by the worker's send event, set once until the worker takes it.
//
// Threading: Push, Contains, Limit and Wake from any thread; the rest on the worker thread. One
// lock of its own guards everything but the send-due flag (the worker's own); it is taken
// after the worker's stateLock and never held across a call out, except the withdrawal of a
// sent request's pending reply in Clear.
#ifndef VELTO_MDB_DEVICE_REQUEST_QUEUE_H
#define VELTO_MDB_DEVICE_REQUEST_QUEUE_H

#include <atomic>
#include <list>
#include <unordered_set>

#include "framework/lock.h"
#include "platform/platform.h"

namespace velto {

class RequestResponse;
class VeltoClient;

namespace mdb {

class RequestQueue {
public:
    // The most requests the queue holds at once: a search needs one per partition and one per
    // track, and reloads one more per track, so that a sound device stays far below it, while a
    // flood of notices cannot grow the queue without end.
    static const DWORD kLimit = 262144;

    RequestQueue();
    RequestQueue(const RequestQueue&) = delete;
    RequestQueue& operator=(const RequestQueue&) = delete;

    // The event that wakes the worker to serve the queue; not owned.
    void SetSendEvent(HANDLE event) { sendEvent = event; }
    // The worker thread's id once it runs; 0 (the default) for a worker without a thread,
    // which the send event alone wakes.
    void SetWorkerThread(DWORD id) { workerThreadId.store(id, std::memory_order_relaxed); }

    // Appends `request` and wakes the worker; true also when it stands in the queue already.
    // False when the queue holds its bound: the request is dropped (destroyed unless someone
    // else holds it) and counted for TakeDropped. When the queue's own bookkeeping cannot be
    // allocated the request is dropped the same way, the queue is left as it was, and
    // std::bad_alloc goes on to the caller (the worker's loop reports StatusError).
    bool Push(RequestResponse* request);
    // The head, or null; with `take` it leaves the queue and its reference goes to the caller.
    RequestResponse* Front(bool take);
    // Puts a request taken with Front back at the head (a resend), with the caller's reference.
    // On std::bad_alloc the queue is left as it was and the reference stays the caller's.
    void PushFront(RequestResponse* request);
    // Whether `request` stands in the queue.
    bool Contains(RequestResponse* request);
    // Takes every request off the queue and releases it; one that was sent has its pending
    // reply withdrawn from `client` first.
    void Clear(VeltoClient* client);

    // Tests: a lower bound, so that it is reached with a few requests.
    void Limit(DWORD newLimit);
    // The requests dropped at the bound since the last call.
    DWORD TakeDropped();

    // Makes the worker serve the queue (see above).
    void Wake();
    // Worker thread: whether it woke itself since the last call.
    bool TakeSendDue();
    // Worker thread: the send event was seen; it is reset, and the next Wake sets it again.
    void TakeSignal();

private:
    // Both of the queue's lists take `request` at the back; false, with neither changed, when
    // an allocation fails. Called with `lock` held.
    bool Append(RequestResponse* request);
    // Wake, with `lock` held.
    void WakeLocked();

    Lock lock;
    std::list<RequestResponse*> requests;  // guarded by lock; each holds one reference
    // The members of requests, for the duplicate check of Push. Guarded by lock.
    std::unordered_set<RequestResponse*> members;
    DWORD limit;    // guarded by lock
    DWORD dropped;  // guarded by lock: dropped since the last TakeDropped
    // The send event is set and not yet taken by the worker. Guarded by lock.
    bool sendSignalled;
    // The worker queued or ended a request itself and serves the queue before it waits again.
    // Worker thread only (written under lock).
    bool sendDue;
    HANDLE sendEvent;
    std::atomic<DWORD> workerThreadId;
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_REQUEST_QUEUE_H
