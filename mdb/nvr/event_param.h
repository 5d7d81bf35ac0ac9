// The payload of a recorder's event request: the recording and the time from which its events
// are asked for.
//
// Threading: owned by one event request and used by the device worker thread only.
#ifndef VELTO_MDB_NVR_EVENT_PARAM_H
#define VELTO_MDB_NVR_EVENT_PARAM_H

#include "mdb/nvr/xml_value_scalars.h"
#include "mdb/nvr/xml_value_struct.h"

namespace velto {
namespace mdb {
namespace nvr {

// "time" is 2000-01-01 00:00:00.000 until the request's creator sets it; each full page of
// events moves it on to the last event taken.
class EventParam : public CXmlVeltoValueStruct<EventParam> {
public:
    EventParam();
    ~EventParam() override;

    CXmlVeltoValueInt recordingId;
    CXmlVeltoValueTime time;

    // Written in this order: "recordingId", "time".
    static const CXmlVeltoMember<EventParam> memberTable[];
};

}  // namespace nvr
}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_NVR_EVENT_PARAM_H
