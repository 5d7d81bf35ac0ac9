/*
 * Maps a fuzz target's text name to the function that runs it, through a constant table that a
 * linear search walks up to its null-named last entry.
 */
#include <string.h>

#include "fuzz/targets/fuzz_targets.h"

namespace velto {
namespace fuzz {

// New entries go before the null pair: the search has no count to stop it, so an entry after the
// pair is never found.
const FuzzTarget kFuzzTargets[] = {
    {"reply_partition_list", &FuzzReplyPartitionList},
    {"reply_partition_details", &FuzzReplyPartitionDetails},
    {"reply_track_list", &FuzzReplyTrackList},
    {"reply_recording_table", &FuzzReplyRecordingTable},
    {"reply_file_info", &FuzzReplyFileInfo},
    {"reply_timeline", &FuzzReplyTimeline},
    {"reply_event_table", &FuzzReplyEventTable},
    {"reply_status", &FuzzReplyStatus},
    {"device_message", &FuzzDeviceMessage},
    {"recorder_change_notice", &FuzzRecorderChangeNotice},
    {"message_flood", &FuzzMessageFlood},
    {"direct_worker", &FuzzDirectWorker},
    {"xml_timeline_result", &FuzzXmlTimelineResult},
    {"xml_event_param", &FuzzXmlEventParam},
    {"date_time_text", &FuzzDateTimeText},
    {"frame_parser", &FuzzFrameParser},
    {"sim_request", &FuzzSimRequest},
    {nullptr, nullptr},
};

const FuzzTarget* FindFuzzTarget(const char* name) {
    for (const FuzzTarget* target = kFuzzTargets; target->name != nullptr; ++target) {
        // strcmp needs a non-null name and compares whole, case-sensitive text, so "reply_file"
        // does not find "reply_file_info".
        if (strcmp(target->name, name) == 0) return target;
    }
    return nullptr;
}

}  // namespace fuzz
}  // namespace velto
