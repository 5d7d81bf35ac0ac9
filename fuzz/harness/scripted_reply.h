// A reply to one request as a fuzz input describes it: the built-in device's answer, or a device
// error, a RetryLater, a client error or any reply kind, with the opcode, number or payload
// replaced at will, as a faulty or hostile device may answer.
#ifndef VELTO_FUZZ_HARNESS_SCRIPTED_REPLY_H
#define VELTO_FUZZ_HARNESS_SCRIPTED_REPLY_H

#include <stdint.h>

#include "fuzz/harness/byte_source.h"
#include "platform/velto/device_endpoint.h"
#include "platform/velto/testing/scripted_device.h"
#include "sim/device_model.h"

namespace velto {
namespace fuzz {

// `control` picks the kind of reply (bits 0-2) and what is replaced (bits 3-6); the arguments
// come from `in`.
server::DeviceReply ScriptedReply(uint8_t control, ByteSource& in, const sim::DeviceModel& model,
                                  const testing::ScriptedRequest& request);

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_SCRIPTED_REPLY_H
