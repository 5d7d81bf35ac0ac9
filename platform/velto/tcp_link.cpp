// The TCP transport of the protocol client.
#include "platform/velto/tcp_link.h"

#include <ctype.h>

#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include <asio.hpp>

#include "framework/velto_header.h"
#include "platform/velto/connection_core.h"
#include "platform/velto/eager_send.h"
#include "platform/velto/host_resolver.h"
#include "platform/velto/io_service.h"
#include "platform/velto/login_proof.h"
#include "platform/velto/read_buffer.h"
#include "platform/velto/wire_format.h"

namespace velto {
namespace client {

using asio::ip::tcp;

// The link's state lives on while an operation of it is outstanding on the shared threads:
// every handler holds it, and runs on the link's strand, one at a time.
class TcpLink::Impl : public std::enable_shared_from_this<TcpLink::Impl> {
public:
    Impl(std::shared_ptr<IoService> service, const Address& address, uint64_t id,
         LinkListener* listener, const TcpLinkTiming& timing)
        : service_(std::move(service)),
          address_(address),
          id_(id),
          listener_(listener),
          timing_(timing),
          strand_(asio::make_strand(service_->io)),
          socket_(strand_),
          handshakeTimer_(strand_) {}

    void open() {
        std::shared_ptr<Impl> self = shared_from_this();
        asio::post(strand_, [self] { self->guarded([&] { self->start(); }); });
    }

    void send(OutboundRequest&& request) {
        wire::Frame frame;
        frame.kind = wire::FrameKind::kRequest;
        frame.requestId = request.requestId;
        frame.opcode = request.opcode;
        frame.number = request.number;
        frame.payload = std::move(request.payload);
        auto bytes = std::make_shared<std::vector<uint8_t>>(wire::EncodeFrame(frame));
        if (bytes->empty()) return;
        std::shared_ptr<Impl> self = shared_from_this();
        // On a shared thread with the strand free (the dispatcher sending) the frame is queued
        // and written at once; elsewhere it is posted to the strand.
        asio::dispatch(strand_, [self, bytes] {
            self->guarded([&] {
                if (self->state_ == State::kUp) self->enqueue(std::move(*bytes));
            });
        });
    }

    // No listener call runs or follows once this returns. The socket closes on the strand.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(listenerMutex_);
            listener_ = nullptr;
        }
        cancelResolve();
        std::shared_ptr<Impl> self = shared_from_this();
        try {
            asio::post(strand_, [self] { self->guarded([&] { self->finish(); }); });
        } catch (...) {
            // Without memory for the post the operations end with the link's time-out.
        }
    }

private:
    enum class State { kStarting, kConnecting, kAwaitChallenge, kAwaitWelcome, kUp, kDone };

    // Runs one handler. A handler that throws (an allocation that fails) ends the link as a
    // broken connection would, never the shared thread or the process.
    template <typename Body>
    void guarded(Body body) {
        try {
            body();
        } catch (...) {
            try {
                broken();
            } catch (...) {
                state_ = State::kDone;
            }
        }
    }

    // Wraps a completion handler so that it holds the link and runs guarded.
    template <typename Handler>
    auto held(Handler handler) {
        std::shared_ptr<Impl> self = shared_from_this();
        return [self, handler](auto&&... args) mutable {
            self->guarded([&] { handler(std::forward<decltype(args)>(args)...); });
        };
    }

    // The listener calls; none once stop() returned.
    void tellUp() {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        if (listener_ != nullptr) listener_->onLinkUp(id_);
    }
    void tellFailed(LinkFailure failure) {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        if (listener_ != nullptr) listener_->onLinkFailed(id_, failure);
    }
    void tellDown() {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        if (listener_ != nullptr) listener_->onLinkDown(id_);
    }
    void tellFrame(InboundFrame&& frame) {
        std::lock_guard<std::mutex> lock(listenerMutex_);
        if (listener_ != nullptr) listener_->onLinkFrame(id_, std::move(frame));
    }

    static bool IsConnectionRefused(const asio::error_code& error) {
        return error == asio::error::connection_refused;
    }

    static bool IsUnreachable(const asio::error_code& error) {
        return error == asio::error::host_unreachable ||
               error == asio::error::network_unreachable || error == asio::error::timed_out;
    }

    // Names under the reserved top-level domain "invalid" never resolve; they are answered
    // here, without asking the resolver, whose query could leave the machine.
    static bool IsReservedInvalidName(const std::string& host) {
        std::string name = host;
        if (!name.empty() && name.back() == '.') name.pop_back();
        for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        const std::string suffix = ".invalid";
        return name == "invalid" ||
               (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0);
    }

    void start() {
        if (address_.user.size() > wire::kMaxUserName) {
            fail(LinkFailure::kRefused);
            return;
        }
        handshakeTimer_.expires_after(timing_.handshake);
        handshakeTimer_.async_wait(held([this](const asio::error_code& error) {
            if (!error && state_ != State::kUp && state_ != State::kDone) {
                // No answer to the connect is an unreachable device; one that took the
                // connection and then said nothing did not answer.
                fail(state_ == State::kConnecting ? LinkFailure::kUnreachable
                                                  : LinkFailure::kNoAnswer);
            }
        }));
        state_ = State::kConnecting;
        asio::error_code error;
        const asio::ip::address literal = asio::ip::make_address(address_.host, error);
        if (!error) {
            socket_.async_connect(tcp::endpoint(literal, address_.port),
                                  held([this](const asio::error_code& e) { connected(e); }));
            return;
        }
        if (IsReservedInvalidName(address_.host)) {
            fail(LinkFailure::kHostNotFound);
            return;
        }
        resolve();
    }

    // Asks the resolver's helper thread for the name; its answer comes back on the strand.
    void resolve() {
        std::weak_ptr<Impl> link = shared_from_this();
        std::lock_guard<std::mutex> lock(listenerMutex_);
        if (listener_ == nullptr) return;  // stopped: finish() is on its way
        resolve_ = ResolveHost(address_.host, [link](const HostAddresses& addresses) {
            // Not cancelled, so the link has not stopped and its lease holds the shared
            // threads: the post runs.
            std::shared_ptr<Impl> self = link.lock();
            if (self == nullptr) return;
            asio::post(self->strand_,
                       [self, addresses] { self->guarded([&] { self->resolved(addresses); }); });
        });
    }

    void resolved(const HostAddresses& addresses) {
        if (state_ == State::kDone) return;
        std::vector<tcp::endpoint> endpoints;
        for (const std::string& text : addresses) {
            asio::error_code error;
            const asio::ip::address address = asio::ip::make_address(text, error);
            if (!error) endpoints.emplace_back(address, address_.port);
        }
        if (endpoints.empty()) {
            fail(LinkFailure::kHostNotFound);
            return;
        }
        asio::async_connect(
            socket_, endpoints,
            held([this](const asio::error_code& e, const tcp::endpoint&) { connected(e); }));
    }

    // Drops the resolve in progress, if any: its answer is not waited for.
    void cancelResolve() {
        std::shared_ptr<PendingResolve> pending;
        {
            std::lock_guard<std::mutex> lock(listenerMutex_);
            pending.swap(resolve_);
        }
        if (pending != nullptr) pending->cancel();
    }

    void connected(const asio::error_code& error) {
        if (state_ == State::kDone) return;
        if (error) {
            if (IsConnectionRefused(error)) {
                fail(LinkFailure::kConnectionRefused);
            } else if (IsUnreachable(error)) {
                fail(LinkFailure::kUnreachable);
            } else {
                fail(LinkFailure::kTransient);
            }
            return;
        }
        asio::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        socket_.set_option(asio::socket_base::keep_alive(true), ignored);
        eager_ = MakeEager(socket_);
        wire::Frame hello;
        hello.kind = wire::FrameKind::kHello;
        hello.user = address_.user;
        state_ = State::kAwaitChallenge;
        enqueue(wire::EncodeFrame(hello));
        read();
    }

    asio::mutable_buffer readSpace() {
        return asio::buffer(readBuffer_.data(), readBuffer_.size());
    }

    void read() {
        socket_.async_read_some(
            readSpace(), held([this](const asio::error_code& error, size_t count) {
                if (state_ == State::kDone) return;
                if (error) {
                    broken();
                    return;
                }
                parser_.feed(readBuffer_.data(), count);
                wire::Frame frame;
                for (;;) {
                    const wire::FrameParser::Status status = parser_.next(&frame);
                    if (status == wire::FrameParser::Status::kError) {
                        broken();
                        return;
                    }
                    if (status == wire::FrameParser::Status::kNeedMore) break;
                    received(frame);
                    if (state_ == State::kDone) return;
                }
                readBuffer_.afterRead(count, parser_.missingBytes());
                read();
            }));
    }

    void received(wire::Frame& frame) {
        switch (state_) {
            case State::kAwaitChallenge:
                if (frame.kind == wire::FrameKind::kChallenge) {
                    challenged(frame);
                } else if (frame.kind == wire::FrameKind::kRefused) {
                    fail(LinkFailure::kRefused);
                } else {
                    broken();
                }
                return;
            case State::kAwaitWelcome:
                if (frame.kind == wire::FrameKind::kWelcome) {
                    welcomed(frame);
                } else if (frame.kind == wire::FrameKind::kRefused) {
                    fail(LinkFailure::kRefused);
                } else {
                    broken();
                }
                return;
            case State::kUp:
                // The drop message is the client's own: from a device it would tell subscribers
                // of a drop that did not happen, and nothing would end it. (0x00100020 is also
                // the device's restart message, which is heard.)
                if (frame.kind == wire::FrameKind::kMessage &&
                    frame.opcode == kMessageConnectionDropped) {
                    return;
                }
                if (frame.kind == wire::FrameKind::kReply ||
                    frame.kind == wire::FrameKind::kMessage) {
                    InboundFrame inbound;
                    inbound.isReply = frame.kind == wire::FrameKind::kReply;
                    inbound.requestId = frame.requestId;
                    inbound.opcode = frame.opcode;
                    inbound.replyKind = frame.replyKind;
                    inbound.number = frame.number;
                    inbound.payload = std::move(frame.payload);
                    if (frame.payloadLost) {
                        if (!inbound.isReply) return;  // nobody to answer: the message is lost
                        inbound.replyKind = kReplyKindClientError;
                        inbound.clientError = kClientErrorOutOfMemory;
                    }
                    tellFrame(std::move(inbound));
                } else {
                    broken();
                }
                return;
            default:
                broken();
                return;
        }
    }

    void challenged(const wire::Frame& challenge) {
        if (challenge.version != wire::kProtocolVersion) {
            fail(LinkFailure::kRefused);
            return;
        }
        serverNonce_ = challenge.nonce;
        wire::Frame login;
        login.kind = wire::FrameKind::kLogin;
        if (!wire::MakeNonce(&clientNonce_) ||
            !wire::ComputeClientProof(address_.password, address_.user, serverNonce_, clientNonce_,
                                      &login.proof)) {
            fail(LinkFailure::kTransient);
            return;
        }
        login.nonce = clientNonce_;
        state_ = State::kAwaitWelcome;
        enqueue(wire::EncodeFrame(login));
    }

    void welcomed(const wire::Frame& welcome) {
        // A device that cannot prove it knows the password is not the device asked for.
        if (!wire::CheckServerProof(address_.password, address_.user, serverNonce_, clientNonce_,
                                    welcome.proof)) {
            fail(LinkFailure::kRefused);
            return;
        }
        state_ = State::kUp;
        handshakeTimer_.cancel();
        parser_.setMaxBody(wire::kMaxFrameBody);
        tellUp();
    }

    void enqueue(std::vector<uint8_t>&& bytes) {
        if (state_ == State::kDone) return;
        if (writes_.bytes() + bytes.size() > kMaxQueuedWrite) {
            broken();
            return;
        }
        writes_.push(std::move(bytes));
        if (writes_.size() == 1) write();
    }

    // Writes the queue: what the socket takes at once here, the rest through async_write.
    void write() {
        const asio::const_buffer rest = writes_.sendAtOnce(socket_, eager_);
        if (rest.size() == 0) return;
        asio::async_write(socket_, rest, held([this](const asio::error_code& error, size_t) {
                              if (state_ == State::kDone) return;
                              if (error) {
                                  broken();
                                  return;
                              }
                              writes_.finishFirst();
                              write();
                          }));
    }

    // The connection failed or misbehaved: a drop once up, a failed attempt before.
    void broken() {
        if (state_ == State::kUp) {
            finish();
            tellDown();
            return;
        }
        fail(LinkFailure::kTransient);
    }

    void fail(LinkFailure failure) {
        if (state_ == State::kDone) return;
        finish();
        tellFailed(failure);
    }

    void finish() {
        state_ = State::kDone;
        asio::error_code ignored;
        handshakeTimer_.cancel();
        cancelResolve();
        socket_.close(ignored);
    }

    // Declared first: the I/O context outlives the link's I/O objects.
    const std::shared_ptr<IoService> service_;
    const Address address_;
    const uint64_t id_;
    std::mutex listenerMutex_;
    LinkListener* listener_;  // guarded by listenerMutex_; null once stopped
    // The name being resolved; guarded by listenerMutex_, so that stop() cancels it.
    std::shared_ptr<PendingResolve> resolve_;
    const TcpLinkTiming timing_;
    ReadBuffer readBuffer_;  // sized by what arrives: 4 KB while the connection is quiet
    WriteQueue writes_;
    asio::strand<asio::io_context::executor_type> strand_;
    // Everything below belongs to the link's strand.
    tcp::socket socket_;
    asio::steady_timer handshakeTimer_;
    State state_ = State::kStarting;
    // Until the login completes only the small login frames may come.
    wire::FrameParser parser_{wire::kMaxLoginFrameBody};
    bool eager_ = false;  // the socket is non-blocking: frames are offered to it directly
    wire::Nonce serverNonce_{};
    wire::Nonce clientNonce_{};
};

TcpLink::TcpLink(const Address& address, uint64_t id, LinkListener* listener)
    : TcpLink(address, id, listener, TcpLinkTiming()) {}

TcpLink::TcpLink(const Address& address, uint64_t id, LinkListener* listener,
                 const TcpLinkTiming& timing)
    : lease_(new IoLease()),
      impl_(std::make_shared<Impl>(lease_->service(), address, id, listener, timing)) {}

TcpLink::~TcpLink() { close(); }

void TcpLink::open() { impl_->open(); }

void TcpLink::send(OutboundRequest&& request) { impl_->send(std::move(request)); }

void TcpLink::close() { impl_->stop(); }

}  // namespace client
}  // namespace velto
