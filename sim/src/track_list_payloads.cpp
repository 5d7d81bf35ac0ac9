/*
 * Encodes a track list as records laid end to end, each starting with its own length; no count
 * precedes them.
 */
#include "sim/track_list_payloads.h"

namespace velto {
namespace sim {

// The 10 covers this length, the number, four address bytes, a zero and the line. A three-unit
// name gives 10 + 2 * 4 = 18.
uint32_t TrackListRecordLength(const TrackListRecord& record) {
    return 10 + 2 * (static_cast<uint32_t>(record.name.size()) + 1);
}

void AppendTrackListRecord(ByteWriter& out, const TrackListRecord& record) {
    out.UShort(static_cast<uint16_t>(TrackListRecordLength(record)));
    out.UShort(record.number);
    out.Octet(static_cast<uint8_t>(record.address >> 24));
    out.Octet(static_cast<uint8_t>(record.address >> 16));
    out.Octet(static_cast<uint8_t>(record.address >> 8));
    out.Octet(static_cast<uint8_t>(record.address));
    out.Octet(0);
    out.Octet(record.line);
    out.WString(record.name);
}

Bytes EncodeTrackList(const std::vector<TrackListRecord>& records) {
    ByteWriter out;
    for (const TrackListRecord& record : records) AppendTrackListRecord(out, record);
    return out.Take();
}

}  // namespace sim
}  // namespace velto
