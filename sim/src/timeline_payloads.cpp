/*
 * Builds a timeline reply as XML-RPC text by plain appending, then encodes that text as one
 * string. The outer struct holds the recording id, the time range and an array with one struct per
 * clip. The style passed down to AppendTime decides whether times carry a dateTime tag.
 */
#include "sim/timeline_payloads.h"

namespace velto {
namespace sim {

namespace {

// Without the tag the value is an XML-RPC string, the default type.
void AppendTime(std::string& text, SimTime time, TimeStyle style) {
    text += "<value>";
    if (style == TimeStyle::kTagged) text += "<dateTime.iso8601>";
    text += FormatIsoTime(time);
    if (style == TimeStyle::kTagged) text += "</dateTime.iso8601>";
    text += "</value>";
}

// Leaves the member open: the caller appends the value and the closing tag. The name is not
// escaped, so it must hold no markup characters.
void AppendMemberName(std::string& text, const char* name) {
    text += "<member><name>";
    text += name;
    text += "</name>";
}

void AppendTimeMember(std::string& text, const char* name, SimTime time, TimeStyle style) {
    AppendMemberName(text, name);
    AppendTime(text, time, style);
    text += "</member>";
}

}  // namespace

std::string TimelineReplyText(const TimelineReply& reply, TimeStyle style) {
    std::string text;
    // Only an estimate to save reallocations; longer text still fits.
    text.reserve(200 + reply.clips.size() * 220);
    text += "<value><struct>";
    AppendMemberName(text, "recordingId");
    // An XML-RPC int is signed 32-bit, so 4294967295 goes out as -1.
    text += "<value><int>" + std::to_string(static_cast<int32_t>(reply.recordingId)) +
            "</int></value></member>";
    AppendTimeMember(text, "from", reply.from, style);
    AppendTimeMember(text, "to", reply.to, style);
    AppendMemberName(text, "content");
    text += "<value><array><data>";
    for (const TimelineClip& clip : reply.clips) {
        text += "<value><struct>";
        AppendTimeMember(text, "from", clip.begin, style);
        AppendTimeMember(text, "to", clip.end, style);
        AppendMemberName(text, "backup");
        text += clip.backup ? "<value><boolean>1</boolean></value>"
                            : "<value><boolean>0</boolean></value>";
        text += "</member></struct></value>";
    }
    text += "</data></array></value></member></struct></value>";
    return text;
}

Bytes EncodeTimelineReply(const TimelineReply& reply, TimeStyle style) {
    ByteWriter out;
    out.String(TimelineReplyText(reply, style));
    return out.Take();
}

}  // namespace sim
}  // namespace velto
