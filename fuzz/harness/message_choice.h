// What the worker targets read from the first bytes of an input: the kind of device, and the
// opcode of each message they deliver (the ones the worker subscribes to, or any other).
#ifndef VELTO_FUZZ_HARNESS_MESSAGE_CHOICE_H
#define VELTO_FUZZ_HARNESS_MESSAGE_CHOICE_H

#include <stdint.h>

#include "fuzz/harness/byte_source.h"
#include "sim/scenario.h"

namespace velto {
namespace fuzz {

// Bits 0 and 1 of the setup byte: 0 a partition device, 2 a recorder, otherwise a track list.
sim::DeviceKind DeviceKindOf(uint8_t setup);

// The message a selector byte names: restart, recording changed, reload, recorder notice or
// dropped connection, or (selector % 6 == 5) an opcode read from the input.
uint32_t MessageOpcodeOf(ByteSource& in, uint8_t selector);

}  // namespace fuzz
}  // namespace velto

#endif  // VELTO_FUZZ_HARNESS_MESSAGE_CHOICE_H
