// The answers of a well-behaved device of each kind, taken from the simulator's built-in
// scenarios, for every request a fuzz target does not answer with its input.
#ifndef VELTO_FUZZ_HARNESS_SIM_ANSWERS_H
#define VELTO_FUZZ_HARNESS_SIM_ANSWERS_H

#include <stdint.h>

#include <vector>

#include "platform/velto/device_endpoint.h"
#include "platform/velto/testing/scripted_device.h"
#include "sim/device_model.h"
#include "sim/scenario.h"

namespace velto {
namespace fuzz {

// The model of the built-in scenario of `kind` ("partition", "trackList" or "recorder"), built
// on first use. Read-only afterwards.
const sim::DeviceModel& BuiltinModel(sim::DeviceKind kind);

// What the model answers to `request`: the good reply, or the device error it refuses with.
server::DeviceReply ModelReply(const sim::DeviceModel& model,
                               const testing::ScriptedRequest& request);

// The track numbers of the model, in scenario order.
std::vector<uint32_t> ModelTrackNumbers(const sim::DeviceModel& model);

// A good reply to `request` that carries `payload`.
server::DeviceReply GoodReply(const testing::ScriptedRequest& request,
                              const std::vector<uint8_t>& payload);

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_SIM_ANSWERS_H
