// The dispatcher of the protocol client: requests, replies, messages, time-outs, reconnection.
#include "platform/velto/connection_core.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "platform/velto/backoff_jitter.h"

namespace velto {
namespace client {

namespace {

// The core whose callback runs on this thread, if any.
thread_local const ConnectionCore* t_calling = nullptr;

// What a queued frame counts against the backlog besides its payload.
constexpr size_t kFrameOverhead = 128;

// The client error that the requests of a failed attempt fail with.
uint32_t ClientErrorOf(LinkFailure failure) {
    switch (failure) {
        case LinkFailure::kRefused:
            return kClientErrorInvalidAddress;
        case LinkFailure::kHostNotFound:
            return kClientErrorHostNotFound;
        case LinkFailure::kConnectionRefused:
            return kClientErrorConnectionRefused;
        case LinkFailure::kUnreachable:
            return kClientErrorUnreachable;
        case LinkFailure::kNoAnswer:
            // Not a drop: the requests go unanswered, and time out as such.
            return kClientErrorTimeout;
        case LinkFailure::kTransient:
        case LinkFailure::kNoResources:
            break;
    }
    return kClientErrorConnectionLost;
}

// Whether trying the same address again later can succeed.
bool EndsAttempts(LinkFailure failure) {
    // For these two handleFailed leaves the core idle instead of in back-off: no timer retries,
    // and the next request opens a link at once.
    return failure == LinkFailure::kRefused || failure == LinkFailure::kHostNotFound;
}

// A reply that shows the device serving requests over the link.
bool IsGoodReply(const InboundFrame& frame) {
    return frame.isReply && frame.replyKind != kReplyKindDeviceError &&
           frame.replyKind != kReplyKindClientError;
}

}  // namespace

// A request not yet settled, held in pending_ under its id. Its (deadline, id) pair stands in
// deadlines_ for just as long, so the two must be removed together.
struct ConnectionCore::Pending {
    VeltoCallback callback = nullptr;
    void* context = nullptr;
    uint32_t opcode = 0;
    uint16_t number = 0;
    Clock::time_point deadline;
    // Swapped out into the outbound request when it is sent, so it is empty from then on.
    std::vector<uint8_t> payload;
    // Set under mutex_ before the request goes to the link; it keeps a request from being sent
    // twice and a reply from settling one that was never sent.
    bool sent = false;
};

// A subscriber, identified by its context alone: subscribe replaces the entry that has the same
// context.
struct ConnectionCore::Subscription {
    VeltoCallback callback = nullptr;
    void* context = nullptr;
    std::vector<uint32_t> opcodes;

    bool wants(uint32_t opcode) const {
        return std::find(opcodes.begin(), opcodes.end(), opcode) != opcodes.end();
    }
};

struct ConnectionCore::Event {
    // kWake carries nothing: it brings a turn for the due time-outs and reconnection, or the
    // last turn after shutdown.
    enum class Type { kSend, kUp, kFailed, kDown, kFrame, kWake };
    Type type = Type::kSend;
    // The number of the link that reported the event; handle compares it with linkId_ to discard
    // what an earlier link left behind.
    uint64_t link = 0;
    uint32_t requestId = 0;
    LinkFailure failure = LinkFailure::kTransient;
    InboundFrame frame;
    size_t cost = 0;  // counted in backlogBytes_
};

// The core must be owned by a shared_ptr from the start, because post and armTimer call
// shared_from_this.
std::shared_ptr<ConnectionCore> ConnectionCore::Create(const char* address, LinkFactory factory) {
    std::shared_ptr<ConnectionCore> core(new ConnectionCore(address, factory));
    std::lock_guard<std::mutex> lock(core->mutex_);
    core->start();  // a client that cannot start yet tries again on its next request
    return core;
}

ConnectionCore::ConnectionCore(const char* address, LinkFactory factory)
    : address_(ParseAddress(address)), factory_(factory) {
    // Nothing leaves this state: handleSend fails each request before a link could be opened.
    if (address_.kind == Address::Kind::kInvalid) linkState_ = LinkState::kUnusable;
}

ConnectionCore::~ConnectionCore() { closeLink(); }

// Called with mutex_ held. The three parts are built in locals and moved into the members only
// when all exist, so a failure leaves queue_ null and a later call starts afresh. The lease is
// declared first and so is destroyed last if a later part throws, after the queue made on its
// service.
bool ConnectionCore::start() {
    if (queue_ != nullptr) return true;
    try {
        std::unique_ptr<IoLease> lease(new IoLease());
        std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>(lease->service());
        std::unique_ptr<IoTimer> timer(new IoTimer(lease->service()));
        timer_ = std::move(timer);
        queue_ = std::move(queue);
        lease_ = std::move(lease);
        return true;
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
    return false;
}

uint32_t ConnectionCore::reserveRequestId() {
    uint32_t id;
    // The value 0 is skipped: it is the id an Event has by default, which shutdown uses for an
    // event that belongs to no request.
    do {
        id = nextRequestId_.fetch_add(1, std::memory_order_relaxed);
    } while (id == 0);
    return id;
}

// Records the request and queues an event for it; the sending is left to the dispatcher. The
// deadline runs from this call, so time spent waiting for a link counts. The turn that the event
// brings also arms the timer for the deadline.
void ConnectionCore::submit(uint32_t id, int timeoutMs, uint32_t opcode, uint16_t number,
                            const void* payload, int size, VeltoCallback callback, void* context) {
    Pending request;
    request.callback = callback;
    request.context = context;
    request.opcode = opcode;
    request.number = number;
    // A negative time-out counts as 0: the request is due at once and times out at the end of the
    // next turn unless it was settled before.
    request.deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    if (payload != nullptr && size > 0) {
        const uint8_t* bytes = static_cast<const uint8_t*>(payload);
        request.payload.assign(bytes, bytes + size);
    }
    const Clock::time_point deadline = request.deadline;

    std::unique_lock<std::mutex> lock(mutex_);
    // The request must be in both tables before the event is posted or start fails, since
    // handleSend and completeRequest find it by its id.
    pending_[id] = std::move(request);
    deadlines_.insert(std::make_pair(deadline, id));
    if (!shutdown_ && !start()) {
        // No thread to answer on: the request fails here, on the caller's thread.
        completeRequest(lock, id, nullptr, kClientErrorCouldNotStart);
        return;
    }
    Event event;
    event.type = Event::Type::kSend;
    event.requestId = id;
    post(std::move(event));
}

void ConnectionCore::subscribe(VeltoCallback callback, void* context, const ULONG* opcodes,
                               int count) {
    std::vector<uint32_t> list;
    if (opcodes != nullptr && count > 0) list.assign(opcodes, opcodes + count);

    std::lock_guard<std::mutex> lock(mutex_);
    for (Subscription& subscription : subscriptions_) {
        if (subscription.context == context) {
            subscription.callback = callback;
            subscription.opcodes = std::move(list);
            return;
        }
    }
    Subscription subscription;
    subscription.callback = callback;
    subscription.context = context;
    subscription.opcodes = std::move(list);
    subscriptions_.push_back(std::move(subscription));
}

// Withdraws the requests and the subscription of a context without calling back. It then waits
// until no callback with that context is running, so the caller may free the context afterwards.
void ConnectionCore::unregister(void* context) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (it->second.context == context) {
            deadlines_.erase(std::make_pair(it->second.deadline, it->first));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    subscriptions_.erase(std::remove_if(subscriptions_.begin(), subscriptions_.end(),
                                        [context](const Subscription& subscription) {
                                            return subscription.context == context;
                                        }),
                         subscriptions_.end());
    // A callback of this core that unregisters would otherwise wait for its own end. In that case
    // its context may still be in use until the callback returns.
    if (t_calling == this) return;
    idle_.wait(lock, [this, context] {
        return std::find(runningContexts_.begin(), runningContexts_.end(), context) ==
               runningContexts_.end();
    });
}

void ConnectionCore::shutdown() {
    std::shared_ptr<SerialQueue> queue;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        shutdown_ = true;
        if (queue_ == nullptr) {
            // Never started: nothing runs, and no request can be pending.
            failAll(lock, kClientErrorConnectionLost);
            return;
        }
        queue = queue_;
        Event last;
        last.type = Event::Type::kWake;
        if (t_calling == this || queue->runningHere()) {
            // The dispatcher is this thread: its last turn ends the lease.
            leaseInDrain_ = true;
            post(std::move(last));
            queue->stop();
            return;
        }
        post(std::move(last));
    }
    // Runs the last turn here if no shared thread has taken it up yet.
    queue->stop();
    std::unique_ptr<IoLease> lease;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lease = std::move(lease_);
    }
    lease.reset();
}

void ConnectionCore::post(Event&& event) {
    if (queue_ == nullptr) return;  // never started: no link, and submit failed the request
    std::shared_ptr<ConnectionCore> self = shared_from_this();
    const size_t cost = event.cost;
    queue_->post([self, event = std::move(event)]() mutable { self->run(event); });
    backlogBytes_ += cost;
}

void ConnectionCore::onLinkUp(uint64_t link) {
    Event event;
    event.type = Event::Type::kUp;
    event.link = link;
    std::lock_guard<std::mutex> lock(mutex_);
    post(std::move(event));
}

void ConnectionCore::onLinkFailed(uint64_t link, LinkFailure failure) {
    Event event;
    event.type = Event::Type::kFailed;
    event.link = link;
    event.failure = failure;
    std::lock_guard<std::mutex> lock(mutex_);
    post(std::move(event));
}

void ConnectionCore::onLinkDown(uint64_t link) {
    Event event;
    event.type = Event::Type::kDown;
    event.link = link;
    std::lock_guard<std::mutex> lock(mutex_);
    // onLinkFrame has already queued the end of this link.
    if (link == overflowedLink_) return;
    post(std::move(event));
}

void ConnectionCore::onLinkFrame(uint64_t link, InboundFrame&& frame) {
    Event event;
    event.type = Event::Type::kFrame;
    event.link = link;
    // Taken before the move below, which may leave the payload empty.
    event.cost = kFrameOverhead + frame.payload.size();
    event.frame = std::move(frame);
    std::lock_guard<std::mutex> lock(mutex_);
    if (link == overflowedLink_) return;
    // The new frame is counted in: 72 bytes of payload cost 128 + 72 = 200. Frames queued earlier
    // are still handled before the kDown event; this one and later ones of the link are dropped.
    if (backlogBytes_ + event.cost > kMaxInboundBacklog) {
        // The device sends faster than the callbacks take it: end the link as a drop would.
        overflowedLink_ = link;
        Event down;
        down.type = Event::Type::kDown;
        down.link = link;
        post(std::move(down));
        return;
    }
    post(std::move(event));
}

void ConnectionCore::run(Event& event) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (finished_) return;
    backlogBytes_ -= event.cost;
    if (!shutdown_) {
        lock.unlock();
        handle(event);
        lock.lock();
    }
    if (shutdown_) {
        lock.unlock();
        finish();
        return;
    }
    const Clock::time_point now = Clock::now();
    while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        completeRequest(lock, deadlines_.begin()->second, nullptr, kClientErrorTimeout);
    }
    if (linkState_ == LinkState::kBackoff && reconnectAt_ <= now) {
        lock.unlock();
        openLink();
        lock.lock();
    }
    armTimer();
}

// Called with mutex_ held, on the dispatcher.
void ConnectionCore::armTimer() {
    Clock::time_point wakeAt = Clock::time_point::max();
    if (!deadlines_.empty()) wakeAt = deadlines_.begin()->first;
    if (linkState_ == LinkState::kBackoff) wakeAt = std::min(wakeAt, reconnectAt_);
    // The timer is set only when the earliest due time moves before the one it is set for. One
    // set for an earlier time stays: when it fires, the turn it brings sets it for what is then
    // due. A timer left set after the last deadline went costs one idle turn; cancelling and
    // setting it for every request would cost kernel calls for each of them.
    if (wakeAt >= timerAt_) return;
    timerAt_ = wakeAt;
    std::weak_ptr<ConnectionCore> weak = shared_from_this();
    timer_->wakeAt(wakeAt, [weak] {
        std::shared_ptr<ConnectionCore> self = weak.lock();
        if (self == nullptr) return;
        std::lock_guard<std::mutex> lock(self->mutex_);
        self->timerAt_ = Clock::time_point::max();
        if (self->finished_) return;
        Event wake;
        wake.type = Event::Type::kWake;
        self->post(std::move(wake));
    });
}

// The last turn: the link goes, the pending requests fail, the timer stops.
void ConnectionCore::finish() {
    closeLink();
    std::unique_lock<std::mutex> lock(mutex_);
    finished_ = true;
    failAll(lock, kClientErrorConnectionLost);
    backlogBytes_ = 0;  // the events still queued are dropped as they come up
    timer_->cancel();
    std::unique_ptr<IoLease> lease;
    if (leaseInDrain_) lease = std::move(lease_);
    lock.unlock();
    lease.reset();
}

void ConnectionCore::handle(Event& event) {
    if (event.type == Event::Type::kWake) return;
    if (event.type == Event::Type::kSend) {
        handleSend(event.requestId);
        return;
    }
    // Events of links that are already gone are stale.
    if (event.link != linkId_ || link_ == nullptr) return;
    switch (event.type) {
        case Event::Type::kUp:
            if (linkState_ == LinkState::kConnecting) handleUp();
            break;
        case Event::Type::kFailed:
            if (linkState_ == LinkState::kConnecting) handleFailed(event.failure);
            break;
        case Event::Type::kDown:
            if (linkState_ == LinkState::kUp) handleDown();
            break;
        case Event::Type::kFrame:
            if (linkState_ == LinkState::kUp) {
                if (IsGoodReply(event.frame)) backoff_ = kInitialBackoff;  // the link works
                std::unique_lock<std::mutex> lock(mutex_);
                if (event.frame.isReply) {
                    completeRequest(lock, event.frame.requestId, &event.frame, 0);
                } else {
                    deliverMessage(lock, event.frame.opcode, event.frame.number,
                                   event.frame.payload);
                }
            }
            break;
        case Event::Type::kSend:
        case Event::Type::kWake:
            break;
    }
}

void ConnectionCore::handleSend(uint32_t id) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto it = pending_.find(id);
    if (it == pending_.end() || it->second.sent) return;
    if (linkState_ == LinkState::kUnusable) {
        completeRequest(lock, id, nullptr, kClientErrorInvalidAddress);
        return;
    }
    if (it->second.payload.size() > kMaxRequestPayload) {
        completeRequest(lock, id, nullptr, kClientErrorConnectionLost);
        return;
    }
    if (linkState_ == LinkState::kBackoff && backoffError_ != kClientErrorTimeout) {
        completeRequest(lock, id, nullptr, backoffError_);
        return;
    }
    if (linkState_ == LinkState::kIdle) {
        lock.unlock();
        openLink();
        return;
    }
    if (linkState_ != LinkState::kUp) return;  // sent when the link comes up
    OutboundRequest request;
    request.requestId = id;
    request.opcode = it->second.opcode;
    request.number = it->second.number;
    request.payload.swap(it->second.payload);
    it->second.sent = true;
    lock.unlock();
    link_->send(std::move(request));
}

void ConnectionCore::handleUp() {
    // The back-off step stays: a device that takes the login and drops the link is no better
    // than one that refuses it, until a good reply shows otherwise.
    linkState_ = LinkState::kUp;
    sendUnsent();
    if (!restoreOwed_) return;
    restoreOwed_ = false;
    std::unique_lock<std::mutex> lock(mutex_);
    deliverMessage(lock, kMessageConnectionRestored, 0, std::vector<uint8_t>());
}

void ConnectionCore::handleFailed(LinkFailure failure) {
    closeLink();
    restoreOwed_ = true;
    std::unique_lock<std::mutex> lock(mutex_);
    const uint32_t clientError = ClientErrorOf(failure);
    if (EndsAttempts(failure)) {
        linkState_ = LinkState::kIdle;
        failAll(lock, clientError);
        return;
    }
    linkState_ = LinkState::kBackoff;
    backoffError_ = clientError;
    scheduleReconnect(kMaximumBackoff);
    // A device that did not answer leaves its requests to their own time-outs.
    if (clientError != kClientErrorTimeout) failAll(lock, clientError);
}

void ConnectionCore::handleDown() {
    closeLink();
    restoreOwed_ = true;
    linkState_ = LinkState::kBackoff;
    backoffError_ = kClientErrorConnectionLost;
    // A link that had a good reply left the step at its start; one that did not is a device
    // that takes logins and drops them, given up to kMaximumBounceBackoff.
    scheduleReconnect(kMaximumBounceBackoff);
    std::unique_lock<std::mutex> lock(mutex_);
    deliverMessage(lock, kMessageConnectionDropped, 0, std::vector<uint8_t>());
    failAll(lock, kClientErrorConnectionLost);
}

void ConnectionCore::scheduleReconnect(std::chrono::milliseconds ceiling) {
    const uint32_t step = static_cast<uint32_t>(backoff_.count());
    reconnectAt_ = Clock::now() + std::chrono::milliseconds(JitteredWait(step));
    backoff_ = std::max(backoff_, std::min(backoff_ * 2, ceiling));
}

void ConnectionCore::openLink() {
    // A new number for each attempt, even one that fails, makes the events of earlier links stale.
    ++linkId_;
    try {
        link_ = factory_(address_, linkId_, this);
    } catch (const std::exception&) {
        // No memory for the link: a failed attempt like any other, tried again later.
        link_.reset();
        // handleFailed then treats this as any attempt under way: back-off, and the pending
        // requests fail.
        linkState_ = LinkState::kConnecting;
        handleFailed(LinkFailure::kNoResources);
        return;
    }
    // The factory gave no link for this address. The core stays idle, so the next request asks the
    // factory again.
    if (link_ == nullptr) {
        linkState_ = LinkState::kIdle;
        std::unique_lock<std::mutex> lock(mutex_);
        failAll(lock, kClientErrorInvalidAddress);
        return;
    }
    linkState_ = LinkState::kConnecting;
    link_->open();
}

void ConnectionCore::closeLink() {
    if (link_ == nullptr) return;
    link_->close();
    link_.reset();
}

void ConnectionCore::sendUnsent() {
    // Collected under mutex_ and sent after it is released; marking them sent inside the lock
    // keeps their own queued events from sending them again.
    std::vector<OutboundRequest> requests;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto& entry : pending_) {
            if (entry.second.sent) continue;
            if (entry.second.payload.size() > kMaxRequestPayload) continue;  // fails on its event
            OutboundRequest request;
            request.requestId = entry.first;
            request.opcode = entry.second.opcode;
            request.number = entry.second.number;
            request.payload.swap(entry.second.payload);
            entry.second.sent = true;
            requests.push_back(std::move(request));
        }
    }
    for (OutboundRequest& request : requests) link_->send(std::move(request));
}

void ConnectionCore::runCallback(std::unique_lock<std::mutex>& lock, VeltoCallback callback,
                                 void* context, const VeltoHeader& header, VeltoInputStream& stream,
                                 const std::vector<uint8_t>* copy) {
    if (callback == nullptr) return;
    runningContexts_.push_back(context);
    const ConnectionCore* const outer = t_calling;
    t_calling = this;
    lock.unlock();
    {
        VeltoHeader passed = header;
        bool stored = true;
        if (copy != nullptr) {
            try {
                stream.assign(copy->data(), static_cast<int>(copy->size()));
            } catch (const std::bad_alloc&) {
                stored = false;
            }
        }
        if (stored) {
            try {
                callback(context, passed, stream);
            } catch (...) {
                // A callback's failure is its own; the connection carries on.
            }
        }
    }
    lock.lock();
    t_calling = outer;
    runningContexts_.erase(std::find(runningContexts_.begin(), runningContexts_.end(), context));
    idle_.notify_all();
}

void ConnectionCore::completeRequest(std::unique_lock<std::mutex>& lock, uint32_t id,
                                     InboundFrame* reply, uint32_t clientError) {
    auto it = pending_.find(id);
    if (it == pending_.end()) return;  // withdrawn, timed out or failed already
    if (reply != nullptr && !it->second.sent) return;
    Pending request = std::move(it->second);
    pending_.erase(it);
    deadlines_.erase(std::make_pair(request.deadline, id));

    VeltoHeader header;
    VeltoInputStream stream;
    if (reply != nullptr) {
        stream.adopt(std::move(reply->payload));
        header.opcode = reply->opcode;
        header.replyKind = reply->replyKind;
        header.number = reply->number;
        header.clientError = reply->clientError;
    } else {
        header.opcode = request.opcode;
        header.replyKind = kReplyKindClientError;
        header.number = request.number;
        header.clientError = clientError;
    }
    runCallback(lock, request.callback, request.context, header, stream, nullptr);
}

void ConnectionCore::failAll(std::unique_lock<std::mutex>& lock, uint32_t clientError) {
    // The ids are copied because each callback frees mutex_ and may change pending_. Ids gone by
    // their turn are passed over, and requests submitted by these callbacks are not failed here.
    std::vector<uint32_t> ids;
    ids.reserve(pending_.size());
    for (const auto& entry : pending_) ids.push_back(entry.first);
    for (uint32_t id : ids) completeRequest(lock, id, nullptr, clientError);
}

void ConnectionCore::deliverMessage(std::unique_lock<std::mutex>& lock, uint32_t opcode,
                                    uint16_t number, const std::vector<uint8_t>& payload) {
    std::vector<void*> contexts;
    for (const Subscription& subscription : subscriptions_) {
        if (subscription.wants(opcode)) contexts.push_back(subscription.context);
    }
    VeltoHeader header;
    header.opcode = opcode;
    header.number = number;
    // Each subscriber is looked up again: an earlier callback may have withdrawn it.
    for (void* context : contexts) {
        auto it = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                               [context](const Subscription& subscription) {
                                   return subscription.context == context;
                               });
        if (it == subscriptions_.end() || !it->wants(opcode)) continue;
        VeltoInputStream stream;
        runCallback(lock, it->callback, context, header, stream, &payload);
    }
}

}  // namespace client
}  // namespace velto
