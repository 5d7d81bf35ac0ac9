/*
 * Ties the XML member names of the timeline request and reply to the fields that hold them. Each
 * table pairs a name with an accessor instantiated for that one field and ends with a null entry
 * in place of a count.
 */
#include "mdb/nvr/timeline_structs.h"

namespace velto {
namespace mdb {
namespace nvr {

const CXmlVeltoMember<TimelineParam> TimelineParam::memberTable[] = {
    {"recordingId", &XmlVeltoMember<&TimelineParam::recordingId>},
    {"from", &XmlVeltoMember<&TimelineParam::from>},
    {"to", &XmlVeltoMember<&TimelineParam::to>},
    {nullptr, nullptr},
};

// Sets nothing itself: recordingId starts at 0 and both times at 2000-01-01, from their own
// constructors.
TimelineParam::TimelineParam() {}

TimelineParam::~TimelineParam() {}

const CXmlVeltoMember<TimelineClip> TimelineClip::memberTable[] = {
    {"from", &XmlVeltoMember<&TimelineClip::from>},
    {"to", &XmlVeltoMember<&TimelineClip::to>},
    {"backup", &XmlVeltoMember<&TimelineClip::backup>},
    {nullptr, nullptr},
};

TimelineClip::TimelineClip() {}

TimelineClip::~TimelineClip() {}

const CXmlVeltoMember<TimelineResult> TimelineResult::memberTable[] = {
    {"recordingId", &XmlVeltoMember<&TimelineResult::recordingId>},
    {"from", &XmlVeltoMember<&TimelineResult::from>},
    {"to", &XmlVeltoMember<&TimelineResult::to>},
    {"content", &XmlVeltoMember<&TimelineResult::content>},
    {nullptr, nullptr},
};

TimelineResult::TimelineResult() {}

TimelineResult::~TimelineResult() {}

}  // namespace nvr
}  // namespace mdb
}  // namespace velto
