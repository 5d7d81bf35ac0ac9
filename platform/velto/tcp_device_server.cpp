// The TCP server side of the wire format, driving a DeviceEndpoint.
#include "platform/velto/tcp_device_server.h"

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <asio.hpp>

#include "platform/velto/eager_send.h"
#include "platform/velto/login_proof.h"
#include "platform/velto/wire_format.h"

namespace velto {
namespace server {

using asio::ip::tcp;

namespace {
constexpr uint8_t kClientErrorKind = 255;
}  // namespace

class ServerSession;

class TcpServerCore : public std::enable_shared_from_this<TcpServerCore> {
public:
    TcpServerCore(std::shared_ptr<DeviceEndpoint> endpoint, const TcpDeviceServer::Options& options)
        : endpoint_(std::move(endpoint)),
          options_(options),
          work_(asio::make_work_guard(io_)),
          acceptor_(io_),
          retryTimer_(io_) {
        wire::Nonce random{};
        wire::MakeNonce(&random);
        dummySecret_.assign(random.begin(), random.end());
    }

    ~TcpServerCore() { stop(); }

    void listen(const std::string& bindAddress, uint16_t port);
    void stop();
    void removeSession(const std::shared_ptr<ServerSession>& session);
    // Whether `session` may complete its login: true when a logged-in slot is free or was
    // freed by closing the session idle the longest.
    bool makeRoomForLogin(const ServerSession& session);
    // Records that a session now holds `held` bytes of incomplete frames instead of
    // `previous`; closes the session holding the most while the total is beyond the bound.
    void accountBuffered(size_t previous, size_t held);
    // The key a login of an unknown user is checked with, so that it costs the same.
    const std::string& dummySecret() const { return dummySecret_; }

    asio::io_context& io() { return io_; }
    bool onServerThread() { return io_.get_executor().running_in_this_thread(); }
    DeviceEndpoint& endpoint() { return *endpoint_; }
    const TcpDeviceServer::Options& options() const { return options_; }

    bool listening() const { return listening_; }
    uint16_t port() const { return port_; }
    const std::string& error() const { return error_; }

private:
    void accept();
    void closeAll();

    const std::shared_ptr<DeviceEndpoint> endpoint_;
    const TcpDeviceServer::Options options_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
    std::set<std::shared_ptr<ServerSession>> sessions_;  // server thread only
    size_t bufferedBytes_ = 0;                           // server thread only
    std::string dummySecret_;
    bool listening_ = false;
    uint16_t port_ = 0;
    std::string error_;
    std::mutex stopMutex_;
    std::thread thread_;
};

// One client connection: the login, then requests to the endpoint and its answers back.
// The DeviceSession methods may be called on any thread; they post to the server's thread.
class ServerSession : public DeviceSession, public std::enable_shared_from_this<ServerSession> {
public:
    ServerSession(std::shared_ptr<TcpServerCore> server, tcp::socket socket)
        : server_(std::move(server)), socket_(std::move(socket)), handshakeTimer_(server_->io()) {}

    void start() {
        asio::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        eager_ = client::MakeEager(socket_);
        std::weak_ptr<ServerSession> weak = shared_from_this();
        handshakeTimer_.expires_after(
            std::chrono::milliseconds(server_->options().handshakeTimeoutMs));
        handshakeTimer_.async_wait([weak](const asio::error_code& error) {
            auto self = weak.lock();
            if (!error && self && self->state_ != State::kOpen) self->end();
        });
        read();
    }

    // Closes the connection; called on the server's thread.
    void end() {
        if (state_ == State::kClosed) return;
        state_ = State::kClosed;
        open_ = false;
        asio::error_code ignored;
        handshakeTimer_.cancel();
        socket_.close(ignored);
        std::shared_ptr<ServerSession> self = shared_from_this();
        const size_t held = heldBytes_;
        heldBytes_ = 0;
        server_->accountBuffered(held, 0);
        if (handedToEndpoint_) server_->endpoint().onSessionClosed(self);
        server_->removeSession(self);
    }

    bool loggedIn() const { return state_ == State::kOpen; }
    std::chrono::steady_clock::time_point lastActivity() const { return lastActivity_; }
    size_t heldBytes() const { return heldBytes_; }

    void reply(const DeviceReply& reply) override {
        if (reply.replyKind == kClientErrorKind) return;
        wire::Frame frame;
        frame.kind = wire::FrameKind::kReply;
        frame.requestId = reply.requestId;
        frame.opcode = reply.opcode;
        frame.replyKind = reply.replyKind;
        frame.number = reply.number;
        frame.payload = reply.payload;
        post(wire::EncodeFrame(frame), false);
    }

    void sendMessage(uint32_t opcode, uint16_t number,
                     const std::vector<uint8_t>& payload) override {
        wire::Frame frame;
        frame.kind = wire::FrameKind::kMessage;
        frame.opcode = opcode;
        frame.number = number;
        frame.payload = payload;
        post(wire::EncodeFrame(frame), false);
    }

    void close() override {
        closeRequested_ = true;
        open_ = false;
        std::weak_ptr<ServerSession> weak = shared_from_this();
        asio::post(server_->io(), [weak] {
            if (auto self = weak.lock()) self->end();
        });
    }

    void sendRawBytes(const std::vector<uint8_t>& bytes) override { post(bytes, true); }

    bool isOpen() const override { return open_; }

    std::string user() const override {
        std::lock_guard<std::mutex> lock(userMutex_);
        return user_;
    }

private:
    enum class State { kAwaitHello, kAwaitLogin, kOpen, kClosing, kClosed };

    // Raw bytes go out at any stage of the connection; frames only once it is open. Posted
    // work holds the session weakly: work left queued after the server stopped keeps nothing
    // alive.
    // An answer given on the server's thread (the endpoint answering within onRequest) goes to
    // the write queue at once when nothing of this session is still posted and it cannot end
    // the session: the order of the calls stays, and no round trip through the I/O context.
    void post(std::vector<uint8_t>&& bytes, bool raw) {
        if (bytes.empty()) return;
        if (server_->onServerThread() && postedWrites_.load() == 0 && !closeRequested_ &&
            writes_.bytes() + bytes.size() <= server_->options().maxQueuedBytes) {
            enqueueIfSendable(std::move(bytes), raw);
            return;
        }
        std::weak_ptr<ServerSession> weak = shared_from_this();
        auto shared = std::make_shared<std::vector<uint8_t>>(std::move(bytes));
        ++postedWrites_;
        asio::post(server_->io(), [weak, shared, raw] {
            auto self = weak.lock();
            if (!self) return;
            --self->postedWrites_;
            self->enqueueIfSendable(std::move(*shared), raw);
        });
    }
    // Server thread.
    void enqueueIfSendable(std::vector<uint8_t>&& bytes, bool raw) {
        if (state_ == State::kOpen || (raw && state_ != State::kClosed)) enqueue(std::move(bytes));
    }
    void post(const std::vector<uint8_t>& bytes, bool raw) {
        post(std::vector<uint8_t>(bytes), raw);
    }

    void read() {
        auto self = shared_from_this();
        socket_.async_read_some(
            asio::buffer(readBuffer_), [self](const asio::error_code& error, size_t count) {
                if (self->state_ == State::kClosed || self->state_ == State::kClosing) return;
                if (error) {
                    self->end();
                    return;
                }
                self->lastActivity_ = std::chrono::steady_clock::now();
                self->parser_.feed(self->readBuffer_.data(), count);
                wire::Frame frame;
                for (;;) {
                    const wire::FrameParser::Status status = self->parser_.next(&frame);
                    if (status == wire::FrameParser::Status::kError) {
                        self->end();
                        return;
                    }
                    if (status == wire::FrameParser::Status::kNeedMore) break;
                    self->received(frame);
                    if (self->state_ == State::kClosed || self->state_ == State::kClosing) return;
                }
                const size_t previous = self->heldBytes_;
                self->heldBytes_ = self->parser_.heldBytes();
                self->server_->accountBuffered(previous, self->heldBytes_);
                if (self->state_ == State::kClosed) return;
                self->read();
            });
    }

    void received(wire::Frame& frame) {
        switch (state_) {
            case State::kAwaitHello:
                if (frame.kind == wire::FrameKind::kHello) {
                    hello(frame);
                    return;
                }
                break;
            case State::kAwaitLogin:
                if (frame.kind == wire::FrameKind::kLogin) {
                    login(frame);
                    return;
                }
                break;
            case State::kOpen:
                // A request whose payload could not be stored cannot be answered truly.
                if (frame.kind == wire::FrameKind::kRequest && !frame.payloadLost) {
                    request(frame);
                    return;
                }
                break;
            default:
                break;
        }
        end();
    }

    void hello(const wire::Frame& frame) {
        if (frame.magic != wire::kMagic || frame.minVersion > wire::kProtocolVersion ||
            frame.maxVersion < wire::kProtocolVersion) {
            refuse(wire::RefusalReason::kVersion);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(userMutex_);
            user_ = frame.user;
        }
        // Unknown users are challenged all the same, so that a client cannot tell them apart.
        userKnown_ = server_->endpoint().lookupCredentials(frame.user, &secret_);
        wire::Frame challenge;
        challenge.kind = wire::FrameKind::kChallenge;
        if (!wire::MakeNonce(&serverNonce_)) {
            end();
            return;
        }
        challenge.nonce = serverNonce_;
        state_ = State::kAwaitLogin;
        enqueue(wire::EncodeFrame(challenge));
    }

    void login(const wire::Frame& frame) {
        const std::string user = this->user();
        // The proof is checked for unknown users too, against a key nobody knows, so that a
        // refusal takes as long whether the user exists or not.
        const std::string& key = userKnown_ ? secret_ : server_->dummySecret();
        const bool proven =
            wire::CheckClientProof(key, user, serverNonce_, frame.nonce, frame.proof);
        if (!userKnown_ || !proven) {
            refuse(wire::RefusalReason::kLogin);
            return;
        }
        if (!server_->makeRoomForLogin(*this)) {
            end();
            return;
        }
        wire::Frame welcome;
        welcome.kind = wire::FrameKind::kWelcome;
        if (!wire::ComputeServerProof(secret_, user, serverNonce_, frame.nonce, &welcome.proof)) {
            end();
            return;
        }
        state_ = State::kOpen;
        open_ = true;
        handedToEndpoint_ = true;
        handshakeTimer_.cancel();
        parser_.setMaxBody(wire::kMaxFrameBody);
        server_->endpoint().onSessionOpened(shared_from_this());
        // Closing from within onSessionOpened refuses the connection: no welcome.
        if (closeRequested_) {
            end();
            return;
        }
        enqueue(wire::EncodeFrame(welcome));
    }

    void request(wire::Frame& frame) {
        DeviceRequest request;
        request.requestId = frame.requestId;
        request.opcode = frame.opcode;
        request.number = frame.number;
        request.payload = std::move(frame.payload);
        server_->endpoint().onRequest(shared_from_this(), request);
    }

    // Sends the refusal, then closes once it is written.
    void refuse(wire::RefusalReason reason) {
        wire::Frame refusal;
        refusal.kind = wire::FrameKind::kRefused;
        refusal.reason = reason;
        // Closing before the refusal is queued: a socket that takes it at once ends the session
        // within the write.
        state_ = State::kClosing;
        enqueue(wire::EncodeFrame(refusal));
    }

    void enqueue(std::vector<uint8_t>&& bytes) {
        if (state_ == State::kClosed) return;
        if (writes_.bytes() + bytes.size() > server_->options().maxQueuedBytes) {
            end();
            return;
        }
        writes_.push(std::move(bytes));
        if (writes_.size() == 1) write();
    }

    // Writes the queue: what the socket takes at once here, the rest through async_write. A
    // closing session ends once everything is written.
    void write() {
        const asio::const_buffer rest = writes_.sendAtOnce(socket_, eager_);
        if (rest.size() == 0) {
            if (state_ == State::kClosing) end();
            return;
        }
        auto self = shared_from_this();
        asio::async_write(socket_, rest, [self](const asio::error_code& error, size_t) {
            if (self->state_ == State::kClosed) return;
            if (error) {
                self->end();
                return;
            }
            self->writes_.finishFirst();
            self->write();
        });
    }

    const std::shared_ptr<TcpServerCore> server_;
    // Buffers before the socket: they outlive its operations.
    std::array<uint8_t, 64 * 1024> readBuffer_;
    client::WriteQueue writes_;
    tcp::socket socket_;
    asio::steady_timer handshakeTimer_;
    // Server thread only.
    State state_ = State::kAwaitHello;
    // Until the login completes only the small login frames may come.
    wire::FrameParser parser_{wire::kMaxLoginFrameBody};
    size_t heldBytes_ = 0;  // what this session counts in the server's buffered bytes
    std::chrono::steady_clock::time_point lastActivity_ = std::chrono::steady_clock::now();
    bool userKnown_ = false;
    bool handedToEndpoint_ = false;
    bool eager_ = false;  // the socket is non-blocking: frames are offered to it directly
    std::string secret_;
    wire::Nonce serverNonce_{};
    // Any thread.
    std::atomic<bool> open_{false};
    std::atomic<bool> closeRequested_{false};
    // Writes posted to the server's thread and not yet queued there.
    std::atomic<int> postedWrites_{0};
    mutable std::mutex userMutex_;
    std::string user_;  // guarded by userMutex_
};

void TcpServerCore::listen(const std::string& bindAddress, uint16_t port) {
    asio::error_code error;
    const asio::ip::address address = asio::ip::make_address(bindAddress, error);
    if (error) {
        error_ = "not a numeric address: " + bindAddress;
        return;
    }
    const tcp::endpoint endpoint(address, port);
    acceptor_.open(endpoint.protocol(), error);
    // Connections of an earlier server on this port may linger in TIME_WAIT: listen anyway.
    if (!error) acceptor_.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        error_ = error.message();
        asio::error_code ignored;
        acceptor_.close(ignored);
        return;
    }
    port_ = acceptor_.local_endpoint(error).port();
    listening_ = true;
    accept();
    thread_ = std::thread([this] { io_.run(); });
}

void TcpServerCore::accept() {
    std::weak_ptr<TcpServerCore> weak = shared_from_this();
    acceptor_.async_accept([this, weak](const asio::error_code& error, tcp::socket socket) {
        auto self = weak.lock();
        if (!self || !acceptor_.is_open()) return;
        if (error) {
            // Out of descriptors, for instance: try again shortly rather than spin.
            retryTimer_.expires_after(std::chrono::milliseconds(100));
            retryTimer_.async_wait([this, weak](const asio::error_code& e) {
                if (!e && weak.lock() && acceptor_.is_open()) accept();
            });
            return;
        }
        int pending = 0;
        for (const auto& session : sessions_) {
            if (!session->loggedIn()) ++pending;
        }
        if (pending >= options_.maxPendingLogins) {
            asio::error_code ignored;
            socket.close(ignored);
        } else {
            auto session = std::make_shared<ServerSession>(self, std::move(socket));
            sessions_.insert(session);
            session->start();
        }
        accept();
    });
}

void TcpServerCore::removeSession(const std::shared_ptr<ServerSession>& session) {
    sessions_.erase(session);
}

bool TcpServerCore::makeRoomForLogin(const ServerSession& newcomer) {
    int loggedIn = 0;
    std::shared_ptr<ServerSession> idlest;
    for (const auto& session : sessions_) {
        if (session.get() == &newcomer || !session->loggedIn()) continue;
        ++loggedIn;
        if (!idlest || session->lastActivity() < idlest->lastActivity()) idlest = session;
    }
    if (loggedIn < options_.maxSessions) return true;
    if (!idlest) return false;
    const auto idleFor = std::chrono::steady_clock::now() - idlest->lastActivity();
    if (idleFor < std::chrono::milliseconds(options_.idleSessionMs)) return false;
    idlest->end();
    return true;
}

void TcpServerCore::accountBuffered(size_t previous, size_t held) {
    bufferedBytes_ = bufferedBytes_ - previous + held;
    while (bufferedBytes_ > options_.maxBufferedBytes) {
        std::shared_ptr<ServerSession> largest;
        for (const auto& session : sessions_) {
            if (!largest || session->heldBytes() > largest->heldBytes()) largest = session;
        }
        if (!largest || largest->heldBytes() == 0) return;
        largest->end();  // subtracts what it held
    }
}

void TcpServerCore::closeAll() {
    asio::error_code ignored;
    acceptor_.close(ignored);
    retryTimer_.cancel();
    const std::set<std::shared_ptr<ServerSession>> sessions = sessions_;
    for (const auto& session : sessions) session->end();
    sessions_.clear();
}

void TcpServerCore::stop() {
    std::lock_guard<std::mutex> lock(stopMutex_);
    if (!thread_.joinable()) return;
    // Closing everything completes every pending operation; the thread then runs out of work
    // and ends, and no handler is left holding a session.
    asio::post(io_, [this] {
        closeAll();
        work_.reset();
    });
    thread_.join();
}

TcpDeviceServer::TcpDeviceServer(std::shared_ptr<DeviceEndpoint> endpoint,
                                 const std::string& bindAddress, uint16_t port)
    : TcpDeviceServer(std::move(endpoint), bindAddress, port, Options()) {}

TcpDeviceServer::TcpDeviceServer(std::shared_ptr<DeviceEndpoint> endpoint,
                                 const std::string& bindAddress, uint16_t port,
                                 const Options& options)
    : impl_(std::make_shared<TcpServerCore>(std::move(endpoint), options)) {
    impl_->listen(bindAddress, port);
}

TcpDeviceServer::~TcpDeviceServer() { stop(); }

bool TcpDeviceServer::listening() const { return impl_->listening(); }

uint16_t TcpDeviceServer::port() const { return impl_->port(); }

std::string TcpDeviceServer::error() const { return impl_->error(); }

void TcpDeviceServer::stop() { impl_->stop(); }

}  // namespace server
}  // namespace velto
