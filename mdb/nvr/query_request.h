// QueryRequest: the first request of every search of a recorder, which asks for the table of
// all its recordings joined with their sources.
#ifndef VELTO_MDB_NVR_QUERY_REQUEST_H
#define VELTO_MDB_NVR_QUERY_REQUEST_H

#include "framework/request_response.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {
namespace nvr {

// Worker thread only.
class QueryRequest : public RequestResponse {
public:
    explicit QueryRequest(HANDLE replyEvent);
    // Sends the fixed query text and its zero byte: 77 bytes.
    void Send(VeltoClient* deviceClient) override;
};

// The query text, without its zero byte.
extern const char kRecordingQuery[];

}  // namespace nvr
}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_NVR_QUERY_REQUEST_H
