// How the worker judges and routes replies: every reply's kind, client error, device error
// code, opcode and number come from the input.
#include <stddef.h>
#include <stdint.h>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/scripted_reply.h"
#include "fuzz/harness/worker_fixture.h"
#include "fuzz/targets/fuzz_targets.h"

namespace velto {
namespace fuzz {

namespace {

sim::DeviceKind KindOf(uint8_t selector) {
    switch (selector % 3) {
        case 0:
            return sim::DeviceKind::kPartition;
        case 1:
            return sim::DeviceKind::kTrackList;
    }
    return sim::DeviceKind::kRecorder;
}

}  // namespace

int FuzzReplyStatus(const uint8_t* data, size_t size) {
    ByteSource in(data, size);
    const uint8_t setup = in.Byte();
    WorkerFixture fixture(KindOf(setup), (setup & 0x80) == 0);
    const sim::DeviceModel& model = fixture.model();
    fixture.Pump([&](const testing::ScriptedRequest& request, server::DeviceReply* reply) {
        if (in.empty()) return false;
        const uint8_t control = in.Byte();
        *reply = ScriptedReply(control, in, model, request);
        return true;
    });
    return 0;
}

}  // namespace fuzz
}  // namespace velto
