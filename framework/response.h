// A received header together with its payload: a reply, or a device message.
#ifndef VELTO_FRAMEWORK_RESPONSE_H
#define VELTO_FRAMEWORK_RESPONSE_H

#include "framework/velto_header.h"
#include "framework/velto_streams.h"

namespace velto {

// Not thread-safe: its owner hands it from thread to thread behind an event or a lock.
class Response {
public:
    VeltoHeader header;
    VeltoInputStream payload;  // empty until a reply or message with payload bytes arrives
};

}  // namespace velto

#endif  // VELTO_FRAMEWORK_RESPONSE_H
