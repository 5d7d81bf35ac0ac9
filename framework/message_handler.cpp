/*
 * Copies each incoming message on the delivering thread and hands it through a locked list to
 * whoever pops it, who then owns it.
 */
#include "framework/message_handler.h"

namespace velto {

MessageHandler::MessageHandler() : messageEvent(nullptr) {}

MessageHandler::~MessageHandler() {
    // PopMessage takes this lock again on the same thread, so Lock has to be re-entrant.
    ScopedLock hold(&lock);
    while (Response* message = PopMessage()) delete message;
}

void MessageHandler::Receive(VeltoHeader& header, VeltoInputStream& stream) {
    Response* copy = new Response;
    copy->header = header;
    const int unread = stream.available();
    if (unread > 0) {
        unsigned char* buffer = copy->payload.allocBuffer(unread);
        stream.read(buffer, unread);
    }
    {
        ScopedLock hold(&lock);
        messages.push_back(copy);
    }
    // Signalled after the push, so a woken worker finds the message queued.
    if (messageEvent) SetEvent(messageEvent);
}

size_t MessageHandler::QueuedMessages() {
    ScopedLock hold(&lock);
    return messages.size();
}

Response* MessageHandler::PopMessage() {
    ScopedLock hold(&lock);
    if (messages.empty()) return nullptr;
    Response* oldest = messages.front();
    messages.pop_front();
    return oldest;
}

}  // namespace velto
