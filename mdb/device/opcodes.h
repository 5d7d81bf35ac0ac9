// The opcodes of the requests the worker sends and of the device messages it handles.
#ifndef VELTO_MDB_DEVICE_OPCODES_H
#define VELTO_MDB_DEVICE_OPCODES_H

#include "platform/platform.h"

namespace velto {
namespace mdb {

// Requests; a reply carries the opcode of its request.
const DWORD kOpcodePartitionList = 0x090D0C30;
const DWORD kOpcodePartitionDetails = 0x090B0C30;
const DWORD kOpcodeTrackList = 0xD0070C30;
const DWORD kOpcodeFileInfo = 0x09010C30;
const DWORD kOpcodeRecorderQuery = 0xE0040C30;
const DWORD kOpcodeRecorderTimeline = 0xE00D1030;
const DWORD kOpcodeRecorderEvents = 0xE0101030;

// Device messages.
const DWORD kMessageConnectionDropped = 0x00110020;
const DWORD kMessageRestart = 0x00100020;
const DWORD kMessageRecordingChanged = 0x091D0C30;
const DWORD kMessageReloadTrack = 0x091E0C30;
const DWORD kMessageRecorderChanged = 0xE0070C30;

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_DEVICE_OPCODES_H
