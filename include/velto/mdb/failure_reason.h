// FailureReason: why a device database is not ready.
//
// The worker records the reason of the last reply that failed a request and clears it with the
// next good reply, so a host that sees StatusError or StatusNoAccess can tell the user what went
// wrong without reading log lines. A plain value, copied whole.
#ifndef VELTO_MDB_FAILURE_REASON_H
#define VELTO_MDB_FAILURE_REASON_H

#include <velto/win32_types.h>

namespace velto {
namespace mdb {

enum FailureCode {
    FailureNone = 0,               // no failure since the last good reply
    FailureAddressInvalid = 1,     // the address cannot be used: it does not parse, or its
                                   // user name is longer than 255 bytes (the text says which)
    FailureHostNotFound = 2,       // the host name does not resolve
    FailureConnectionRefused = 3,  // the device refused the connection
    FailureUnreachable = 4,        // the connection could not be made in time
    FailureLoginRefused = 5,       // the device refused the credentials
    FailureDeviceError = 6,        // the device answered a request with an error (detail: code)
    FailureRetriesExceeded = 7,    // a request timed out or was deferred on every send
    FailureWrongDeviceKind = 8,    // the device refused the first request of the kind the host said
    FailureConnectionLost = 9,     // the connection dropped while a request was pending
    FailureOutOfMemory = 10,       // the reply could not be stored
    FailureClientError = 11        // another protocol client error (detail: its code)
};

struct FailureReason {
    FailureCode code;
    // The request that failed (its opcode), 0 when the failure is not tied to one.
    ULONG opcode;
    // FailureDeviceError, FailureWrongDeviceKind: the device's error code (0 when it gave none);
    // FailureRetriesExceeded: the number of sends; client errors: the client error code.
    ULONG detail;
    // A short English text, zero-terminated.
    char text[128];
};

}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_FAILURE_REASON_H
