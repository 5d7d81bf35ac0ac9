// The shared state and the dispatcher behind the copies of one VeltoClient.
//
// The dispatcher is a serial queue on the threads every connection shares (serial_queue.h,
// io_pool.h): every event of the connection (a request to send, a link's news, a reply or
// message, a wake-up) is one task of it, so a turn on a shared thread handles a bounded number of
// events before another connection's turn. It runs every callback, one at a time, and does all
// the connection's work: it opens links, sends requests, matches replies, fires time-outs and
// reconnects. Callers' threads only queue work
// for it, so no callback ever runs on a caller's thread, with one exception: a client whose
// threads could not be started (see below) fails each request on the caller's thread, within
// submit.
//
// Connection life: the first request opens a link. While it is up, requests go straight out.
// When an established link drops, every subscriber receives kMessageConnectionDropped, every
// pending request fails at once with kClientErrorConnectionLost, and the dispatcher reconnects
// in the background. When a link is up again after a drop or a failed attempt, subscribers
// receive kMessageConnectionRestored. While it waits between attempts, new requests fail at once
// with the client error of the last failure (kClientErrorConnectionLost after a drop). An
// attempt that fails fails the pending requests with the error of its cause: a refused TCP
// connection kClientErrorConnectionRefused, no route or no answer to the connect
// kClientErrorUnreachable, any other transient failure kClientErrorConnectionLost. A device that
// takes the connection and does not answer the login fails nothing: its requests, pending and
// new, wait for the next attempt and end with kClientErrorTimeout at their own time-out, as
// unanswered requests do. An address that cannot be used, an unknown device or a refused login
// (kClientErrorInvalidAddress) and a host name that does not resolve (kClientErrorHostNotFound)
// end the background attempts; the next request tries again.
//
// The reconnection back-off: the first wait is kInitialBackoff, and each attempt that fails, and
// each link that drops, doubles the step, up to kMaximumBackoff after failed attempts and up to
// kMaximumBounceBackoff after a link that came up and dropped before its first good reply (a
// device that takes every login and then drops it costs a login for each attempt). The step
// never shrinks until a link has proved itself: the first good reply on a link (any reply kind
// but the device's and the client's errors) brings it back to kInitialBackoff; a login alone
// does not. Each wait is drawn from the upper half of its step (backoff_jitter.h), so that the
// connections of a fleet that dropped together do not return in the same instant.
//
// A client whose shared threads cannot be started (no thread, no memory) does not throw: it
// fails every request at once with kClientErrorCouldNotStart and tries to start again on the
// next request.
//
// Threading contract:
// - submit, subscribe, unregister: any thread, also from inside a callback.
// - unregister(context) returns when no callback of `context` runs or can start any more. From
//   another thread it waits for a callback of `context` that is running. Called from inside a
//   callback of this connection it does not wait: callbacks run one at a time, so the only one
//   running is the caller's own, which goes on to its end.
// - shutdown: once, when the last copy goes. Pending requests then fail with
//   kClientErrorConnectionLost. From another thread it waits for the dispatcher to finish (and
//   finishes its work on the calling thread if no shared thread has taken it up); from inside a
//   callback it lets the dispatcher finish on its own after that callback.
// - A callback that throws does not take the dispatcher down; the exception is dropped.
#ifndef VELTO_PLATFORM_VELTO_CONNECTION_CORE_H
#define VELTO_PLATFORM_VELTO_CONNECTION_CORE_H

#include <stddef.h>
#include <stdint.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "framework/velto_client.h"
#include "platform/velto/address.h"
#include "platform/velto/io_pool.h"
#include "platform/velto/link.h"
#include "platform/velto/serial_queue.h"

namespace velto {
namespace client {

// Messages the client itself delivers to subscribers (no payload).
constexpr uint32_t kMessageConnectionDropped = 0x00110020;
constexpr uint32_t kMessageConnectionRestored = 0x00100020;

constexpr std::chrono::milliseconds kInitialBackoff(100);
constexpr std::chrono::milliseconds kMaximumBackoff(5000);
constexpr std::chrono::milliseconds kMaximumBounceBackoff(60000);
// The most payload bytes a request may carry; larger requests fail at once with
// kClientErrorConnectionLost.
constexpr size_t kMaxRequestPayload = 16 * 1024 * 1024 - 64;
// Replies and messages waiting for the dispatcher, in bytes; a link that fills it is dropped.
constexpr size_t kMaxInboundBacklog = 64 * 1024 * 1024;

typedef std::unique_ptr<Link> (*LinkFactory)(const Address& address, uint64_t id,
                                             LinkListener* listener);

class ConnectionCore final : public LinkListener,
                             public std::enable_shared_from_this<ConnectionCore> {
public:
    // Parses `address` (null allowed) and starts the dispatcher; connects on first use. Does not
    // throw for want of threads: the client is then failed until a start succeeds.
    static std::shared_ptr<ConnectionCore> Create(const char* address, LinkFactory factory);
    ~ConnectionCore();
    ConnectionCore(const ConnectionCore&) = delete;
    ConnectionCore& operator=(const ConnectionCore&) = delete;

    // A fresh request identifier, never 0.
    uint32_t reserveRequestId();
    // Queues request `id`; `callback` is called exactly once, by the dispatcher.
    void submit(uint32_t id, int timeoutMs, uint32_t opcode, uint16_t number, const void* payload,
                int size, VeltoCallback callback, void* context);
    void subscribe(VeltoCallback callback, void* context, const ULONG* opcodes, int count);
    void unregister(void* context);
    void shutdown();

    void onLinkUp(uint64_t link) override;
    void onLinkFailed(uint64_t link, LinkFailure failure) override;
    void onLinkDown(uint64_t link) override;
    void onLinkFrame(uint64_t link, InboundFrame&& frame) override;

private:
    typedef std::chrono::steady_clock Clock;
    struct Pending;
    struct Subscription;
    struct Event;
    enum class LinkState { kIdle, kConnecting, kUp, kBackoff, kUnusable };

    ConnectionCore(const char* address, LinkFactory factory);

    // Starts the dispatcher if it does not run; false if it cannot. Called with mutex_ held.
    bool start();
    // Queues `event` as a task of queue_. Called with mutex_ held.
    void post(Event&& event);
    // The task of one event: handles it, then what is due (time-outs, reconnection), or ends
    // the dispatcher's work after shutdown.
    void run(Event& event);
    void finish();
    void armTimer();
    void handle(Event& event);
    void handleSend(uint32_t id);
    void handleUp();
    void handleFailed(LinkFailure failure);
    void handleDown();
    // Sets the time of the next attempt from the current step, then doubles the step up to
    // `ceiling` (never below where it stands).
    void scheduleReconnect(std::chrono::milliseconds ceiling);
    void openLink();
    void closeLink();
    void sendUnsent();

    // The following are called with `lock` holding mutex_, which they release while a
    // callback runs.
    // Calls `callback` with `stream`. With `copy` set, the stream is first filled with a copy of
    // it (a message goes to each of its subscribers), and a copy that cannot be made drops the
    // call: there is nobody to answer.
    void runCallback(std::unique_lock<std::mutex>& lock, VeltoCallback callback, void* context,
                     const VeltoHeader& header, VeltoInputStream& stream,
                     const std::vector<uint8_t>* copy);
    // A reply's payload is handed to the callback as the frame holds it, without a copy.
    void completeRequest(std::unique_lock<std::mutex>& lock, uint32_t id, InboundFrame* reply,
                         uint32_t clientError);
    void failAll(std::unique_lock<std::mutex>& lock, uint32_t clientError);
    void deliverMessage(std::unique_lock<std::mutex>& lock, uint32_t opcode, uint16_t number,
                        const std::vector<uint8_t>& payload);

    const Address address_;
    const LinkFactory factory_;
    std::atomic<uint32_t> nextRequestId_{1};

    std::mutex mutex_;
    std::condition_variable idle_;  // a callback has returned
    // Guarded by mutex_: the cost of the events queued on queue_ and not yet run.
    size_t backlogBytes_ = 0;
    uint64_t overflowedLink_ = 0;                                 // guarded by mutex_
    std::map<uint32_t, Pending> pending_;                         // guarded by mutex_
    std::set<std::pair<Clock::time_point, uint32_t>> deadlines_;  // guarded by mutex_
    std::vector<Subscription> subscriptions_;  // guarded by mutex_, in subscription order
    // Guarded by mutex_: the contexts whose callbacks run now (more than one only while the
    // client could not start and fails requests on their callers' threads).
    std::vector<void*> runningContexts_;
    bool shutdown_ = false;      // guarded by mutex_
    bool finished_ = false;      // guarded by mutex_: the dispatcher's work is over
    bool leaseInDrain_ = false;  // guarded by mutex_: the last drain ends the lease
    // Set once by start() under mutex_, then constant until the lease ends. queue_ is the
    // connection's one queue: every event is a task of it, run in the order it was posted.
    std::unique_ptr<IoLease> lease_;
    std::shared_ptr<SerialQueue> queue_;

    // Dispatcher thread only.
    std::unique_ptr<Link> link_;
    LinkState linkState_ = LinkState::kIdle;
    uint64_t linkId_ = 0;
    std::chrono::milliseconds backoff_ = kInitialBackoff;  // the step of the next wait
    Clock::time_point reconnectAt_;
    // What requests fail with while the dispatcher waits to reconnect; kClientErrorTimeout
    // fails none: each waits for the next attempt until its own time-out.
    uint32_t backoffError_ = kClientErrorConnectionLost;
    bool restoreOwed_ = false;  // the link was lost or never came up: announce its return
    std::unique_ptr<IoTimer> timer_;
    Clock::time_point timerAt_ = Clock::time_point::max();
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_CONNECTION_CORE_H
