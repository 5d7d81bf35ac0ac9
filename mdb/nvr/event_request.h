// EventRequest: asks a recorder for the events of one recording from a given time on. While its
// replies come back full the same request is queued again with the time moved on.
#ifndef VELTO_MDB_NVR_EVENT_REQUEST_H
#define VELTO_MDB_NVR_EVENT_REQUEST_H

#include <velto/mdb/date_time.h>

#include "framework/request_response.h"
#include "mdb/nvr/event_param.h"
#include "platform/platform.h"

namespace velto {
namespace mdb {
namespace nvr {

// Worker thread only.
class EventRequest : public RequestResponse {
public:
    EventRequest(ULONG recordingId, HANDLE replyEvent);
    ~EventRequest() override;
    // Sends `param` as an XML-RPC value text with its zero byte.
    void Send(VeltoClient* deviceClient) override;

    EventParam param;
    // The latest end time of the events that are taken.
    DateTime endTime;
};

}  // namespace nvr
}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_NVR_EVENT_REQUEST_H
