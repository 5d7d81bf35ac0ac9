// The opcodes, reply kinds and device error codes the simulated devices speak.
#ifndef VELTO_SIM_OPCODES_H
#define VELTO_SIM_OPCODES_H

#include <stdint.h>

#include <string>

namespace velto {
namespace sim {

// Requests a client sends; a reply carries the opcode of its request.
enum : uint32_t {
    kOpPartitionList = 0x090D0C30,
    kOpPartitionDetails = 0x090B0C30,
    kOpTrackList = 0xD0070C30,
    kOpFileInfo = 0x09010C30,
    kOpRecorderQuery = 0xE0040C30,
    kOpRecorderTimeline = 0xE00D1030,
    kOpRecorderEvents = 0xE0101030,
};

// Messages a device sends on its own.
enum : uint32_t {
    kMsgConnectionDropped = 0x00110020,  // raised by the client library itself, never sent
    kMsgRestart = 0x00100020,
    kMsgRecordingChanged = 0x091D0C30,
    kMsgTrackReload = 0x091E0C30,
    kMsgRecorderChanged = 0xE0070C30,
};

enum : uint8_t {
    kReplyKindGood = 0,
    kReplyKindDeviceError = 6,    // first payload octet: the error code
    kReplyKindClientError = 255,  // in process only: stands in for a failure of the client
};

// Codes of device errors. RetryLater is the one a client retries; the others are ours.
enum : uint8_t {
    kErrorUnknownOpcode = 0x01,
    kErrorBadRequest = 0x02,
    kErrorNotFound = 0x03,
    kErrorRetryLater = 0xC0,
};

// Client errors that the in-process transport can carry from a device.
enum : uint32_t {
    kClientErrorTimeout = 0x100,
    kClientErrorInvalidAddress = 0x104,
};

// "fileInfo", "timeline", ... for a known opcode, otherwise its hexadecimal form "0x1234ABCD".
std::string OpcodeName(uint32_t opcode);
// Accepts the names OpcodeName gives and hexadecimal or decimal numbers; false otherwise.
bool ParseOpcode(const std::string& text, uint32_t* opcode);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_OPCODES_H
