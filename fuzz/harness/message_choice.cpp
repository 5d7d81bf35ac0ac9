/*
 * Reduces arbitrary input bytes to a device kind and a message opcode; no byte value is refused,
 * and setup 3 gives a track list just as 1 does.
 */
#include "fuzz/harness/message_choice.h"

#include "sim/opcodes.h"

namespace velto {
namespace fuzz {

sim::DeviceKind DeviceKindOf(uint8_t setup) {
    if ((setup & 3) == 0) return sim::DeviceKind::kPartition;
    if ((setup & 3) == 2) return sim::DeviceKind::kRecorder;
    return sim::DeviceKind::kTrackList;
}

uint32_t MessageOpcodeOf(ByteSource& in, uint8_t selector) {
    switch (selector % 6) {
        case 0:
            return sim::kMsgRestart;
        case 1:
            return sim::kMsgRecordingChanged;
        case 2:
            return sim::kMsgTrackReload;
        case 3:
            return sim::kMsgRecorderChanged;
        case 4:
            return sim::kMsgConnectionDropped;
        default:
            // The one case that consumes input, so whatever follows such a selector starts after
            // the opcode.
            return in.U32();
    }
}

}  // namespace fuzz
}  // namespace velto
