/*
 * Turns the outcome stored in a request into the one failure reason that hosts can read. Judge
 * looks at the reply kind first, then at the device's error octet or the client error, and hands a
 * final verdict to Set, which replaces the whole record under the lock. Get copies the record out
 * under the same lock. A deferral or timeout that is not on the last send reaches no verdict and
 * leaves the previous record standing.
 */
#include "mdb/device/failure_record.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <vector>

#include "framework/velto_header.h"
#include "mdb/device/opcodes.h"

namespace velto {
namespace mdb {

namespace {

const BYTE kRetryLater = 0xC0;
// The worker's limit of sends per request: a transient failure on the last one is final.
const LONG kLastSend = 3;

// The request whose refusal Judge reads as a sign that the device is of another kind.
// PartitionDevice leaves the switch, so it shares the final return with a value outside the
// enumeration.
DWORD FirstRequestOf(DeviceKind kind) {
    switch (kind) {
        case Recorder:
            return kOpcodeRecorderQuery;
        case TrackListDevice:
            return kOpcodeTrackList;
        case PartitionDevice:
            break;
    }
    return kOpcodePartitionList;
}

const char* KindName(DeviceKind kind) {
    switch (kind) {
        case Recorder:
            return "recorder";
        case TrackListDevice:
            return "track-list device";
        case PartitionDevice:
            break;
    }
    return "partition device";
}

// The first unread octet of the payload, which stays unread: the rest is read out and put back.
bool PeekOctet(VeltoInputStream& payload, BYTE* octet) {
    const int available = payload.available();
    // With nothing to read, `octet` keeps the caller's value; the test also guarantees that `rest`
    // has a first element.
    if (available <= 0) return false;
    std::vector<unsigned char> rest(static_cast<size_t>(available));
    payload.read(rest.data(), available);
    payload.assign(rest.data(), available);
    *octet = rest[0];
    return true;
}

}  // namespace

// Returns string literals, so the pointer stays valid for good and is never null where Judge
// passes it to %s.
const char* RequestName(DWORD opcode) {
    switch (opcode) {
        case kOpcodePartitionList:
            return "partition list";
        case kOpcodePartitionDetails:
            return "partition details";
        case kOpcodeTrackList:
            return "track list";
        case kOpcodeFileInfo:
            return "file information";
        case kOpcodeRecorderQuery:
            return "recorder query";
        case kOpcodeRecorderTimeline:
            return "recorder timeline";
        case kOpcodeRecorderEvents:
            return "recorder events";
        default:
            return "unknown";
    }
}

FailureRecord::FailureRecord() { memset(&reason, 0, sizeof(reason)); }

void FailureRecord::Judge(DeviceKind kind, RequestResponse* request) {
    const VeltoHeader& header = request->header;
    const DWORD opcode = header.opcode;
    const char* name = RequestName(opcode);
    const DWORD sends = static_cast<DWORD>(request->sendCount);
    // Sends 1 and 2 leave room for another attempt; at 3 a transient failure becomes final.
    const bool lastSend = request->sendCount >= kLastSend;

    if (header.replyKind == kReplyKindDeviceError) {
        BYTE code = 0;
        const bool hasCode = PeekOctet(request->payload, &code);
        // Tested before the wrong-kind case, so a deferred first request is not mistaken for a
        // refusal. Deferred on send 2, it returns with the record untouched; on send 3 it records
        // FailureRetriesExceeded with detail 3.
        if (hasCode && code == kRetryLater) {
            if (lastSend) {
                Set(FailureRetriesExceeded, opcode, sends,
                    "the device deferred the %s request on all %u sends", name,
                    static_cast<unsigned>(sends));
            }
            return;
        }
        // A Recorder that answers the recorder query with 0x05 yields "the device refused the
        // recorder query request (error 0x05): not a recorder?". The same code on a later request
        // is a plain device error.
        if (opcode == FirstRequestOf(kind)) {
            Set(FailureWrongDeviceKind, opcode, code,
                "the device refused the %s request (error 0x%2.2X): not a %s?", name, code,
                KindName(kind));
        } else if (hasCode) {
            Set(FailureDeviceError, opcode, code,
                "the device answered the %s request with error 0x%2.2X", name, code);
        } else {
            Set(FailureDeviceError, opcode, 0,
                "the device answered the %s request with an unknown error", name);
        }
        return;
    }
    // Whatever is neither a device error nor a client error counts as a good reply and clears the
    // record.
    if (header.replyKind != kReplyKindClientError) {
        Set(FailureNone, 0, 0, "%s", "");
        return;
    }

    const DWORD error = header.clientError;
    // Of the client errors, only the timeout depends on the send count; the others are recorded at
    // their first occurrence.
    switch (error) {
        case kClientErrorTimeout:
            if (lastSend) {
                Set(FailureRetriesExceeded, opcode, sends,
                    "the device did not answer the %s request in %u sends", name,
                    static_cast<unsigned>(sends));
            }
            return;
        case kClientErrorInvalidAddress:
            Set(FailureLoginRefused, opcode, error, "%s", "the device refused the login");
            return;
        case kClientErrorHostNotFound:
            Set(FailureHostNotFound, opcode, error, "%s", "the host name does not resolve");
            return;
        case kClientErrorConnectionRefused:
            Set(FailureConnectionRefused, opcode, error, "%s", "the device refused the connection");
            return;
        case kClientErrorUnreachable:
            Set(FailureUnreachable, opcode, error, "%s", "the device could not be reached in time");
            return;
        case kClientErrorConnectionLost:
            Set(FailureConnectionLost, opcode, error,
                "the connection dropped while the %s request was pending", name);
            return;
        case kClientErrorOutOfMemory:
            Set(FailureOutOfMemory, opcode, error,
                "the reply to the %s request could not be stored", name);
            return;
        case kClientErrorCouldNotStart:
            Set(FailureClientError, opcode, error, "the protocol client could not start");
            return;
        default:
            // The number goes into the detail as well as the text, so a host can tell apart errors
            // that have no case here.
            Set(FailureClientError, opcode, error, "protocol client error 0x%X on the %s request",
                static_cast<unsigned>(error), name);
            return;
    }
}

// Writes `out` even when it returns false. Copying under the lock keeps code, detail and text from
// the same verdict.
bool FailureRecord::Get(FailureReason& out) {
    ScopedLock guard(&lock);
    out = reason;
    return reason.code != FailureNone;
}

// Formats into a local record first, so the lock covers just the final copy and a reader never
// meets a half-written text. vsnprintf cuts a text that is too long and still terminates it.
void FailureRecord::Set(FailureCode code, DWORD opcode, DWORD detail, const char* format, ...) {
    FailureReason next;
    memset(&next, 0, sizeof(next));
    next.code = code;
    next.opcode = opcode;
    next.detail = detail;
    va_list args;
    va_start(args, format);
    vsnprintf(next.text, sizeof(next.text), format, args);
    va_end(args);
    ScopedLock guard(&lock);
    reason = next;
}

}  // namespace mdb
}  // namespace velto
