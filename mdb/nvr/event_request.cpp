/*
 * Stores the recording's number once, when built, but writes `param` out anew at each Send, so a
 * repeated request carries the time set by then.
 */
#include "mdb/nvr/event_request.h"

#include <string.h>

#include "mdb/device/opcodes.h"

namespace velto {
namespace mdb {
namespace nvr {

namespace {

const size_t kPayloadBufferSize = 1024;

}  // namespace

EventRequest::EventRequest(ULONG recordingId, HANDLE replyEvent)
    : RequestResponse(kOpcodeRecorderEvents, replyEvent) {
    param.recordingId.Value() = static_cast<int>(recordingId);
}

EventRequest::~EventRequest() {}

void EventRequest::Send(VeltoClient* deviceClient) {
    char text[kPayloadBufferSize];
    // Gives strlen a zero byte to find even if WriteXml writes nothing.
    text[0] = 0;
    param.WriteXml(text, sizeof(text));
    VeltoOutputStream payload;
    payload.write(text, static_cast<int>(strlen(text) + 1));
    Transmit(deviceClient, payload);
}

}  // namespace nvr
}  // namespace mdb
}  // namespace velto
