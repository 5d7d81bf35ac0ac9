/*
 * Builds a reply in two stages: the low three control bits decide what kind of reply the built-in
 * device's answer is turned into, then bits 3 to 6 overwrite opcode, number and payload
 * independently. Both stages draw their arguments from the same input, so the order of the reads
 * is part of the input format.
 */
#include "fuzz/harness/scripted_reply.h"

#include "framework/velto_header.h"
#include "fuzz/harness/sim_answers.h"
#include "sim/opcodes.h"

namespace velto {
namespace fuzz {

namespace {

// ScriptedReply picks from this table with % 7 and from the next with % 3; a changed length needs
// the divisor changed with it.
const uint32_t kReplyOpcodes[] = {
    sim::kOpPartitionList, sim::kOpPartitionDetails, sim::kOpTrackList,      sim::kOpFileInfo,
    sim::kOpRecorderQuery, sim::kOpRecorderTimeline, sim::kOpRecorderEvents,
};
const uint32_t kClientErrors[] = {sim::kClientErrorTimeout, sim::kClientErrorInvalidAddress,
                                  kClientErrorConnectionLost};

}  // namespace

server::DeviceReply ScriptedReply(uint8_t control, ByteSource& in, const sim::DeviceModel& model,
                                  const testing::ScriptedRequest& request) {
    server::DeviceReply reply = ModelReply(model, request);
    switch (control & 7) {
        case 0:
        case 1:
            break;  // what the device would answer
        case 2:
            reply.replyKind = sim::kReplyKindDeviceError;
            // The run is read before the byte that is put in front of it, so the payload's first
            // byte comes last in the input.
            reply.payload = in.ShortRun();
            reply.payload.insert(reply.payload.begin(), in.Byte());
            break;
        case 3:
            reply.replyKind = sim::kReplyKindDeviceError;
            reply.payload.clear();
            break;
        case 4:
            reply.replyKind = sim::kReplyKindDeviceError;
            reply.payload.assign(1, sim::kErrorRetryLater);
            break;
        case 5:
            reply.replyKind = sim::kReplyKindClientError;
            reply.clientError = in.U32();
            reply.payload.clear();
            break;
        case 6:
            reply.replyKind = sim::kReplyKindClientError;
            reply.clientError = kClientErrors[in.Byte() % 3];
            reply.payload.clear();
            break;
        case 7:
            reply.replyKind = in.Byte();
            // Takes an argument only if the byte just read is the client error kind; the payload
            // stays the model's.
            reply.clientError = reply.replyKind == sim::kReplyKindClientError ? in.U32() : 0;
            break;
    }
    // A device may answer with another opcode or number than it was asked for.
    if (control & 0x08) reply.opcode = kReplyOpcodes[in.Byte() % 7];
    // Wins over bit 3 when both are set, though bit 3 has used up its byte by then.
    if (control & 0x10) reply.opcode = in.U32();
    if (control & 0x20) reply.number = in.U16();
    if (control & 0x40) reply.payload = in.ShortRun();
    return reply;
}

}  // namespace fuzz
}  // namespace velto
