// Payload of a track-list device's track list (0xD0070C30): records of varying length.
#ifndef VELTO_SIM_TRACK_LIST_PAYLOADS_H
#define VELTO_SIM_TRACK_LIST_PAYLOADS_H

#include <stdint.h>

#include <string>
#include <vector>

#include "sim/byte_writer.h"

namespace velto {
namespace sim {

struct TrackListRecord {
    uint16_t number = 0;
    uint32_t address = 0;  // a.b.c.d as (a << 24) | (b << 16) | (c << 8) | d
    uint8_t line = 0;      // video line of the source
    std::u16string name;
};

// The record length L: its own two bytes, number, address, reserved octet, line, and the name
// with its zero unit.
uint32_t TrackListRecordLength(const TrackListRecord& record);
// L (cut to 16 bits), number, the address as a, b, c, d, a zero octet, line, the UTF-16 name.
void AppendTrackListRecord(ByteWriter& out, const TrackListRecord& record);
Bytes EncodeTrackList(const std::vector<TrackListRecord>& records);

}  // namespace sim
}  // namespace velto

#endif  // VELTO_SIM_TRACK_LIST_PAYLOADS_H
