// The reply of a recorder to a timeline request (0xE00D1030): one XML-RPC value element, a
// struct with "recordingId", "from", "to" and "content" (an array of clip structs with "from",
// "to" and "backup"), sent as text with its zero byte.
#ifndef VELTO_SIM_TIMELINE_PAYLOADS_H
#define VELTO_SIM_TIMELINE_PAYLOADS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/byte_writer.h"
#include "sim/sim_time.h"

namespace velto {
namespace sim {

// How times are written: in a "dateTime.iso8601" element, or as the bare text of the value.
enum class TimeStyle { kTagged, kUntagged };

struct TimelineClip {
    SimTime begin = 0;
    SimTime end = 0;
    bool backup = false;
};

struct TimelineReply {
    uint32_t recordingId = 0;  // written as a signed 32-bit integer
    SimTime from = 0;
    SimTime to = 0;
    std::vector<TimelineClip> clips;
};

std::string TimelineReplyText(const TimelineReply& reply, TimeStyle style = TimeStyle::kTagged);
Bytes EncodeTimelineReply(const TimelineReply& reply, TimeStyle style = TimeStyle::kTagged);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_TIMELINE_PAYLOADS_H
