// The scripted test device.
#include "platform/velto/testing/scripted_device.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/velto/inproc_registry.h"

namespace velto {
namespace testing {

namespace {

// Lets a test play the device: the transport reports sessions and requests to Endpoint, and
// ScriptedDevice forwards the test's calls to the same object. One mutex guards the queue, the
// open sessions, the counters and the rule, and one condition variable signals changes in them to
// waiting calls. A request is counted first, then offered to the rule if one is set, and queued
// only when no rule answers it. Replies go back through the session kept in the request, while
// messages and closes go to a copy of the session list, with the mutex released.
constexpr uint8_t kDeviceErrorKind = 6;
constexpr uint8_t kClientErrorKind = 255;

std::vector<uint8_t> BytesOf(const VeltoOutputStream& stream) {
    return std::vector<uint8_t>(stream.data(), stream.data() + stream.size());
}

}  // namespace

// endpoint() hands out shared ownership, so this object can outlive its ScriptedDevice. owner_ is
// a plain pointer for that reason: detachOwner clears it, and requests that come later are queued
// without asking the rule.
class ScriptedDevice::Endpoint : public server::DeviceEndpoint {
public:
    Endpoint(ScriptedDevice* owner, std::string user, std::string password)
        : owner_(owner), user_(std::move(user)), password_(std::move(password)) {}

    bool lookupCredentials(const std::string& user, std::string* secret) override {
        // When user_ is empty, any name is accepted and the secret is cleared.
        if (user_.empty()) {
            secret->clear();
            return true;
        }
        // Only the name is compared here; the password goes back to the caller as the secret and
        // is not checked in this class.
        if (user != user_) return false;
        *secret = password_;
        return true;
    }

    void onSessionOpened(const std::shared_ptr<server::DeviceSession>& session) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Checked under the same lock that adds the session, so a refused session is neither
            // listed nor counted.
            if (!refuse_) {
                open_.push_back(session);
                ++sessionCount_;
                changed_.notify_all();
                return;
            }
        }
        // Called after the lock's scope has ended: onSessionClosed takes mutex_, which is not
        // recursive, so a close that reports back on this thread would otherwise deadlock.
        session->close();
    }

    void onRequest(const std::shared_ptr<server::DeviceSession>& session,
                   const server::DeviceRequest& request) override {
        ScriptedRequest scripted;
        scripted.session = session;
        scripted.requestId = request.requestId;
        scripted.opcode = request.opcode;
        scripted.number = request.number;
        scripted.payload = request.payload;

        std::unique_lock<std::mutex> lock(mutex_);
        // Counted before the rule runs, so WaitForRequestCount may return while the request is
        // still being answered and is not in the queue.
        ++requestCount_;
        changed_.notify_all();
        if (rule_ && owner_ != nullptr) {
            // The rule runs from a copy and without the lock: it may call the device's methods,
            // which take mutex_, and SetAutoReply may replace rule_ meanwhile.
            AutoReply rule = rule_;
            // Raised before the lock is released, so detachOwner cannot see zero while a rule is
            // about to use the owner.
            ++rulesRunning_;
            lock.unlock();
            const bool answered = rule(*owner_, scripted);
            lock.lock();
            --rulesRunning_;
            changed_.notify_all();
            if (answered) return;
        }
        queue_.push_back(std::move(scripted));
        changed_.notify_all();
    }

    void onSessionClosed(const std::shared_ptr<server::DeviceSession>& session) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Does nothing for a session that was refused, since it never entered the list.
        open_.erase(std::remove(open_.begin(), open_.end(), session), open_.end());
        changed_.notify_all();
    }

    ScriptedRequest next(int timeoutMs) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The queue is looked at before any waiting, so a time-out of 0 takes a request already
        // there or returns at once with a null session.
        if (!changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [this] { return !queue_.empty(); })) {
            return ScriptedRequest();
        }
        ScriptedRequest request = std::move(queue_.front());
        queue_.pop_front();
        return request;
    }

    // Tests the predicate at once and again after each wake-up, and returns its last result. Code
    // that changes a value used by a predicate must notify changed_, or the waiter may sleep until
    // the time-out.
    template <typename Predicate>
    bool waitFor(int timeoutMs, Predicate predicate) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this, &predicate] { return predicate(*this); });
    }

    // Returns a copy, so callers can use the sessions without holding mutex_; the shared pointers
    // keep them alive even if they leave open_ meanwhile.
    std::vector<std::shared_ptr<server::DeviceSession>> openSessions() {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_;
    }

    // Affects sessions that open from now on; those already open stay.
    void setRefuse(bool refuse) {
        std::lock_guard<std::mutex> lock(mutex_);
        refuse_ = refuse;
    }

    void setRule(AutoReply rule) {
        std::lock_guard<std::mutex> lock(mutex_);
        rule_ = std::move(rule);
    }

    // The owner goes: no rule runs any more once this returns.
    void detachOwner() {
        std::unique_lock<std::mutex> lock(mutex_);
        owner_ = nullptr;
        // Clearing owner_ first keeps new rules from starting; this then waits, with no time
        // limit, for those already running. A rule must therefore not destroy its own device, as
        // it would wait for itself.
        changed_.wait(lock, [this] { return rulesRunning_ == 0; });
    }

    int requestCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return requestCount_;
    }
    int queuedCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(queue_.size());
    }
    int openCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(open_.size());
    }
    int sessionCount() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sessionCount_;
    }

    // For waitFor predicates, which run with mutex_ held.
    int requestCountLocked() const { return requestCount_; }
    int openCountLocked() const { return static_cast<int>(open_.size()); }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    ScriptedDevice* owner_;  // guarded by mutex_
    const std::string user_;
    const std::string password_;
    std::deque<ScriptedRequest> queue_;                         // guarded by mutex_
    std::vector<std::shared_ptr<server::DeviceSession>> open_;  // guarded by mutex_
    int requestCount_ = 0;                                      // guarded by mutex_
    int sessionCount_ = 0;                                      // guarded by mutex_
    int rulesRunning_ = 0;                                      // guarded by mutex_
    bool refuse_ = false;                                       // guarded by mutex_
    AutoReply rule_;                                            // guarded by mutex_
};

ScriptedDevice::ScriptedDevice(const std::string& name) : ScriptedDevice(name, "", "") {}

ScriptedDevice::ScriptedDevice(const std::string& name, const std::string& user,
                               const std::string& password)
    : name_(name),
      user_(user),
      password_(password),
      endpoint_(std::make_shared<Endpoint>(this, user, password)) {
    server::RegisterInprocDevice(name_, endpoint_);
}

ScriptedDevice::~ScriptedDevice() {
    // If another endpoint holds the name by now, its entry is left alone.
    if (server::LookupInprocDevice(name_) == endpoint_) server::UnregisterInprocDevice(name_);
    // Must come before the members are destroyed, because a running rule still holds a reference
    // to this object.
    endpoint_->detachOwner();
    DropConnection();
}

std::string ScriptedDevice::address() const {
    if (user_.empty()) return "inproc:" + name_;
    return user_ + ":" + password_ + "@inproc:" + name_;
}

std::shared_ptr<server::DeviceEndpoint> ScriptedDevice::endpoint() const { return endpoint_; }

ScriptedRequest ScriptedDevice::NextRequest(int timeoutMs) { return endpoint_->next(timeoutMs); }

bool ScriptedDevice::WaitForRequestCount(int count, int timeoutMs) {
    return endpoint_->waitFor(timeoutMs, [count](const Endpoint& endpoint) {
        // The count never falls, so this also holds when more requests arrive before the waiter
        // wakes.
        return endpoint.requestCountLocked() >= count;
    });
}

int ScriptedDevice::RequestCount() const { return endpoint_->requestCount(); }

int ScriptedDevice::QueuedRequestCount() const { return endpoint_->queuedCount(); }

void ScriptedDevice::Reply(const ScriptedRequest& request, const std::vector<uint8_t>& payload,
                           uint8_t replyKind) {
    server::DeviceReply reply;
    reply.opcode = request.opcode;
    reply.number = request.number;
    reply.replyKind = replyKind;
    reply.payload = payload;
    SendReply(request, std::move(reply));
}

void ScriptedDevice::Reply(const ScriptedRequest& request, const VeltoOutputStream& payload,
                           uint8_t replyKind) {
    Reply(request, BytesOf(payload), replyKind);
}

// Code 5 with rest {1, 2} gives the payload {5, 1, 2}.
void ScriptedDevice::ReplyDeviceError(const ScriptedRequest& request, uint8_t code,
                                      const std::vector<uint8_t>& rest) {
    std::vector<uint8_t> payload;
    payload.reserve(rest.size() + 1);
    payload.push_back(code);
    for (uint8_t byte : rest) payload.push_back(byte);
    Reply(request, payload, kDeviceErrorKind);
}

void ScriptedDevice::ReplyClientError(const ScriptedRequest& request, uint32_t clientError) {
    server::DeviceReply reply;
    reply.opcode = request.opcode;
    reply.number = request.number;
    reply.replyKind = kClientErrorKind;
    reply.clientError = clientError;
    SendReply(request, std::move(reply));
}

void ScriptedDevice::SendReply(const ScriptedRequest& request, server::DeviceReply reply) {
    // The empty request that NextRequest returns on a time-out has no session to reply to, so it
    // is ignored.
    if (!request) return;
    reply.requestId = request.requestId;
    request.session->reply(reply);
}

void ScriptedDevice::SendMessage(uint32_t opcode, const std::vector<uint8_t>& payload,
                                 uint16_t number) {
    // Works on a snapshot: a session opened during the loop does not get the message.
    for (const auto& session : endpoint_->openSessions()) {
        session->sendMessage(opcode, number, payload);
    }
}

void ScriptedDevice::SendMessage(uint32_t opcode, const VeltoOutputStream& payload,
                                 uint16_t number) {
    SendMessage(opcode, BytesOf(payload), number);
}

void ScriptedDevice::DropConnection() {
    for (const auto& session : endpoint_->openSessions()) session->close();
}

void ScriptedDevice::SetRefuseConnections(bool refuse) { endpoint_->setRefuse(refuse); }

void ScriptedDevice::SetAutoReply(AutoReply rule) { endpoint_->setRule(std::move(rule)); }

int ScriptedDevice::OpenSessionCount() const { return endpoint_->openCount(); }

int ScriptedDevice::SessionCount() const { return endpoint_->sessionCount(); }

bool ScriptedDevice::WaitForOpenSessions(int count, int timeoutMs) {
    return endpoint_->waitFor(timeoutMs, [count](const Endpoint& endpoint) {
        // The number can fall as well as rise, so a test can wait for 0 after DropConnection.
        return endpoint.openCountLocked() == count;
    });
}

}  // namespace testing
}  // namespace velto
