// The seam between the protocol client's connection logic and its transports.
//
// A Link is one attempt at one connection to one device, from connecting to the end. The
// connection logic (ConnectionCore) makes a new Link for every attempt and never learns which
// transport it talks to; the in-process and TCP transports implement this interface.
//
// Contract of every Link:
// - After open(), exactly one of onLinkUp or onLinkFailed follows. After onLinkUp come any
//   number of onLinkFrame calls and at most one onLinkDown. Nothing follows onLinkFailed or
//   onLinkDown.
// - Listener calls come on the transport's threads, one at a time, and may also come from
//   within open() and send(); the caller of those holds no lock the listener takes.
// - send() is called only on the thread that owns the Link; a request sent while the link is
//   not up is dropped silently (the connection logic fails it on the events above).
// - close() is synchronous: when it returns no listener call is running and none follows. It is
//   never called from within a listener call. The destructor closes.
#ifndef VELTO_PLATFORM_VELTO_LINK_H
#define VELTO_PLATFORM_VELTO_LINK_H

#include <stdint.h>

#include <vector>

namespace velto {
namespace client {

struct OutboundRequest {
    uint32_t requestId = 0;
    uint32_t opcode = 0;
    uint16_t number = 0;
    std::vector<uint8_t> payload;
};

// A reply (isReply) or a device message, as the transport received it.
struct InboundFrame {
    bool isReply = false;
    uint32_t requestId = 0;
    uint32_t opcode = 0;
    uint8_t replyKind = 0;
    uint16_t number = 0;
    // Only with replyKind 255: carried by the in-process link, or set by the TCP link for a
    // reply whose payload it could not store.
    uint32_t clientError = 0;
    std::vector<uint8_t> payload;
};

// Why an attempt failed. kRefused and kHostNotFound end the background attempts; the others
// are worth trying again later.
enum class LinkFailure {
    kTransient,          // the link broke or the device misbehaved before the login completed
    kNoAnswer,           // the device took the connection and did not answer the login in time
    kRefused,            // the device refused the login, or the address cannot be used
    kHostNotFound,       // the host name does not resolve
    kConnectionRefused,  // the device's host refused the TCP connection
    kUnreachable,        // no route to the device, or no answer to the connect in time
    kNoResources,        // the transport could not make what it needs (a thread, a socket)
};

// Receives the events of links; `link` is the identifier the link was made with.
class LinkListener {
public:
    virtual void onLinkUp(uint64_t link) = 0;
    virtual void onLinkFailed(uint64_t link, LinkFailure failure) = 0;
    virtual void onLinkDown(uint64_t link) = 0;
    virtual void onLinkFrame(uint64_t link, InboundFrame&& frame) = 0;

protected:
    ~LinkListener() = default;
};

class Link {
public:
    virtual ~Link() = default;
    virtual void open() = 0;
    virtual void send(OutboundRequest&& request) = 0;
    virtual void close() = 0;
};

}  // namespace client
}  // namespace velto

#endif  // VELTO_PLATFORM_VELTO_LINK_H
