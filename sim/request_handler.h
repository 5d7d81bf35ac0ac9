// Answers one request from a device's content: checks the opcode against the device's kind,
// the request number and the payload, and builds the good reply or the device error.
#ifndef VELTO_SIM_REQUEST_HANDLER_H
#define VELTO_SIM_REQUEST_HANDLER_H

#include <string>

#include "platform/velto/device_endpoint.h"
#include "sim/device_model.h"

namespace velto {
namespace sim {

enum class RequestVerdict {
    kAnswered,       // a good reply
    kUnknownOpcode,  // not an opcode this kind of device serves: device error 0x01
    kBadRequest,     // wrong request number or payload: device error 0x02
    kNotFound,       // no such partition, track or recording: device error 0x03
};

const char* RequestVerdictName(RequestVerdict verdict);

struct HandledRequest {
    RequestVerdict verdict = RequestVerdict::kAnswered;
    std::string reason;  // why a request was refused, for logs and tests
    server::DeviceReply reply;
};

HandledRequest HandleRequest(const DeviceModel& model, const server::DeviceRequest& request);

// A reply to `request` with reply kind 6 and the code as its payload.
server::DeviceReply DeviceErrorReply(const server::DeviceRequest& request, uint8_t code);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_REQUEST_HANDLER_H
