// The structures of a recorder's timeline exchange: what a timeline request asks for and what
// its reply holds.
//
// Threading: owned by one recorder track and used by the device worker thread only.
#ifndef VELTO_MDB_NVR_TIMELINE_STRUCTS_H
#define VELTO_MDB_NVR_TIMELINE_STRUCTS_H

#include "mdb/nvr/xml_value_array.h"
#include "mdb/nvr/xml_value_scalars.h"
#include "mdb/nvr/xml_value_struct.h"

namespace velto {
namespace mdb {
namespace nvr {

// The payload of a timeline request: the recording and the time window of its clips. "from"
// stays at its initial 2000-01-01 00:00:00.000; "to" is set before every send.
class TimelineParam : public CXmlVeltoValueStruct<TimelineParam> {
public:
    TimelineParam();
    ~TimelineParam() override;

    CXmlVeltoValueInt recordingId;
    CXmlVeltoValueTime from;
    CXmlVeltoValueTime to;

    // Written in this order: "recordingId", "from", "to".
    static const CXmlVeltoMember<TimelineParam> memberTable[];
};

// One clip of a timeline reply: the begin and end of a stretch of recording. "backup" is read
// and not used.
class TimelineClip : public CXmlVeltoValueStruct<TimelineClip> {
public:
    TimelineClip();
    ~TimelineClip() override;

    CXmlVeltoValueTime from;
    CXmlVeltoValueTime to;
    CXmlVeltoValueBool backup;

    // Written in this order: "from", "to", "backup".
    static const CXmlVeltoMember<TimelineClip> memberTable[];
};

// A timeline reply: the clips of the recording in the order of the reply. "recordingId",
// "from" and "to" are read and not used. Reading appends clips to those already held; the
// holder empties `content` (Clear) before it reads the next reply.
class TimelineResult : public CXmlVeltoValueStruct<TimelineResult> {
public:
    TimelineResult();
    ~TimelineResult() override;

    CXmlVeltoValueInt recordingId;
    CXmlVeltoValueTime from;
    CXmlVeltoValueTime to;
    CXmlVeltoValueArray<TimelineClip> content;

    // Written in this order: "recordingId", "from", "to", "content".
    static const CXmlVeltoMember<TimelineResult> memberTable[];
};

}  // namespace nvr
}  // namespace mdb
}  // namespace velto

#endif  // VELTO_MDB_NVR_TIMELINE_STRUCTS_H
