// The simulator's checks of what a client sends, through its request handler, for each device
// kind.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/sim_answers.h"
#include "fuzz/targets/fuzz_targets.h"
#include "sim/opcodes.h"
#include "sim/request_checks.h"
#include "sim/request_handler.h"
#include "sim/xml_rpc_reader.h"

namespace velto {
namespace fuzz {

namespace {

const uint32_t kRequestOpcodes[] = {
    sim::kOpPartitionList, sim::kOpPartitionDetails, sim::kOpTrackList,      sim::kOpFileInfo,
    sim::kOpRecorderQuery, sim::kOpRecorderTimeline, sim::kOpRecorderEvents,
};

}  // namespace

int FuzzSimRequest(const uint8_t* data, size_t size) {
    ByteSource in(data, size);
    const uint8_t selector = in.Byte();
    server::DeviceRequest request;
    request.requestId = 1;
    request.opcode = (selector & 7) < 7 ? kRequestOpcodes[selector & 7] : in.U32();
    request.number = (selector & 0x08) != 0 ? in.U16() : 0;
    request.payload = in.Rest();

    for (sim::DeviceKind kind :
         {sim::DeviceKind::kPartition, sim::DeviceKind::kTrackList, sim::DeviceKind::kRecorder}) {
        sim::HandleRequest(BuiltinModel(kind), request);
    }
    // The reader itself, also on texts that are not a payload (no closing zero byte).
    std::string text(request.payload.begin(), request.payload.end());
    sim::XmlRpcValue value;
    std::string error;
    sim::ReadXmlRpcValue(text, &value, &error);
    return 0;
}

}  // namespace fuzz
}  // namespace velto
