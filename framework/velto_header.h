// The header of every reply and device message of the protocol client.
#ifndef VELTO_FRAMEWORK_VELTO_HEADER_H
#define VELTO_FRAMEWORK_VELTO_HEADER_H

#include "platform/platform.h"

namespace velto {

// Reply kinds with a meaning of their own; every other value is a good reply.
enum : BYTE {
    kReplyKindDeviceError = 6,    // the device reported an error; first payload octet: its code
    kReplyKindClientError = 255,  // the protocol client failed the request; see clientError
};

// Client errors carried with kReplyKindClientError.
enum : DWORD {
    kClientErrorTimeout = 0x100,
    kClientErrorInvalidAddress = 0x104,     // unusable address, or the device refused the login
    kClientErrorConnectionLost = 0x101,     // the connection dropped while the request was pending
    kClientErrorHostNotFound = 0x105,       // the host name does not resolve
    kClientErrorConnectionRefused = 0x106,  // the device refused the TCP connection
    kClientErrorUnreachable = 0x107,        // no connection in time: no route, or no answer to it
    kClientErrorOutOfMemory = 0x108,        // the reply could not be stored (allocation failure)
    kClientErrorCouldNotStart = 0x109,      // the client could not start its threads
};

// A plain value, copied whole.
struct VeltoHeader {
    DWORD opcode = 0;
    BYTE replyKind = 0;
    WORD number = 0;
    DWORD clientError = 0;
};

}  // namespace velto

#endif  // VELTO_FRAMEWORK_VELTO_HEADER_H
