/*
 * Sends one constant text as the payload, so nothing has to be set between construction and Send.
 */
#include "mdb/nvr/query_request.h"

#include <string.h>

#include "mdb/device/opcodes.h"

namespace velto {
namespace mdb {
namespace nvr {

const char kRecordingQuery[] =
    "select * from recording left join source on recording.source_id = source.id;";

QueryRequest::QueryRequest(HANDLE replyEvent) : RequestResponse(kOpcodeRecorderQuery, replyEvent) {}

void QueryRequest::Send(VeltoClient* deviceClient) {
    VeltoOutputStream payload;
    // sizeof counts the array's zero byte, 76 characters and 1; on a pointer it would give the
    // pointer's size.
    payload.write(kRecordingQuery, static_cast<int>(sizeof(kRecordingQuery)));
    Transmit(deviceClient, payload);
}

}  // namespace nvr
}  // namespace mdb
}  // namespace velto
