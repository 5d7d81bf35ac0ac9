/*
 * Ties each payload name to its member through a pointer to member, in a table that a null pair
 * closes.
 */
#include "mdb/nvr/event_param.h"

namespace velto {
namespace mdb {
namespace nvr {

const CXmlVeltoMember<EventParam> EventParam::memberTable[] = {
    {"recordingId", &XmlVeltoMember<&EventParam::recordingId>},
    {"time", &XmlVeltoMember<&EventParam::time>},
    {nullptr, nullptr},
};

EventParam::EventParam() {}

EventParam::~EventParam() {}

}  // namespace nvr
}  // namespace mdb
}  // namespace velto
