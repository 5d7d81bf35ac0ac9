// The common base through which the protocol client calls into requests and message handlers.
//
// The library hands the protocol client Dispatch for device messages and, for requests,
// RequestResponse::DeliverReply, which calls Receive the same way; the context is always the
// receiving Callback itself. Both run on a thread of the protocol client.
#ifndef VELTO_FRAMEWORK_CALLBACK_H
#define VELTO_FRAMEWORK_CALLBACK_H

#include "framework/velto_header.h"
#include "framework/velto_streams.h"

namespace velto {

class Callback {
public:
    // Called with every reply or message addressed to this object; header and stream are
    // borrowed for the length of the call.
    virtual void Receive(VeltoHeader& header, VeltoInputStream& stream) = 0;

    // `context` is the Callback that receives the call.
    static void Dispatch(void* context, VeltoHeader& header, VeltoInputStream& stream) {
        static_cast<Callback*>(context)->Receive(header, stream);
    }

protected:
    // Not virtual: objects are destroyed through their own class, never through a Callback.
    ~Callback() = default;
};

}  // namespace velto

#endif  // VELTO_FRAMEWORK_CALLBACK_H
