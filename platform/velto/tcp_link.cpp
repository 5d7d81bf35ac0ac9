// The TCP transport of the protocol client.
#include "platform/velto/tcp_link.h"

#include <array>
#include <deque>
#include <string>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "platform/velto/login_proof.h"
#include "platform/velto/wire_format.h"

namespace velto {
namespace client {

using asio::ip::tcp;

class TcpLink::Impl {
public:
    Impl(const Address& address, uint64_t id, LinkListener* listener)
        : address_(address),
          id_(id),
          listener_(listener),
          work_(asio::make_work_guard(io_)),
          resolver_(io_),
          socket_(io_),
          handshakeTimer_(io_) {}

    ~Impl() { stop(); }

    void open() {
        thread_ = std::thread([this] { io_.run(); });
        asio::post(io_, [this] { start(); });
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
        asio::post(io_, [this, bytes] {
            if (state_ == State::kUp) enqueue(std::move(*bytes));
        });
    }

    // No listener call runs or follows once this returns.
    void stop() {
        io_.stop();
        if (thread_.joinable()) thread_.join();
    }

private:
    enum class State { kStarting, kConnecting, kAwaitChallenge, kAwaitWelcome, kUp, kDone };

    void start() {
        if (address_.user.size() > wire::kMaxUserName) {
            fail(LinkFailure::kRefused);
            return;
        }
        handshakeTimer_.expires_after(kHandshakeTimeout);
        handshakeTimer_.async_wait([this](const asio::error_code& error) {
            if (!error && state_ != State::kUp && state_ != State::kDone) {
                fail(LinkFailure::kTransient);
            }
        });
        state_ = State::kConnecting;
        asio::error_code error;
        const asio::ip::address literal = asio::ip::make_address(address_.host, error);
        if (!error) {
            socket_.async_connect(tcp::endpoint(literal, address_.port),
                                  [this](const asio::error_code& e) { connected(e); });
            return;
        }
        resolver_.async_resolve(
            address_.host, std::to_string(address_.port), tcp::resolver::numeric_service,
            [this](const asio::error_code& e, const tcp::resolver::results_type& results) {
                if (state_ == State::kDone) return;
                if (e || results.empty()) {
                    fail(LinkFailure::kRefused);
                    return;
                }
                asio::async_connect(
                    socket_, results,
                    [this](const asio::error_code& e2, const tcp::endpoint&) { connected(e2); });
            });
    }

    void connected(const asio::error_code& error) {
        if (state_ == State::kDone) return;
        if (error) {
            fail(LinkFailure::kTransient);
            return;
        }
        asio::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        socket_.set_option(asio::socket_base::keep_alive(true), ignored);
        wire::Frame hello;
        hello.kind = wire::FrameKind::kHello;
        hello.user = address_.user;
        state_ = State::kAwaitChallenge;
        enqueue(wire::EncodeFrame(hello));
        read();
    }

    void read() {
        socket_.async_read_some(
            asio::buffer(readBuffer_), [this](const asio::error_code& error, size_t count) {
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
                read();
            });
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
                if (frame.kind == wire::FrameKind::kReply ||
                    frame.kind == wire::FrameKind::kMessage) {
                    InboundFrame inbound;
                    inbound.isReply = frame.kind == wire::FrameKind::kReply;
                    inbound.requestId = frame.requestId;
                    inbound.opcode = frame.opcode;
                    inbound.replyKind = frame.replyKind;
                    inbound.number = frame.number;
                    inbound.payload = std::move(frame.payload);
                    listener_->onLinkFrame(id_, std::move(inbound));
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
        listener_->onLinkUp(id_);
    }

    void enqueue(std::vector<uint8_t>&& bytes) {
        if (state_ == State::kDone) return;
        queuedBytes_ += bytes.size();
        if (queuedBytes_ > kMaxQueuedWrite) {
            broken();
            return;
        }
        writes_.push_back(std::move(bytes));
        if (writes_.size() == 1) write();
    }

    void write() {
        asio::async_write(socket_, asio::buffer(writes_.front()),
                          [this](const asio::error_code& error, size_t) {
                              if (state_ == State::kDone) return;
                              if (error) {
                                  broken();
                                  return;
                              }
                              queuedBytes_ -= writes_.front().size();
                              writes_.pop_front();
                              if (!writes_.empty()) write();
                          });
    }

    // The connection failed or misbehaved: a drop once up, a failed attempt before.
    void broken() {
        if (state_ == State::kUp) {
            finish();
            listener_->onLinkDown(id_);
            return;
        }
        fail(LinkFailure::kTransient);
    }

    void fail(LinkFailure failure) {
        if (state_ == State::kDone) return;
        finish();
        listener_->onLinkFailed(id_, failure);
    }

    void finish() {
        state_ = State::kDone;
        asio::error_code ignored;
        handshakeTimer_.cancel();
        resolver_.cancel();
        socket_.close(ignored);
    }

    const Address address_;
    const uint64_t id_;
    LinkListener* const listener_;
    // The buffers are declared before the I/O objects so that they outlive every operation,
    // which the io_context's destruction completes.
    std::array<uint8_t, 64 * 1024> readBuffer_;
    std::deque<std::vector<uint8_t>> writes_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    // Everything below belongs to the link's thread.
    tcp::resolver resolver_;
    tcp::socket socket_;
    asio::steady_timer handshakeTimer_;
    State state_ = State::kStarting;
    wire::FrameParser parser_;
    size_t queuedBytes_ = 0;
    wire::Nonce serverNonce_{};
    wire::Nonce clientNonce_{};
    std::thread thread_;
};

TcpLink::TcpLink(const Address& address, uint64_t id, LinkListener* listener)
    : impl_(new Impl(address, id, listener)) {}

TcpLink::~TcpLink() { close(); }

void TcpLink::open() { impl_->open(); }

void TcpLink::send(OutboundRequest&& request) { impl_->send(std::move(request)); }

void TcpLink::close() { impl_->stop(); }

}  // namespace client
}  // namespace velto
