// A device endpoint in front of a simulated device that rewrites its replies before they reach
// the transport: for replies no scenario can describe (a table that announces 2^31 rows in a
// few bytes, a device error without its code).
//
// Threading: called by the transport as any DeviceEndpoint; the rewrite runs on the thread that
// sends the reply.
#ifndef VELTO_TESTS_RELIABILITY_REWRITING_ENDPOINT_H
#define VELTO_TESTS_RELIABILITY_REWRITING_ENDPOINT_H

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/velto/device_endpoint.h"

namespace velto {
namespace reliability {

// Changes a reply in place; replies it leaves alone go out as the device made them.
typedef std::function<void(server::DeviceReply* reply)> ReplyRewrite;

class RewritingEndpoint : public server::DeviceEndpoint {
public:
    RewritingEndpoint(std::shared_ptr<server::DeviceEndpoint> device, ReplyRewrite rewrite);

    bool lookupCredentials(const std::string& user, std::string* secret) override;
    void onSessionOpened(const std::shared_ptr<server::DeviceSession>& session) override;
    void onRequest(const std::shared_ptr<server::DeviceSession>& session,
                   const server::DeviceRequest& request) override;
    void onSessionClosed(const std::shared_ptr<server::DeviceSession>& session) override;

private:
    std::shared_ptr<server::DeviceSession> Wrapped(const server::DeviceSession* session);

    const std::shared_ptr<server::DeviceEndpoint> device_;
    const ReplyRewrite rewrite_;
    std::mutex mutex_;
    // The transport's session -> the session the device sees.
    std::map<const server::DeviceSession*, std::shared_ptr<server::DeviceSession>>
        sessions_;  // guarded by mutex_
};

}  // namespace reliability
}  // namespace velto

#endif  // VELTO_TESTS_RELIABILITY_REWRITING_ENDPOINT_H
