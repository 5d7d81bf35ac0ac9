/*
 * Holds one simulated device per kind and turns a scripted request into the reply that device
 * gives, or into a good reply with a payload of the caller's choice.
 */
#include "fuzz/harness/sim_answers.h"

#include "sim/builtin_scenarios.h"
#include "sim/request_handler.h"

namespace velto {
namespace fuzz {

namespace {

sim::DeviceModel MakeModel(const char* name) {
    return sim::DeviceModel(sim::BuiltinScenario(name));
}

}  // namespace

// The first call builds all three models, whichever kind it asks for. The references stay valid
// until the program's statics are destroyed.
const sim::DeviceModel& BuiltinModel(sim::DeviceKind kind) {
    static const sim::DeviceModel partition = MakeModel("partition");
    static const sim::DeviceModel trackList = MakeModel("trackList");
    static const sim::DeviceModel recorder = MakeModel("recorder");
    switch (kind) {
        case sim::DeviceKind::kTrackList:
            return trackList;
        case sim::DeviceKind::kRecorder:
            return recorder;
        case sim::DeviceKind::kPartition:
            break;
    }
    // The partition case leaves the switch to end here, so a value outside the enumeration still
    // gets a model.
    return partition;
}

server::DeviceReply ModelReply(const sim::DeviceModel& model,
                               const testing::ScriptedRequest& request) {
    server::DeviceRequest asked;
    asked.requestId = request.requestId;
    asked.opcode = request.opcode;
    asked.number = request.number;
    asked.payload = request.payload;
    return sim::HandleRequest(model, asked).reply;
}

std::vector<uint32_t> ModelTrackNumbers(const sim::DeviceModel& model) {
    std::vector<uint32_t> numbers;
    for (const sim::SimTrack& track : model.scenario().tracks) numbers.push_back(track.number);
    return numbers;
}

// Leaves the reply kind and client error at their defaults, so it counts as good only as long as
// those defaults mean success.
server::DeviceReply GoodReply(const testing::ScriptedRequest& request,
                              const std::vector<uint8_t>& payload) {
    server::DeviceReply reply;
    reply.requestId = request.requestId;
    reply.opcode = request.opcode;
    reply.number = request.number;
    reply.payload = payload;
    return reply;
}

}  // namespace fuzz
}  // namespace velto
