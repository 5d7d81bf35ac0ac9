// The worker's judging and decoding of replies and its message handling, driven on the fuzzer's
// thread without a worker thread or a protocol client (DirectWorker).
#include <stddef.h>
#include <stdint.h>

#include "fuzz/harness/byte_source.h"
#include "fuzz/harness/direct_worker.h"
#include "fuzz/harness/message_choice.h"
#include "fuzz/harness/scripted_reply.h"
#include "fuzz/harness/sim_answers.h"
#include "fuzz/targets/fuzz_targets.h"
#include "sim/opcodes.h"

namespace velto {
namespace fuzz {

namespace {

// Steps per input at most, so that a long input still makes a short run.
const int kMaxSteps = 4096;

}  // namespace

int FuzzDirectWorker(const uint8_t* data, size_t size) {
    ByteSource in(data, size);
    const uint8_t setup = in.Byte();
    const sim::DeviceKind kind = DeviceKindOf(setup);
    DirectWorker worker(kind);
    for (int step = 0; step < kMaxSteps && !in.empty(); ++step) {
        const uint8_t control = in.Byte();
        if ((control & 0x80) == 0) {
            // A message: opcode, number, payload (a long one for a change notice), copies.
            const uint32_t opcode = MessageOpcodeOf(in, control);
            const uint16_t number = in.U16();
            const Bytes payload =
                opcode == sim::kMsgRecorderChanged ? in.Take(in.U16()) : in.ShortRun();
            worker.Message(opcode, number, payload, 1u + (control >> 4 & 7));
            continue;
        }
        // An answer to the head request: the built-in device's, a good reply carrying the next
        // bytes, or one as a faulty device gives (ScriptedReply).
        testing::ScriptedRequest request;
        if (!worker.Head(&request)) continue;
        const uint8_t how = in.Byte();
        if (how < 0x40) {
            worker.AnswerFromModel();
        } else if (how < 0x80) {
            worker.Answer(GoodReply(request, in.Take(in.U32())));
        } else {
            worker.Answer(ScriptedReply(how, in, worker.model(), request));
        }
    }
    return 0;
}

}  // namespace fuzz
}  // namespace velto
