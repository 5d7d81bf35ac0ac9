/*
 * Translates opcodes to readable names and back through one table. An opcode missing from the
 * table is written as hex text, which ParseOpcode can read again, so the two directions agree for
 * unnamed opcodes as well.
 */
#include "sim/opcodes.h"

#include "sim/number_text.h"

namespace velto {
namespace sim {

namespace {

struct NamedOpcode {
    const char* name;
    uint32_t opcode;
};

const NamedOpcode kNames[] = {
    {"partitionList", kOpPartitionList},
    {"partitionDetails", kOpPartitionDetails},
    {"trackList", kOpTrackList},
    {"fileInfo", kOpFileInfo},
    {"recorderQuery", kOpRecorderQuery},
    {"timeline", kOpRecorderTimeline},
    {"events", kOpRecorderEvents},
    {"restart", kMsgRestart},
    {"recordingChanged", kMsgRecordingChanged},
    {"trackReload", kMsgTrackReload},
    {"recorderChanged", kMsgRecorderChanged},
    {"connectionDropped", kMsgConnectionDropped},
};

}  // namespace

std::string OpcodeName(uint32_t opcode) {
    for (const NamedOpcode& entry : kNames) {
        if (entry.opcode == opcode) return entry.name;
    }
    return HexText(opcode);
}

bool ParseOpcode(const std::string& text, uint32_t* opcode) {
    for (const NamedOpcode& entry : kNames) {
        // Names must match exactly, including case.
        if (text == entry.name) {
            *opcode = entry.opcode;
            return true;
        }
    }
    uint64_t value = 0;
    // The number parser works in 64 bits, so the range is tested before narrowing: "0x100000000"
    // is refused instead of turning into opcode 0.
    if (!ParseUnsignedText(text, &value) || value > UINT32_MAX) return false;
    *opcode = static_cast<uint32_t>(value);
    return true;
}

}  // namespace sim
}  // namespace velto
