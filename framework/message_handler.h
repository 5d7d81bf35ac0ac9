// Receives the messages the device sends on its own and queues them for the device worker.
//
// Threading: Receive runs on threads of the protocol client; PopMessage on the worker. `lock`
// guards `messages`. The handler is made and destroyed with its subclass (the device worker)
// on the host's thread.
#ifndef VELTO_FRAMEWORK_MESSAGE_HANDLER_H
#define VELTO_FRAMEWORK_MESSAGE_HANDLER_H

#include <list>

#include "framework/callback.h"
#include "framework/lock.h"
#include "framework/response.h"
#include "platform/platform.h"

namespace velto {

class MessageHandler : public Callback {
public:
    MessageHandler();

    // Queues a copy of the message (header and payload bytes), then signals messageEvent.
    void Receive(VeltoHeader& header, VeltoInputStream& stream) override;

    // Deletes every message still queued.
    virtual ~MessageHandler();

    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    // The oldest queued message, handed over with its ownership; null when none is queued.
    Response* PopMessage();
    // How many messages wait (for diagnostics and tests; any thread).
    size_t QueuedMessages();

protected:
    HANDLE messageEvent;  // set by the subclass; signalled after each queued message
    Lock lock;
    std::list<Response*> messages;  // oldest first; guarded by lock
};

}  // namespace velto

#endif  // VELTO_FRAMEWORK_MESSAGE_HANDLER_H
