// The in-process transport.
#include "platform/velto/inproc_link.h"

#include <mutex>

#include "platform/velto/inproc_registry.h"
#include "platform/velto/serial_queue.h"

namespace velto {
namespace client {

// What the client side and the device side of one in-process link share.
struct InprocChannel {
    // States only move forward, from kOpening to kOpen to kClosed or straight from kOpening to
    // kClosed. Nothing leaves kClosed, so code that finds it can give up for good.
    enum class State { kOpening, kOpen, kClosed };

    // Held during every call to the listener, so once the client's close() has cleared `listener`
    // under it, no such call is running or can start. It is not recursive: a listener must not
    // close the link from within one of these calls.
    std::mutex mutex;
    LinkListener* listener = nullptr;  // guarded by mutex; null once the client closed
    uint64_t id = 0;
    State state = State::kOpening;  // guarded by mutex
    bool sessionOpened = false;     // guarded by mutex: the endpoint was given the session
    bool closeNotified = false;     // guarded by mutex: onSessionClosed is posted
    // Guarded by mutex: what the endpoint sent from onSessionOpened, delivered once the link
    // is up.
    std::vector<InboundFrame> early;
    std::weak_ptr<server::DeviceEndpoint> endpoint;  // weak: endpoints keep their sessions
    std::shared_ptr<SerialQueue> device;
};

namespace {

// Posts onSessionClosed once, if the endpoint was ever given the session. Called with the
// channel's mutex held, so that the post comes before a client's close() stops the queue.
void NotifySessionClosed(InprocChannel& channel,
                         const std::shared_ptr<server::DeviceSession>& session) {
    // A link that failed before onSessionOpened owes the endpoint no closing call. Both the
    // session's and the link's close() come here, and the flag makes the second one do nothing.
    if (!channel.sessionOpened || channel.closeNotified) return;
    channel.closeNotified = true;
    std::weak_ptr<server::DeviceEndpoint> weakEndpoint = channel.endpoint;
    channel.device->post([weakEndpoint, session] {
        if (auto endpoint = weakEndpoint.lock()) endpoint->onSessionClosed(session);
    });
}

}  // namespace

// The device's view of an in-process link.
class InprocSession : public server::DeviceSession,
                      public std::enable_shared_from_this<InprocSession> {
public:
    InprocSession(std::shared_ptr<InprocChannel> channel, std::string user)
        : channel_(std::move(channel)), user_(std::move(user)) {}

    void reply(const server::DeviceReply& reply) override {
        InboundFrame frame;
        frame.isReply = true;
        frame.requestId = reply.requestId;
        frame.opcode = reply.opcode;
        frame.replyKind = reply.replyKind;
        frame.number = reply.number;
        // An error set with another kind is discarded: kind 6 with clientError 5 arrives as kind 6
        // with 0.
        frame.clientError = reply.replyKind == 255 ? reply.clientError : 0;
        frame.payload = reply.payload;
        deliver(std::move(frame));
    }

    void sendMessage(uint32_t opcode, uint16_t number,
                     const std::vector<uint8_t>& payload) override {
        InboundFrame frame;
        frame.opcode = opcode;
        frame.number = number;
        frame.payload = payload;
        deliver(std::move(frame));
    }

    void close() override {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        if (channel_->state == InprocChannel::State::kClosed) return;
        // Must be read before the state is overwritten, because only an open link is reported as
        // down.
        const bool wasOpen = channel_->state == InprocChannel::State::kOpen;
        channel_->state = InprocChannel::State::kClosed;
        // While opening, the handshake reports the failed attempt itself.
        if (wasOpen && channel_->listener != nullptr) {
            channel_->listener->onLinkDown(channel_->id);
        }
        // Posted rather than called, so an endpoint that closes from within onRequest gets
        // onSessionClosed after that call has returned.
        NotifySessionClosed(*channel_, shared_from_this());
    }

    void sendRawBytes(const std::vector<uint8_t>&) override {}

    bool isOpen() const override {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        return channel_->state == InprocChannel::State::kOpen;
    }

    std::string user() const override { return user_; }

private:
    void deliver(InboundFrame&& frame) {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        if (channel_->listener == nullptr) return;
        // The listener has not yet heard that the link is up, so the frame waits for handshake()
        // to hand it over.
        if (channel_->state == InprocChannel::State::kOpening && channel_->sessionOpened) {
            channel_->early.push_back(std::move(frame));
            return;
        }
        if (channel_->state != InprocChannel::State::kOpen) return;
        channel_->listener->onLinkFrame(channel_->id, std::move(frame));
    }

    const std::shared_ptr<InprocChannel> channel_;
    const std::string user_;
};

InprocLink::InprocLink(const Address& address, uint64_t id, LinkListener* listener)
    : lease_(new IoLease()), address_(address), channel_(std::make_shared<InprocChannel>()) {
    channel_->listener = listener;
    channel_->id = id;
}

// Needed because the queued handshake uses a raw `this`; close() ends the queue before the members
// go.
InprocLink::~InprocLink() { close(); }

void InprocLink::open() {
    endpoint_ = server::LookupInprocDevice(address_.name);
    // The failure is reported on the caller's thread before open() returns. device_ stays null,
    // which send() and close() test for.
    if (endpoint_ == nullptr) {
        std::unique_lock<std::mutex> lock(channel_->mutex);
        channel_->state = InprocChannel::State::kClosed;
        if (channel_->listener != nullptr) {
            channel_->listener->onLinkFailed(channel_->id, LinkFailure::kRefused);
        }
        return;
    }
    device_ = std::make_shared<SerialQueue>(lease_->service());
    channel_->endpoint = endpoint_;
    channel_->device = device_;
    session_ = std::make_shared<InprocSession>(channel_, address_.user);
    // Posted last, since the handshake and the session use the fields filled in above without
    // further checks.
    device_->post([this] { handshake(); });
}

void InprocLink::handshake() {
    std::string secret;
    const bool known = endpoint_->lookupCredentials(address_.user, &secret);
    std::unique_lock<std::mutex> lock(channel_->mutex);
    // The client may have closed the link during the lookup, which runs without the mutex.
    if (channel_->state != InprocChannel::State::kOpening) return;
    if (!known || secret != address_.password) {
        channel_->state = InprocChannel::State::kClosed;
        if (channel_->listener != nullptr) {
            channel_->listener->onLinkFailed(channel_->id, LinkFailure::kRefused);
        }
        return;
    }
    // Set before the endpoint sees the session, so that frames it sends from onSessionOpened are
    // kept and a close from there is followed by onSessionClosed.
    channel_->sessionOpened = true;
    lock.unlock();

    // Called without the mutex, because the endpoint may reply, send or close from inside, and
    // each of these locks it.
    endpoint_->onSessionOpened(session_);

    lock.lock();
    if (channel_->state == InprocChannel::State::kOpening) {
        channel_->state = InprocChannel::State::kOpen;
        std::vector<InboundFrame> early;
        early.swap(channel_->early);
        if (channel_->listener == nullptr) return;
        // The mutex stays held until the kept frames are through. With A and B kept and C sent
        // meanwhile by another thread, the listener sees up, A, B, C.
        channel_->listener->onLinkUp(channel_->id);
        for (InboundFrame& frame : early) {
            channel_->listener->onLinkFrame(channel_->id, std::move(frame));
        }
        return;
    }
    // The session was closed during onSessionOpened. If the client closed it, the listener is null
    // and nothing is reported.
    if (channel_->listener != nullptr) {
        channel_->listener->onLinkFailed(channel_->id, LinkFailure::kTransient);
    }
}

void InprocLink::send(OutboundRequest&& request) {
    if (device_ == nullptr) return;
    auto deviceRequest = std::make_shared<server::DeviceRequest>();
    deviceRequest->requestId = request.requestId;
    deviceRequest->opcode = request.opcode;
    deviceRequest->number = request.number;
    deviceRequest->payload = std::move(request.payload);
    std::shared_ptr<InprocChannel> channel = channel_;
    std::shared_ptr<server::DeviceEndpoint> endpoint = endpoint_;
    std::shared_ptr<InprocSession> session = session_;
    device_->post([channel, endpoint, session, deviceRequest] {
        {
            std::lock_guard<std::mutex> lock(channel->mutex);
            // Requests still queued when the link closes are dropped here: if the first of three
            // closes the session, the other two never reach the endpoint. The lock ends before
            // onRequest so that the endpoint can reply from inside it.
            if (channel->state != InprocChannel::State::kOpen) return;
        }
        endpoint->onRequest(session, *deviceRequest);
    });
}

void InprocLink::close() {
    {
        std::lock_guard<std::mutex> lock(channel_->mutex);
        channel_->listener = nullptr;
        channel_->state = InprocChannel::State::kClosed;
        // session_ is null if open() found no device, but then sessionOpened is false and it is
        // not used.
        NotifySessionClosed(*channel_, session_);
    }
    // Runs what is queued (onSessionClosed among it) and ends the device's queue.
    if (device_ != nullptr) device_->stop();
}

}  // namespace client
}  // namespace velto
