/*
 * Sits between a transport and a device and gives the device a wrapped session in place of each
 * real one. Requests go inward with the session swapped for its wrapper; replies come back through
 * the wrapper, which applies the rewrite before passing them on. The session map ties both sides
 * together: an entry is made when a session opens and removed when it closes.
 */
#include "reliability/rewriting_endpoint.h"

#include <utility>

namespace velto {
namespace reliability {

namespace {

// The session the device answers through: replies pass the rewrite, the rest goes straight on.
class RewritingSession : public server::DeviceSession {
public:
    RewritingSession(std::shared_ptr<server::DeviceSession> inner, const ReplyRewrite& rewrite)
        : inner_(std::move(inner)), rewrite_(rewrite) {}

    void reply(const server::DeviceReply& reply) override {
        // The rewrite works on a copy, because the device's reply is const.
        server::DeviceReply changed = reply;
        // An empty rewrite is allowed and leaves replies as they are; calling an empty
        // std::function would throw.
        if (rewrite_) rewrite_(&changed);
        inner_->reply(changed);
    }
    void sendMessage(uint32_t opcode, uint16_t number,
                     const std::vector<uint8_t>& payload) override {
        inner_->sendMessage(opcode, number, payload);
    }
    void close() override { inner_->close(); }
    void sendRawBytes(const std::vector<uint8_t>& bytes) override { inner_->sendRawBytes(bytes); }
    bool isOpen() const override { return inner_->isOpen(); }
    std::string user() const override { return inner_->user(); }

private:
    const std::shared_ptr<server::DeviceSession> inner_;
    const ReplyRewrite rewrite_;
};

}  // namespace

RewritingEndpoint::RewritingEndpoint(std::shared_ptr<server::DeviceEndpoint> device,
                                     ReplyRewrite rewrite)
    : device_(std::move(device)), rewrite_(std::move(rewrite)) {}

bool RewritingEndpoint::lookupCredentials(const std::string& user, std::string* secret) {
    return device_->lookupCredentials(user, secret);
}

void RewritingEndpoint::onSessionOpened(const std::shared_ptr<server::DeviceSession>& session) {
    std::shared_ptr<server::DeviceSession> wrapped =
        std::make_shared<RewritingSession>(session, rewrite_);
    {
        std::lock_guard<std::mutex> hold(mutex_);
        // The raw pointer is a sound key: the wrapper owns the transport's session, so its address
        // cannot be reused while the entry exists.
        sessions_[session.get()] = wrapped;
    }
    // Called after the entry is stored, so requests find the wrapper, and outside the lock, so a
    // device that causes another call into this endpoint does not deadlock on the mutex.
    device_->onSessionOpened(wrapped);
}

void RewritingEndpoint::onRequest(const std::shared_ptr<server::DeviceSession>& session,
                                  const server::DeviceRequest& request) {
    std::shared_ptr<server::DeviceSession> wrapped = Wrapped(session.get());
    // A request for a session that is not in the map, for instance one already closed, is dropped.
    if (wrapped) device_->onRequest(wrapped, request);
}

void RewritingEndpoint::onSessionClosed(const std::shared_ptr<server::DeviceSession>& session) {
    std::shared_ptr<server::DeviceSession> wrapped;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        auto found = sessions_.find(session.get());
        if (found == sessions_.end()) return;
        wrapped = found->second;
        // The local copy keeps the wrapper alive past the erase, so the device is told of the
        // close with the same object it got at opening.
        sessions_.erase(found);
    }
    device_->onSessionClosed(wrapped);
}

// Returns a shared owner, so the wrapper outlives a close on another thread while a request is
// using it.
std::shared_ptr<server::DeviceSession> RewritingEndpoint::Wrapped(
    const server::DeviceSession* session) {
    std::lock_guard<std::mutex> hold(mutex_);
    auto found = sessions_.find(session);
    return found == sessions_.end() ? nullptr : found->second;
}

}  // namespace reliability
}  // namespace velto
